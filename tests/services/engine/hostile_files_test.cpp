// Files made to stall or mislead the engine and the tools: each path answers, with a result or
// an error, and a long render never holds the worker for others.
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_files.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/tools/pdf_tools_text.h"

#include "engine_fixtures_support.h"
#include "print_raster_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sys/stat.h>

namespace tovrin {
namespace {

using test::await;

QByteArray stream(const QByteArray& data) {
  return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

QByteArray onePage(const QByteArray& content, const QByteArray& pageExtra = {}) {
  return test::assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R" + pageExtra + " >>",
                            stream(content)});
}

// An inline one-bit image of 65536 x 46341 pixels over the page, with data for its first rows.
QByteArray hugeImagePdf() {
  const QByteArray rows = qCompress(QByteArray(65536 / 8 * 3000, char(0x55)), 9).mid(4);  // zlib data, no length
  return onePage("q 612 0 0 792 0 0 cm BI /W 65536 /H 46341 /BPC 1 /IM true /F /Fl ID " + rows + " EI Q");
}

// The root lists itself among its kids, and its one page names itself as parent.
QByteArray treeLoopPdf() {
  return test::assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>",
                            "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>"});
}

// 15 pages under a root that claims a million.
QByteArray hugeCountPdf() {
  QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {}};
  QByteArray kids;
  for (int i = 0; i < 15; ++i) {
    kids += QByteArray::number(objects.size() + 1) + " 0 R ";
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 1000000 >>";
  return test::assemblePdf(objects);
}

QByteArray deepNestingPdf() {
  const int depth = 100000;
  return onePage(QByteArray("q ").repeated(depth) + "0 0 m 100 100 l S " + QByteArray("Q ").repeated(depth),
                 " /Deep " + QByteArray("[").repeated(depth) + QByteArray("]").repeated(depth));
}

// Runs a task to its end; true when it gave a result, false when it failed with an error.
template <typename T>
bool answers(QCoro::Task<T>&& task) {
  try {
    await(std::move(task));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

class HostileFilesTest : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& bytes) { return test::writeFixture(dir_.path(), name, bytes); }
  PageRenderArgs small() const {
    PageRenderArgs args;
    args.fullWidth = 153;
    args.fullHeight = 198;
    return args;
  }
  void TearDown() override { PdfEngine::setRenderWorkBound(std::chrono::seconds(10)); }
  QTemporaryDir dir_;
};

