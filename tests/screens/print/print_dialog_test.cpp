/*
 * Drives the print dialog through its buttons, fields and combo boxes, and checks what reaches the
 * print service, a private CUPS daemon or the file chosen in Print to PDF. A scripted print
 * service records each system-dialog request, answers requests from a queue and keeps the composed
 * PDF bytes; pageCountOf reads such bytes back through the PDF engine. PrintDialogTest opens a
 * dialog over a generated fixture document and waits for it to load or report a status.
 * PrintDialogCupsTest adds a daemon shared by the suite, with one queue that holds jobs and one
 * that writes them to a file. The last test reaches the dialog from the reader's ribbon.
 */
#include "screens/print/print_dialog.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QProcess>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>

#include "cupsd_support.h"
#include "reader_fixtures_support.h"
#include "services/system/dialog_service.h"
#include "theme/app_theme.h"
#include "widgets/icon_button.h"
#include "widgets/page_thumbnail_view.h"

namespace tovrin {
namespace {

using test::buttonWithText;
using test::ReaderFixture;
using test::waitUntil;

// CUPS for printing straight to a printer; the printers from a script unless CUPS is to list
// them, and the system print dialog recorded and answered from a script (no answer: the user
// cancels).
class ScriptedSystemDialog : public CupsPrintService {
 public:
  // When false, printers() returns scriptedPrinters without asking CUPS; the CUPS tests set it to
  // true.
  bool listCups = false;
  QList<Printer> scriptedPrinters = {{"ready", "Front desk", true, true}};

  QCoro::Task<QList<Printer>> printers() override {
    if (!listCups) co_return scriptedPrinters;
    auto listing = CupsPrintService::printers();
    co_return co_await listing;
  }

  // One recorded request to show the system dialog, with the arguments it was given.
  struct Call {
    QString jobName;
    PdfPageFormat format;
    bool usePrinterSettings = false;
    // What the print dialog showed while the system dialog was up.
    std::optional<QString> statusWhileAsked;
  };
  QList<Call> calls;
  // Answers are taken front first, one per request; with none left the request counts as
  // cancelled.
  QList<bool> answers;
  QList<QByteArray> printed;
  std::optional<std::string> failure;  // thrown by the dialog, as a system without printers does
  // Read at the moment of each request, so tests can see what the print dialog showed while the
  // system dialog was up.
  std::function<std::optional<QString>()> status;

  // The call is recorded before failure is checked, so a thrown failure still counts as one call.
  QCoro::Task<SystemPrintChoice> askSystemDialog(QString jobName, PdfPageFormat format, bool usePrinterSettings) override {
    calls.append({jobName, format, usePrinterSettings, status ? status() : std::nullopt});
    if (failure) throw PrintServiceError(*failure);
    co_return SystemPrintChoice{answers.isEmpty() ? false : answers.takeFirst(), nullptr, {}};
  }
  std::optional<std::string> printFailure;  // thrown once the pages are composed
  // With printFailure set the composed pages end in an error; otherwise only an accepted choice
  // keeps the PDF's bytes.
  QCoro::Task<> printChosen(SystemPrintChoice choice, QString, PdfPageFormat, bool, std::shared_ptr<QFile> pdf) override {
    if (printFailure) throw PrintServiceError(*printFailure);
    if (choice.accepted) printed.append(test::contentsOf(pdf));
    co_return;
  }
};

// The bytes are written to a temporary file because the engine opens documents by path; the page
// count is taken before the document is closed.
int pageCountOf(const QByteArray& pdf) {
  QTemporaryDir dir;
  QFile file(dir.filePath("out.pdf"));
  file.open(QIODevice::WriteOnly);
  file.write(pdf);
  file.close();
  EngineDocument document = test::await(EngineDocument::open(file.fileName()));
  const int n = document.pageCount();
  test::await(document.close());
  return n;
}

// The dialog's tests that need no print server: they run everywhere.
class PrintDialogTest : public ::testing::Test {
 public:
  // The PDF engine is initialized once for the whole suite.
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }

  // The scripted dialog service is removed and the dialog rejected, so a later test starts without
  // this test's dialogs.
  void TearDown() override {
    DialogService::install(nullptr);
    if (dialog) dialog->reject();
    dialog.reset();
  }

