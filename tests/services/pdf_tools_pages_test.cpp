#include "services/pdf_tools_pages.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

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
    EXPECT_LE(std::max(size.width(), size.height()), c.maxSide) << c.name;
  }
  const QSizeF defaults = PdfTools::hdPixels(595.28, 841.89);
  EXPECT_EQ(static_cast<int>(defaults.height()), 3274);
}

class PdfToolsPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }
  QTemporaryDir dir;
  QString file(const QString& name, const QByteArray& bytes) { return test::writeFile(dir, name, bytes); }
};

QList<double> widthsOf(const QByteArray& pdf) {
  QList<double> widths;
  for (const auto& size : test::pageSizesOf(pdf)) widths.append(size.width());
  return widths;
}

TEST_F(PdfToolsPages, MergeKeepsEveryPageInListOrder) {
  const QString two = file("two.pdf", test::numberedPdf(2, 201));
  const QString three = file("three.pdf", test::numberedPdf(3, 301));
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
  const Case cases[] = {{{3, 1}, {103, 101}}, {{3, 9, 1}, {103, 101}}, {{2, 2, 0, -1}, {102, 102}}};
  for (const auto& c : cases) {
    EXPECT_EQ(widthsOf(test::await(PdfTools::extractPages(five, c.pages))), c.widths) << c.pages.size();
  }

  const QList<NamedBytes> parts = test::await(PdfTools::splitByRanges(five, {{1, 2}, {5}, {4, 3}}));
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(parts[0].name(), QStringLiteral("part-1.pdf"));
  EXPECT_EQ(parts[1].name(), QStringLiteral("part-2.pdf"));
  EXPECT_EQ(parts[2].name(), QStringLiteral("part-3.pdf"));
  EXPECT_EQ(widthsOf(parts[0].bytes()), (QList<double>{101, 102}));
  EXPECT_EQ(widthsOf(parts[1].bytes()), (QList<double>{105}));
  EXPECT_EQ(widthsOf(parts[2].bytes()), (QList<double>{104, 103}));
}

TEST_F(PdfToolsPages, UnreadableFilesFailWithTheEngineError) {
  const QString good = file("good.pdf", test::numberedPdf(2, 101));
  const QString damaged = file("damaged.pdf", "%PDF-1.4 this is not a document");
  const QString missing = dir.filePath("missing.pdf");
  for (const QString& bad : {damaged, missing}) {
    EXPECT_THROW(test::await(PdfTools::merge({good, bad})), PdfEngineError);
    EXPECT_THROW(test::await(PdfTools::extractPages(bad, {1})), PdfEngineError);
    EXPECT_THROW(test::await(PdfTools::splitByRanges(bad, {{1}})), PdfEngineError);
    EXPECT_THROW(test::await(PdfTools::compress(bad, 55)), PdfEngineError);
  }
}

TEST_F(PdfToolsPages, CompressRebuildsEveryPageAsAPicture) {
  QList<test::SimplePage> pages;
  for (int i = 0; i < 10; ++i) pages.append({300.0 + i, 400, QStringLiteral("Page %1").arg(i + 1)});
  const QString source = file("ten.pdf", test::simplePdf(pages));
  const QByteArray small = test::await(PdfTools::compress(source, 55));
  const QList<QSizeF> sizes = test::pageSizesOf(small);
  ASSERT_EQ(sizes.size(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sizes[i], QSizeF(300.0 + i, 400)) << i;
  EXPECT_TRUE(test::pageTextOf(small, 1).isEmpty()) << "the text became pixels";
  EXPECT_TRUE(small.contains("/DCTDecode"));
  EXPECT_LT(test::await(PdfTools::compress(source, 5)).size(), test::await(PdfTools::compress(source, 95)).size());
}

}  // namespace
}  // namespace tovrin
