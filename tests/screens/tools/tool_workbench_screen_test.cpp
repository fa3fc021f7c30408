/*
 * Tests the screen that runs one PDF tool (merge, split, extract, resize, compress, images, text
 * or OCR) over files chosen through the dialog service. The Workbench fixture starts the PDF
 * engine once per suite, installs a new HeldDialogs for each test and removes it in TearDown. Its
 * helpers build screens with files already added through a scripted open answer. HeldDialogs can
 * keep a save dialog open, so tests can set held, wait until waiting is true, look at the screen
 * mid-run, then clear held and await the run. Output files go to a temporary directory and are
 * checked by reopening them with EngineDocument and counting pages.
 */
#include "screens/tools/tool_workbench_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <QCoro/QCoroTimer>

#include "../../widgets/ui_events_support.h"
#include "app_harness_support.h"
#include "hostile_fixtures_support.h"
#include "host_channels.h"
#include "linux/tesseract_ocr.h"
#include "reader_fixtures_support.h"
#include "screens/shell/app_root.h"
#include "widgets/page_stack.h"
#include "services/system/dialog_service.h"
#include "services/system/host_channel.h"
#include "services/engine/program/pdf_engine.h"
#include "test_support.h"
#include "widgets/soft_card.h"
#include "widgets/transient_bar.h"

namespace tovrin {
namespace {

using test::await;

// Scripted dialogs whose save and folder dialogs stay open until released, so that a run can be
// looked at while it waits.
class HeldDialogs : public ScriptedDialogService {
 public:
  // While true, every save dialog polls in 5 ms sleeps instead of answering.
  bool held = false;
  bool waiting = false;  // a save dialog is up
  QCoro::Task<std::optional<QString>> saveFile(SaveFileRequest request) override {
    // True only if this call arrived while held, so tests can wait for a run to reach its save
    // dialog.
    waiting = held;
    while (held) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    waiting = false;
    // Once released, the base class records the request and gives the queued answer. A held
    // request therefore shows up in requests() only after its release.
    auto answer = ScriptedDialogService::saveFile(std::move(request));
    co_return co_await answer;
  }
};

class Workbench : public ::testing::Test {
 protected:
  // Engine start-up is done once for the whole suite, not for each test.
  static void SetUpTestSuite() { await(PdfEngine::initialize()); }
  void SetUp() override {
    // A fresh service per test, so requests() and the queued answers start empty.
    dialogs = std::make_shared<HeldDialogs>();
    DialogService::install(dialogs);
  }
  void TearDown() override { DialogService::install(nullptr); }

  // Writes a fixture PDF with `pages` pages into the temporary directory and returns its path.
  QString pdf(const QString& name, int pages) {
    return test::writeFixturePdf(dir.path(), name, test::fixturePages(pages));
  }
  QString out(const QString& name) const { return dir.filePath(name); }
  // A screen of that kind with the files added through the dialog.
  std::unique_ptr<ToolWorkbenchScreen> screen(PdfToolKind kind, const QStringList& files = {}) {
    auto s = std::make_unique<ToolWorkbenchScreen>(kind);
    s->resize(800, 900);
    // With no files, no open dialog is asked. Otherwise, one open answer is queued and consumed by
    // addFiles.
    if (!files.isEmpty()) {
      dialogs->answerOpen(files);
      await(s->addFiles());
    }
    return s;
  }
  // Opens the file, reads its page count and closes it again before returning the count.
  int pagesIn(const QString& path) {
    EngineDocument doc = await(EngineDocument::open(path));
    const int n = doc.pageCount();
    await(doc.close());
    return n;
  }
  // Lists each save request as "name|extension", for example "tovrin-merged.pdf|pdf". Open and
  // folder requests are skipped.
  QStringList suggestedSaves() const {
    QStringList names;
    for (const auto& r : dialogs->requests())
      if (const auto* save = std::get_if<SaveFileRequest>(&r)) names << save->suggestedName + u'|' + save->extension;
    return names;
  }