  QTemporaryDir dir;
  // Tests may replace service before calling open; open uses it unless another service is passed.
  std::shared_ptr<ScriptedSystemDialog> service = std::make_shared<ScriptedSystemDialog>();
  std::unique_ptr<PrintDialog> dialog;

  // A dialog over a document of `pages` pages at page `current`, loaded.
  void open(int pages = 3, int current = 2, QList<Markup> markups = {}, const QString& name = "doc.pdf",
            const QString& password = {}, std::shared_ptr<PrintService> printing = {}) {
    // The password is used only to write the fixture, not given to the dialog.
    const QString path = test::writeFixturePdf(dir.path(), name, test::fixturePages(pages), password);
    dialog = std::make_unique<PrintDialog>(PrintDialogInputs{path, current, pages, markups, {}, {}},
                                           printing ? printing : service);
    dialog->show();
    // Loading ends loaded or with a status, as when printers cannot be listed or the document
    // cannot be opened; waiting only for loaded would time out there.
    ASSERT_TRUE(waitUntil([&] { return dialog->loaded() || dialog->status().has_value(); }));
  }
  QAbstractButton* button(const QString& text) { return buttonWithText(dialog.get(), text); }
  void click(const QString& text) {
    QAbstractButton* b = button(text);
    ASSERT_TRUE(b) << text.toStdString();
    b->click();
  }
  // A hidden dialog also counts as idle, since a successful print closes it; composing is allowed
  // 60 seconds.
  bool idle() {
    return waitUntil([&] { return !dialog->busy() || !dialog->isVisible(); }, 60000);
  }
  QString labelText(const char* name) { return dialog->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
};

// The tests that print through the private cupsd. Under CI one that does not start fails them.
class PrintDialogCupsTest : public PrintDialogTest {
 public:
  // Shared by every test in the suite; null when no daemon could be started or its queues set up.
  static inline std::unique_ptr<test::PrivateCupsd> cups;

  static void SetUpTestSuite() {
    PrintDialogTest::SetUpTestSuite();
    // If either queue below cannot be set up, the daemon is dropped and SetUp treats it as absent.
    cups = test::PrivateCupsd::start();
    // Jobs on "ready" wait in the spool, so that what the dialog sent can be read back; jobs on
    // "letter" (Letter by default) are written to a file.
    if (cups && (!test::PrivateCupsd::run(test::PrivateCupsd::kLpadmin,
                                          {"-p", "ready", "-o", "job-hold-until-default=indefinite"}) ||
                 !cups->addFileQueue(QStringLiteral("letter"), cups->at(QStringLiteral("letter-out.pdf")))))
      cups.reset();
  }
  static void TearDownTestSuite() { cups.reset(); }

