#include "services/pdf_tools_text.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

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
  EXPECT_EQ(test::await(PdfTools::extractText(path)),
            QStringLiteral("--- Page 1 ---\nHello world\n\n--- Page 2 ---\n\n\n"));
}

TEST_F(PdfToolsText, PageImagesAt300DpiSkipPagesThatCannotRender) {
  // The middle page would need a 60000 x 60000 bitmap at 300 dpi: no memory holds it.
  const QString path = file("three.pdf", test::simplePdf({{144, 72, QStringLiteral("one")},
                                                          {14400, 14400, QStringLiteral("huge")},
                                                          {72, 144, QStringLiteral("three")}}));
  const QList<NamedBytes> pngs = test::await(PdfTools::exportImages(path));
  ASSERT_EQ(pngs.size(), 2);
  EXPECT_EQ(pngs[0].name(), QStringLiteral("page-1.png"));
  EXPECT_EQ(pngs[1].name(), QStringLiteral("page-3.png"));
  const QImage first = QImage::fromData(pngs[0].bytes(), "png");
  EXPECT_EQ(first.size(), QSize(600, 300));
  EXPECT_EQ(QImage::fromData(pngs[1].bytes(), "png").size(), QSize(300, 600));
  EXPECT_EQ(first.pixel(2, 2), 0xFFFFFFFF) << "on white";

  const QList<NamedBytes> jpegs = test::await(PdfTools::exportJpegs(path));
  ASSERT_EQ(jpegs.size(), 2);
  EXPECT_EQ(jpegs[1].name(), QStringLiteral("page-3.jpg"));
  EXPECT_TRUE(jpegs[1].bytes().startsWith("\xFF\xD8"));
  EXPECT_EQ(QImage::fromData(jpegs[1].bytes(), "jpg").size(), QSize(300, 600));
}

}  // namespace
}  // namespace tovrin
