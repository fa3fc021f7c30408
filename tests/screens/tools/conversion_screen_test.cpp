/*
 * Tests ConversionScreen, which asks for input files through the installed DialogService, converts
 * them with the PDF engine and then asks for an output file or folder. Tests queue answers on a
 * ScriptedDialogService and check the status text, the dialog requests recorded and the bytes
 * written. The fixture installs a fresh scripted service and shows a new screen for each test, and
 * TearDown destroys the screen before uninstalling the service. HeldDialogs pauses every dialog on
 * a timer, so a run can be checked while it is busy, and fixture PDFs are written from ViewPage
 * descriptions.
 */
#include "screens/tools/conversion_screen.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include "../../widgets/ui_events_support.h"
#include "app_harness_support.h"
#include "reader_fixtures_support.h"
#include "screens/shell/app_root.h"
#include "widgets/page_stack.h"
#include "screens/reader/reader_ribbon.h"
#include "screens/reader/reader_screen.h"
#include "services/system/dialog_service.h"
#include "services/engine/program/pdf_engine.h"
#include "theme/app_theme.h"
#include "widgets/soft_card.h"

namespace tovrin {
namespace {

using Conversion = ConversionScreen::Conversion;
using test::ViewLine;
using test::ViewPage;
using test::waitUntil;

// Returns an empty array when the file cannot be opened, so a missing output compares as empty.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small page (600 x 300 pixels at 300 dpi) with one line of text, or none.
ViewPage smallPage(const QString& text = {}) {
  // 144 x 72 points at 300 dpi renders to 144 / 72 × 300 = 600 by 72 / 72 × 300 = 300 pixels.
  ViewPage page{144, 72, 0, {}};
  if (!text.isEmpty()) page.lines.append(ViewLine{6, 30, 8, text});
  return page;
}

// Pictures of the screen for a look, when the variable names a folder.
constexpr const char* kShots = "TOVRIN_CONVERSION_SHOTS";
// Does nothing unless TOVRIN_CONVERSION_SHOTS names a folder; settle runs first so the grab shows
// the finished layout.
void saveShot(QWidget& screen, const QString& name) {
  const QString folder = qEnvironmentVariable(kShots);
  if (folder.isEmpty()) return;
  test::settle();
  screen.grab().save(folder + QStringLiteral("/conversion_") + name + QStringLiteral(".png"));
}

QImage picture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  // One solid colour in an opaque RGB32 image, so the saved file decodes as a readable picture.
  image.fill(0xFF3070C0);
  return image;
}

// Holds every dialog until released, so that a run can be seen while it waits.
class HeldDialogs : public ScriptedDialogService {
 public:
  // The gate is single-shot, so each release resumes the waiting dialog once and the next hold
  // starts the timer again.
  HeldDialogs() { gate_.setSingleShot(true); }
  int waiting() const { return waiting_; }
  // Restarting the running timer with a zero interval makes the pending wait resume on the next
  // pass of the event loop.
  void release() { gate_.start(0); }

  QCoro::Task<QStringList> openFiles(OpenFilesRequest request) override {
    // The scripted answer is taken only after the hold, so requests() shows a dialog only once it
    // has been released.
    co_await hold();
    auto answer = ScriptedDialogService::openFiles(std::move(request));
    co_return co_await std::move(answer);
  }
  QCoro::Task<std::optional<QString>> saveFile(SaveFileRequest request) override {
    co_await hold();
    auto answer = ScriptedDialogService::saveFile(std::move(request));
    co_return co_await std::move(answer);
  }
  QCoro::Task<std::optional<QString>> folder(FolderRequest request) override {
    co_await hold();
    auto answer = ScriptedDialogService::folder(std::move(request));
    co_return co_await std::move(answer);
  }