  void SetUp() override {
    // On CI a missing daemon fails the test; elsewhere the test is skipped.
    if (!cups && test::PrivateCupsd::requiredHere()) FAIL() << "no cupsd could be started, and CI needs one";
    if (!cups) GTEST_SKIP() << "no cupsd could be started here";
    // These tests list the daemon's printers instead of the scripted one.
    service->listCups = true;
  }
};

TEST_F(PrintDialogCupsTest, OpensWithTheDefaultsTheAvailablePrintersAndThePreview) {
  open(3, 2);
  ASSERT_TRUE(dialog->loaded());
  // "held" is stopped and so left out; the default one is chosen, first.
  ASSERT_EQ(dialog->printers().size(), 2);
  EXPECT_EQ(dialog->printers().first().name, QStringLiteral("Front desk"));
  ASSERT_TRUE(dialog->settings().printer);
  EXPECT_EQ(dialog->settings().printer->id, QStringLiteral("ready"));
  QComboBox* printers = dialog->printerBox();
  // The first entry is the system print dialog, so the default printer sits at index 1.
  ASSERT_EQ(printers->count(), 3);
  EXPECT_EQ(printers->itemText(0), QStringLiteral("System print dialog"));
  EXPECT_EQ(printers->currentIndex(), 1);

  EXPECT_EQ(dialog->pagesField()->text(), QStringLiteral("1-3"));
  EXPECT_EQ(dialog->copiesField()->text(), QStringLiteral("1"));
  EXPECT_EQ(dialog->percentField()->text(), QStringLiteral("100"));
  EXPECT_TRUE(button(QStringLiteral("Current page (2)")));
  EXPECT_TRUE(button(QStringLiteral("All pages"))->isChecked());
  EXPECT_FALSE(dialog->pagesField()->isEnabled());
  EXPECT_TRUE(button(QStringLiteral("Scale"))->isChecked());
  EXPECT_TRUE(button(QStringLiteral("Fit to printer margins"))->isChecked());
  EXPECT_FALSE(button(QStringLiteral("Collate"))->isEnabled());  // one copy
  EXPECT_TRUE(button(QStringLiteral("Auto-Rotate"))->isChecked());

  EXPECT_EQ(dialog->previewPage(), 2);
  // The 612 × 792 point document shows as 8.5 × 11.0 inches.
  EXPECT_EQ(labelText("previewHeader"), QStringLiteral("Zoom: Fit   ·   Document: 8.5 × 11.0 inch"));
  EXPECT_EQ(labelText("paperLine"), QStringLiteral("Paper: 8.5 × 11.0 in"));
  EXPECT_EQ(labelText("previewPageLine"), QStringLiteral("Page 2 of 3"));
  ASSERT_TRUE(dialog->previewView());
  EXPECT_EQ(dialog->previewView()->pageNumber(), 2);

  // Navigation: the arrows and the slider move the previewed page within the document.
  auto* forward = dialog->findChild<IconButton*>(QStringLiteral("previewForward"));
  auto* back = dialog->findChild<IconButton*>(QStringLiteral("previewBack"));
  forward->click();
  EXPECT_EQ(labelText("previewPageLine"), QStringLiteral("Page 3 of 3"));
  // Forward is disabled on the last page and back on the first.
  EXPECT_FALSE(forward->isEnabled());
  dialog->previewSlider()->setValue(1);
  EXPECT_EQ(dialog->previewPage(), 1);
  EXPECT_FALSE(back->isEnabled());
  EXPECT_EQ(dialog->previewView()->pageNumber(), 1);

  // Layout-dependent controls follow the chosen layout.
  click(QStringLiteral("Multiple Pages Per Sheet"));
  EXPECT_EQ(dialog->settings().layout, PrintLayoutKind::multiple);
  // Multiple pages per sheet shows the border option and hides the fit option.
  EXPECT_TRUE(button(QStringLiteral("Draw page border"))->isVisible());
  EXPECT_FALSE(button(QStringLiteral("Fit to printer margins"))->isVisible());
  click(QStringLiteral("Print on both sides of paper"));
  EXPECT_TRUE(button(QStringLiteral("Flip on short edge"))->isVisible());
}

TEST_F(PrintDialogCupsTest, OkPrintsTheComposedPdfStraightToTheChosenPrinterAndCloses) {
  open(3, 2);
  // The spool is read first, so a new job can be told from an older one.
  const QByteArray before = cups->lastSpooled();
  click(QStringLiteral("OK"));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // With a printer chosen and no duplex, OK prints straight to it without asking the system
  // dialog.
  EXPECT_TRUE(service->calls.isEmpty());
  const QByteArray sent = cups->lastSpooled();
  ASSERT_NE(sent, before);
  EXPECT_TRUE(sent.startsWith("%PDF-"));
  EXPECT_EQ(pageCountOf(sent), 3);
  // The job carries the default Letter paper.
  EXPECT_EQ(test::PrivateCupsd::newestJob(QStringLiteral("ready")).value("media"), QStringLiteral("na_letter_8.5x11in"));
}

// A4 chosen in Advanced, then the real system print dialog onto a queue whose default paper is
// Letter: the job carries A4, and the pages that reach the queue's file are A4.
TEST_F(PrintDialogCupsTest, TheSystemDialogCarriesTheChosenPaperToTheQueue) {
  // The real CupsPrintService is passed here so the real system print dialog appears.
  open(2, 1, {}, QStringLiteral("doc.pdf"), {}, std::make_shared<CupsPrintService>());
  click(QStringLiteral("Advanced"));
  QDialog* advanced = test::shownDialog(QStringLiteral("Advanced print settings"));
  ASSERT_TRUE(advanced);
  for (auto* c : advanced->findChildren<QComboBox*>()) {
    if (c->accessibleName() != QStringLiteral("Paper size")) continue;
    // Index 5 is A4; activated is emitted by hand because setCurrentIndex does not emit it in Qt.
    c->setCurrentIndex(5);
    Q_EMIT c->activated(5);
  }
  buttonWithText(advanced, QStringLiteral("Done"))->click();
  ASSERT_EQ(dialog->settings().paper, PrintPaperKind::a4);

  click(QStringLiteral("Properties"));
  QPrintDialog* system = nullptr;
  // The system dialog is found among the top-level windows once visible, waiting up to 60 seconds.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QPrintDialog*>(w); d && d->isVisible()) system = d;
        return system != nullptr;
      },
      60000));
  bool chosen = false;
  for (auto* box : system->findChildren<QComboBox*>()) {
    // Every combo box that lists an entry named letter is set to it.
    const int at = box->findText(QStringLiteral("letter"));
    if (at < 0) continue;
    box->setCurrentIndex(at);
    chosen = true;
  }
  ASSERT_TRUE(chosen);
  system->accept();
  ASSERT_TRUE(idle());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);

  QMap<QString, QString> job;
  // The job is polled until the daemon marks it completed, for up to 30 seconds, and its last
  // state is printed on failure.
  ASSERT_TRUE(waitUntil(
      [&] {
        job = test::PrivateCupsd::newestJob(QStringLiteral("letter"));
        return job.value("job-state") == QStringLiteral("completed");
      },
      30000))
      << job.value("job-state").toStdString();
  EXPECT_EQ(job.value("media"), QStringLiteral("iso_a4_210x297mm"));
  QProcess lpstat;
  lpstat.start(QStringLiteral("/usr/bin/lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o"),
                                                   QStringLiteral("letter")});
  ASSERT_TRUE(lpstat.waitForFinished(20000));
  const QByteArray listed = lpstat.readAllStandardOutput() + lpstat.readAllStandardError();
  // lpstat's completed list is a second check that the job finished on the letter queue.
  EXPECT_TRUE(listed.contains("letter-")) << "lpstat -W completed: " << listed.toStdString();

  QFile out(cups->at(QStringLiteral("letter-out.pdf")));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  const QByteArray printed = out.readAll();
  ASSERT_TRUE(printed.startsWith("%PDF-"));
  QTemporaryDir readBack;
  QFile copy(readBack.filePath("printed.pdf"));
  ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
  copy.write(printed);
  copy.close();
  EngineDocument document = test::await(EngineDocument::open(copy.fileName()));
  ASSERT_EQ(document.pageCount(), 2);
  for (const EnginePage& page : document.pages()) {
    // A4 in points within one point, not the queue's default Letter.
    EXPECT_NEAR(page.width(), 595.28, 1);
    EXPECT_NEAR(page.height(), 841.89, 1);
  }
  test::await(document.close());
}