TEST_F(HostileFilesTest, EachFileOpensWithThePagesItHoldsAndEveryToolAnswers) {
  const QString good = write(QStringLiteral("good.pdf"), test::makeLinesPdf({{QStringLiteral("A good page.")}}));
  const struct {
    const char* name;
    QByteArray bytes;
    int pages;
  } cases[] = {
      {"tree-loop.pdf", treeLoopPdf(), 1},
      {"huge-count.pdf", hugeCountPdf(), 15},
      {"deep-nesting.pdf", deepNestingPdf(), 1},
      {"huge-image.pdf", hugeImagePdf(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = write(QString::fromLatin1(c.name), c.bytes);
    EngineDocument doc = await(EngineDocument::open(path));
    ASSERT_EQ(doc.pageCount(), c.pages);
    // A result or the page's notice: on a busy machine the huge image may take past the bound.
    try {
      EXPECT_FALSE(await(doc.page(c.pages).render(small())).isNull());
    } catch (const PdfPageTooComplexError&) {
    }
    answers(doc.page(1).loadStructuredText());
    await(doc.close());
    // Merging copies what the tree holds, and nothing loops.
    EngineDocument merged = await(EngineDocument::open(write(QStringLiteral("merged.pdf"), await(PdfTools::merge({path, good})))));
    EXPECT_EQ(merged.pageCount(), c.pages + 1);
    await(merged.close());
    EXPECT_TRUE(answers(PdfTools::splitByRanges(path, {{1}, {1, 2}})));
    EXPECT_TRUE(answers(PdfTools::extractText(path)));
    // The tools that draw pages end, with their result or the page's error.
    if (c.pages == 1) {
      answers(PdfTools::exportImages(path));
      answers(PdfTools::compress(path, 60));
    }
  }
}

TEST_F(HostileFilesTest, ARenderThatWorksPastItsBoundEndsWithItsOwnText) {
  EngineDocument doc = await(EngineDocument::open(write(QStringLiteral("huge-image.pdf"), hugeImagePdf())));
  PdfEngine::setRenderWorkBound(std::chrono::milliseconds(30));
  PageRenderArgs args = small();
  args.fullWidth = 1224;
  args.fullHeight = 1584;
  try {
    await(doc.page(1).render(args));
    FAIL() << "the render ended";
  } catch (const PdfPageTooComplexError& e) {
    EXPECT_STREQ(e.what(), "This page could not be drawn: it is too complex.");
  }
  // The page is not spoiled for a later render that may take its time.
  PdfEngine::setRenderWorkBound(std::chrono::seconds(10));
  EXPECT_FALSE(await(doc.page(1).render(small())).isNull());
  await(doc.close());
}

TEST_F(HostileFilesTest, ALongRenderLetsOtherWorkRunAndACancelledOneStopsAtItsNextPause) {
  EngineDocument heavy = await(EngineDocument::open(write(QStringLiteral("huge-image.pdf"), hugeImagePdf())));
  const QString good = write(QStringLiteral("good.pdf"), test::makeLinesPdf({{QStringLiteral("A good page.")}}));
  PageRenderArgs big = small();
  big.fullWidth = 2448;
  big.fullHeight = 3168;
  bool heavyDone = false;
  std::string heavyError;
  auto drawing = [](EnginePage page, PageRenderArgs args, bool& done, std::string& error) -> QCoro::Task<> {
    try {
      co_await page.render(args);
    } catch (const std::exception& e) {
      error = e.what();
    }
    done = true;
  }(heavy.page(1), big, heavyDone, heavyError);

  // Another document opens and draws while the big render is still under way.
  EngineDocument other = await(EngineDocument::open(good));
  EXPECT_FALSE(await(other.page(1).render(small())).isNull());
  EXPECT_FALSE(heavyDone);
  big.cancel.cancel();
  await(std::move(drawing));
  EXPECT_EQ(heavyError, "PdfException: The render was abandoned.");
  await(other.close());
  await(heavy.close());
}

// A page printed as it renders is coded in the engine process from pixels it keeps for the next
// one: a second such render begun while a long one holds them draws in pixels of its own.
TEST_F(HostileFilesTest, CodedRendersBegunWhileALongOneIsUnderWayShowTheirPage) {
  // One document, so one process: the huge image, then a page of two boxes.
  const QByteArray rows = qCompress(QByteArray(65536 / 8 * 3000, char(0x55)), 9).mid(4);
  const QByteArray pdf = test::assemblePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
       stream("q 612 0 0 792 0 0 cm BI /W 65536 /H 46341 /BPC 1 /IM true /F /Fl ID " + rows + " EI Q"),
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
       stream("0 0 1 rg 100 100 200 300 re f 0.2 g 50 600 400 2 re f")});
  EngineDocument doc = await(EngineDocument::open(write(QStringLiteral("two.pdf"), pdf)));
  PageRenderArgs page;
  page.fullWidth = 612;
  page.fullHeight = 792;
  const QImage expected = await(doc.page(2).render(page)).toImage().convertToFormat(QImage::Format_RGB32);
  // The first leaves its pixels behind; the long one, of the same size, takes them.
  EXPECT_EQ(test::decodePrintRaster(await(doc.page(2).renderPrintRaster(page, false, false))), expected);
  PageRenderArgs big = page;
  bool heavyDone = false;
  auto drawing = [](EnginePage page, PageRenderArgs args, bool& done) -> QCoro::Task<> {
    try {
      co_await page.renderPrintRaster(args, false, false);
    } catch (const std::exception&) {
    }
    done = true;
  }(doc.page(1), big, heavyDone);
  EXPECT_EQ(test::decodePrintRaster(await(doc.page(2).renderPrintRaster(page, false, false))), expected);
  EXPECT_FALSE(heavyDone);
  big.cancel.cancel();
  await(std::move(drawing));
  await(doc.close());
}

TEST_F(HostileFilesTest, APipeOrADeviceIsRefusedAtOnceWithItsReason) {
  const QString pipe = dir_.filePath(QStringLiteral("x.pdf"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  for (const QString& path : {pipe, QStringLiteral("/dev/null")}) {
    SCOPED_TRACE(path.toStdString());
    try {
      await(EngineDocument::open(path));
      FAIL() << "opened";
    } catch (const PdfOpenError& e) {
      EXPECT_EQ(e.reason(), QStringLiteral("It is not a regular file."));
      EXPECT_STREQ(e.what(), "This PDF could not be opened. It is not a regular file.");
    }
    EXPECT_FALSE(answers(PdfTools::merge({path})));
    EXPECT_FALSE(answers(PdfTools::imagesToPdf({path})));
  }
  // The merge's copier reads the files beside the engine: it refuses them too, rather than
  // waiting on the pipe for ever.
  EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
}

}  // namespace
}  // namespace tovrin