  QTemporaryDir dir;
  std::shared_ptr<HeldDialogs> dialogs;
};

TEST_F(Workbench, TextsOfTheSplitRangesAndTheResizeEstimate) {
  using W = ToolWorkbenchScreen;
  // Ranges include both ends.
  EXPECT_EQ(W::rangesFromInput(QStringLiteral("1-3, 4-8"), 10), (QList<QList<int>>{{1, 2, 3}, {4, 5, 6, 7, 8}}));
  // "0" is out of range and "x" does not parse, so both are dropped. The open range "9-" runs to
  // the last page, 10.
  EXPECT_EQ(W::rangesFromInput(QStringLiteral("0, 2, x, 9-"), 10), (QList<QList<int>>{{2}, {9, 10}}));
  // 17723 / 1024 is about 17.3, which shows as 17 KB.
  EXPECT_EQ(W::formatBytes(17723), QStringLiteral("17 KB"));
  // 1048575 is one byte under 1024 x 1024, so it stays in KB and rounds to 1024.
  EXPECT_EQ(W::formatBytes(1048575), QStringLiteral("1024 KB"));
  // 1740173 / 1048576 is about 1.66, which shows as 1.7 MB.
  EXPECT_EQ(W::formatBytes(1740173), QStringLiteral("1.7 MB"));

  auto s = screen(PdfToolKind::resize);
  EXPECT_EQ(s->estimatedResizeSize(), QStringLiteral("Choose a PDF to calculate"));
  dialogs->answerOpen({pdf(QStringLiteral("ten.pdf"), 10)});
  await(s->addFiles());
  EXPECT_EQ(s->pageCount(), 10);
  // The defaults are 150 DPI and 55% quality, which estimate 1.7 MB for ten pages.
  EXPECT_EQ(s->optionTexts(), (QStringList{QStringLiteral("Resolution: 150 DPI"), QStringLiteral("Image quality: 55%"),
                                           QStringLiteral("1.7 MB approximate \u2022 10 pages")}));
  // Removing the only file brings back the prompt.
  s->removeFile(0);
  EXPECT_EQ(s->estimatedResizeSize(), QStringLiteral("Choose a PDF to calculate"));
  dialogs->answerOpen({pdf(QStringLiteral("one.pdf"), 1)});
  await(s->addFiles());
  // The drop-down and the sliders as the user moves them.
  s->pageSizeBox()->setCurrentIndex(2);
  Q_EMIT s->pageSizeBox()->activated(2);
  EXPECT_EQ(s->pageSize(), QStringLiteral("A5"));
  s->dpiSlider()->setFocus();
  // Seven Left presses go to the focused slider, as a user would press them.
  for (int i = 0; i < 7; ++i) {
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(s->dpiSlider(), &left);
  }
  EXPECT_EQ(s->dpi(), 72);  // 150 snaps to 144 first, then six stops of 12
  s->qualitySlider()->setValue(35);
  Q_EMIT s->qualitySlider()->valueChanged(35);
  // At one page, 72 DPI and 35%, the estimate drops to 17 KB.
  EXPECT_EQ(s->optionTexts(), (QStringList{QStringLiteral("Resolution: 72 DPI"), QStringLiteral("Image quality: 35%"),
                                           QStringLiteral("17 KB approximate \u2022 1 pages")}));
}

TEST_F(Workbench, SlidersLandOnTheirStops) {
  // With 19 intervals from 72 to 300, the stops lie 12 apart: 72, 84, and so on up to 300.
  StepSlider dpi(72, 300, 19, [](double v) { return QString::number(v); });
  dpi.resize(240, 36);
  dpi.setValue(150);
  EXPECT_EQ(dpi.value(), 150);  // between two stops until moved
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(&dpi, &right);
  // From 150, which lies between stops, Right moves to the next stop up, 156.
  EXPECT_EQ(dpi.value(), 156);
  // The ends of the widget map to the minimum and maximum values.
  EXPECT_EQ(dpi.valueAt(0), 72);
  EXPECT_EQ(dpi.valueAt(240), 300);
  // The track starts 12 pixels in and spans 216 pixels. The third stop, 72 + 3 x 12 = 108, sits at
  // about x = 46. Four pixels off it still snaps there.
  EXPECT_EQ(dpi.valueAt(12 + 216.0 * 3 / 19 + 4), 108);  // near the third stop

  // Dragging shows the value label over the thumb; it goes with the slider.
  QWidget window;
  // 30 to 85 in 11 intervals gives stops 5 apart.
  auto* slider = new StepSlider(30, 85, 11, [](double v) { return QString::number(v) + u'%'; }, &window);
  slider->setGeometry(0, 60, 240, 36);
  window.show();
  // x = 12 is the start of the track, so the press shows the minimum, 30%.
  test::press(slider, QPoint(12, 18));
  auto* bubble = window.findChild<QLabel*>();
  ASSERT_TRUE(bubble);
  EXPECT_TRUE(bubble->isVisible());
  EXPECT_EQ(bubble->text(), QStringLiteral("30%"));
  // x = 228 is 12 pixels from the right end, so the drag reaches the maximum, 85%.
  test::moveTo(slider, QPoint(228, 18));
  EXPECT_EQ(bubble->text(), QStringLiteral("85%"));
  test::release(slider, QPoint(228, 18));
  EXPECT_FALSE(bubble->isVisible());
  // The label is found as a child of the window, yet it goes away with the slider.
  delete slider;
  EXPECT_EQ(window.findChild<QLabel*>(), nullptr);
}

TEST_F(Workbench, FilesAreAddedListedAndRemoved) {
  const QString a = pdf(QStringLiteral("a.pdf"), 3), b = pdf(QStringLiteral("b.pdf"), 5);
  auto merge = screen(PdfToolKind::merge);
  EXPECT_EQ(merge->addCardText(), QStringLiteral("Add PDFs"));
  dialogs->answerOpen({a});
  await(merge->addFiles());
  EXPECT_EQ(merge->addCardText(), QStringLiteral("1 file selected"));
  // The new files are appended after "a" in the order given, and a duplicate is kept.
  dialogs->answerOpen({b, a});
  await(merge->addFiles());
  // No answer is queued, so this open dialog is cancelled.
  await(merge->addFiles());  // cancelled: nothing changes
  EXPECT_EQ(merge->files(), (QStringList{a, b, a}));
  EXPECT_EQ(merge->addCardText(), QStringLiteral("3 files selected"));
  // Only the first file's row shows a page count. The other rows are blank.
  EXPECT_EQ(merge->fileRows(), (QList<QPair<QString, QString>>{{QStringLiteral("a.pdf"), QStringLiteral("3 pages")},
                                                                {QStringLiteral("b.pdf"), QString()},
                                                                {QStringLiteral("a.pdf"), QString()}}));
  const auto& open = std::get<OpenFilesRequest>(dialogs->requests().first());
  EXPECT_TRUE(open.allowMultiple);
  // Removing the first makes the next one first, with its own page count.
  merge->removeFile(0);
  ASSERT_TRUE(test::waitUntil([&] { return merge->pageCount() == 5; }));
  EXPECT_EQ(merge->fileRows().first(), (QPair<QString, QString>{QStringLiteral("b.pdf"), QStringLiteral("5 pages")}));

  // A single-file tool keeps the latest choice only, and an unreadable one keeps the count.
  auto split = screen(PdfToolKind::split, {a});
  EXPECT_EQ(split->addCardText(), QStringLiteral("1 file selected"));
  EXPECT_FALSE(std::get<OpenFilesRequest>(dialogs->requests().last()).allowMultiple);
  dialogs->answerOpen({b, a});
  await(split->addFiles());
  EXPECT_EQ(split->files(), QStringList{b});
  EXPECT_EQ(split->pageCount(), 5);
  // An unreadable file replaces the listed one but leaves the earlier page count in place.
  QFile junk(out(QStringLiteral("junk.pdf")));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a pdf");
  junk.close();
  dialogs->answerOpen({junk.fileName()});
  await(split->addFiles());
  EXPECT_EQ(split->files(), QStringList{junk.fileName()});
  EXPECT_EQ(split->pageCount(), 5);

  // One page is one page.
  dialogs->answerOpen({pdf(QStringLiteral("one.pdf"), 1)});
  await(split->addFiles());
  ASSERT_TRUE(test::waitUntil([&] { return split->pageCount() == 1; }));
  // A single page is counted without the plural "s".
  EXPECT_EQ(split->fileRows().first(), (QPair<QString, QString>{QStringLiteral("one.pdf"), QStringLiteral("1 page")}));
}

TEST_F(Workbench, RunChecksItsInputsFirst) {
  auto none = screen(PdfToolKind::text);
  // Without files, the run stops at once and asks no dialog at all.
  await(none->run());
  EXPECT_EQ(none->status(), QStringLiteral("Choose a PDF first."));
  EXPECT_FALSE(none->isBusy());
  EXPECT_TRUE(dialogs->requests().isEmpty());

  const QString ten = pdf(QStringLiteral("ten.pdf"), 10);
  struct Case {
    PdfToolKind kind;
    QString text;
    QString status;
  };
  // Merge has a single file. Split's "0, 12" holds no page of ten. Extract has an empty page list.
  for (const Case& c : {Case{PdfToolKind::merge, {}, QStringLiteral("Pick at least two PDFs.")},
                        Case{PdfToolKind::split, QStringLiteral("0, 12"), QStringLiteral("Enter page ranges such as 1-3, 4-10.")},
                        Case{PdfToolKind::extract, {}, QStringLiteral("Enter pages such as 1, 2, 5-8.")}}) {
    auto s = screen(c.kind, {ten});
    // Tools without a page field return null here.
    if (s->pagesField()) s->pagesField()->setText(c.text);
    await(s->run());
    EXPECT_EQ(s->status(), c.status);
    EXPECT_FALSE(s->isBusy());
  }
  // No case reached a save dialog.
  EXPECT_TRUE(suggestedSaves().isEmpty());

  // A file that does not open says why at once; it stays listed.
  for (const test::UnopenablePdf& row : test::unopenablePdfs(dir.path())) {
    SCOPED_TRACE(row.what.toStdString());
    auto broken = screen(PdfToolKind::text, {row.path});
    EXPECT_EQ(broken->pageCount(), 0);
    await(broken->run());
    EXPECT_EQ(broken->status(), QStringLiteral("This PDF could not be opened. ") + row.reason);
    EXPECT_EQ(broken->files().size(), 1);
    EXPECT_FALSE(broken->result().has_value());
  }
}

TEST_F(Workbench, MergeSavesTheListInOrderAndReportsTheName) {
  const QString a = pdf(QStringLiteral("a.pdf"), 2);
  auto s = screen(PdfToolKind::merge, {a, a});
  // The answer lacks an extension, and the file is saved as joined.pdf.
  dialogs->answerSave(out(QStringLiteral("joined")));
  await(s->run());
  EXPECT_EQ(s->status(), QStringLiteral("Saved joined.pdf"));
  // Two copies of a two-page file make four pages.
  EXPECT_EQ(pagesIn(out(QStringLiteral("joined.pdf"))), 4);
  dialogs->answerSave(std::nullopt);
  await(s->run());
  EXPECT_EQ(s->status(), QStringLiteral("Merge cancelled."));
  // Both runs, saved and cancelled, suggest the same name.
  EXPECT_EQ(suggestedSaves(), (QStringList{QStringLiteral("tovrin-merged.pdf|pdf"), QStringLiteral("tovrin-merged.pdf|pdf")}));
}

TEST_F(Workbench, SplitAsksOncePerPartAndCountsTheSavedOnes) {
  auto s = screen(PdfToolKind::split, {pdf(QStringLiteral("ten.pdf"), 10)});
  s->pagesField()->setText(QStringLiteral("1-3, 4-8"));
  // Two ranges mean two save dialogs. The first is answered with a path and the second is
  // cancelled.
  dialogs->answerSave(out(QStringLiteral("first.pdf")));
  dialogs->answerSave(std::nullopt);
  await(s->run());
  EXPECT_EQ(suggestedSaves(), (QStringList{QStringLiteral("tovrin-part-1.pdf|pdf"), QStringLiteral("tovrin-part-2.pdf|pdf")}));
  // Only the saved part is counted.
  EXPECT_EQ(s->status(), QStringLiteral("Created 1 file."));
  EXPECT_EQ(pagesIn(out(QStringLiteral("first.pdf"))), 3);
}

TEST_F(Workbench, SavingToolsReportTheirOutcome) {
  const QString five = pdf(QStringLiteral("five.pdf"), 5);
  struct Case {
    PdfToolKind kind;
    QString suggested;
    QString cancelled;
  };
  for (const Case& c : {Case{PdfToolKind::extract, QStringLiteral("tovrin-extract.pdf"), QStringLiteral("Extract cancelled.")},
                        Case{PdfToolKind::resize, QStringLiteral("tovrin-resized.pdf"), QStringLiteral("Resize cancelled.")}}) {
    SCOPED_TRACE(c.suggested.toStdString());
    auto s = screen(c.kind, {five});
    // Extract takes "3, 1", two pages. A tool without a page field skips this and keeps all five.
    if (s->pagesField()) s->pagesField()->setText(QStringLiteral("3, 1"));
    const QString target = out(c.suggested);
    dialogs->answerSave(target);
    await(s->run());
    ASSERT_TRUE(QFile::exists(target));
    QString expected = QStringLiteral("Saved ") + c.suggested;
    // Only resize adds the saved file's size to its status.
    if (c.kind == PdfToolKind::resize)
      expected += QStringLiteral(" (") + ToolWorkbenchScreen::formatBytes(QFileInfo(target).size()) + u')';
    EXPECT_EQ(s->status(), expected);
    EXPECT_EQ(pagesIn(target), c.kind == PdfToolKind::extract ? 2 : 5);
    EXPECT_EQ(suggestedSaves().last(), c.suggested + QStringLiteral("|pdf"));
    dialogs->answerSave(std::nullopt);
    await(s->run());
    EXPECT_EQ(s->status(), c.cancelled);
  }
}

// A page that is one large photograph: compressing it gives a smaller copy.
QString writePhotoPdf(const QString& path) {
  QImage photo(1400, 1400, QImage::Format_RGB32);
  // A fixed seed makes the noise the same on every run.
  quint32 seed = 7;
  for (int y = 0; y < photo.height(); ++y)
    for (int x = 0; x < photo.width(); ++x) {
      // A linear congruential step. Its noisy pixels compress poorly at JPEG quality 95, so
      // recompressing them yields a smaller file.
      seed = seed * 1664525u + 1013904223u;
      // Red takes the top byte of the seed, green the next byte, and blue a diagonal ramp.
      photo.setPixel(x, y, qRgb(seed >> 24, (seed >> 16) & 0xFF, (x + y) & 0xFF));
    }
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  photo.save(&buffer, "JPEG", 95);
  EngineDocument page = await(EngineDocument::fromJpeg(jpeg, QStringLiteral("photo.jpg"), 300, 300));
  EngineDocument doc = await(EngineDocument::createEmpty());
  // The empty document gets the photo's first page as its only page.
  await(doc.replacePages({page.page(1)}));
  const QByteArray bytes = await(doc.savePdf());
  await(doc.close());
  await(page.close());
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
  return path;
}

// A page that cannot be drawn, also when tried again, is left out with a word: the status says
// which, after what was saved.
TEST_F(Workbench, CompressSaysWhichPageItCouldNotDraw) {
  const QString path = out(QStringLiteral("slow.pdf"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::slowPagePdf(3, true));
  }
  auto s = screen(PdfToolKind::compress, {path});
  const QString target = out(QStringLiteral("tovrin-compressed.pdf"));
  dialogs->answerSave(target);
  PdfEngine::setRenderWorkBound(std::chrono::milliseconds(30));  // page 1 never draws in time
  await(s->run());
  // Restores a generous bound, so later tests draw normally.
  PdfEngine::setRenderWorkBound(std::chrono::seconds(10));
  ASSERT_TRUE(QFile::exists(target)) << s->status().toStdString();
  // The page that could not be drawn is not in the output.
  EXPECT_EQ(pagesIn(target), 1);
  EXPECT_TRUE(s->status().startsWith(QStringLiteral("Saved tovrin-compressed.pdf ("))) << s->status().toStdString();
  EXPECT_TRUE(s->status().endsWith(QStringLiteral("). Compressed 1 of 2 pages: page 1 could not be drawn.")))
      << s->status().toStdString();
}

TEST_F(Workbench, CompressSavesOnlyASmallerCopyAndGivesBothSizes) {
  const QString photo = writePhotoPdf(out(QStringLiteral("photo.pdf")));
  auto s = screen(PdfToolKind::compress, {photo});
  const QString target = out(QStringLiteral("tovrin-compressed.pdf"));
  dialogs->answerSave(target);
  await(s->run());
  ASSERT_TRUE(QFile::exists(target));
  // A copy is saved only when it is smaller than the source.
  EXPECT_LT(QFileInfo(target).size(), QFileInfo(photo).size());
  EXPECT_EQ(s->status(), QStringLiteral("Saved tovrin-compressed.pdf (%1 from %2)")
                             .arg(ToolWorkbenchScreen::formatBytes(QFileInfo(target).size()),
                                  ToolWorkbenchScreen::formatBytes(QFileInfo(photo).size())));
  EXPECT_EQ(pagesIn(target), 1);
  dialogs->answerSave(std::nullopt);
  await(s->run());
  EXPECT_EQ(s->status(), QStringLiteral("Compress cancelled."));

  // Pages of text grow as pictures: nothing is offered for saving.
  const QString text = pdf(QStringLiteral("five.pdf"), 5);
  auto larger = screen(PdfToolKind::compress, {text});
  // Records the request count, to show that the larger case opens no save dialog.
  const qsizetype asked = dialogs->requests().size();
  await(larger->run());
  const QString status = larger->status();
  EXPECT_TRUE(status.startsWith(QStringLiteral("The compressed copy would be larger ("))) << status.toStdString();
  EXPECT_TRUE(status.endsWith(QStringLiteral(" from ") + ToolWorkbenchScreen::formatBytes(QFileInfo(text).size()) +
                              QStringLiteral("); nothing was saved.")))
      << status.toStdString();
  EXPECT_EQ(dialogs->requests().size(), asked);
  EXPECT_FALSE(larger->isBusy());
}

TEST_F(Workbench, ImagesGoToTheChosenFolderWithThePrefix) {
  auto s = screen(PdfToolKind::images, {pdf(QStringLiteral("two.pdf"), 2)});
  // A cancelled folder dialog ends the run with the cancel status.
  dialogs->answerFolder(std::nullopt);
  await(s->run());
  EXPECT_EQ(s->status(), QStringLiteral("Export cancelled."));
  const QString folder = out(QStringLiteral("pictures"));
  dialogs->answerFolder(folder);
  await(s->run());
  // The folder does not exist before this run, yet both page images are found in it afterwards.
  EXPECT_EQ(s->status(), QStringLiteral("Exported 2 images to ") + folder);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files),
            (QStringList{QStringLiteral("tovrin-page-1.png"), QStringLiteral("tovrin-page-2.png")}));
}