TEST_F(PrintDialogTest, SystemPrintDialogWhenAskedWithoutPrinterOrWithDuplex) {
  struct Case {
    const char* name;
    std::function<void(PrintDialogTest&)> prepare;
    QString button;
    bool usePrinterSettings;
  } cases[] = {
      {"Properties", [](PrintDialogTest&) {}, QStringLiteral("Properties"), false},
      {"no printer chosen",
       [](PrintDialogTest& t) {
         QComboBox* box = t.dialog->printerBox();
         box->setCurrentIndex(0);
         Q_EMIT box->activated(0);
       },
       QStringLiteral("OK"), false},
      {"duplex with a printer", [](PrintDialogTest& t) { t.click(QStringLiteral("Print on both sides of paper")); },
       QStringLiteral("OK"), true},
  };
  // Status is read through the fixture at each request, so it follows each newly opened dialog.
  service->status = [this] { return dialog ? dialog->status() : std::nullopt; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->calls.clear();
    service->printed.clear();
    // Each case opens a fresh dialog that replaces the one before.
    open(2, 1);
    c.prepare(*this);
    // Cancelled in the system dialog, which comes before any page is composed: nothing is
    // printed and the print dialog stays, ready for another try.
    click(c.button);
    ASSERT_TRUE(idle());
    ASSERT_EQ(service->calls.size(), 1);
    const ScriptedSystemDialog::Call& call = service->calls.first();
    EXPECT_EQ(call.jobName, QStringLiteral("doc.pdf"));
    // The job name is the document's file name, and the format is the default settings' page
    // format.
    EXPECT_EQ(call.format, PrintJobSettings().pageFormat());
    // Only duplex with a chosen printer asks the system dialog to use the printer's settings.
    EXPECT_EQ(call.usePrinterSettings, c.usePrinterSettings);
    // No status shows while the system dialog is asked, since composing starts only after it.
    EXPECT_EQ(call.statusWhileAsked, std::nullopt);
    EXPECT_TRUE(service->printed.isEmpty());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->status(), QStringLiteral("Print cancelled."));
    EXPECT_TRUE(button(QStringLiteral("OK"))->isEnabled());
    // Accepted there: the composed pages go where it said and the print dialog closes.
    service->answers = {true};
    click(c.button);
    ASSERT_TRUE(idle());
    ASSERT_EQ(service->printed.size(), 1);
    // The two fixture pages come back as two pages.
    EXPECT_EQ(pageCountOf(service->printed.first()), 2);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
  }
  // A system without printers says so at once, and nothing is composed.
  service->calls.clear();
  // The failure is thrown when the system dialog is asked, so it counts as one call while nothing
  // is composed.
  service->failure = "No printer is installed. Add a printer in Windows Settings, or use Print to PDF.";
  open(2, 1);
  click(QStringLiteral("Properties"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(service->calls.size(), 1);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->status(),
            QStringLiteral("Could not print: No printer is installed. Add a printer in Windows Settings, or use Print to PDF."));
}

