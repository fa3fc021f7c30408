#include "services/engine/program/pdf_engine.h"
#include "services/engine/program/document_passwords.h"
#include "services/engine/program/page_placement.h"
#include "services/engine/process/pdf_engine_fonts.h"
#include "services/writer/pdf_writer.h"

#include "engine_fixtures_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#ifdef _WIN32
#include "services/engine/program/engine_process.h"

#include <windows.h>
#endif

namespace tovrin {
namespace {

using test::await;
using test::FixturePage;
using test::FixtureText;

class PdfEngineTest : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& bytes) { return test::writeFixture(dir_.path(), name, bytes); }
  EngineDocument openBytes(const QString& name, const QByteArray& bytes) { return await(EngineDocument::open(write(name, bytes))); }

  QTemporaryDir dir_;
};

// The text of the error a task fails with; empty when it succeeds.
template <typename T>
std::string errorOf(QCoro::Task<T>&& task) {
  try {
    await(std::move(task));
  } catch (const PdfEngineError& e) {
    return e.what();
  }
  return {};
}

QRgb pixel(const PageBitmap& bitmap, int x, int y) {
  const auto* p = reinterpret_cast<const uchar*>(bitmap.bgra().constData()) + y * bitmap.stride() + x * 4;
  return qRgba(p[2], p[1], p[0], p[3]);
}

