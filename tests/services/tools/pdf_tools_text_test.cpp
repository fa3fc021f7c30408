/*
 * Tests the text, image and OCR exports of PdfTools against PDFs the tests build themselves: text
 * dumps with a "--- Page N ---" block per page, PNG and JPEG pages at 300 dpi, and OCR sent over
 * the host channel to Tesseract. PdfToolsText starts the engine once for the suite and gives each
 * test a temporary folder to write its PDFs into. PdfToolsOcr builds on it, registering before
 * each test a channel handler that records every PNG sent and passes it to Tesseract, and clearing
 * that handler after the test. Several tests read PdfEngine::pageLoads() before and after a run to
 * check how many times pages were loaded.
 */
#include "services/tools/pdf_tools_text.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "host_channels.h"
#include "linux/tesseract_ocr.h"
#include "services/system/host_channel.h"
#include "services/tools/text_writers.h"

#include "engine_fixtures_support.h"
#include "pdf_tools_support.h"
#include "test_support.h"

namespace tovrin {
namespace {

// Fixture for the text and image tests, also the base of PdfToolsOcr.
class PdfToolsText : public ::testing::Test {
 protected:
  // Runs once for the suite rather than once per test, and PdfToolsOcr's suite inherits it, so its
  // tests also find the engine ready.
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }
  // A fresh folder for each test, so names such as "three.pdf" can repeat across tests without
  // clashing.
  QTemporaryDir dir;
  QString file(const QString& name, const QByteArray& bytes) { return test::writeFile(dir, name, bytes); }
};

TEST_F(PdfToolsText, TextDumpHasOneBlockPerPage) {
  // The second page has no text at all, only its size.
  const QString path = file("two.pdf", test::simplePdf({{612, 792, QStringLiteral("Hello world")}, {612, 792, {}}}));
  // Each block is the header, a line feed, the page text and two line feeds, so page 2 with no
  // text ends in three line feeds.
  EXPECT_EQ(test::await(PdfTools::extractText(path)),
            QStringLiteral("--- Page 1 ---\nHello world\n\n--- Page 2 ---\n\n\n"));
}

// The dump holds what a reader sees: no text from off the crop box, a hyphen at a line's end
// with its line break, lines broken by single line feeds; the page text the selection copies
// from is the same.
TEST_F(PdfToolsText, TextOffTheCropBoxIsLeftOutAndLineEndsAreClean) {
  test::PdfBuilder builder;
  test::FixturePage page;
  // The crop box ends 500 points up, so anything drawn at y = 700 lies above it.
  page.extra = "/CropBox [0 0 612 500]";
  // Two lines of one text object, the first ending in a hyphen, as typesetters write them.
  page.content = "BT /F1 12 Tf 72 300 Td (Shown words environ-) Tj 0 -14 Td (ments follow) Tj ET";
  // One line above the crop box and one at x = 2072, far past the page's 612-point width; neither
  // may reach the dump.
  page.texts = {{72, 700, 12, QStringLiteral("Cropped away")}, {2072, 300, 12, QStringLiteral("Far off the page")}};
  builder.addPage(page);
  const QString path = file("cropped.pdf", builder.build());
  const QString dump = test::await(PdfTools::extractText(path));
  // Only the two lines inside the crop box remain, and the hyphenated word stays split over its
  // two lines instead of being joined.
  EXPECT_EQ(dump, QStringLiteral("--- Page 1 ---\nShown words environ-\nments follow\n\n"));
  EngineDocument doc = test::await(EngineDocument::open(path));
  const PageText text = test::await(doc.page(1).loadStructuredText());
  test::await(doc.close());
  // Unlike the dump, the page text has no header and no trailing line feeds.
  EXPECT_EQ(text.text, QStringLiteral("Shown words environ-\nments follow"));
  // One box for each character of the text, the line feed included.
  EXPECT_EQ(text.boxes.size(), text.text.size());
  // Every writer's output is checked, since each one receives the dump's line ends.
  for (const QByteArray& written : {TextWriters::htmlPage(QStringLiteral("cropped.pdf"), dump), TextWriters::rtfDocument(dump),
                                    TextWriters::plainText(dump)}) {
    EXPECT_FALSE(written.contains('\r'));
    EXPECT_FALSE(written.contains('\x02'));
  }
}

TEST_F(PdfToolsText, PageImagesAt300DpiSkipPagesThatCannotRender) {
  // The middle page would need a 60000 x 60000 bitmap at 300 dpi: no memory holds it.
  const QString path = file("three.pdf", test::simplePdf({{144, 72, QStringLiteral("one")},
                                                          {14400, 14400, QStringLiteral("huge")},
                                                          {72, 144, QStringLiteral("three")}}));
  // The page that cannot render is dropped without failing the export, and the names keep the real
  // page numbers.
  const QList<NamedBytes> pngs = test::await(PdfTools::exportImages(path));
  ASSERT_EQ(pngs.size(), 2);
  EXPECT_EQ(pngs[0].name(), QStringLiteral("page-1.png"));
  EXPECT_EQ(pngs[1].name(), QStringLiteral("page-3.png"));
  const QImage first = QImage::fromData(pngs[0].bytes(), "png");
  // At 300 dpi a 144 x 72 point page becomes 144 * 300 / 72 = 600 by 72 * 300 / 72 = 300 pixels.
  EXPECT_EQ(first.size(), QSize(600, 300));
  EXPECT_EQ(QImage::fromData(pngs[1].bytes(), "png").size(), QSize(300, 600));
  // The corner pixel, where no text is drawn, is opaque white rather than transparent.
  EXPECT_EQ(first.pixel(2, 2), 0xFFFFFFFF) << "on white";

  const QList<NamedBytes> jpegs = test::await(PdfTools::exportJpegs(path));
  ASSERT_EQ(jpegs.size(), 2);
  EXPECT_EQ(jpegs[1].name(), QStringLiteral("page-3.jpg"));
  // FF D8 is the JPEG start-of-image marker.
  EXPECT_TRUE(jpegs[1].bytes().startsWith("\xFF\xD8"));
  EXPECT_EQ(QImage::fromData(jpegs[1].bytes(), "jpg").size(), QSize(300, 600));
}

TEST_F(PdfToolsText, TextDumpReadsEachPageOnceAndReportsProgress) {
  const QString path = file("three.pdf", test::makeLinesPdf({{"one"}, {"two"}, {"three"}}));
  QList<QPair<int, int>> progress;
  // Read before the run, so the check below counts only this run's loads.
  const qint64 loads = PdfEngine::pageLoads();
  const QString dump = test::await(
      PdfTools::extractText(path, [&](int done, int total) { progress.append({done, total}); }));
  EXPECT_EQ(dump, QStringLiteral("--- Page 1 ---\none\n\n--- Page 2 ---\ntwo\n\n--- Page 3 ---\nthree\n\n"));
  // One call per page, with the done count rising to the total.
  EXPECT_EQ(progress, (QList<QPair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
  // Three pages give exactly three loads, so no page is loaded twice.
  EXPECT_EQ(PdfEngine::pageLoads(), loads + 3);
}

// The PNGs hold exactly the rendered pixels (grey pages as grey PNGs, pages of a few colours
// through a palette, the others as RGB), in page order although several pages encode at once.
TEST_F(PdfToolsText, PageImagesAreTheRenderedPixelsInPageOrder) {
  QList<test::FixturePage> pages(9);
  for (int i = 0; i < pages.size(); ++i) {
    pages[i].width = 144 + 12 * i;  // each page's own size tells the order
    pages[i].height = 72;
    pages[i].texts.append({8, 30, 14, QStringLiteral("Page %1").arg(i + 1)});
  }
  // One solid red square on page 5 (index 4) leaves few enough colours for a palette.
  pages[4].content = "0.9 0.2 0.1 rg 80 10 40 40 re f";
  // A 20 x 20 grid of 8 x 3 point rectangles whose red and green step by 0.05 gives 400 different
  // colours on page 7 (index 6), so it must be stored as RGB.
  for (int i = 0; i < 400; ++i) {  // more colours than a palette holds
    pages[6].content += QByteArray::number(i % 20 / 20.0) + " " + QByteArray::number(i / 20 / 20.0) + " 0.5 rg " +
                        QByteArray::number(i % 20 * 8) + " " + QByteArray::number(i / 20 * 3) + " 8 3 re f ";
  }
  const QString path = file("nine.pdf", test::makeTextPdf(pages));
  QList<QPair<int, int>> progress;
  const QList<NamedBytes> pngs =
      test::await(PdfTools::exportImages(path, [&](int done, int total) { progress.append({done, total}); }));
  ASSERT_EQ(pngs.size(), 9);
  // Pages encode at once, so only the number of calls and the final 9 of 9 are checked, not their
  // order.
  EXPECT_EQ(progress.size(), 9);
  EXPECT_EQ(progress.last(), qMakePair(9, 9));

  EngineDocument doc = test::await(EngineDocument::open(path));
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pngs[i].name(), QStringLiteral("page-%1.png").arg(i + 1));
    const EnginePage page = doc.page(i + 1);
    // Rendered again at the same 300 dpi; a page 144 + 12 * i points wide gives (144 + 12 * i) *
    // 300 / 72 pixels.
    const QImage rendered = test::await(PdfTools::renderPageImage(page, int(page.width() * 300 / 72), int(page.height() * 300 / 72)));
    // Both images go to RGB32, so grey, palette and RGB PNGs are compared alike.
    const QImage decoded = QImage::fromData(pngs[i].bytes(), "png").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(decoded.size(), rendered.size());
    EXPECT_TRUE(decoded == rendered.convertToFormat(QImage::Format_RGB32));
    // Byte 25 of a PNG is the header's colour type: 8 signature bytes, then length, type, width
    // and height of 4 bytes each, then 1 for the bit depth.
    const char colourType = pngs[i].bytes().at(25);  // in the header chunk
    // Type 0 is grey, 2 is RGB and 3 is palette; only pages 5 and 7 carry colour.
    EXPECT_EQ(colourType, i == 4 ? 3 : i == 6 ? 2 : 0);
  }
  test::await(doc.close());
}

// Image-only pages, one word each, as a scan would give them (6 x 1.5 inches).
QByteArray scannedPdf(const QStringList& words) {
  // The one-page documents are kept in this list until replacePages has taken their pages.
  QList<EngineDocument> singles;
  QList<EnginePage> pages;
  for (const auto& word : words) {
    // 1200 x 300 pixels on a 432 x 108 point page is 1200 / 6 = 200 dpi, the resolution OCR
    // renders at.
    const QByteArray jpeg = test::encodeImage(test::printedWords(word, {1200, 300}), "jpg");
    singles.append(test::await(EngineDocument::fromJpeg(jpeg, word + ".jpg", 432, 108)));
    pages += singles.last().pages();
  }
  EngineDocument doc = test::await(EngineDocument::createEmpty());
  // The empty document's pages are replaced by every gathered page, in word order.
  test::await(doc.replacePages(pages));
  return test::await(doc.savePdf());
}

// The whole road: OcrService on the app's end of "tovrin/ocr", the host's handler, Tesseract.
void serveOcrWith(host::TesseractOcr& ocr, QList<QByteArray>* sent) {
  // Each PNG that reaches the host is recorded in sent before Tesseract reads it; ocr is captured
  // by reference, so it has to outlive the handler.
  host::registerOcrChannel([&ocr, sent](QByteArray png, std::function<void(host::OcrOutcome)> done) {
    sent->append(png);
    ocr.recognizePng(std::move(png), std::move(done));
  });
}

// Adds a live OCR path to PdfToolsText: a Tesseract instance for each test, the PNGs that reached
// it, and the progress reported by the runs.
class PdfToolsOcr : public PdfToolsText {
 protected:
  // Registered before every test so Tesseract serves by default; a test can register its own
  // handler over it.
  void SetUp() override { serveOcrWith(ocr, &sent); }
  // Clears the host's handler, so nothing reaches this fixture's ocr once it is destroyed.
  void TearDown() override { HostChannel::named(QString::fromLatin1(kOcrChannel)).setHandler(ChannelEnd::host, {}); }
  host::TesseractOcr ocr;
  QList<QByteArray> sent;
  QList<QPair<int, int>> progress;
  // Records each (done, total) pair; tests clear progress between runs.
  PdfTools::OcrProgress onProgress = [this](int done, int total) { progress.append({done, total}); };