TEST_F(PrintDialogTest, CopiesAreClampedAndEnableCollate) {
  open(2, 1);
  QLineEdit* copies = dialog->copiesField();
  auto* up = dialog->findChild<IconButton*>(QStringLiteral("copiesUp"));
  auto* down = dialog->findChild<IconButton*>(QStringLiteral("copiesDown"));
  // Down from 1 stays at 1, and up from 99 stays at 99.
  down->click();
  EXPECT_EQ(copies->text(), QStringLiteral("1"));
  copies->setText(QStringLiteral("99"));
  up->click();
  EXPECT_EQ(copies->text(), QStringLiteral("99"));
  copies->clear();  // unreadable counts as 1
  up->click();
  EXPECT_EQ(copies->text(), QStringLiteral("2"));
  // Digits only.
  copies->clear();
  // Each character is sent as a key press; letters are dropped, so "2a5x0" leaves "250".
  for (const QChar ch : QStringLiteral("2a5x0")) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(copies, &press);
  }
  EXPECT_EQ(copies->text(), QStringLiteral("250"));
  // The field takes 250, above the 99 the buttons stop at, and more than one copy enables Collate.
  EXPECT_TRUE(button(QStringLiteral("Collate"))->isEnabled());

  // Composing takes 99; a page list that selects nothing keeps the composition short.
  click(QStringLiteral("Pages"));
  dialog->pagesField()->setText(QStringLiteral("0"));
  click(QStringLiteral("OK"));
  ASSERT_TRUE(idle());
  // The 250 typed becomes 99 in the settings used for composing.
  EXPECT_EQ(dialog->settings().copies, 99);
}

TEST_F(PrintDialogTest, PagesFieldDecidesThePagesOrFailsWithTheComposerText) {
  struct Case {
    QString pages;
    int sheets;  // 0: fails
  } cases[] = {{QString(), 3}, {QStringLiteral("  3, 1 "), 2}, {QStringLiteral("0"), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages.toStdString());
    service->calls.clear();
    service->printed.clear();
    // Every case accepts in the system dialog, so only the page list decides the outcome.
    service->answers = {true};
    open(3, 1);
    click(QStringLiteral("Pages"));
    EXPECT_TRUE(dialog->pagesField()->isEnabled());
    dialog->pagesField()->setText(c.pages);
    click(QStringLiteral("Properties"));
    ASSERT_TRUE(idle());
    if (c.sheets == 0) {
      // Selecting no pages fails before the system dialog is asked.
      EXPECT_TRUE(service->calls.isEmpty());
      EXPECT_EQ(dialog->status(), QStringLiteral("Could not print: Bad state: No pages selected to print."));
      EXPECT_FALSE(dialog->busy());
    } else {
      ASSERT_EQ(service->printed.size(), 1);
      EXPECT_EQ(pageCountOf(service->printed.first()), c.sheets);
      EXPECT_EQ(dialog->settings().pagesText, c.pages.trimmed());
    }
    // The dialog is closed before the next case opens another.
    dialog->reject();
  }
}