TEST_F(Workbench, TextResultIsShownCopiedAndSavedAsUtf8) {
  auto s = screen(PdfToolKind::text, {pdf(QStringLiteral("two.pdf"), 2)});
  s->show();
  // The result view stays hidden until a run produces text.
  EXPECT_FALSE(s->resultView()->isVisibleTo(s.get()));
  await(s->run());
  EXPECT_EQ(s->status(), QStringLiteral("Text ready. Copy or save it."));
  ASSERT_TRUE(s->result().has_value());
  // Each page's text follows a "--- Page N ---" header and ends with a blank line.
  EXPECT_EQ(*s->result(), QStringLiteral("--- Page 1 ---\nPage 1\n\n--- Page 2 ---\nPage 2\n\n"));
  EXPECT_TRUE(s->resultView()->isVisibleTo(s.get()));

  s->copyResult();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), *s->result());
  // Copying shows a short "Copied" bar on the screen's transient-bar host.
  EXPECT_EQ(TransientBars::hostFor(s.get())->currentText(), QStringLiteral("Copied"));

  // The upper-case extension in the answer is used as given.
  const QString target = out(QStringLiteral("words.TXT"));
  dialogs->answerSave(target);
  await(s->saveResult());
  EXPECT_EQ(suggestedSaves().last(), QStringLiteral("tovrin-text.txt|txt"));
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), s->result()->toUtf8());
}