  // A recognition error ends the whole run with the host's "ocr_failed" and its message.
  void expectRecognitionError(const QString& path, const QString& message) {
    try {
      test::await(PdfTools::ocr(path, onProgress));
      ADD_FAILURE() << "a recognition error ends the run";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.code(), QStringLiteral("ocr_failed"));
      EXPECT_EQ(e.message(), message);
    }
  }
};

TEST_F(PdfToolsOcr, ReadsTheChosenPagesInTheGivenOrder) {
  const QString path = file("scan.pdf", scannedPdf({"one", "two", "three", "four", "five"}));
  // Page 9 is not in a five-page scan and is dropped; the others are read in the order asked, 3
  // before 1.
  const QString dump = test::await(PdfTools::ocr(path, onProgress, QList<int>{3, 9, 1}));
  EXPECT_EQ(dump, QStringLiteral("--- Page 3 ---\nthree\n\n--- Page 1 ---\none\n\n"));
  // The total counts only the pages that exist: 2, not 3.
  EXPECT_EQ(progress, (QList<QPair<int, int>>{{1, 2}, {2, 2}}));
  ASSERT_EQ(sent.size(), 2);
  // The first PNG is page 3 at 200 dpi: 432 x 108 points * 200 / 72 = 1200 x 300 pixels.
  EXPECT_EQ(QImage::fromData(sent[0], "png").size(), QSize(1200, 300)) << "200 dpi";

  progress.clear();
  // Neither 0 nor 6 is a page, so nothing is read and no progress is reported.
  EXPECT_EQ(test::await(PdfTools::ocr(path, onProgress, QList<int>{0, 6})), QString());
  EXPECT_TRUE(progress.isEmpty());

  progress.clear();
  // An empty list stands for every page, in document order.
  const QString all = test::await(PdfTools::ocr(path, onProgress, QList<int>{}));
  EXPECT_TRUE(all.startsWith(QStringLiteral("--- Page 1 ---\none\n\n--- Page 2 ---\ntwo\n\n")));
  EXPECT_TRUE(all.endsWith(QStringLiteral("--- Page 5 ---\nfive\n\n")));
  EXPECT_EQ(progress.size(), 5);
}