TEST_F(PrintDialogTest, WhileBusyOnlyTheLiveControlsTakeInput) {
  service->answers = {true};
  // The print fails after composing, so the dialog goes back to idle with the failure instead of
  // closing.
  service->printFailure = "The printer went away.";
  open(2, 1);
  click(QStringLiteral("Properties"));
  // The dialog is already busy when the click returns.
  ASSERT_TRUE(dialog->busy());
  // "Preparing pages…", then "Preparing page k of N…" as the pages are drawn
  EXPECT_TRUE(dialog->status().value_or(QString()).startsWith(QStringLiteral("Preparing page")));
  // These are disabled while busy.
  for (const char* text : {"OK", "Cancel", "Print to PDF", "Page Setting", "Advanced", "Print as grayscale",
                           "Reverse pages", "Auto-Rotate"})
    EXPECT_FALSE(button(QString::fromUtf8(text))->isEnabled()) << text;
  // These stay enabled, as do the printer box and the copies field.
  for (const char* text : {"All pages", "Scale", "Booklet", "Summarize Comments", "Fit to printer margins"})
    EXPECT_TRUE(button(QString::fromUtf8(text))->isEnabled()) << text;
  EXPECT_TRUE(dialog->printerBox()->isEnabled());
  EXPECT_TRUE(dialog->copiesField()->isEnabled());
  ASSERT_TRUE(idle());
  // Once idle again, OK is enabled for another try.
  EXPECT_TRUE(button(QStringLiteral("OK"))->isEnabled());
}

TEST_F(PrintDialogTest, PrintToPdfSavesUnderTheSuggestedNameAndStaysOpen) {
  // A scripted dialog service answers the save dialog with a path in the test folder.
  auto files = std::make_shared<ScriptedDialogService>();
  DialogService::install(files);
  const QString target = dir.filePath("chosen.pdf");
  files->answerSave(target);
  open(2, 1, {}, QStringLiteral("report.pdf"));
  click(QStringLiteral("Print to PDF"));
  // The save dialog is asked for at once, before anything is composed, beside the document.
  ASSERT_EQ(files->requests().size(), 1);
  const auto& request = std::get<SaveFileRequest>(files->requests().first());
  // The suggested name is the document's base name with -print added.
  EXPECT_EQ(request.suggestedName, QStringLiteral("report-print.pdf"));
  EXPECT_EQ(QDir(request.initialFolder), QDir(dir.path()));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(dialog->isVisible());
  // Print to PDF keeps the dialog open and reports the saved file's name.
  EXPECT_EQ(dialog->status(), QStringLiteral("Saved chosen.pdf"));
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(pageCountOf(saved.readAll()), 2);

  click(QStringLiteral("Print to PDF"));  // no answer: cancelled
  ASSERT_TRUE(idle());
  EXPECT_EQ(dialog->status(), QStringLiteral("Save cancelled."));
}

