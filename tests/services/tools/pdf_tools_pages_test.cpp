/*
 * Tests the page tools: the pixel-size arithmetic for rendering, merge, extract and split order,
 * keeping page size, rotation and text without loading pages, engine errors for unreadable inputs,
 * compression to JPEG pictures, paper resizing with resolution clamping, and building a PDF from
 * pictures read by content. Each fixture test writes its input bytes into a temporary directory,
 * awaits one asynchronous PdfTools call, and reopens the result through EngineDocument to read
 * sizes or text. Page widths serve as page identities, because numberedPdf gives page k the width
 * firstWidth + k - 1.
 */
#include "services/tools/pdf_tools_pages.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

#include "engine_fixtures_support.h"
#include "pdf_tools_support.h"
#include "test_support.h"

namespace tovrin {
namespace {

TEST(PdfToolsHdPixels, ScalesAndCapsTheLongerSideExactly) {
  struct Case {
    const char* name;
    double width, height, dpi, maxSide;
    int pixelsWide, pixelsHigh;
  };
  const Case cases[] = {
      {"A4 for OCR", 595.2756, 841.8898, 200, 2400, 1653, 2338},
      {"A2 for OCR, capped", 1190.55, 1683.78, 200, 2400, 1696, 2400},
      {"A4 at the defaults", 595.28, 841.89, 280, 4500, 2314, 3274},
      {"A3 landscape, capped", 1190.55, 841.89, 280, 4500, 4500, 3182},
      // Computed as height * f these give 2399.9999999999995 and 4499.999999999999.
      {"tall page on the cap's edge", 612, 864.01, 200, 2400, 1699, 2400},
      {"wide page on the cap's edge", 1157.16, 800, 280, 4500, 4500, 3111},
      {"square, capped", 2000, 2000, 280, 4500, 4500, 4500},
  };
  for (const auto& c : cases) {
    const QSizeF size = PdfTools::hdPixels(c.width, c.height, c.dpi, c.maxSide);
    EXPECT_EQ(static_cast<int>(size.width()), c.pixelsWide) << c.name;
    EXPECT_EQ(static_cast<int>(size.height()), c.pixelsHigh) << c.name;
    // Whatever the rounding, the longer side must never come out above maxSide.
    EXPECT_LE(std::max(size.width(), size.height()), c.maxSide) << c.name;
  }
  // With only the page size given, the result matches the "A4 at the defaults" row, so the
  // defaults behave like 280 dpi with a 4500 cap.
  const QSizeF defaults = PdfTools::hdPixels(595.28, 841.89);
  EXPECT_EQ(static_cast<int>(defaults.height()), 3274);
}

class PdfToolsPages : public ::testing::Test {
 protected:
  // The engine is started once, before any test in the suite opens a document.
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }
  QTemporaryDir dir;
  QString file(const QString& name, const QByteArray& bytes) { return test::writeFile(dir, name, bytes); }
};

// Since numberedPdf gives every page a distinct width, this list shows which source pages the
// output holds and in what order.
QList<double> widthsOf(const QByteArray& pdf) {
  QList<double> widths;
  for (const auto& size : test::pageSizesOf(pdf)) widths.append(size.width());
  return widths;
}

TEST_F(PdfToolsPages, MergeKeepsEveryPageInListOrder) {
  const QString two = file("two.pdf", test::numberedPdf(2, 201));
  const QString three = file("three.pdf", test::numberedPdf(3, 301));
  // The output follows the order of the file list, not the order the files were written in.
  EXPECT_EQ(widthsOf(test::await(PdfTools::merge({two, three}))), (QList<double>{201, 202, 301, 302, 303}));
  EXPECT_EQ(widthsOf(test::await(PdfTools::merge({three, two}))), (QList<double>{301, 302, 303, 201, 202}));
  EXPECT_EQ(widthsOf(test::await(PdfTools::merge({three}))), (QList<double>{301, 302, 303}));
}

TEST_F(PdfToolsPages, ExtractAndSplitTakePagesInTheGivenOrder) {
  const QString five = file("five.pdf", test::numberedPdf(5, 101));
  struct Case {
    QList<int> pages;
    QList<double> widths;
  };
  // Page numbers are 1-based. Numbers out of range (9, 0, -1) are dropped, and a repeated number
  // is copied again, so {2, 2, 0, -1} yields two copies of page 2.
  const Case cases[] = {{{3, 1}, {103, 101}}, {{3, 9, 1}, {103, 101}}, {{2, 2, 0, -1}, {102, 102}}};
  for (const auto& c : cases) {
    EXPECT_EQ(widthsOf(test::await(PdfTools::extractPages(five, c.pages))), c.widths) << c.pages.size();
  }

  // Each inner list becomes one part, named part-N.pdf and counted from 1, and keeps its own page
  // order, so {4, 3} gives widths 104 then 103.
  const QList<NamedBytes> parts = test::await(PdfTools::splitByRanges(five, {{1, 2}, {5}, {4, 3}}));
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(parts[0].name(), QStringLiteral("part-1.pdf"));
  EXPECT_EQ(parts[1].name(), QStringLiteral("part-2.pdf"));
  EXPECT_EQ(parts[2].name(), QStringLiteral("part-3.pdf"));
  EXPECT_EQ(widthsOf(parts[0].bytes()), (QList<double>{101, 102}));
  EXPECT_EQ(widthsOf(parts[1].bytes()), (QList<double>{105}));
  EXPECT_EQ(widthsOf(parts[2].bytes()), (QList<double>{104, 103}));
}

// What a copied page must keep: its turned size, its rotation and its text.
struct PageLook {
  double width, height;
  int rotation;
  QString text;
  // The defaulted equality compares all four fields, which lets EXPECT_EQ compare whole lists, and
  // operator<< prints the mismatching entries.
  friend bool operator==(const PageLook&, const PageLook&) = default;
  friend std::ostream& operator<<(std::ostream& out, const PageLook& l) {
    return out << l.width << "x" << l.height << " r" << l.rotation << " " << l.text.toStdString();
  }
};

// The PDF is opened from a temporary file. Every page's text is loaded, and the document is closed
// before the directory goes away.
QList<PageLook> looksOf(const QByteArray& pdf) {
  QTemporaryDir dir;
  EngineDocument doc = test::await(EngineDocument::open(test::writeFile(dir, "look.pdf", pdf)));
  QList<PageLook> looks;
  for (const auto& page : doc.pages()) {
    const QString text = test::await(page.loadText()).text;
    looks.append({page.width(), page.height(), page.rotation(), text});
  }
  test::await(doc.close());
  return looks;
}

TEST_F(PdfToolsPages, MergeSplitAndExtractKeepSizeRotationAndTextWithoutLoadingPages) {
  test::PdfBuilder alpha;
  alpha.setPageTreeEntries("/Rotate 90");  // inherited by the pages without their own
  alpha.addPage({612, 792, 0, {{72, 700, 12, QStringLiteral("Alpha one")}}, {}, {}});
  alpha.addPage({300, 400, 0, {{20, 300, 12, QStringLiteral("Alpha two")}}, {}, "/Rotate 0"});
  alpha.addPage({500, 450, 180, {{20, 300, 12, QStringLiteral("Alpha three")}}, {}, {}});
  const QString a = file("alpha.pdf", alpha.build());
  QList<test::FixturePage> betaPages(2);
  betaPages[0] = {842, 595, 0, {{72, 500, 12, QStringLiteral("Beta one")}}, {}, {}};
  betaPages[1] = {612, 792, 270, {{72, 700, 12, QStringLiteral("Beta two")}}, {}, {}};
  const QString b = file("beta.pdf", test::makeTextPdf(betaPages));
  // The reported size is the turned size and the rotation counts quarter turns. Alpha one inherits
  // 90 from the page tree, so 612 x 792 reads as 792 x 612 with rotation 1. Alpha two overrides
  // that with 0. Alpha three at 180 keeps its size and reads 2, and Beta two at 270 is turned and
  // reads 3.
  const PageLook a1{792, 612, 1, "Alpha one"}, a2{300, 400, 0, "Alpha two"}, a3{500, 450, 2, "Alpha three"};
  const PageLook b1{842, 595, 0, "Beta one"}, b2{792, 612, 3, "Beta two"};

  // The counter is read before the three copy operations. It must still hold the same value after
  // them, and the look checks below come after that comparison because they load pages themselves.
  const qint64 loads = PdfEngine::pageLoads();
  const QByteArray merged = test::await(PdfTools::merge({a, b}));
  const QByteArray extracted = test::await(PdfTools::extractPages(a, {3, 1}));
  const QList<NamedBytes> parts = test::await(PdfTools::splitByRanges(b, {{2}, {1, 2}}));
  EXPECT_EQ(PdfEngine::pageLoads(), loads) << "pages that are only copied are not loaded";

  EXPECT_EQ(looksOf(merged), (QList<PageLook>{a1, a2, a3, b1, b2}));
  EXPECT_EQ(looksOf(extracted), (QList<PageLook>{a3, a1}));
  ASSERT_EQ(parts.size(), 2);
  EXPECT_EQ(looksOf(parts[0].bytes()), (QList<PageLook>{b2}));
  EXPECT_EQ(looksOf(parts[1].bytes()), (QList<PageLook>{b1, b2}));
}

TEST_F(PdfToolsPages, UnreadableFilesFailWithTheEngineError) {
  const QString good = file("good.pdf", test::numberedPdf(2, 101));
  const QString damaged = file("damaged.pdf", "%PDF-1.4 this is not a document");
  const QString missing = dir.filePath("missing.pdf");
  // Content that is damaged and a path that does not exist must both surface as PdfEngineError
  // from every tool.
  for (const QString& bad : {damaged, missing}) {
    EXPECT_THROW(test::await(PdfTools::merge({good, bad})), PdfEngineError);
    EXPECT_THROW(test::await(PdfTools::extractPages(bad, {1})), PdfEngineError);
    EXPECT_THROW(test::await(PdfTools::splitByRanges(bad, {{1}})), PdfEngineError);
    EXPECT_THROW(test::await(PdfTools::compress(bad, 55)), PdfEngineError);
  }
}

TEST_F(PdfToolsPages, CompressRebuildsEveryPageAsAPicture) {
  QList<test::SimplePage> pages;
  // Widths of 300 to 309 keep the pages distinct, so the size check also confirms their order.
  for (int i = 0; i < 10; ++i) pages.append({300.0 + i, 400, QStringLiteral("Page %1").arg(i + 1)});
  const QString source = file("ten.pdf", test::simplePdf(pages));
  const QByteArray small = test::await(PdfTools::compress(source, 55));
  const QList<QSizeF> sizes = test::pageSizesOf(small);
  ASSERT_EQ(sizes.size(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sizes[i], QSizeF(300.0 + i, 400)) << i;
  // After compression page 1 has no extractable text, and the output carries the JPEG stream
  // filter.
  EXPECT_TRUE(test::pageTextOf(small, 1).isEmpty()) << "the text became pixels";
  EXPECT_TRUE(small.contains("/DCTDecode"));
  // A lower quality must give a smaller file for the same source.
  EXPECT_LT(test::await(PdfTools::compress(source, 5)).size(), test::await(PdfTools::compress(source, 95)).size());
}

TEST_F(PdfToolsPages, ResizePutsEachPageOnTheNamedPaper) {
  const QString source = file("mixed.pdf", test::simplePdf({{800, 500, QStringLiteral("wide")}, {300, 400, QStringLiteral("tall")}}));
  struct Case {
    const char* paper;
    QSizeF first, second;
  };
  // A landscape page gets the paper turned to landscape, and a portrait page keeps it upright.
  // "Original" keeps each page's own size, and so does "a4", because the name is matched exactly.
  const Case cases[] = {
      {"A4", {841.8898, 595.2756}, {595.2756, 841.8898}},
      {"A5", {595.2756, 419.5276}, {419.5276, 595.2756}},
      {"Letter", {792, 612}, {612, 792}},
      {"Legal", {1008, 612}, {612, 1008}},
      {"Original", {800, 500}, {300, 400}},
      {"a4", {800, 500}, {300, 400}},  // names match exactly
  };
  for (const auto& c : cases) {
    const QList<QSizeF> sizes = test::pageSizesOf(test::await(PdfTools::resizePdf(source, 150, c.paper, 80)));
    ASSERT_EQ(sizes.size(), 2) << c.paper;
    EXPECT_NEAR(sizes[0].width(), c.first.width(), 1e-3) << c.paper;
    EXPECT_NEAR(sizes[0].height(), c.first.height(), 1e-3) << c.paper;
    EXPECT_NEAR(sizes[1].width(), c.second.width(), 1e-3) << c.paper;
    EXPECT_NEAR(sizes[1].height(), c.second.height(), 1e-3) << c.paper;
  }
}

// The pixel size of the one picture in a PDF the writer made.
QSize embeddedPixels(const QByteArray& pdf) {
  // This finds the first /Width and /Height keys, which is enough because the result is expected
  // to hold a single picture.
  const qsizetype w = pdf.indexOf("/Width ");
  const qsizetype h = pdf.indexOf("/Height ");
  if (w < 0 || h < 0) return {};
  auto number = [&](qsizetype at) {
    qsizetype end = at;
    while (end < pdf.size() && QChar(pdf[end]).isDigit()) ++end;
    return pdf.mid(at, end - at).toInt();
  };
  // The offsets 7 and 8 are the lengths of "/Width " and "/Height ", so parsing starts at the
  // first digit.
  return {number(w + 7), number(h + 8)};
}

TEST_F(PdfToolsPages, ResizeClampsTheResolution) {
  const QString source = file("one.pdf", test::simplePdf({{144, 72, QStringLiteral("x")}}));
  struct Case {
    int dpi;
    QSize pixels;
  };
  // A page of 144 x 72 points has as many pixels as its dpi divided by 72, so 150 dpi gives 300 x
  // 150. The expected rows show 20 dpi raised to 72 and 600 dpi lowered to 300.
  const Case cases[] = {{20, {144, 72}}, {72, {144, 72}}, {150, {300, 150}}, {300, {600, 300}}, {600, {600, 300}}};
  for (const auto& c : cases) {
    EXPECT_EQ(embeddedPixels(test::await(PdfTools::resizePdf(source, c.dpi, "Original", 80))), c.pixels) << c.dpi;
  }
  const QByteArray rough = test::await(PdfTools::resizePdf(source, 150, "Original", 10));
  const QByteArray floor = test::await(PdfTools::resizePdf(source, 150, "Original", 35));
  // Equal sizes at quality 10 and 35 show that quality is raised to 35 before encoding.
  EXPECT_EQ(rough.size(), floor.size()) << "quality below 35 encodes at 35";
}

TEST_F(PdfToolsPages, ImagesToPdfReadsPicturesByContent) {
  QImage wide(800, 600, QImage::Format_RGB32);
  wide.fill(Qt::darkBlue);
  QImage tall = wide.scaled(300, 500);
  QImage square = wide.scaled(400, 400);
  const QString widePng = file("wide.png", test::encodeImage(wide, "png"));
  // The content is PNG under a .jpg name, so it checks that the format is read from the bytes
  // rather than the extension.
  const QString pngNamedJpeg = file("tall.jpg", test::encodeImage(tall, "png"));
  const QString squareJpeg = file("square.jpeg", test::encodeImage(square, "jpg"));
  // The codecs write no GIF: a 1 x 1 one by hand.
  const QString gif = file("dot.gif", QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001"
                                                           "000002024401003b"));
  const QString webp = file("wide.webp", test::encodeImage(wide, "webp"));
  const QString bmp = file("tall.bmp", test::encodeImage(tall, "bmp"));
  const QString fakePng = file("notes.png", "just some text, not a picture");
  const QString missing = dir.filePath("gone.png");

  const QSizeF landscape(841.8898, 595.2756), portrait(595.2756, 841.8898);
  // The fake PNG and the missing file are skipped, leaving six pages in input order. A picture
  // wider than tall gets landscape A4, and any other, the square and the 1 x 1 GIF included, gets
  // portrait A4.
  const QList<QSizeF> sizes =
      test::pageSizesOf(test::await(PdfTools::imagesToPdf({widePng, fakePng, pngNamedJpeg, missing, squareJpeg, gif, bmp, webp})));
  // GIF, BMP and WebP become PNG for the writer instead of failing the job.
  const QList<QSizeF> expected = {landscape, portrait, portrait, portrait, portrait, landscape};
  ASSERT_EQ(sizes.size(), expected.size());
  for (qsizetype i = 0; i < sizes.size(); ++i) {
    EXPECT_NEAR(sizes[i].width(), expected[i].width(), 1e-3) << i;
    EXPECT_NEAR(sizes[i].height(), expected[i].height(), 1e-3) << i;
  }

  // A list with only unreadable entries, and an empty list, must both throw ImageFormatError with
  // this exact message.
  for (const QStringList& unreadable : {QStringList{fakePng}, QStringList{fakePng, missing}, QStringList{}}) {
    try {
      test::await(PdfTools::imagesToPdf(unreadable));
      ADD_FAILURE() << "no readable picture must fail";
    } catch (const PdfTools::ImageFormatError& e) {
      EXPECT_STREQ(e.what(), "No readable images were selected.");
    }
  }
}

}  // namespace
}  // namespace tovrin