TEST_F(PdfToolsOcr, AHostThatReadsPixelsGetsThePageWithoutAPng) {
  QList<QSize> pictures;
  // With a pixel handler registered as well, pages go to it and the PNG handler is never called.
  host::registerOcrChannel(
      [this](QByteArray png, std::function<void(host::OcrOutcome)> done) {
        sent.append(png);
        ocr.recognizePng(std::move(png), std::move(done));
      },
      [this, &pictures](QImage pixels, int dpi, std::function<void(host::OcrOutcome)> done) {
        pictures.append(pixels.size());
        EXPECT_EQ(dpi, 200);
        ocr.recognizePixels(std::move(pixels), dpi, std::move(done));
      });
  const QString path = file("scan.pdf", scannedPdf({"seven", "eight"}));
  EXPECT_EQ(test::await(PdfTools::ocr(path, onProgress, QList<int>{2})), QStringLiteral("--- Page 2 ---\neight\n\n"));
  // Only page 2 is read, as pixels at the same 1200 x 300 size a PNG would have had.
  EXPECT_EQ(pictures, QList<QSize>{QSize(1200, 300)});
  EXPECT_TRUE(sent.isEmpty());
}

// Calls `then` once `target` pages have loaded in the engine processes, or after 10 s.
void afterLoads(qint64 target, QElapsedTimer waited, std::function<void()> then) {
  // The time limit keeps the test from hanging when the target is never reached; then still runs,
  // and the count checks below fail.
  if (PdfEngine::pageLoads() >= target || waited.elapsed() > 10000) return then();
  // Polls every 5 ms on the event loop; waited is copied into each call, so the 10 s count from
  // the first one.
  QTimer::singleShot(5, [=] { afterLoads(target, waited, then); });
}