TEST_F(PrintDialogTest, AdvancedSettingsAndCommentsChangeTheDialogAtOnce) {
  // A note on page 2 with both covered text and note text, for the comments summary.
  Markup note;
  note.id = QStringLiteral("n1");
  note.pageNumber = 2;
  note.kind = MarkupKind::note;
  note.text = QStringLiteral("covered words");
  note.note = QStringLiteral("check this");
  open(2, 1, {note});

  click(QStringLiteral("Advanced"));
  QDialog* advanced = test::shownDialog(QStringLiteral("Advanced print settings"));
  ASSERT_TRUE(advanced);
  QComboBox* paper = nullptr;
  for (auto* c : advanced->findChildren<QComboBox*>())
    if (c->accessibleName() == QStringLiteral("Paper size")) paper = c;
  ASSERT_TRUE(paper);
  EXPECT_EQ(paper->itemText(5), QStringLiteral("A4 210 × 297 mm"));
  paper->setCurrentIndex(5);
  Q_EMIT paper->activated(5);
  EXPECT_EQ(dialog->settings().paper, PrintPaperKind::a4);
  // A4's 595.28 × 841.89 points show as 8.3 × 11.7 in.
  EXPECT_EQ(labelText("paperLine"), QStringLiteral("Paper: 8.3 × 11.7 in"));
  buttonWithText(advanced, QStringLiteral("Print comments summary page"))->click();
  EXPECT_TRUE(dialog->settings().commentsSummary);
  // Turning the summary on in Advanced also checks the main dialog's box.
  EXPECT_TRUE(button(QStringLiteral("Include comments summary"))->isChecked());
  buttonWithText(advanced, QStringLiteral("Done"))->click();
  ASSERT_TRUE(waitUntil([] { return !test::shownDialog(QStringLiteral("Advanced print settings")); }));

  // Unchecking the main box clears the setting, and Print summary in the Comments dialog sets it
  // again.
  click(QStringLiteral("Include comments summary"));
  EXPECT_FALSE(dialog->settings().commentsSummary);
  click(QStringLiteral("Summarize Comments"));
  QDialog* comments = test::shownDialog(QStringLiteral("Comments"));
  ASSERT_TRUE(comments);
  QStringList texts;
  for (auto* l : comments->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Page 2 · note")));
  // The note's covered text and its note text are joined by a line break.
  EXPECT_TRUE(texts.contains(QStringLiteral("covered words\ncheck this")));
  buttonWithText(comments, QStringLiteral("Print summary"))->click();
  ASSERT_TRUE(waitUntil([] { return !test::shownDialog(QStringLiteral("Comments")); }));
  EXPECT_TRUE(dialog->settings().commentsSummary);
  EXPECT_TRUE(button(QStringLiteral("Include comments summary"))->isChecked());
}

TEST_F(PrintDialogTest, ADocumentThatCannotBeOpenedSaysWhyInThePreviewAndLeavesOnlyTheSystemDialog) {
  // The fixture is protected by a password the dialog is not given, so the document cannot be
  // opened.
  open(2, 1, {}, QStringLiteral("locked.pdf"), QStringLiteral("secret"));
  EXPECT_EQ(dialog->status(), QStringLiteral("Could not list printers. You can still use the system dialog."));
  EXPECT_TRUE(dialog->printers().isEmpty());
  EXPECT_FALSE(dialog->settings().printer);
  EXPECT_FALSE(dialog->loaded());
  // No spinner for ever: the preview's place says why.
  const QString why = QStringLiteral("This PDF could not be opened. It is protected by a password.");
  EXPECT_EQ(dialog->previewError(), why);
  auto* stack = dialog->findChild<QStackedWidget*>();
  EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("previewFailure"));
  EXPECT_EQ(labelText("previewFailure"), why);
  EXPECT_EQ(labelText("previewHeader"), QStringLiteral("Zoom: Fit   ·   Document"));
  service->answers = {true};  // the system dialog comes first, then the pages
  click(QStringLiteral("OK"));
  ASSERT_TRUE(idle());
  // The system dialog is answered first; the failure to open then surfaces when pages are
  // composed, so it shows as a print failure.
  EXPECT_EQ(dialog->status(),
            QStringLiteral("Could not print: This PDF could not be opened. It is protected by a password."));
}

// No print server: the printers cannot be listed, yet the preview and Print to PDF still work.
class NoPrintServer : public ScriptedSystemDialog {
 public:
  // Throws before any co_await; the co_return only makes this a coroutine.
  QCoro::Task<QList<Printer>> printers() override {
    throw PrintServiceError("no print server");
    co_return {};
  }
};

TEST_F(PrintDialogTest, WithoutPrintersThePreviewStillOpens) {
  // Replaced before open so the dialog is built with the failing service.
  service = std::make_shared<NoPrintServer>();
  open(2, 1);
  // open returns once a status appears, so the wait for loaded is repeated here.
  ASSERT_TRUE(waitUntil([&] { return dialog->loaded(); }));
  EXPECT_EQ(dialog->status(), QStringLiteral("Could not list printers. You can still use the system dialog."));
  EXPECT_TRUE(dialog->printers().isEmpty());
  EXPECT_EQ(dialog->findChild<QStackedWidget*>()->currentIndex(), 1);
  EXPECT_EQ(labelText("previewHeader"), QStringLiteral("Zoom: Fit   ·   Document: 8.5 × 11.0 inch"));
}