 private:
  // A request is recorded once its dialog is released.
  QCoro::Task<> hold() {
    // waiting() counts dialogs currently held; it rises before the wait and falls when the gate
    // fires.
    ++waiting_;
    // Waiting needs a running timer; release() makes it fire at once.
    gate_.start(3600 * 1000);
    // Without a release the wait lasts the one-hour interval, which is far past any waitUntil in
    // these tests.
    auto timeout = qCoro(&gate_).waitForTimeout();
    co_await std::move(timeout);
    --waiting_;
  }
  QTimer gate_;
  int waiting_ = 0;
};

class ConversionScreenTest : public ::testing::Test {
 protected:
  // The engine is initialised once for the whole suite, before any fixture PDF is opened.
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }
  void SetUp() override {
    useDialogs(std::make_shared<ScriptedDialogService>());
    screen = std::make_unique<ConversionScreen>();
    screen->resize(800, 1000);
    screen->show();
  }
  void TearDown() override {
    // The screen is destroyed while its dialog service is still installed, and only then is the
    // service removed.
    screen.reset();
    DialogService::install(nullptr);
  }
  void useDialogs(std::shared_ptr<ScriptedDialogService> d) {
    dialogs = std::move(d);
    DialogService::install(dialogs);
  }
  QString pdf(const QString& name, const QList<ViewPage>& pages, const QString& password = {}) {
    return test::writeFixturePdf(dir.path(), name, pages, password);
  }
  QString path(const QString& name) const { return dir.filePath(name); }
  // Selects the conversion, awaits the whole run, checks the screen is no longer busy, and returns
  // the status text, which is each test's main result.
  QString convert(Conversion conversion) {
    screen->select(conversion);
    test::await(screen->convert());
    EXPECT_FALSE(screen->isBusy());
    return screen->statusText();
  }
  // std::get throws if request i holds another request type, so dialogs asked in the wrong order
  // fail the test.
  template <typename R>
  const R& request(int i) const {
    return std::get<R>(dialogs->requests().at(i));
  }

  QTemporaryDir dir;
  std::shared_ptr<ScriptedDialogService> dialogs;
  std::unique_ptr<ConversionScreen> screen;
};

// The screen opens on PDF to Word with its radio checked, the status hidden and the run button
// enabled.
TEST_F(ConversionScreenTest, OpensOnWordAndCardsAndRadiosChoose) {
  EXPECT_EQ(screen->selected(), Conversion::pdfToWord);
  EXPECT_TRUE(screen->radio(Conversion::pdfToWord)->isChecked());
  EXPECT_FALSE(screen->radio(Conversion::pdfToJpg)->isChecked());
  EXPECT_FALSE(screen->statusLabel()->isVisible());
  EXPECT_EQ(screen->runButton()->text(), QStringLiteral("Choose file and convert"));
  EXPECT_TRUE(screen->runButton()->isEnabled());

  // A tap anywhere on a card chooses it (the card runs its action once the event is over).
  SoftCard* png = screen->card(Conversion::pdfToPng);
  // The click lands near the card's right edge, away from its radio, to show the whole card takes
  // the tap; waitUntil is needed because the card acts after the event.
  test::click(png, QPoint(png->width() - 12, png->height() / 2));
  EXPECT_TRUE(waitUntil([&] { return screen->selected() == Conversion::pdfToPng; }));
  EXPECT_TRUE(screen->radio(Conversion::pdfToPng)->isChecked());
  EXPECT_FALSE(screen->radio(Conversion::pdfToWord)->isChecked());

  screen->radio(Conversion::imagesToPdf)->click();
  EXPECT_EQ(screen->selected(), Conversion::imagesToPdf);
  // The chosen radio clicked again stays on.
  screen->radio(Conversion::imagesToPdf)->click();
  EXPECT_TRUE(screen->radio(Conversion::imagesToPdf)->isChecked());
  screen->select(Conversion::pdfToWord);

  // Screenshots in both themes and two widths are saved only when the variable is set; the theme
  // is set back to light afterwards.
  if (!qEnvironmentVariableIsEmpty(kShots)) {
    for (const bool dark : {false, true}) {
      AppTheme::setCurrent(dark ? AppTheme::dark() : AppTheme::light());
      const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
      screen->resize(1100, 1000);
      saveShot(*screen, QStringLiteral("wide_") + look);
      screen->resize(420, 1000);
      saveShot(*screen, QStringLiteral("narrow_") + look);
    }
    AppTheme::setCurrent(AppTheme::light());
  }
}

