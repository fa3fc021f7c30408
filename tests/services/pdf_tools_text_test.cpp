/*
 * Exercises the PDF text tools: the per-page text dump, PNG and JPEG page exports that leave out
 * pages too large to render, and OCR of chosen pages. OCR goes through the same handler the app's
 * OCR channel uses, with a local Tesseract behind it; the recognizer built by throughHost records
 * each PNG it sends and turns a failed answer into an exception. The fixtures initialize the
 * engine once per suite, write files into a temporary folder and collect progress calls as (done,
 * total) pairs.
 */
#include "services/pdf_tools_text.h"

#include <gtest/gtest.h>

#include <QPromise>
#include <QTemporaryDir>

#include <QCoro/QCoroFuture>

#include <memory>
#include <stdexcept>

#include "linux/tesseract_ocr.h"
#include "ocr_bridge.h"

#include "pdf_tools_support.h"
#include "test_support.h"

namespace tovrin {
namespace {

class PdfToolsText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }
  QTemporaryDir dir;
  QString file(const QString& name, const QByteArray& bytes) { return test::writeFile(dir, name, bytes); }
};

TEST_F(PdfToolsText, TextDumpHasOneBlockPerPage) {
  const QString path = file("two.pdf", test::simplePdf({{612, 792, QStringLiteral("Hello world")}, {612, 792, {}}}));
  // Each page gives a header line, its text and a blank line, so the empty second page leaves its
  // header followed by two newlines.
  EXPECT_EQ(test::await(PdfTools::extractText(path)),
            QStringLiteral("--- Page 1 ---\nHello world\n\n--- Page 2 ---\n\n\n"));
}

TEST_F(PdfToolsText, PageImagesAt300DpiSkipPagesThatCannotRender) {
  // The middle page would need a 60000 x 60000 bitmap at 300 dpi: no memory holds it.
  const QString path = file("three.pdf", test::simplePdf({{144, 72, QStringLiteral("one")},
                                                          {14400, 14400, QStringLiteral("huge")},
                                                          {72, 144, QStringLiteral("three")}}));
  // Files are named by page number, not position, so skipping page 2 leaves page-1 and page-3.
  const QList<NamedBytes> pngs = test::await(PdfTools::exportImages(path));
  ASSERT_EQ(pngs.size(), 2);
  EXPECT_EQ(pngs[0].name(), QStringLiteral("page-1.png"));
  EXPECT_EQ(pngs[1].name(), QStringLiteral("page-3.png"));
  const QImage first = QImage::fromData(pngs[0].bytes(), "png");
  // 144 x 72 points at 300 dpi: 144 / 72 * 300 = 600 by 72 / 72 * 300 = 300 pixels.
  EXPECT_EQ(first.size(), QSize(600, 300));
  EXPECT_EQ(QImage::fromData(pngs[1].bytes(), "png").size(), QSize(300, 600));
  EXPECT_EQ(first.pixel(2, 2), 0xFFFFFFFF) << "on white";

  const QList<NamedBytes> jpegs = test::await(PdfTools::exportJpegs(path));
  ASSERT_EQ(jpegs.size(), 2);
  EXPECT_EQ(jpegs[1].name(), QStringLiteral("page-3.jpg"));
  // JPEG data begins with the FF D8 start-of-image marker.
  EXPECT_TRUE(jpegs[1].bytes().startsWith("\xFF\xD8"));
  EXPECT_EQ(QImage::fromData(jpegs[1].bytes(), "jpg").size(), QSize(300, 600));
}

// Image-only pages, one word each, as a scan would give them (6 x 1.5 inches).
QByteArray scannedPdf(const QStringList& words) {
  QList<EngineDocument> singles;
  QList<EnginePage> pages;
  for (const auto& word : words) {
    const QByteArray jpeg = test::encodeImage(test::printedWords(word, {1200, 300}), "jpg");
    // 1200 pixels over 432 points (6 inches) is 200 dpi. Each one-page document stays in singles
    // until the merged document has taken its pages.
    singles.append(test::await(EngineDocument::fromJpeg(jpeg, word + ".jpg", 432, 108)));
    pages += singles.last().pages();
  }
  EngineDocument doc = test::await(EngineDocument::createEmpty());
  test::await(doc.replacePages(pages));
  return test::await(doc.savePdf());
}