// In the dark theme the range's circles and a greyed Pages field still read: 4.5:1 or more
// against what they are drawn on.
TEST_F(PrintDialogTest, InTheDarkThemeTheRangeChoicesAndAGreyedPagesFieldRead) {
  AppTheme::setCurrent(AppTheme::dark());
  open(3, 1);
  const auto luminance = [](QColor c) {
    // Relative luminance as in WCAG: each sRGB channel is linearized, then weighted.
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  // The highest contrast ratio of any pixel against the background, starting from 1; black on
  // white gives (1 + 0.05) / (0 + 0.05) = 21.
  const auto strongest = [&](const QImage& pixels, QColor background) {
    double best = 1;
    const double lb = luminance(background);
    for (int y = 0; y < pixels.height(); ++y)
      for (int x = 0; x < pixels.width(); ++x) {
        const double la = luminance(pixels.pixelColor(x, y));
        best = std::max(best, (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05));
      }
    return best;
  };
  ASSERT_FALSE(dialog->pagesField()->isEnabled());
  int circles = 0;
  for (QRadioButton* radio : dialog->findChildren<QRadioButton*>()) {
    if (!radio->isVisible()) continue;
    ++circles;
    const QImage shown = radio->grab().toImage();
    // The circle at the start, on what lies around it.
    const QColor around = shown.pixelColor(shown.width() - 2, 1);
    // The circle is taken from the left, as wide as the button is tall plus 4 pixels, capped at
    // the button's width.
    const QImage circle = shown.copy(0, 0, std::min(shown.width(), shown.height() + 4), shown.height());
    EXPECT_GE(strongest(circle, around), 4.5) << radio->text().toStdString();
  }
  // At least six radios must be checked, so the loop cannot pass by finding none.
  EXPECT_GE(circles, 6);
  QLineEdit* pages = dialog->pagesField();
  const QImage field = pages->grab().toImage();
  // The greyed field's left half holds its text; the background is sampled 6 pixels in from the
  // right edge at mid-height.
  EXPECT_GE(strongest(field.copy(0, 0, field.width() / 2, field.height()), field.pixelColor(field.width() - 6, field.height() / 2)),
            4.5);
  dialog->reject();
  // The light theme is set back for the tests that follow.
  AppTheme::setCurrent(AppTheme::light());
}

TEST(PrintDialogTexts, InchesAndPaperSizes) {
  // Points are divided by 72 and rounded to one decimal: 841.89 is 11.69, shown as 11.7.
  EXPECT_EQ(formatInches(612), QStringLiteral("8.5"));
  EXPECT_EQ(formatInches(841.89), QStringLiteral("11.7"));
  EXPECT_EQ(formatInches(522), QStringLiteral("7.3"));  // 7.25 rounds up
  // Executive is 522 × 756 points, 7.25 × 10.5 in.
  EXPECT_EQ(paperSizeText(PrintPaperKind::executive), QStringLiteral("7.3 × 10.5 in"));
  // A6 is 297.64 × 419.53 points, about 4.13 × 5.83 in.
  EXPECT_EQ(paperSizeText(PrintPaperKind::a6), QStringLiteral("4.1 × 5.8 in"));
}

// The reader's Print entry opens the dialog over its document with what it holds now.
TEST_F(ReaderFixture, PrintEntryOpensThePrintDialog) {
  open(3, 2);
  ASSERT_TRUE(ready());
  // The reader must reach page 2 first, since the dialog opens at the reader's current page.
  ASSERT_TRUE(waitUntil([&] { return reader->state().currentPage == 2; }));
  IconButton* print = nullptr;
  // The Print button is found by its tool tip among the ribbon's icon buttons.
  for (auto* b : reader->ribbon()->findChildren<IconButton*>())
    if (b->toolTip() == QStringLiteral("Print")) print = b;
  ASSERT_TRUE(print);
  ASSERT_TRUE(print->isEnabled());
  print->click();
  ASSERT_TRUE(waitUntil([] { return test::shownDialog(QStringLiteral("Print")); }));
  auto* shown = qobject_cast<PrintDialog*>(test::shownDialog(QStringLiteral("Print")));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->pageCount(), 3);
  EXPECT_EQ(shown->previewPage(), 2);
  // The current-page choice names the reader's page.
  EXPECT_TRUE(buttonWithText(shown, QStringLiteral("Current page (2)")));
  shown->reject();
  EXPECT_TRUE(waitUntil([] { return !test::shownDialog(QStringLiteral("Print")); }));
}

}  // namespace
}  // namespace tovrin