// Bounds of the pixels darker than mid grey.
QRect inkBounds(const PageBitmap& bitmap) {
  QRect bounds;
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width(); ++x) {
      const QRgb c = pixel(bitmap, x, y);
      if (qRed(c) < 128 || qGreen(c) < 128 || qBlue(c) < 128) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

PageRenderArgs fullRender(int width, int height) {
  PageRenderArgs args;
  args.fullWidth = width;
  args.fullHeight = height;
  return args;
}

// Opening reads the sizes from the page dictionaries and loads no page; a page's rotation is
// known once the page is first loaded, and agrees with the turned size.
TEST_F(PdfEngineTest, OpenGivesSizesWithoutLoadingPagesAndLoadingGivesTheRotation) {
  struct Case {
    const char* what;
    QByteArray tree;  // entries of the root page tree node
    QByteArray page;  // entries of the page itself
    double width, height;
    int rotation;
  };
  const Case cases[] = {
      {"absent", "", "", 612, 792, 0},
      {"on the page", "", "/Rotate 90", 792, 612, 1},
      {"half a turn", "", "/Rotate 180", 612, 792, 2},
      {"three quarters", "", "/Rotate 270", 792, 612, 3},
      {"negative", "", "/Rotate -90", 792, 612, 3},
      {"past a full turn", "", "/Rotate 450", 792, 612, 1},
      {"inherited from the page tree", "/Rotate 270", "", 792, 612, 3},
      {"the page's own wins", "/Rotate 90", "/Rotate 180", 612, 792, 2},
      {"not a multiple of 90, below a quarter", "", "/Rotate 45", 612, 792, 0},
      {"not a multiple of 90, past a quarter", "", "/Rotate 135", 792, 612, 1},
      {"a real", "", "/Rotate 90.0", 792, 612, 1},
      {"invalid: a name", "", "/Rotate /Left", 612, 792, 0},
      {"invalid: a string", "/Rotate (90)", "", 612, 792, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::PdfBuilder builder;
    builder.setPageTreeEntries(c.tree);
    FixturePage page;
    page.extra = c.page;
    page.texts.append({72, 700, 12, QStringLiteral("Turned text")});
    builder.addPage(page);
    builder.addPage(FixturePage{});  // an upright neighbour
    const qint64 loadsBefore = PdfEngine::pageLoads();
    EngineDocument doc = openBytes("tree.pdf", builder.build());
    ASSERT_EQ(doc.pageCount(), 2);
    EXPECT_EQ(PdfEngine::pageLoads(), loadsBefore);
    const EnginePage first = doc.page(1);
    EXPECT_DOUBLE_EQ(first.width(), c.width);
    EXPECT_DOUBLE_EQ(first.height(), c.height);
    EXPECT_FALSE(first.rotationKnown());

    await(first.ensureLoaded());
    EXPECT_EQ(PdfEngine::pageLoads(), loadsBefore + 1);
    EXPECT_TRUE(doc.page(1).rotationKnown());  // every handle of the page knows it
    EXPECT_EQ(first.rotation(), c.rotation);
    EXPECT_DOUBLE_EQ(first.width(), c.width);
    // Already loaded: neither a second ensureLoaded nor the text loads it again.
    await(first.ensureLoaded());
    EXPECT_EQ(await(first.loadStructuredText()).text, QStringLiteral("Turned text"));
    EXPECT_EQ(PdfEngine::pageLoads(), loadsBefore + 1);
    EXPECT_FALSE(doc.page(2).rotationKnown());
    await(doc.close());
  }
}

// The sizes an open reads are known as read, so that a view draws those pages without loading
// them first; those only estimated are known once the background has read them.
TEST_F(PdfEngineTest, SizesReadAtOpenAreKnownAndEstimatesOnlyOnceRead) {
  QList<FixturePage> pages(70);
  pages[0].rotate = 90;
  pages[40].width = 842;
  const QString path = write("known.pdf", test::makeTextPdf(pages));
  for (const PageSizes mode :
       {PageSizes::readAtOpen, PageSizes::readInBackground, PageSizes::readInBackgroundCountAsClaimed}) {
    SCOPED_TRACE(int(mode));
    const qint64 loads = PdfEngine::pageLoads();
    EngineDocument doc = await(EngineDocument::open(path, {}, mode));
    EXPECT_TRUE(doc.page(1).sizeKnown());
    EXPECT_DOUBLE_EQ(doc.page(1).width(), 792);
    EXPECT_FALSE(doc.page(1).rotationKnown());
    if (mode != PageSizes::readAtOpen) EXPECT_TRUE(await(doc.sizesRead()));
    EXPECT_TRUE(doc.page(41).sizeKnown());
    EXPECT_DOUBLE_EQ(doc.page(41).width(), 842);
    EXPECT_EQ(PdfEngine::pageLoads(), loads);
    // A render at the known size brings the rotation with it.
    await(doc.page(1).render(fullRender(20, 20)));
    EXPECT_EQ(doc.page(1).rotation(), 1);
    await(doc.close());
  }
}

TEST_F(PdfEngineTest, SizesReadInBackgroundEndRightWithoutLoadingAPage) {
  // Past the pages read at open: a wide page, a turned one, one of a size of its own.
  QList<FixturePage> pages(70);
  pages[40].width = 842;
  pages[40].height = 595;
  pages[50].rotate = 90;
  pages[69].width = 300;
  pages[69].height = 400;
  const QString mixed = write("mixed.pdf", test::makeTextPdf(pages));
  const QString even = write("even.pdf", test::makeTextPdf(QList<FixturePage>(70)));
  const QString few = write("few.pdf", test::makeTextPdf(QList<FixturePage>(3)));

  const qint64 loads = PdfEngine::pageLoads();
  EngineDocument doc = await(EngineDocument::open(mixed, {}, PageSizes::readInBackground));
  ASSERT_EQ(doc.pageCount(), 70);
  EXPECT_TRUE(await(doc.sizesRead())) << "some sizes differ from the first pages'";
  const EnginePage page41 = doc.page(41), page51 = doc.page(51), page70 = doc.page(70);
  EXPECT_DOUBLE_EQ(page41.width(), 842);
  EXPECT_DOUBLE_EQ(page41.height(), 595);
  EXPECT_DOUBLE_EQ(page51.width(), 792);
  EXPECT_DOUBLE_EQ(page51.height(), 612);
  EXPECT_DOUBLE_EQ(page70.width(), 300);
  EXPECT_DOUBLE_EQ(page70.height(), 400);
  EXPECT_DOUBLE_EQ(doc.page(69).width(), 612);
  EXPECT_EQ(PdfEngine::pageLoads(), loads);
  await(doc.close());

  for (const QString& path : {even, few}) {
    EngineDocument same = await(EngineDocument::open(path, {}, PageSizes::readInBackground));
    EXPECT_FALSE(await(same.sizesRead())) << qPrintable(path);
    EXPECT_DOUBLE_EQ(same.page(same.pageCount()).height(), 792);
    await(same.close());
  }

  // Closed or given new pages before the sizes are all read: the wait still ends.
  EngineDocument closed = await(EngineDocument::open(mixed, {}, PageSizes::readInBackground));
  const EngineDocument copy = closed;
  await(closed.close());
  await(copy.sizesRead());
  EngineDocument replaced = await(EngineDocument::open(mixed, {}, PageSizes::readInBackground));
  await(replaced.replacePages({replaced.page(70), replaced.page(1)}));
  EXPECT_FALSE(await(replaced.sizesRead()));
  EXPECT_DOUBLE_EQ(replaced.page(1).width(), 300);
  await(replaced.close());
}

TEST_F(PdfEngineTest, OpenReportsPageCountSizesAndRotation) {
  QList<FixturePage> pages(5);
  pages[1].width = 842;
  pages[1].height = 595;
  pages[2].rotate = 90;
  pages[3].rotate = 180;
  pages[4].rotate = 270;
  EngineDocument doc = openBytes("sizes.pdf", test::makeTextPdf(pages));
  ASSERT_EQ(doc.pageCount(), 5);
  struct Expected {
    double width, height;
    int rotation;
  };
  const Expected expected[] = {{612, 792, 0}, {842, 595, 0}, {792, 612, 1}, {612, 792, 2}, {792, 612, 3}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const EnginePage& page = doc.page(i + 1);
    EXPECT_EQ(page.number(), i + 1);
    EXPECT_DOUBLE_EQ(page.width(), expected[i].width);
    EXPECT_DOUBLE_EQ(page.height(), expected[i].height);
    // A render loads the page.
    await(page.render(fullRender(10, 10)));
    EXPECT_EQ(page.rotation(), expected[i].rotation);
    EXPECT_EQ(page.documentId(), doc.id());
  }
  EXPECT_EQ(doc.path(), dir_.path() + "/sizes.pdf");
  await(doc.close());
  EXPECT_FALSE(doc.isOpen());
}

TEST_F(PdfEngineTest, RegionRenderMatchesTheSameRegionOfAFullRender) {
  FixturePage page;
  page.content = "0.2 0.4 0.8 rg 100 500 150 80 re f";
  page.texts.append({72, 700, 24, QStringLiteral("Region render")});
  EngineDocument doc = openBytes("region.pdf", test::makeTextPdf({page}));
  const int fullWidth = 1275, fullHeight = 1650;  // 150 dpi
  PageBitmap full = await(doc.page(1).render(fullRender(fullWidth, fullHeight)));
  ASSERT_EQ(full.width(), fullWidth);
  ASSERT_EQ(full.height(), fullHeight);
  ASSERT_EQ(full.bgra().size(), fullWidth * fullHeight * 4);

  PageRenderArgs region = fullRender(fullWidth, fullHeight);
  region.x = 140;
  region.y = 150;
  region.width = 420;
  region.height = 500;
  PageBitmap part = await(doc.page(1).render(region));
  ASSERT_EQ(part.width(), 420);
  ASSERT_EQ(part.height(), 500);
  int differing = 0;
  for (int y = 0; y < part.height(); ++y) {
    for (int x = 0; x < part.width(); ++x) {
      if (pixel(part, x, y) != pixel(full, x + region.x, y + region.y)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_TRUE(inkBounds(part).isValid());  // the region holds text and the rectangle

  // Without a width and height the region runs to the full size's edge.
  PageRenderArgs rest = fullRender(fullWidth, fullHeight);
  rest.x = 1000;
  rest.y = 1600;
  PageBitmap corner = await(doc.page(1).render(rest));
  EXPECT_EQ(corner.width(), 275);
  EXPECT_EQ(corner.height(), 50);
}

TEST_F(PdfEngineTest, RenderFillsTheBackgroundAndGivesBgraRows) {
  FixturePage page;
  page.content = "1 0 0 rg 0 0 306 792 re f";  // left half red
  EngineDocument doc = openBytes("bg.pdf", test::makeTextPdf({page}));
  PageRenderArgs args = fullRender(200, 100);
  args.background = 0xFF00FF00;
  PageBitmap bitmap = await(doc.page(1).render(args));
  EXPECT_EQ(pixel(bitmap, 50, 50), qRgba(255, 0, 0, 255));
  EXPECT_EQ(pixel(bitmap, 150, 50), qRgba(0, 255, 0, 255));
  const auto* bytes = reinterpret_cast<const uchar*>(bitmap.bgra().constData());
  EXPECT_EQ(bytes[(50 * 200 + 50) * 4 + 2], 255);  // byte order B, G, R, A
  EXPECT_EQ(bitmap.toImage().pixel(150, 50), qRgba(0, 255, 0, 255));
  bitmap.release();
  EXPECT_TRUE(bitmap.isNull());
}

// Renders of one page asked at once wait their turn in the engine and each gets its own pixels;
// those still waiting when the document closes end with the closed document's error.
TEST_F(PdfEngineTest, RendersOfOnePageAtOnceEachFinishWithTheirOwnPixels) {
  // The left half red, under many small shapes: a render long enough to pause and let the others
  // find it under way.
  FixturePage page;
  page.content = "1 0 0 rg 0 0 306 792 re f 0 0 0 RG 0.1 w";
  for (int i = 0; i < 20000; ++i) page.content += QStringLiteral(" %1 %2 m %3 %4 l S").arg(320 + i % 280).arg(i % 790).arg(330 + i % 270).arg((i * 7) % 790).toLatin1();
  const QByteArray bytes = test::makeTextPdf({page});
  EngineDocument doc = openBytes("same.pdf", bytes);
  const QRgb backgrounds[] = {0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF};
  std::vector<QCoro::Task<PageBitmap>> renders;
  for (int i = 0; i < 4; ++i) {
    PageRenderArgs args = fullRender(1200 + 100 * i, 1600 + 50 * i);
    args.background = backgrounds[i];
    renders.push_back(doc.page(1).render(args));
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const PageBitmap bitmap = await(std::move(renders[i]));
    ASSERT_EQ(bitmap.width(), 1200 + 100 * i);
    EXPECT_EQ(pixel(bitmap, 10, 10), qRgba(255, 0, 0, 255));
    EXPECT_EQ(pixel(bitmap, bitmap.width() - 2, 2), backgrounds[i]);
  }

  EngineDocument closing = openBytes("closing.pdf", bytes);
  std::vector<QCoro::Task<PageBitmap>> cut;
  for (int i = 0; i < 3; ++i) cut.push_back(closing.page(1).render(fullRender(1200, 1600)));
  QCoro::Task<void> close = closing.close();
  for (auto& render : cut) {
    const std::string error = errorOf(std::move(render));
    EXPECT_TRUE(error.empty() || error == "PdfException: The document is closed.") << error;
  }
  await(std::move(close));
}

TEST_F(PdfEngineTest, RenderDrawsAnnotationsAndFormFields) {
  test::PdfBuilder builder;
  const int squareLook = builder.addStream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                                           "1 0 0 rg 0 0 100 100 re f");
  const int square = builder.add("<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /F 4 /AP << /N " +
                                 QByteArray::number(squareLook) + " 0 R >> >>");
  const int fieldLook = builder.addStream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                                          "0 0 1 rg 0 0 100 100 re f");
  const int field = builder.add("<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (go) /Rect [300 100 400 200] "
                                "/F 4 /AP << /N " + QByteArray::number(fieldLook) + " 0 R >> >>");
  builder.setCatalogEntries("/AcroForm << /Fields [" + QByteArray::number(field) + " 0 R] >>");
  FixturePage page;
  page.extra = "/Annots [" + QByteArray::number(square) + " 0 R " + QByteArray::number(field) + " 0 R]";
  builder.addPage(page);
  EngineDocument doc = openBytes("annots.pdf", builder.build());
  PageBitmap bitmap = await(doc.page(1).render(fullRender(612, 792)));
  EXPECT_EQ(pixel(bitmap, 150, 792 - 150), qRgba(255, 0, 0, 255));
  EXPECT_EQ(pixel(bitmap, 350, 792 - 150), qRgba(0, 0, 255, 255));
}

TEST_F(PdfEngineTest, LcdFlagGivesColourFringesOnText) {
  FixturePage page;
  page.texts.append({20, 60, 30, QStringLiteral("Wavy lines")});
  page.width = 300;
  page.height = 100;
  EngineDocument doc = openBytes("lcd.pdf", test::makeTextPdf({page}));
  auto hasColour = [](const PageBitmap& b) {
    for (int y = 0; y < b.height(); ++y) {
      for (int x = 0; x < b.width(); ++x) {
        const QRgb c = pixel(b, x, y);
        if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)) return true;
      }
    }
    return false;
  };
  PageRenderArgs args = fullRender(300, 100);
  EXPECT_FALSE(hasColour(await(doc.page(1).render(args))));
  args.flags = kRenderLcdText;
  EXPECT_TRUE(hasColour(await(doc.page(1).render(args))));
}

TEST_F(PdfEngineTest, StructuredTextOfAKnownLine) {
  FixturePage page;
  page.texts.append({72, 700, 12, QStringLiteral("Hello World")});
  page.texts.append({200, 700, 12, QStringLiteral("Name")});
  page.texts.append({72, 680, 12, QStringLiteral("Next")});
  EngineDocument doc = openBytes("line.pdf", test::makeTextPdf({page}));
  const PageText text = await(doc.page(1).loadStructuredText());
  ASSERT_EQ(text.text, QStringLiteral("Hello World Name\nNext"));
  ASSERT_EQ(text.boxes.size(), text.text.size());

  // Glyph boxes: the advance across (H is 0.722 em in Helvetica), the ink up and down, on the
  // baseline at 700, advancing left to right with no gap inside a word.
  const PageRect h = text.boxes[0];
  EXPECT_NEAR(h.left, 72, 0.05);
  EXPECT_NEAR(h.right, 72 + 0.722 * 12, 0.05);
  EXPECT_NEAR(text.boxes[1].left, h.right, 0.05);
  EXPECT_NEAR(h.bottom, 700, 0.2);
  EXPECT_NEAR(h.top, 700 + 0.69 * 12, 0.3);  // cap height of PDFium's Helvetica
  for (int i = 1; i < 11; ++i) EXPECT_GT(text.boxes[i].left, text.boxes[i - 1].left) << i;

  // Every box is a real rectangle away from the origin, blanks included.
  for (int i = 0; i < text.boxes.size(); ++i) {
    EXPECT_FALSE(text.boxes[i].isEmpty()) << i;
    EXPECT_GT(text.boxes[i].left, 70) << i;
  }
  // The space inside "Hello World" and the space PDFium adds before "Name" span their gaps.
  EXPECT_DOUBLE_EQ(text.boxes[5].left, text.boxes[4].right);
  EXPECT_DOUBLE_EQ(text.boxes[5].right, text.boxes[6].left);
  EXPECT_DOUBLE_EQ(text.boxes[11].left, text.boxes[10].right);
  EXPECT_DOUBLE_EQ(text.boxes[11].right, text.boxes[12].left);
  EXPECT_GT(text.boxes[11].top, 705);
  EXPECT_NEAR(text.boxes[11].bottom, 700, 0.2);
  // The line break sits at the end of its line.
  EXPECT_DOUBLE_EQ(text.boxes[16].left, text.boxes[15].right);
  EXPECT_NEAR(text.boxes[16].bottom, 700, 0.2);

  // Fragments: one per text object, the generated blanks apart.
  QStringList fragments;
  for (const PageTextFragment& f : text.fragments) {
    fragments << text.text.mid(f.start, f.length);
    ASSERT_EQ(f.boxes.size(), f.length);
    EXPECT_EQ(f.boxes, text.boxes.mid(f.start, f.length));
  }
  EXPECT_EQ(fragments, QStringList({"Hello World", " ", "Name", "\n", "Next"}));
  const PageTextFragment& name = text.fragments[2];
  EXPECT_DOUBLE_EQ(name.bounds.left, text.boxes[12].left);
  EXPECT_DOUBLE_EQ(name.bounds.right, text.boxes[15].right);
  EXPECT_NEAR(name.bounds.bottom, 699.9, 0.2);

  const PageTextRange range = PageTextRange::of(text, 6, 11);
  EXPECT_EQ(range.text, QStringLiteral("World"));
  EXPECT_DOUBLE_EQ(range.bounds.left, text.boxes[6].left);
  EXPECT_DOUBLE_EQ(range.bounds.right, text.boxes[10].right);

  const PagePlainText plain = await(doc.page(1).loadText());
  EXPECT_EQ(plain.text, text.text);
  EXPECT_EQ(plain.boxes, text.boxes);
}

TEST_F(PdfEngineTest, CharacterOutsideTheBmpGivesTwoUnitsWithOneBox) {
  test::PdfBuilder builder;
  const int cmap = builder.addStream("<<",
                                     "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                     "/CMapName /Bold-Math def /CMapType 2 def\n"
                                     "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                     "1 beginbfchar <41> <D835DC00> endbfchar\n"
                                     "endcmap CMapName currentdict /CMap defineresource pop end end");
  const int font = builder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " +
                               QByteArray::number(cmap) + " 0 R >>");
  builder.addFontResource("F5", font);
  FixturePage page;
  page.texts.append({72, 700, 12, QStringLiteral("BAB"), "F5"});
  builder.addPage(page);
  EngineDocument doc = openBytes("astral.pdf", builder.build());
  const PageText text = await(doc.page(1).loadStructuredText());
  ASSERT_EQ(text.text, QStringLiteral("B") + QString::fromUcs4(U"\U0001D400") + QStringLiteral("B"));
  ASSERT_EQ(text.boxes.size(), 4);
  EXPECT_EQ(text.boxes[1], text.boxes[2]);
  EXPECT_GT(text.boxes[1].left, text.boxes[0].right - 0.01);
  EXPECT_GT(text.boxes[3].left, text.boxes[2].right - 0.01);
  ASSERT_EQ(text.fragments.size(), 1);
  EXPECT_EQ(text.fragments[0].length, 4);
}