TEST_F(Workbench, WhileRunningOnlyThePageFieldStaysOpen) {
  auto s = screen(PdfToolKind::extract, {pdf(QStringLiteral("three.pdf"), 3)});
  s->pagesField()->setText(QStringLiteral("2"));
  s->show();
  dialogs->answerSave(std::nullopt);
  // Holding makes the run stop at its save dialog, so the screen can be inspected mid-run.
  dialogs->held = true;
  auto running = s->run();
  ASSERT_TRUE(test::waitUntil([&] { return dialogs->waiting; }));
  EXPECT_TRUE(s->isBusy());
  EXPECT_EQ(s->status(), QStringLiteral("Working\u2026"));
  EXPECT_EQ(s->runButton()->text(), QStringLiteral("Working"));
  EXPECT_FALSE(s->runButton()->isEnabled());
  EXPECT_FALSE(s->addCard()->isEnabled());
  ASSERT_EQ(s->removeButtons().size(), 1);
  EXPECT_FALSE(s->removeButtons().first()->isEnabled());
  // Of the controls checked, the page field alone stays enabled.
  EXPECT_TRUE(s->pagesField()->isEnabled());
  s->removeFile(0);  // refused while busy
  EXPECT_EQ(s->files().size(), 1);
  dialogs->held = false;
  await(std::move(running));
  EXPECT_FALSE(s->isBusy());
  EXPECT_EQ(s->runButton()->text(), QStringLiteral("Run"));
  EXPECT_TRUE(s->runButton()->isEnabled());
  EXPECT_TRUE(s->addCard()->isEnabled());
  EXPECT_EQ(s->status(), QStringLiteral("Extract cancelled."));

  // A photo page is used because text pages grow when compressed and never reach the save dialog.
  auto compress = screen(PdfToolKind::compress, {writePhotoPdf(out(QStringLiteral("photo.pdf")))});
  dialogs->answerSave(std::nullopt);
  dialogs->held = true;
  auto compressing = compress->run();
  ASSERT_TRUE(test::waitUntil([&] { return dialogs->waiting; }));
  // The quality slider is locked during the run and freed afterwards.
  EXPECT_FALSE(compress->qualitySlider()->isEnabled());
  dialogs->held = false;
  await(std::move(compressing));
  EXPECT_TRUE(compress->qualitySlider()->isEnabled());
  EXPECT_EQ(compress->optionTexts(), QStringList{QStringLiteral("Quality 55")});
}