// The app's road to the host's recogniser: the "recognize" call on the OCR channel's handler,
// its reply trimmed, its error thrown.
PdfTools::PngRecognizer throughHost(host::TesseractOcr& ocr, QList<QByteArray>* sent) {
  return [&ocr, sent](QByteArray png) -> QCoro::Task<QString> {
    // An empty PNG is answered with empty text and never reaches the host or the sent list.
    if (png.isEmpty()) co_return QString();
    sent->append(png);
    // Shared so the reply callback, which finishes the future, and this coroutine, which awaits
    // it, hold the same promise.
    auto promise = std::make_shared<QPromise<host::OcrCallAnswer>>();
    promise->start();
    host::handleOcrMethodCall(
        QStringLiteral("recognize"), QVariant(png),
        [&ocr](QByteArray bytes, std::function<void(host::OcrOutcome)> done) { ocr.recognizePng(std::move(bytes), std::move(done)); },
        [promise](host::OcrCallAnswer answer) {
          promise->addResult(std::move(answer));
          promise->finish();
        });
    QFuture<host::OcrCallAnswer> reply = promise->future();
    const host::OcrCallAnswer answer = co_await reply;
    // Any answer other than success becomes a runtime_error carrying the host's message, which
    // BlankPagesAndRecognitionFailures reads back.
    if (answer.kind != host::OcrCallAnswer::Kind::Success) throw std::runtime_error(answer.message.toStdString());
    co_return answer.text.trimmed();
  };
}

class PdfToolsOcr : public PdfToolsText {
 protected:
  host::TesseractOcr ocr;
  QList<QByteArray> sent;
  QList<QPair<int, int>> progress;
  PdfTools::OcrProgress onProgress = [this](int done, int total) { progress.append({done, total}); };
};

TEST_F(PdfToolsOcr, ReadsTheChosenPagesInTheGivenOrder) {
  const QString path = file("scan.pdf", scannedPdf({"one", "two", "three", "four", "five"}));
  // Page 9 is beyond the five pages and dropped; 3 and 1 keep the given order, so the total
  // reported is 2.
  const QString dump = test::await(PdfTools::ocr(path, onProgress, QList<int>{3, 9, 1}, throughHost(ocr, &sent)));
  EXPECT_EQ(dump, QStringLiteral("--- Page 3 ---\nthree\n\n--- Page 1 ---\none\n\n"));
  EXPECT_EQ(progress, (QList<QPair<int, int>>{{1, 2}, {2, 2}}));
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(QImage::fromData(sent[0], "png").size(), QSize(1200, 300)) << "200 dpi";

  progress.clear();
  EXPECT_EQ(test::await(PdfTools::ocr(path, onProgress, QList<int>{0, 6}, throughHost(ocr, &sent))), QString());
  EXPECT_TRUE(progress.isEmpty());

  progress.clear();
  // An empty list means every page, one progress call each.
  const QString all = test::await(PdfTools::ocr(path, onProgress, QList<int>{}, throughHost(ocr, &sent)));
  EXPECT_TRUE(all.startsWith(QStringLiteral("--- Page 1 ---\none\n\n--- Page 2 ---\ntwo\n\n")));
  EXPECT_TRUE(all.endsWith(QStringLiteral("--- Page 5 ---\nfive\n\n")));
  EXPECT_EQ(progress.size(), 5);
}

TEST_F(PdfToolsOcr, BlankPagesAndRecognitionFailures) {
  const QString blank = file("blank.pdf", scannedPdf({QString()}));
  EXPECT_EQ(test::await(PdfTools::ocr(blank, onProgress, std::nullopt, throughHost(ocr, &sent))),
            QStringLiteral("--- Page 1 ---\n(No text found.)\n\n"));

  QTemporaryDir noLanguageData;
  // Pointed at an empty folder, Tesseract has no language data, and its error ends the whole OCR
  // run.
  host::TesseractOcr unavailable(host::TesseractOcr::Options{.dataPath = noLanguageData.path()});
  try {
    test::await(PdfTools::ocr(blank, onProgress, std::nullopt, throughHost(unavailable, &sent)));
    ADD_FAILURE() << "a recognition error ends the run";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "OCR is not available. Install the English OCR language data (tesseract-ocr-eng).");
  }
}

}  // namespace
}  // namespace tovrin