// A character box turned through toViewRect lands on the glyph that the render shows there.
TEST_F(PdfEngineTest, CharacterBoxesLandOnTheRenderedGlyphOnRotatedPages) {
  for (int rotate : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotate);
    FixturePage page;
    page.width = 400;
    page.height = 300;
    page.rotate = rotate;
    page.texts.append({60, 200, 40, QStringLiteral("L"), "F4"});
    EngineDocument doc = openBytes(QStringLiteral("rot%1.pdf").arg(rotate), test::makeTextPdf({page}));
    const EnginePage& p = doc.page(1);
    const double scale = 2;
    const QSize size(qRound(p.width() * scale), qRound(p.height() * scale));
    const PageBitmap bitmap = await(p.render(fullRender(size.width(), size.height())));
    const PageText text = await(p.loadStructuredText());
    ASSERT_EQ(text.text, QStringLiteral("L"));
    const QRectF box = toViewRect(text.boxes[0], p, QSizeF(size));
    const QRect ink = inkBounds(bitmap);
    ASSERT_TRUE(ink.isValid());
    // Along the line the box is the advance, which holds the ink and its side bearings; across
    // the line it hugs the ink. A quarter turn swaps the two in the view.
    const bool upright = rotate % 180 == 0;
    const auto hugs = [](double a, double b) { EXPECT_NEAR(a, b, 2.5); };
    const auto holds = [](double outer, double inner, int dir) { EXPECT_LE(dir * (outer - inner), 0.5); };
    if (upright) {
      holds(box.left(), ink.left(), 1), holds(box.right(), ink.right() + 1, -1);
      hugs(box.top(), ink.top()), hugs(box.bottom(), ink.bottom() + 1);
    } else {
      hugs(box.left(), ink.left()), hugs(box.right(), ink.right() + 1);
      holds(box.top(), ink.top(), 1), holds(box.bottom(), ink.bottom() + 1, -1);
    }
    EXPECT_NEAR(upright ? box.width() : box.height(), 0.611 * 40 * scale, 0.5);  // L in Helvetica-Bold
  }
}