TEST_F(Workbench, ARunGoesOnAfterThePageIsClosed) {
  test::AppHarness h;
  const QString a = pdf(QStringLiteral("a.pdf"), 2);
  QPointer<ToolWorkbenchScreen> page = new ToolWorkbenchScreen(PdfToolKind::merge);
  // The screen is pushed onto the app's page stack, so closing it removes it from the app.
  ASSERT_TRUE(PageStack::push(h.app->root()->content(), page));
  dialogs->answerOpen({a, a});
  await(page->addFiles());
  dialogs->answerSave(out(QStringLiteral("kept.pdf")));
  dialogs->held = true;
  auto running = page->run();
  ASSERT_TRUE(test::waitUntil([&] { return dialogs->waiting; }));
  // The screen is closed while its save dialog is held. After settling, the QPointer shows it was
  // deleted.
  page->close();
  test::AppHarness::settle();
  EXPECT_TRUE(page.isNull());
  EXPECT_TRUE(h.app->root()->content()->isVisible());
  dialogs->held = false;
  // The run still finishes after its screen is gone and writes the merged file.
  await(std::move(running));
  EXPECT_EQ(pagesIn(out(QStringLiteral("kept.pdf"))), 4);
}

// OCR through the app's end of the channel, the host's handler and Tesseract.
TEST_F(Workbench, OcrReportsEachPageAndReadsTheWholeFileWhenNoPagesAreGiven) {
  auto s = screen(PdfToolKind::ocr, {pdf(QStringLiteral("three.pdf"), 3)});
  host::TesseractOcr ocr;
  QStringList seen;
  // The host handler records the status at each page request, then passes the PNG to Tesseract.
  host::registerOcrChannel([&](QByteArray png, std::function<void(host::OcrOutcome)> done) {
    seen << s->status();
    ocr.recognizePng(std::move(png), std::move(done));
  });
  // A blank page field means the whole file: all three pages.
  s->pagesField()->setText(QStringLiteral("  "));
  await(s->run());
  // Removes the host handler, so the second run below finds none.
  HostChannel::named(QString::fromLatin1(kOcrChannel)).setHandler(ChannelEnd::host, {});
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Reading page 1 of 3\u2026"), QStringLiteral("Reading page 2 of 3\u2026"),
                               QStringLiteral("Reading page 3 of 3\u2026")}));
  EXPECT_EQ(s->status(), QStringLiteral("Text ready. Copy or save it."));
  ASSERT_TRUE(s->result().has_value());
  EXPECT_TRUE(s->result()->contains(QStringLiteral("--- Page 3 ---\nPage 3"))) << s->result()->toStdString();
  dialogs->answerSave(out(QStringLiteral("read.txt")));
  await(s->saveResult());
  EXPECT_EQ(suggestedSaves().last(), QStringLiteral("tovrin-ocr.txt|txt"));

  // Without a host handler the channel error ends the run in the status line.
  await(s->run());
  EXPECT_FALSE(s->isBusy());
  EXPECT_FALSE(s->status().isEmpty());
  EXPECT_NE(s->status(), QStringLiteral("Text ready. Copy or save it."));
}

}  // namespace
}  // namespace tovrin