// While one page is being read the next ones render, in engine processes of their own; the dump
// keeps the pages' order, and a recognition error ends the run with no page read after it.
TEST_F(PdfToolsOcr, TheNextPagesRenderWhileOneIsRead) {
  const QString path = file("scan.pdf", scannedPdf({"one", "two", "three", "four", "five", "eight"}));
  const qint64 ahead = 2;  // pages drawn ahead of the one read
  const qint64 before = PdfEngine::pageLoads();
  int reads = 0;
  int failOn = 0;
  qint64 loadedWhileFirstRead = 0;
  // A pixel handler only, whose first read holds back until two more pages have loaded, so it can
  // finish only after the pages ahead have rendered.
  host::registerOcrChannel({}, [&](QImage pixels, int dpi, std::function<void(host::OcrOutcome)> done) {
    // While failOn is 0 this never matches, since reads is at least 1 after the increment.
    if (++reads == failOn) return done(host::OcrOutcome{false, {}, QStringLiteral("The engine gave up.")});
    if (reads > 1) return ocr.recognizePixels(std::move(pixels), dpi, std::move(done));
    QElapsedTimer waited;
    waited.start();
    // pixels, dpi and done are copied into the callback, because the handler returns before the
    // callback runs.
    afterLoads(before + ahead, waited, [&, pixels, dpi, done] {
      loadedWhileFirstRead = PdfEngine::pageLoads() - before;
      ocr.recognizePixels(pixels, dpi, done);
    });
  });
  EXPECT_EQ(test::await(PdfTools::ocr(path, onProgress, QList<int>{6, 2, 4, 5})),
            QStringLiteral("--- Page 6 ---\neight\n\n--- Page 2 ---\ntwo\n\n--- Page 4 ---\nfour\n\n--- Page 5 ---\nfive\n\n"));
  EXPECT_EQ(progress, (QList<QPair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  EXPECT_EQ(loadedWhileFirstRead, ahead) << "the pages asked ahead render while the first is read";
  // Four pages asked from a six-page file give four loads, none repeated.
  EXPECT_EQ(PdfEngine::pageLoads() - before, 4) << "each page renders once";

  reads = 0;
  // The second read fails, so its page and every one after it are never recognised.
  failOn = 2;
  expectRecognitionError(path, QStringLiteral("The engine gave up."));
  // reads stays at 2: no later page reaches the handler once the error is given.
  EXPECT_EQ(reads, 2) << "no page is read after the error";
}

TEST_F(PdfToolsOcr, BlankPagesAndRecognitionFailures) {
  // A picture of the empty string: the page holds an image but no words.
  const QString blank = file("blank.pdf", scannedPdf({QString()}));
  // A page that gives no text gets "(No text found.)" in place of an empty block.
  EXPECT_EQ(test::await(PdfTools::ocr(blank, onProgress)),
            QStringLiteral("--- Page 1 ---\n(No text found.)\n\n"));

  QTemporaryDir noLanguageData;
  // Tesseract pointed at an empty folder finds no language data, so every recognition fails.
  host::TesseractOcr unavailable(host::TesseractOcr::Options{.dataPath = noLanguageData.path()});
  // Replaces the fixture's handler; sent still collects what is sent.
  serveOcrWith(unavailable, &sent);
  expectRecognitionError(blank, QStringLiteral("OCR is not available. Install the English OCR language data (tesseract-ocr-eng)."));
  // Points the channel back at the fixture's ocr before unavailable, captured by reference, goes
  // out of scope.
  serveOcrWith(ocr, &sent);
}

}  // namespace
}  // namespace tovrin