TEST(PageRectTest, ToViewRectTurnsScalesAndFlips) {
  // A 100 x 200 page (unturned), the rectangle (10, 190, 30, 150), view scale 2.
  const PageRect r{10, 190, 30, 150};
  struct Case {
    int rotation;
    double width, height;  // as reported, turned
    QRectF expected;
  };
  const Case cases[] = {
      {0, 100, 200, QRectF(20, 20, 40, 80)},
      {1, 200, 100, QRectF(300, 20, 80, 40)},
      {2, 100, 200, QRectF(140, 300, 40, 80)},
      {3, 200, 100, QRectF(20, 140, 80, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    EXPECT_EQ(toViewRect(r, c.width, c.height, c.rotation, QSizeF(c.width * 2, c.height * 2)), c.expected);
  }
}

TEST(PageRectTest, DistanceAndUnion) {
  const PageRect r{0, 10, 10, 0};
  EXPECT_EQ(r.distanceSquaredTo({5, 5}), 0);
  EXPECT_EQ(r.distanceSquaredTo({10, 10}), 0);
  EXPECT_EQ(r.distanceSquaredTo({13, 14}), 25);
  EXPECT_EQ(r.distanceSquaredTo({-2, 5}), 4);
  EXPECT_EQ(r.united({5, 20, 30, 2}), (PageRect{0, 20, 30, 0}));
  EXPECT_TRUE(r.contains({0, 0}));
  EXPECT_FALSE(r.contains({0, -0.1}));
}

TEST_F(PdfEngineTest, EncryptedDocumentAsksUntilThePasswordIsRight) {
  FixturePage page;
  page.texts.append({72, 700, 12, QStringLiteral("Top secret")});
  const QString path = write("locked.pdf", test::makeTextPdf({page}, QStringLiteral("secret")));

  QStringList answers = {"wrong", "secret"};
  int asked = 0;
  PasswordCallback callback = [&]() -> QCoro::Task<std::optional<QString>> {
    if (asked >= answers.size()) co_return std::nullopt;
    co_return answers.at(asked++);
  };
  EngineDocument doc = await(EngineDocument::open(path, callback));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(await(doc.page(1).loadStructuredText()).text, QStringLiteral("Top secret"));

  PasswordCallback none = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  const std::string noPassword = "PdfException: No password supplied by PasswordProvider.";
  EXPECT_EQ(errorOf(EngineDocument::open(path, none)), noPassword);
  // Without anyone to ask, the plain reason.
  EXPECT_EQ(errorOf(EngineDocument::open(path)), "This PDF could not be opened. It is protected by a password.");
}

// A password the user gave is tried first by every open of that document, by any spelling of its
// path, until it is forgotten; a wrong or forgotten one leaves the usual road.
TEST_F(PdfEngineTest, APasswordGivenForADocumentOpensItWithoutAskingUntilForgotten) {
  FixturePage page;
  page.texts.append({72, 700, 12, QStringLiteral("Top secret")});
  const QString path = write("locked.pdf", test::makeTextPdf({page}, QStringLiteral("secret")));
  const QString other = write("other.pdf", test::makeTextPdf({page}, QStringLiteral("secret")));
  const std::string refused = "This PDF could not be opened. It is protected by a password.";
  int asked = 0;
  PasswordCallback ask = [&]() -> QCoro::Task<std::optional<QString>> {
    ++asked;
    co_return QStringLiteral("secret");
  };

  DocumentPasswords::remember(dir_.filePath("sub/../locked.pdf"), QStringLiteral("secret"));
  for (const QString& spelling : {path, dir_.path() + "/./locked.pdf"}) {
    EngineDocument doc = await(EngineDocument::open(spelling));
    EXPECT_EQ(await(doc.page(1).loadStructuredText()).text, QStringLiteral("Top secret"));
    await(doc.close());
  }
  EXPECT_EQ(errorOf(EngineDocument::open(other)), refused);  // only that document

  // A kept password that no longer fits: the callback is asked as before.
  DocumentPasswords::remember(path, QStringLiteral("stale"));
  await(await(EngineDocument::open(path, ask)).close());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(errorOf(EngineDocument::open(path)), refused);

  DocumentPasswords::remember(path, QStringLiteral("secret"));
  DocumentPasswords::remember(other, QStringLiteral("secret"));
  DocumentPasswords::keepOnly({other});
  EXPECT_FALSE(DocumentPasswords::knows(path));
  EXPECT_EQ(errorOf(EngineDocument::open(path)), refused);
  await(await(EngineDocument::open(other)).close());
  DocumentPasswords::forgetAll();
  EXPECT_EQ(errorOf(EngineDocument::open(other)), refused);
}

TEST_F(PdfEngineTest, BuildsDocumentsFromPagesAndSavesThem) {
  QList<FixturePage> pages(3);
  pages[0].texts.append({72, 700, 12, QStringLiteral("one")});
  pages[1].width = 300;
  pages[1].height = 400;
  pages[1].texts.append({20, 300, 12, QStringLiteral("two")});
  pages[2].width = 500;
  pages[2].height = 450;
  pages[2].rotate = 90;
  pages[2].texts.append({20, 300, 12, QStringLiteral("three")});
  EngineDocument source = openBytes("source.pdf", test::makeTextPdf(pages));

  QImage red(64, 32, QImage::Format_RGB32);
  red.fill(qRgb(255, 0, 0));
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(red.save(&buffer, "JPEG", 95));
  EngineDocument picture = await(EngineDocument::fromJpeg(jpeg, QStringLiteral("red.jpg"), 200, 100));
  ASSERT_EQ(picture.pageCount(), 1);
  EXPECT_DOUBLE_EQ(picture.page(1).width(), 200);
  EXPECT_DOUBLE_EQ(picture.page(1).height(), 100);
  const QRgb centre = pixel(await(picture.page(1).render(fullRender(200, 100))), 100, 50);
  EXPECT_GT(qRed(centre), 230);
  EXPECT_LT(qGreen(centre), 30);

  EngineDocument built = await(EngineDocument::createEmpty());
  const EngineDocument copy = built;
  EXPECT_EQ(built.pageCount(), 0);
  await(built.replacePages({source.page(3), picture.page(1), source.page(1)}));
  EXPECT_EQ(copy.pageCount(), 3);  // copies share one page list
  const QByteArray bytes = await(built.savePdf());
  ASSERT_TRUE(bytes.startsWith("%PDF-"));
  await(built.close());

  EngineDocument reopened = openBytes("built.pdf", bytes);
  ASSERT_EQ(reopened.pageCount(), 3);
  const double sizes[3][3] = {{450, 500, 1}, {200, 100, 0}, {612, 792, 0}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(reopened.page(i + 1).width(), sizes[i][0]);
    EXPECT_DOUBLE_EQ(reopened.page(i + 1).height(), sizes[i][1]);
    await(reopened.page(i + 1).ensureLoaded());
    EXPECT_EQ(reopened.page(i + 1).rotation(), sizes[i][2]);
  }
  EXPECT_EQ(await(reopened.page(1).loadStructuredText()).text, QStringLiteral("three"));
  EXPECT_EQ(await(reopened.page(3).loadStructuredText()).text, QStringLiteral("one"));

  // Reordering a document's own pages; handles of the old page list go stale.
  const EnginePage oldFirst = source.page(1);
  await(source.replacePages({source.page(2), source.page(1)}));
  ASSERT_EQ(source.pageCount(), 2);
  EXPECT_EQ(await(source.page(1).loadStructuredText()).text, QStringLiteral("two"));
  EXPECT_EQ(errorOf(oldFirst.loadStructuredText()), "PdfException: The page is no longer part of the document.");
}

TEST_F(PdfEngineTest, CallsOnClosedDocumentsFailWithAnError) {
  const QByteArray bytes = test::makeLinesPdf({{"a"}, {"b"}});
  EngineDocument doc = openBytes("closed.pdf", bytes);
  const EnginePage page = doc.page(1);
  await(doc.close());
  await(doc.close());  // a second close is harmless
  const std::string closed = "PdfException: The document is closed.";
  EXPECT_EQ(errorOf(page.render(fullRender(10, 10))), closed);
  EXPECT_EQ(errorOf(page.loadStructuredText()), closed);
  EXPECT_EQ(errorOf(page.ensureLoaded()), closed);
  EXPECT_EQ(errorOf(doc.savePdf()), closed);
  EXPECT_EQ(errorOf(EngineDocument().savePdf()), closed);
  EXPECT_FALSE(EnginePage().isValid());
  EXPECT_EQ(errorOf(EnginePage().render(fullRender(10, 10))), closed);

  // The last copy going closes the document; its pages then fail the same way.
  EnginePage orphan;
  {
    EngineDocument scoped = openBytes("scoped.pdf", bytes);
    orphan = scoped.page(2);
    EXPECT_EQ(await(orphan.loadStructuredText()).text, QStringLiteral("b"));
  }
  EXPECT_EQ(errorOf(orphan.loadStructuredText()), closed);

  EngineDocument open = openBytes("open.pdf", bytes);
  EXPECT_EQ(errorOf(open.page(1).render(fullRender(0, 10))).rfind("PdfException: ", 0), 0u);
  EXPECT_EQ(errorOf(open.replacePages({page})), closed);
  EXPECT_EQ(open.pageCount(), 2);  // a failed replacement leaves the document as it was
}

TEST_F(PdfEngineTest, FailuresOfMadeDocumentsAreErrors) {
  EXPECT_EQ(errorOf(EngineDocument::fromJpeg("not a jpeg", "x.jpg", 100, 100)).rfind("PdfException: ", 0), 0u);
  EXPECT_EQ(errorOf(EngineDocument::fromJpeg("\xFF\xD8\xFF\xE0 broken", "x.jpg", 100, 100)).rfind("PdfException: ", 0),
            0u);
}

TEST_F(PdfEngineTest, OnlyAMissingPasswordAsksForOneEveryOtherFailureSaysWhy) {
  for (const test::UnopenablePdf& row : test::unopenablePdfs(dir_.path())) {
    SCOPED_TRACE(row.what.toStdString());
    int asked = 0;
    PasswordCallback cancel = [&]() -> QCoro::Task<std::optional<QString>> {
      ++asked;
      co_return std::nullopt;
    };
    const QString error = QString::fromStdString(errorOf(EngineDocument::open(row.path, cancel)));
    EXPECT_EQ(asked, row.needsPassword ? 1 : 0);
    if (row.needsPassword) {
      EXPECT_EQ(error, QStringLiteral("PdfException: No password supplied by PasswordProvider."));
    } else {
      EXPECT_EQ(error, QStringLiteral("This PDF could not be opened. ") + row.reason);
    }
  }
  // A cross-reference table that points nowhere is rebuilt by the engine: the document opens.
  QByteArray repairable = test::unopenablePdfBase();
  const qsizetype table = repairable.indexOf("xref\n");
  for (qsizetype i = repairable.indexOf("\n0000000000", table) + 12; i < repairable.indexOf("trailer"); ++i)
    if (repairable[i] >= '0' && repairable[i] <= '9') repairable[i] = '7';
  EXPECT_EQ(openBytes("repairable.pdf", repairable).pageCount(), 1);
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

TEST(PdfEngineFonts, WindowsFamiliesMapToTheirInstalledStandIns) {
  const std::pair<const char*, const char*> cases[] = {
      {"Arial", "Liberation Sans"},         {"Arial,Bold", "Liberation Sans"},
      {"Arial-BoldMT", "Liberation Sans"},  {"Helvetica", "Liberation Sans"},
      {"TimesNewRomanPSMT", "Liberation Serif"}, {"Times New Roman", "Liberation Serif"},
      {"CourierNewPS-BoldMT", "Liberation Mono"}, {"ABCDEF+Calibri-Italic", "Carlito"},
      {"Cambria", "Caladea"},               {"Garamond", ""},
  };
  for (const auto& [face, family] : cases) EXPECT_EQ(engine_detail::substituteFamily(face), family) << face;
  EXPECT_EQ(engine_detail::fallbackFamily(0x01), "DejaVu Sans Mono");
  EXPECT_EQ(engine_detail::fallbackFamily(0x10), "DejaVu Serif");
  EXPECT_EQ(engine_detail::fallbackFamily(0x20), "DejaVu Sans");
}

// A font a document names but does not embed is drawn with the installed stand-in: without
// widths in the file the glyphs advance by the stand-in's own metrics, which tell the families apart.
TEST_F(PdfEngineTest, UnembeddedFontsRenderWithTheMappedFamily) {
  const struct {
    const char* baseFont;
    const char* family;
  } cases[] = {{"Calibri", "Carlito"}, {"Arial", "Liberation Sans"}, {"NoSuchFamily", "DejaVu Sans"}};
  const QString sample = QStringLiteral("mmmmmmmmmm");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseFont);
    QFont font(c.family);
    font.setPixelSize(40);
    ASSERT_EQ(QFontInfo(font).family(), c.family) << "font not installed";
    const double expected = QFontMetricsF(font).tightBoundingRect(sample).width();

    test::PdfBuilder builder;
    const int descriptor = builder.add(QByteArray("<< /Type /FontDescriptor /FontName /") + c.baseFont +
                                       " /Flags 32 /FontBBox [0 -250 1000 1000] /ItalicAngle 0 /Ascent 750"
                                       " /Descent -250 /CapHeight 700 /StemV 80 >>");
    const int fontObject = builder.add(QByteArray("<< /Type /Font /Subtype /TrueType /BaseFont /") + c.baseFont +
                                       " /Encoding /WinAnsiEncoding /FontDescriptor " +
                                       QByteArray::number(descriptor) + " 0 R >>");
    builder.addFontResource("F9", fontObject);
    FixturePage page;
    page.width = 400;
    page.height = 60;
    page.texts.append({10, 20, 20, sample, "F9"});
    builder.addPage(page);
    EngineDocument doc = openBytes(QStringLiteral("%1.pdf").arg(c.baseFont), builder.build());
    const QRect ink = inkBounds(await(doc.page(1).render(fullRender(800, 120))));
    ASSERT_TRUE(ink.isValid());
    EXPECT_NEAR(ink.width(), expected, 0.015 * expected);
  }
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// Letter page, no margins: a rectangle 100 x 50 points at (200, 300) from the top-left corner.
TEST_F(PdfEngineTest, RectangleDrawnByTheWriterShowsAtTheExpectedPixels) {
  PdfDocument writer;
  writer.addPage(PdfPageFormat::letter(), PdfInsets{}, [] {
    return PdfElement::stack({PdfStackChild(200, 300, PdfElement::filledRect(PdfColor{0, 0, 1}, 100, 50))});
  });
  const QByteArray bytes = await(writer.save());
  EngineDocument doc = openBytes("written.pdf", bytes);
  ASSERT_EQ(doc.pageCount(), 1);
  const PageBitmap bitmap = await(doc.page(1).render(fullRender(1224, 1584)));  // 2 pixels a point
  const QRect ink = inkBounds(bitmap);
  EXPECT_EQ(ink, QRect(400, 600, 200, 100));
  EXPECT_EQ(pixel(bitmap, 500, 650), qRgba(0, 0, 255, 255));
}

#ifdef _WIN32
// What the system gave one engine process: its integrity level, whether it is in a job and its
// privileges, each with the call's error where the call failed.
std::string wallsOf(qint64 pid, DWORD* integrity, bool* inJob, DWORD* privileges) {
  std::string told;
  const auto failed = [&told](const char* what) { told += std::string(", ") + what + " failed (error " + std::to_string(GetLastError()) + ")"; };
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, DWORD(pid));
  if (!process) process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!process) {
    failed("OpenProcess");
    return told;
  }
  BOOL job = FALSE;
  if (!IsProcessInJob(process, nullptr, &job)) failed("IsProcessInJob");
  *inJob = job;
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    alignas(8) BYTE buffer[4096];
    DWORD length = 0;
    if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &length)) {
      PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
      *integrity = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    } else {
      failed("GetTokenInformation(TokenIntegrityLevel)");
    }
    if (GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &length)) {
      *privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer)->PrivilegeCount;
    } else {
      failed("GetTokenInformation(TokenPrivileges)");
    }
    CloseHandle(token);
  } else {
    failed("OpenProcessToken");
  }
  CloseHandle(process);
  return told;
}