// Each case renders the given number of pages, checks the status with its singular or plural
// "image", and checks the first file's leading bytes: the PNG signature or the JPEG start marker.
TEST_F(ConversionScreenTest, PageImagesAreRenderedThenSavedIntoTheChosenFolder) {
  struct Case {
    Conversion conversion;
    int pages;
    const char* status;
    const char* ext;
    QByteArray magic;
  };
  const Case cases[] = {
      {Conversion::pdfToPng, 1, "Exported 1 PNG image to ", "png", QByteArray("\x89PNG")},
      {Conversion::pdfToPng, 3, "Exported 3 PNG images to ", "png", QByteArray("\x89PNG")},
      {Conversion::pdfToJpg, 2, "Exported 2 JPG images to ", "jpg", QByteArray("\xFF\xD8")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    useDialogs(std::make_shared<ScriptedDialogService>());
    const QString input = pdf(QStringLiteral("doc%1.pdf").arg(++n), QList<ViewPage>(c.pages, smallPage()));
    const QString folder = path(QStringLiteral("out%1/pages").arg(n));  // not there yet
    dialogs->answerOpen({input});
    dialogs->answerFolder(folder);
    // The status ends with the chosen folder, which the run creates with its missing parent.
    EXPECT_EQ(convert(c.conversion), QString::fromLatin1(c.status) + folder);
    if (n == 3) {
      screen->resize(420, 1000);
      saveShot(*screen, QStringLiteral("exported_narrow"));
    }

    // Exactly two dialogs: the single-PDF open first, then the folder chooser.
    ASSERT_EQ(dialogs->requests().size(), 2);
    EXPECT_EQ(request<OpenFilesRequest>(0).extensions, QStringList{QStringLiteral("pdf")});
    EXPECT_FALSE(request<OpenFilesRequest>(0).allowMultiple);
    EXPECT_EQ(request<FolderRequest>(1).title, QStringLiteral("Choose export folder"));
    QStringList expected;
    for (int page = 1; page <= c.pages; ++page) expected << QStringLiteral("page-%1.%2").arg(page).arg(c.ext);
    // Files are named page-N.ext; with at most three pages, name order equals page order.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    const QByteArray first = readAll(folder + QStringLiteral("/page-1.") + QString::fromLatin1(c.ext));
    EXPECT_TRUE(first.startsWith(c.magic));
    // 600 x 300 is smallPage's size at 300 dpi.
    EXPECT_EQ(QImage::fromData(first).size(), QSize(600, 300));
  }
}

// A scripted service with no queued answer cancels every dialog. Each conversion then stops after
// its open dialog with "Conversion cancelled.", a cancelled folder dialog after rendering gives
// "Export cancelled.", and afterwards the folder holds only the two inputs.
TEST_F(ConversionScreenTest, CancelledDialogsEndTheRunAndWriteNothing) {
  const QString input = pdf(QStringLiteral("doc.pdf"), {smallPage(QStringLiteral("Words"))});
  // The file dialog of every conversion.
  for (const Conversion c : {Conversion::pdfToJpg, Conversion::pdfToPng, Conversion::pdfToText, Conversion::pdfToHtml,
                             Conversion::pdfToWord, Conversion::imagesToPdf}) {
    useDialogs(std::make_shared<ScriptedDialogService>());
    // The conversion is printed as a number so a failing case is named.
    EXPECT_EQ(convert(c), QStringLiteral("Conversion cancelled.")) << static_cast<int>(c);
    EXPECT_EQ(dialogs->requests().size(), 1);
  }
  // The folder dialog, after the pages were rendered.
  dialogs->answerOpen({input});
  EXPECT_EQ(convert(Conversion::pdfToPng), QStringLiteral("Export cancelled."));
  // The save dialogs.
  for (const Conversion c : {Conversion::pdfToText, Conversion::pdfToHtml, Conversion::pdfToWord}) {
    dialogs->answerOpen({input});
    EXPECT_EQ(convert(c), QStringLiteral("Conversion cancelled.")) << static_cast<int>(c);
  }
  ASSERT_TRUE(picture(QSize(20, 10)).save(path(QStringLiteral("a.png")), "png"));
  dialogs->answerOpen({path(QStringLiteral("a.png"))});
  EXPECT_EQ(convert(Conversion::imagesToPdf), QStringLiteral("Conversion cancelled."));
  // Only the inputs remain: no output or partial file was left by any cancelled run.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{QStringLiteral("a.png"), QStringLiteral("doc.pdf")}));
}

// The HTML head and style bytes each expected page must match exactly; the title between them is
// the input file name.
const QByteArray kHtmlHead = "<!doctype html><meta charset=\"utf-8\"><title>";
const QByteArray kHtmlStyle =
    "</title><style>body{font:16px/1.6 system-ui;max-width:900px;margin:40px auto;padding:20px;"
    "white-space:pre-wrap}</style>";
const QByteArray kRtfHead = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\fs22 ";

TEST_F(ConversionScreenTest, TextFormatsCarryTheDocumentTextEscaped) {
  // The file name and text hold characters each format must escape, and é is given in Latin-1 so
  // the expected bytes show its re-encoding.
  const QString input =
      pdf(QStringLiteral("a&b.pdf"), {smallPage(QString::fromLatin1("a&b <i>\"q\" 'z' / {c} \\d caf\xe9"))});
  struct Case {
    Conversion conversion;
    const char* answer;  // the name typed in the save dialog
    const char* written;
    const char* ext;
    QByteArray bytes;
  };
  const Case cases[] = {
      {Conversion::pdfToText, "plain", "plain.txt", "txt",
       "--- Page 1 ---\na&b <i>\"q\" 'z' / {c} \\d caf\xc3\xa9\n\n"},
      {Conversion::pdfToHtml, "page.html", "page.html", "html",
       kHtmlHead + "a&b.pdf" + kHtmlStyle +
           "--- Page 1 ---\na&amp;b &lt;i&gt;&quot;q&quot; &#39;z&#39; &#47; {c} \\d caf\xc3\xa9\n\n"},
      {Conversion::pdfToWord, "doc.RTF", "doc.RTF", "rtf",
       kRtfHead + "--- Page 1 ---\\par a&b <i>\"q\" 'z' / \\{c\\} \\\\d caf\\u233?\\par \\par }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    useDialogs(std::make_shared<ScriptedDialogService>());
    dialogs->answerOpen({input});
    dialogs->answerSave(path(QString::fromLatin1(c.answer)));
    EXPECT_EQ(convert(c.conversion), QStringLiteral("Saved ") + QString::fromLatin1(c.written));
    EXPECT_EQ(readAll(path(QString::fromLatin1(c.written))), c.bytes);
    ASSERT_EQ(dialogs->requests().size(), 2);
    const auto& save = request<SaveFileRequest>(1);
    EXPECT_EQ(save.title, QStringLiteral("Save file"));
    // The suggested name swaps the input's .pdf for the format's extension: a&b.pdf becomes
    // a&b.txt, a&b.html or a&b.rtf.
    EXPECT_EQ(save.suggestedName, QStringLiteral("a&b.") + QString::fromLatin1(c.ext));
    EXPECT_EQ(save.extension, QString::fromLatin1(c.ext));
  }
}

// Two runs share one service, whose answers are taken in order: open and save for the text run,
// then open and save for the RTF run. Each page without text still gives its header and two blank
// lines.
TEST_F(ConversionScreenTest, PagesWithoutTextGiveOnlyTheirHeaders) {
  const QString input = pdf(QStringLiteral("blank.v2.pdf"), {smallPage(), smallPage()});
  const QByteArray dump = "--- Page 1 ---\n\n\n--- Page 2 ---\n\n\n";
  dialogs->answerOpen({input});
  dialogs->answerSave(path(QStringLiteral("blank.txt")));
  dialogs->answerOpen({input});
  dialogs->answerSave(path(QStringLiteral("blank.rtf")));
  EXPECT_EQ(convert(Conversion::pdfToText), QStringLiteral("Saved blank.txt"));
  EXPECT_EQ(convert(Conversion::pdfToWord), QStringLiteral("Saved blank.rtf"));
  EXPECT_EQ(readAll(path(QStringLiteral("blank.txt"))), dump);
  EXPECT_EQ(readAll(path(QStringLiteral("blank.rtf"))),
            kRtfHead + "--- Page 1 ---\\par \\par \\par --- Page 2 ---\\par \\par \\par }");
  // Only the last extension goes from the suggested name.
  EXPECT_EQ(request<SaveFileRequest>(1).suggestedName, QStringLiteral("blank.v2.txt"));
}

// The unreadable notes.png is skipped and the two real pictures become pages in the order chosen;
// the typed name "album" gets .pdf added.
TEST_F(ConversionScreenTest, ImagesBecomeOnePdfOfTheReadableOnes) {
  ASSERT_TRUE(picture(QSize(800, 600)).save(path(QStringLiteral("wide.png")), "png"));
  ASSERT_TRUE(picture(QSize(300, 500)).save(path(QStringLiteral("tall.jpg")), "jpg"));
  QFile notes(path(QStringLiteral("notes.png")));
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write("not a picture");
  notes.close();

  dialogs->answerOpen({path(QStringLiteral("wide.png")), notes.fileName(), path(QStringLiteral("tall.jpg"))});
  dialogs->answerSave(path(QStringLiteral("album")));
  EXPECT_EQ(convert(Conversion::imagesToPdf), QStringLiteral("Saved album.pdf"));
  const auto& open = request<OpenFilesRequest>(0);
  EXPECT_EQ(open.extensions, (QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png")}));
  EXPECT_TRUE(open.allowMultiple);
  EXPECT_EQ(request<SaveFileRequest>(1).suggestedName, QStringLiteral("tovrin-images.pdf"));
  EXPECT_EQ(request<SaveFileRequest>(1).extension, QStringLiteral("pdf"));
  EngineDocument album = test::await(EngineDocument::open(path(QStringLiteral("album.pdf"))));
  ASSERT_EQ(album.pageCount(), 2);
  EXPECT_GT(album.page(1).width(), album.page(1).height());  // the wide picture on a landscape page
  EXPECT_LT(album.page(2).width(), album.page(2).height());
  // The document is closed so the engine releases the file before the folder is removed.
  test::await(album.close());

  // Nothing readable: the builder's error, and no save dialog.
  useDialogs(std::make_shared<ScriptedDialogService>());
  dialogs->answerOpen({notes.fileName()});
  EXPECT_EQ(convert(Conversion::imagesToPdf), QStringLiteral("Could not convert: No readable images were selected."));
  EXPECT_EQ(dialogs->requests().size(), 1);
}

// For each unopenable fixture, an image and a text conversion both report the prefix, the open
// failure and the engine's reason, with no output dialog. A save into a missing folder then fails
// with the system's message, and the status label shows it.
TEST_F(ConversionScreenTest, FailuresShowTheErrorAfterTheirPrefix) {
  // A file that does not open says why, and no output dialog follows.
  for (const test::UnopenablePdf& row : test::unopenablePdfs(dir.path())) {
    for (const Conversion c : {Conversion::pdfToPng, Conversion::pdfToWord}) {
      SCOPED_TRACE(row.what.toStdString());
      useDialogs(std::make_shared<ScriptedDialogService>());
      dialogs->answerOpen({row.path});
      EXPECT_EQ(convert(c), QStringLiteral("Could not convert: This PDF could not be opened. ") + row.reason);
      EXPECT_EQ(dialogs->requests().size(), 1) << "no output dialog after a failed open";
    }
  }
  // A save that cannot be written.
  useDialogs(std::make_shared<ScriptedDialogService>());
  dialogs->answerOpen({pdf(QStringLiteral("ok.pdf"), {smallPage(QStringLiteral("Fine"))})});
  dialogs->answerSave(path(QStringLiteral("missing/out.txt")));
  const QString status = convert(Conversion::pdfToText);
  EXPECT_EQ(status, QStringLiteral("Could not convert: Could not write %1: No such file or directory")
                        .arg(path(QStringLiteral("missing/out.txt"))));
  EXPECT_TRUE(screen->statusLabel()->isVisible());
  EXPECT_EQ(screen->statusLabel()->text(), status);
}

// While a run waits on a dialog the screen is busy: it shows the current step, disables and
// relabels the run button, and ignores cards, radios and a second run.
TEST_F(ConversionScreenTest, BusyRunShowsItsStepsAndTakesNoChoices) {
  auto held = std::make_shared<HeldDialogs>();
  useDialogs(held);
  const QString input = pdf(QStringLiteral("doc.pdf"), {smallPage(QStringLiteral("Words"))});
  held->answerOpen({input});
  held->answerSave(path(QStringLiteral("doc.rtf")));

  screen->runButton()->click();
  // The first, open dialog is held, so the run is busy at its first step.
  ASSERT_TRUE(waitUntil([&] { return held->waiting() == 1; }));
  EXPECT_TRUE(screen->isBusy());
  EXPECT_EQ(screen->statusText(), QStringLiteral("Choose your file…"));
  EXPECT_TRUE(screen->statusLabel()->isVisible());
  EXPECT_FALSE(screen->runButton()->isEnabled());
  EXPECT_EQ(screen->runButton()->text(), QStringLiteral("Converting…"));
  // No choice while busy: not through a card, a radio or a second run.
  SoftCard* jpg = screen->card(Conversion::pdfToJpg);
  test::click(jpg, QPoint(jpg->width() - 12, jpg->height() / 2));
  screen->radio(Conversion::pdfToText)->click();
  test::settle();
  EXPECT_EQ(screen->selected(), Conversion::pdfToWord);
  EXPECT_FALSE(screen->radio(Conversion::pdfToText)->isChecked());
  EXPECT_TRUE(screen->radio(Conversion::pdfToWord)->isChecked());
  // A second convert while busy finishes without asking for a dialog, so the held count stays at
  // one.
  test::await(screen->convert());
  EXPECT_EQ(held->waiting(), 1) << "one dialog only";

  // The first release lets the open dialog answer; the run then holds at its save dialog, which is
  // not yet recorded, so requests() stays at 1.
  held->release();
  ASSERT_TRUE(waitUntil([&] { return held->requests().size() == 1 && held->waiting() == 1; }));
  EXPECT_EQ(screen->statusText(), QStringLiteral("Converting doc.pdf…"));
  saveShot(*screen, QStringLiteral("busy"));
  // The second release lets the save answer and the run finish, which enables the button and
  // radios again.
  held->release();
  ASSERT_TRUE(waitUntil([&] { return !screen->isBusy(); }));
  EXPECT_EQ(screen->statusText(), QStringLiteral("Saved doc.rtf"));
  saveShot(*screen, QStringLiteral("done"));
  EXPECT_TRUE(screen->runButton()->isEnabled());
  EXPECT_EQ(screen->runButton()->text(), QStringLiteral("Choose file and convert"));
  screen->radio(Conversion::pdfToText)->click();
  EXPECT_EQ(screen->selected(), Conversion::pdfToText);
}

// Closing the page while its save dialog is held destroys the page and uncovers the page below,
// yet releasing the dialog still writes the file. QPointer shows when the page is deleted.
TEST_F(ConversionScreenTest, ClosedPageStillFinishesItsRun) {
  auto held = std::make_shared<HeldDialogs>();
  useDialogs(held);
  const QString input = pdf(QStringLiteral("doc.pdf"), {smallPage(QStringLiteral("Words"))});
  held->answerOpen({input});
  held->answerSave(path(QStringLiteral("kept.txt")));
  test::AppHarness h;
  QPointer<QWidget> below = h.app->root()->content();
  QPointer<ConversionScreen> page = new ConversionScreen();
  ASSERT_TRUE(PageStack::push(below, page));
  page->select(Conversion::pdfToText);
  page->runButton()->click();
  ASSERT_TRUE(waitUntil([&] { return held->waiting() == 1; }));
  held->release();
  ASSERT_TRUE(waitUntil([&] { return held->requests().size() == 1 && held->waiting() == 1; }));

  page->backButton()->click();
  test::AppHarness::settle();
  EXPECT_TRUE(page.isNull());
  EXPECT_TRUE(below->isVisible());
  held->release();
  // The test waits both for the dialog to finish and for the file to exist, since writing follows
  // the dialog's answer.
  ASSERT_TRUE(waitUntil([&] { return held->waiting() == 0 && QFile::exists(path(QStringLiteral("kept.txt"))); }));
  EXPECT_EQ(readAll(path(QStringLiteral("kept.txt"))), QByteArray("--- Page 1 ---\nWords\n\n"));
}

// The reader's Tools ribbon has a Convert button that pushes a ConversionScreen onto the app's
// pages, and its back button pops it off again.
TEST_F(ConversionScreenTest, ReaderConvertButtonPushesThePage) {
  test::AppHarness h;
  const QString input = pdf(QStringLiteral("doc.pdf"), {smallPage(QStringLiteral("Words"))});
  ReaderScreen reader(*h.controller, input, 1, true, h.app->root()->pages());
  // The menu tab is set to tools and the ribbon is rebuilt, so the Convert button exists before it
  // is searched for.
  reader.state().menuTab = ReaderMenuTab::tools;
  reader.rebuild();
  QAbstractButton* convertButton = nullptr;
  for (auto* b : reader.ribbon()->findChildren<RibbonToolButton*>()) {
    if (b->text() == QStringLiteral("Convert")) convertButton = b;
  }
  ASSERT_TRUE(convertButton);
  ASSERT_TRUE(convertButton->isEnabled());
  convertButton->click();
  auto* page = qobject_cast<ConversionScreen*>(h.app->root()->topPage());
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->isVisible());
  page->backButton()->click();
  test::AppHarness::settle();
  EXPECT_EQ(h.app->root()->topPage(), nullptr);
}

}  // namespace
}  // namespace tovrin