// Each engine process is shut in by the program: a token with no privileges to speak of at low
// integrity (it cannot write where the user can), in a job of its own. Wine may give none of it:
// there the test tells what it gave and asks only that pages draw.
TEST_F(PdfEngineTest, EngineProcessesRunWithARestrictedTokenAtLowIntegrityInAJob) {
  EngineDocument doc = openBytes(QStringLiteral("a.pdf"), test::makeLinesPdf({{QStringLiteral("A")}}));
  PageRenderArgs args;
  args.fullWidth = 153;
  args.fullHeight = 198;
  EXPECT_FALSE(await(doc.page(1).render(args)).isNull());
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  // One started as the program starts them, for what it says it put up around the process.
  QString why;
  engine_pool::EngineProcess::Events events;
  events.message = [](engine_ipc::Frame&&) {};
  events.ended = [] {};
  const auto probe = engine_pool::EngineProcess::start(engine_pool::engineProgram(), qint64(256) << 20,
                                                        std::move(events), &why);
  ASSERT_TRUE(probe) << why.toStdString();
  std::printf("engine process started%s with: %s\n", wine ? " under Wine" : "", qPrintable(probe->walls()));
  QList<qint64> processes = test::engineProcesses();
  ASSERT_TRUE(processes.contains(probe->id()));
  for (qint64 pid : processes) {
    DWORD integrity = 0, privileges = 0;
    bool inJob = false;
    const std::string failures = wallsOf(pid, &integrity, &inJob, &privileges);
    std::printf("engine process %lld%s: integrity 0x%lx, in a job: %s, privileges: %lu%s\n", pid,
                wine ? " under Wine" : "", integrity, inJob ? "yes" : "no", privileges, failures.c_str());
    if (!wine) {
      EXPECT_EQ(integrity, DWORD(SECURITY_MANDATORY_LOW_RID));
      EXPECT_TRUE(inJob);
      EXPECT_LE(privileges, 1u);  // the one to walk folders
    }
  }
  probe->kill();
  await(doc.close());
}
#endif

}  // namespace
}  // namespace tovrin
