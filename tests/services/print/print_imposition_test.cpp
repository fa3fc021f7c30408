/*
 * Checks the print imposition functions against worked numbers on a Letter sheet with 36-point
 * margins, then writes the resulting sheets to PDF and reads them back through the engine. The
 * layout tests pass fake rasters whose PNG bytes are just a name, so placement and order can be
 * checked without decoding any image. The WrittenSheets fixture starts the PDF engine once per
 * suite and writes each PDF to its own temporary file. It then renders every page at 2 pixels per
 * point and records each page's size and text in order, which the pixel and text checks index.
 */
#include "services/print/print_imposition.h"

#include "services/engine/program/pdf_engine.h"
#include "services/writer/png_encoder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <limits>

namespace tovrin {
namespace {

using namespace imposition;

// Tolerance in points for every box and size comparison; expected values such as 46.59 are rounded
// to two decimals.
constexpr double kTol = 0.01;

// Fake raster whose PNG bytes are only the name, so tests can tell cells apart; defaults to a 612
// × 792 Letter page.
PageRaster raster(const char* name, double width = 612, double height = 792) {
  return {QByteArray(name), width, height};
}

// Rasters named 1 to count, so cellNames shows the order in which impose placed them.
QList<PageRaster> numbered(int count) {
  QList<PageRaster> list;
  for (int i = 1; i <= count; ++i) list.append({QByteArray::number(i), 612, 792});
  return list;
}

void expectBox(const QRectF& box, double left, double top, double width, double height) {
  EXPECT_NEAR(box.left(), left, kTol);
  EXPECT_NEAR(box.top(), top, kTol);
  EXPECT_NEAR(box.width(), width, kTol);
  EXPECT_NEAR(box.height(), height, kTol);
}

void expectSize(const PdfPageFormat& f, double width, double height) {
  EXPECT_NEAR(f.width, width, kTol);
  EXPECT_NEAR(f.height, height, kTol);
}

// Takes the sheet's first child as a SheetImage; std::get throws if impose put another kind of
// element there, which fails the test.
const SheetImage& imageOf(const Sheet& sheet) { return std::get<SheetImage>(sheet.children.at(0)); }

// Each sheet's cells as their raster names, blank cells as "-".
QStringList cellNames(const QList<Sheet>& sheets) {
  QStringList out;
  for (const Sheet& sheet : sheets) {
    QStringList names;
    for (const SheetElement& child : sheet.children) {
      // Every child must be a SheetCell or std::get throws; an empty PNG marks a padding cell such
      // as a booklet's blank page.
      const QByteArray& png = std::get<SheetCell>(child).png.bytes();
      names << (png.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(png));
    }
    out << names.join(QLatin1Char(' '));
  }
  return out;
}

TEST(Imposition, DefaultScaleFitsAndCentresTheRaster) {
  const QList<Sheet> sheets = impose({raster("p")}, PrintJobSettings{});
  ASSERT_EQ(sheets.size(), 1);
  expectSize(sheets[0].format, 612, 792);
  // Default settings give a Letter sheet with 36-point margins, leaving the 540 × 720 printable
  // area that later numbers rely on.
  EXPECT_EQ(sheets[0].format.margins, PdfInsets::all(36));
  ASSERT_EQ(sheets[0].children.size(), 1);
  EXPECT_EQ(imageOf(sheets[0]).png.bytes(), "p");
  // Scale is min(540/612, 720/792) = 0.882, giving 540 × 698.82, and centring puts the top at 36 +
  // (720 − 698.82)/2 = 46.59.
  expectBox(imageOf(sheets[0]).box, 36, 46.59, 540, 698.82);
}

TEST(Imposition, ScaleKinds) {
  struct Case {
    const char* name;
    PrintScaleKind kind;
    double percent;
    bool autoCenter;
    QSizeF page;
    double left, top, width, height;
  };
  // When centred, left = 36 + (540 − width)/2 and top = 36 + (720 − height)/2, otherwise the box
  // starts at 36, 36; for custom 150 the width 918 gives 36 − 189 = −153.
  const Case cases[] = {
      // An A3 page at full size spills over the Letter sheet on every side.
      {"none A3", PrintScaleKind::none, 100, true, {841.89, 1190.55}, -114.95, -199.28, 841.89, 1190.55},
      {"reduce never enlarges", PrintScaleKind::reduce, 100, true, {300, 400}, 156, 196, 300, 400},
      {"reduce shrinks a large page", PrintScaleKind::reduce, 100, false, {1080, 1440}, 36, 36, 540, 720},
      {"custom 50", PrintScaleKind::custom, 50, false, {612, 792}, 36, 36, 306, 396},
      {"custom 150 centred", PrintScaleKind::custom, 150, true, {612, 792}, -153, -198, 918, 1188},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintJobSettings settings;
    settings.scaleKind = c.kind;
    settings.scalePercent = c.percent;
    settings.autoCenter = c.autoCenter;
    const QList<Sheet> sheets = impose({raster("p", c.page.width(), c.page.height())}, settings);
    ASSERT_EQ(sheets.size(), 1);
    expectBox(imageOf(sheets[0]).box, c.left, c.top, c.width, c.height);
  }
}

// A percentage that is no finite number above zero must not give an empty, mirrored or
// endless box: it counts as 100 %.
TEST(Imposition, UnreadableCustomScaleCountsAsFullSize) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Centred at full size, the Letter page gives 36 + (540 − 612)/2 = 0, so its box sits exactly on
  // the sheet's corner.
  for (double percent : {0.0, -50.0, nan, inf, -inf}) {
    SCOPED_TRACE(percent);
    PrintJobSettings settings;
    settings.scaleKind = PrintScaleKind::custom;
    settings.scalePercent = percent;
    expectBox(imageOf(impose({raster("p")}, settings)[0]).box, 0, 0, 612, 792);
  }
}

// A scale far beyond the page would push its box past what a PDF can hold and leave an empty sheet.
TEST(Imposition, EnlargedPagesStayWithinPdfCoordinates) {
  PrintJobSettings settings;
  settings.scaleKind = PrintScaleKind::custom;
  // At 1,000,000 % the height is expected to stop at 32000 while the box stays centred on the
  // sheet at 306, 396.
  settings.scalePercent = 1e6;
  const QRectF box = imageOf(impose({raster("p")}, settings)[0]).box;
  EXPECT_NEAR(box.height(), 32000, kTol);
  EXPECT_NEAR(box.center().x(), 306, kTol);
  EXPECT_NEAR(box.center().y(), 396, kTol);

  // Tiling 8000 × 6000 at 800 %: the last tile's box is expected to be 32000 wide with its left
  // edge above −32000.
  settings.layout = PrintLayoutKind::tile;
  settings.scalePercent = 800;
  const QList<Sheet> tiles = impose({raster("big", 8000, 6000)}, settings);
  EXPECT_NEAR(imageOf(tiles.back()).box.width(), 32000, kTol);
  EXPECT_GT(imageOf(tiles.back()).box.left(), -32000);
}

TEST(Imposition, TileCountsAndWindows) {
  PrintJobSettings settings;
  settings.layout = PrintLayoutKind::tile;
  const QList<Sheet> sheets = impose({raster("p")}, settings);
  // The 612 × 792 page needs ceil(612/540) = 2 columns and ceil(792/720) = 2 rows of printable
  // areas, hence four sheets.
  ASSERT_EQ(sheets.size(), 4);
  // Row by row; each tile shifts the page by one printable area (540 x 720).
  expectBox(imageOf(sheets[0]).box, 36, 36, 612, 792);
  expectBox(imageOf(sheets[1]).box, -504, 36, 612, 792);
  expectBox(imageOf(sheets[2]).box, 36, -684, 612, 792);
  expectBox(imageOf(sheets[3]).box, -504, -684, 612, 792);
  for (const Sheet& sheet : sheets) expectSize(sheet.format, 612, 792);
}

TEST(Imposition, TileScaleIsClampedForEveryInput) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double percent;
    double scale;
    int sheets;
  };
  // The scale is expected clamped to 0.1..8 with NaN giving 1; sheets are ceil(612·s/540) ×
  // ceil(792·s/720), so 200 % gives 3 × 3 = 9 and 800 % gives 10 × 9 = 90.
  const Case cases[] = {
      {10, 0.1, 1}, {5, 0.1, 1},  {0, 0.1, 1},  {-50, 0.1, 1}, {-inf, 0.1, 1},
      {nan, 1, 4},  {200, 2, 9},  {800, 8, 90}, {5000, 8, 90}, {inf, 8, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    PrintJobSettings settings;
    settings.layout = PrintLayoutKind::tile;
    settings.scalePercent = c.percent;
    EXPECT_DOUBLE_EQ(tileScale(c.percent), c.scale);
    const QList<Sheet> sheets = impose({raster("p")}, settings);
    ASSERT_EQ(sheets.size(), c.sheets);
    // The first tile always starts at the top-left margin corner with the page scaled by the
    // clamped factor.
    expectBox(imageOf(sheets[0]).box, 36, 36, 612 * c.scale, 792 * c.scale);
  }
}

TEST(Imposition, TileOfAnExactFitNeedsNoExtraSheet) {
  PrintJobSettings settings;
  settings.layout = PrintLayoutKind::tile;
  settings.scalePercent = 110;  // enlarges the page to the printable 540 x 720, give or take rounding
  // Dividing by 1.1 and scaling back may land a hair above 540 or 720 in floating point; one sheet
  // is still expected, so the count must absorb that rounding.
  EXPECT_EQ(impose({raster("p", 540 / 1.1, 720 / 1.1)}, settings).size(), 1);
}

TEST(Imposition, ClosestPaper) {
  struct Case {
    QSizeF page;
    PrintPaperKind paper;
  };
  // Both 842 × 595 and 595 × 842 map to A4, so a page turned sideways still matches its paper.
  const Case cases[] = {
      {{600, 800}, PrintPaperKind::letter},    {{842, 595}, PrintPaperKind::a4},
      {{595, 842}, PrintPaperKind::a4},        {{1224, 792}, PrintPaperKind::tabloid},
      {{520, 760}, PrintPaperKind::executive}, {{100, 100}, PrintPaperKind::a6},
      {{567, 774}, PrintPaperKind::letter},  // ties with executive: the earlier candidate wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.paper).toStdString());
    EXPECT_EQ(closestPaper(c.page), paperFormat(c.paper));
  }
}

TEST(Imposition, SheetOrientation) {
  struct Case {
    const char* name;
    QSizeF page;
    bool paperFromPdf;
    bool autoRotate;
    PrintOrientationKind orientation;
    double width, height;
  };
  const auto autoO = PrintOrientationKind::automatic;
  // With paperFromPdf the sheet takes the closest paper (A4 turned is 841.89 × 595.28), otherwise
  // it stays Letter; narrow margins give 18 points on every side.
  const Case cases[] = {
      {"wide page turns the sheet", {842, 595}, false, true, autoO, 792, 612},
      {"square page is portrait", {500, 500}, false, true, autoO, 612, 792},
      {"no auto-rotate keeps it", {842, 595}, false, false, autoO, 612, 792},
      {"forced portrait keeps it", {842, 595}, false, true, PrintOrientationKind::portrait, 612, 792},
      {"forced landscape", {595, 842}, false, true, PrintOrientationKind::landscape, 792, 612},
      {"closest paper turned by auto-rotate", {842, 595}, true, true, autoO, 841.89, 595.28},
      {"closest paper as listed without it", {842, 595}, true, false, autoO, 595.28, 841.89},
      {"closest paper as listed when forced", {842, 595}, true, true, PrintOrientationKind::landscape, 595.28, 841.89},
      {"closest paper of 600 x 800", {600, 800}, true, true, autoO, 612, 792},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintJobSettings settings;
    settings.paperFromPdfSize = c.paperFromPdf;
    settings.autoRotate = c.autoRotate;
    settings.orientation = c.orientation;
    settings.margins = PrintMarginKind::narrow;
    // Scale and tile layouts must choose the same sheet size and margins for the same settings.
    for (PrintLayoutKind layout : {PrintLayoutKind::scale, PrintLayoutKind::tile}) {
      settings.layout = layout;
      const QList<Sheet> sheets = impose({raster("p", c.page.width(), c.page.height())}, settings);
      ASSERT_FALSE(sheets.isEmpty());
      expectSize(sheets[0].format, c.width, c.height);
      EXPECT_EQ(sheets[0].format.margins, PdfInsets::all(18));
    }
  }
}

TEST(Imposition, MultipleGrids) {
  struct Case {
    int perSheet;
    int cells;
    int columns, rows;
    bool landscape;
  };
  // The sheet is expected landscape unless the grid has more rows than columns; 1 and 40 are
  // clamped to 2 and 16.
  const Case cases[] = {
      {2, 2, 2, 1, true},    {3, 3, 2, 2, true},    {4, 4, 2, 2, true},   {5, 5, 2, 3, false},
      {6, 6, 3, 2, true},    {7, 7, 2, 4, false},   {8, 8, 2, 4, false},  {9, 9, 3, 3, true},
      {12, 12, 2, 6, false}, {15, 15, 2, 8, false}, {16, 16, 4, 4, true},
      {1, 2, 2, 1, true},    {40, 16, 4, 4, true},  // clamped to 2..16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perSheet);
    PrintJobSettings settings;
    settings.layout = PrintLayoutKind::multiple;
    settings.pagesPerSheet = c.perSheet;
    // The requested orientation is opposite to the expected sheet, so the sheet's turn must come
    // from the grid rather than the setting.
    settings.orientation = c.landscape ? PrintOrientationKind::portrait : PrintOrientationKind::landscape;
    // One raster more than a sheet holds, so a second sheet with a single cell must follow.
    const QList<Sheet> sheets = impose(numbered(c.cells + 1), settings);
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[1].children.size(), 1);
    const Sheet& sheet = sheets[0];
    const double w = c.landscape ? 792 : 612;
    const double h = c.landscape ? 612 : 792;
    expectSize(sheet.format, w, h);
    // Margins of 36 on each side leave w − 72 by h − 72 to split evenly among the cells.
    const double cellW = (w - 72) / c.columns;
    const double cellH = (h - 72) / c.rows;
    ASSERT_EQ(sheet.children.size(), c.cells);
    // Row by row: the second cell sits right of the first, the last row starts at the left.
    expectBox(std::get<SheetCell>(sheet.children[1]).box, 36 + cellW, 36, cellW, cellH);
    expectBox(std::get<SheetCell>(sheet.children[(c.rows - 1) * c.columns]).box, 36, 36 + (c.rows - 1) * cellH,
              cellW, cellH);
  }
}

TEST(Imposition, FourUpOfFiveRasters) {
  PrintJobSettings settings;
  settings.layout = PrintLayoutKind::multiple;
  settings.pagesPerSheet = 4;
  settings.drawPageBorder = true;
  const QList<Sheet> sheets = impose(numbered(5), settings);
  ASSERT_EQ(sheets.size(), 2);
  EXPECT_EQ(cellNames(sheets), (QStringList{"1 2 3 4", "5"}));
  for (const Sheet& sheet : sheets) expectSize(sheet.format, 792, 612);
  const SheetCell& cell = std::get<SheetCell>(sheets[0].children[3]);
  // Landscape Letter leaves 720 × 540; split 2 × 2 this gives 360 × 270 cells, so the fourth
  // starts at 36 + 360 = 396, 36 + 270 = 306.
  expectBox(cell.box, 396, 306, 360, 270);
  EXPECT_TRUE(cell.border);
  // The leftover fifth raster starts the new sheet at its first cell.
  expectBox(std::get<SheetCell>(sheets[1].children[0]).box, 36, 36, 360, 270);
}

TEST(Imposition, BookletOrder) {
  struct Case {
    int pages;
    bool leftBinding;
    QStringList sheets;
  };
  // Pages are padded to a multiple of four with blanks (-), each sheet pairing an outer and an
  // inner page; 5 pages become 8 with pages 6 to 8 blank, and right binding mirrors each pair.
  const Case cases[] = {
      {8, true, {"8 1", "2 7", "6 3", "4 5"}},
      {8, false, {"1 8", "7 2", "3 6", "5 4"}},
      {5, true, {"- 1", "2 -", "- 3", "4 5"}},
      {2, true, {"- 1", "2 -"}},
      {4, false, {"1 4", "3 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    PrintJobSettings settings;
    settings.layout = PrintLayoutKind::booklet;
    settings.leftBinding = c.leftBinding;
    settings.orientation = PrintOrientationKind::portrait;
    settings.pagesPerSheet = 9;  // the booklet always puts two pages on a sheet
    const QList<Sheet> sheets = impose(numbered(c.pages), settings);
    EXPECT_EQ(cellNames(sheets), c.sheets);
    expectSize(sheets[0].format, 792, 612);
    // Two cells share the 720 × 540 printable area, so the second is 360 × 540 at 396, 36.
    expectBox(std::get<SheetCell>(sheets[0].children[1]).box, 396, 36, 360, 540);
  }
}

TEST(Imposition, BleedMarksOnLetter) {
  const QList<SheetBar> bars = bleedMarks(PdfPageFormat{612, 792, PdfInsets::all(36)});
  ASSERT_EQ(bars.size(), 8);
  // Two bars per corner, a 1.2 × 14 upright and a 14 × 1.2 crossbar, set 10 and 17 points in; on
  // the right 612 − 24 = 588 and 612 − 17 = 595, at the bottom 792 − 17 = 775 and 792 − 24 = 768.
  const double expected[8][4] = {
      {10, 17, 1.2, 14},   {17, 10, 14, 1.2},   {588, 17, 1.2, 14},  {595, 10, 14, 1.2},
      {10, 775, 1.2, 14},  {17, 768, 14, 1.2},  {588, 775, 1.2, 14}, {595, 768, 14, 1.2},
  };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i + 1);
    expectBox(bars[i].box, expected[i][0], expected[i][1], expected[i][2], expected[i][3]);
    EXPECT_EQ(bars[i].color, 0xFF000000u);
  }
}

// Builds a Markup from page, kind and optional quoted text and note, leaving every other field at
// its default.
Markup markup(int page, MarkupKind kind, std::optional<QString> text, std::optional<QString> note) {
  Markup m;
  m.pageNumber = page;
  m.kind = kind;
  m.text = std::move(text);
  m.note = std::move(note);
  return m;
}

TEST(Imposition, CommentTexts) {
  struct Case {
    Markup markup;
    const char* text;
  };
  // Page, kind and quoted text are joined by " · " with the note on its own line; empty strings
  // are dropped like absent ones.
  const Case cases[] = {
      {markup(3, MarkupKind::highlight, "quoted words", {}), "Page 3 · highlight · quoted words"},
      {markup(1, MarkupKind::note, {}, "check this"), "Page 1 · note\ncheck this"},
      {markup(2, MarkupKind::strike, "gone", "why"), "Page 2 · strike · gone\nwhy"},
      {markup(7, MarkupKind::underline, QString(), QString()), "Page 7 · underline"},
  };
  for (const Case& c : cases) EXPECT_EQ(commentText(c.markup), QString::fromUtf8(c.text));
}

TEST(Imposition, CommentsSheetLayout) {
  const PdfPageFormat format = PrintJobSettings{}.pageFormat();

  // With no markups the column still holds the bold heading and a padded placeholder, laid over
  // the 540 × 720 printable area.
  const Sheet empty = commentsSheet({}, format);
  EXPECT_EQ(empty.format, format);
  const SheetColumn& column = std::get<SheetColumn>(empty.children.at(0));
  expectBox(column.box, 36, 36, 540, 720);
  ASSERT_EQ(column.items.size(), 2);
  EXPECT_EQ(column.items[0].text, "Comments summary");
  EXPECT_EQ(column.items[0].fontSize, 16);
  EXPECT_TRUE(column.items[0].bold);
  EXPECT_EQ(column.items[0].spaceAfter, 10);
  EXPECT_EQ(column.items[1].text, "No comments in this document.");
  EXPECT_EQ(column.items[1].padding, 12);

  // Each markup adds one 10-point item after the heading, so two markups give three items.
  const Sheet listed = commentsSheet({markup(1, MarkupKind::note, {}, "a"), markup(2, MarkupKind::highlight, {}, {})}, format);
  const SheetColumn& entries = std::get<SheetColumn>(listed.children.at(0));
  ASSERT_EQ(entries.items.size(), 3);
  EXPECT_EQ(entries.items[1].text, QString::fromUtf8("Page 1 · note\na"));
  EXPECT_EQ(entries.items[2].fontSize, 10);
  EXPECT_EQ(entries.items[2].spaceAfter, 8);
}

// Written sheets, read back through the engine.

// A page raster: left half red, right half blue.
QByteArray twoColourPng() {
  // Columns 0 to 30 red and the rest blue, so the split shows whether the raster was mirrored or
  // cropped.
  QImage image(62, 80, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QPainter(&image).fillRect(0, 0, 31, 80, Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

class WrittenSheets : public ::testing::Test {
 protected:
  // The engine is started once for the whole suite, before any test opens a document.
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }

  // Writes the bytes, opens them and renders every page at 2 pixels per point.
  QList<QImage> renderAll(const QByteArray& pdf) {
    const QString path = dir_.filePath(QStringLiteral("sheets-%1.pdf").arg(++files_));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    file.close();
    EngineDocument document = test::await(EngineDocument::open(path));
    QList<QImage> pages;
    for (const EnginePage& page : document.pages()) {
      // sizes_ and texts_ grow across every call in page order, so a test indexes them by the
      // page's position among all it rendered.
      sizes_.append(QSizeF(page.width(), page.height()));
      PageRenderArgs args;
      args.fullWidth = qRound(page.width() * 2);
      args.fullHeight = qRound(page.height() * 2);
      pages.append(test::await(page.render(args)).toImage());
      texts_.append(test::await(page.loadText()).text);
    }
    test::await(document.close());
    return pages;
  }

  QTemporaryDir dir_;
  int files_ = 0;
  QList<QSizeF> sizes_;
  QStringList texts_;
};

// The colour at a point of the sheet, in points.
QColor at(const QImage& page, double x, double y) { return page.pixelColor(qRound(x * 2), qRound(y * 2)); }

// Rough colour classes with slack for anti-aliasing: ink is any darker colour, white is near 255
// in every channel.
bool isInk(QColor c) { return c.red() < 200 && c.green() < 200 && c.blue() < 200; }
bool isWhite(QColor c) { return c.red() > 245 && c.green() > 245 && c.blue() > 245; }
bool isRed(QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool isBlue(QColor c) { return c.red() < 60 && c.green() < 60 && c.blue() > 200; }

TEST_F(WrittenSheets, ShowTheirRastersCellsBordersAndBleedBars) {
  const QByteArray png = twoColourPng();
  PrintJobSettings settings;
  QList<Sheet> sheets = impose({{png, 612, 792}}, settings);  // fitted at (36, 46.59), 540 wide
  settings.layout = PrintLayoutKind::multiple;
  settings.pagesPerSheet = 4;
  settings.drawPageBorder = true;
  sheets += impose({{png, 612, 792}, {png, 612, 792}, {png, 612, 792}, {png, 612, 792}, {png, 612, 792}},
                   settings);
  // One fitted sheet plus two 4-up sheets for five rasters gives three pages.
  const QList<QImage> pages = renderAll(test::await(writeSheets(sheets, true)));
  ASSERT_EQ(pages.size(), 3);
  EXPECT_EQ(sizes_[0], QSizeF(612, 792));
  EXPECT_EQ(sizes_[1], QSizeF(792, 612));

  // Scale: the raster stretched over its box, its halves where they belong.
  EXPECT_TRUE(isRed(at(pages[0], 100, 400)));
  // The box spans 36 to 576, so x = 100 falls in the red half and x = 500 in the blue; y = 40 lies
  // above the box top at 46.59.
  EXPECT_TRUE(isBlue(at(pages[0], 500, 400)));
  EXPECT_TRUE(isWhite(at(pages[0], 306, 40)));
  // Bleed bars 1 and 8 on every sheet.
  for (const QImage& page : pages) {
    const double w = page.width() / 2.0;
    const double h = page.height() / 2.0;
    // Points inside bar 1 (x 10 to 11.2, y 17 to 31) and bar 8 (x w − 17 to w − 3, y h − 24 to h −
    // 22.8).
    EXPECT_TRUE(isInk(at(page, 10.6, 24)));
    EXPECT_TRUE(isInk(at(page, w - 10, h - 23.4)));
  }
  // 4-up: each cell holds the raster fitted whole, centred; the empty cells stay white.
  const QImage& first = pages[1];
  // In a 360 × 270 cell the raster scales by 270/792 to about 208.6 wide, centred from about 111.7
  // to 320.3, so 200 is red, 232 blue and 60 bare cell.
  EXPECT_TRUE(isRed(at(first, 200, 171)));
  EXPECT_TRUE(isBlue(at(first, 232, 171)));
  EXPECT_TRUE(isWhite(at(first, 60, 171)));  // beside the fitted raster, inside the cell
  EXPECT_TRUE(isRed(at(first, 560, 441)));
  const QImage& second = pages[2];
  EXPECT_TRUE(isRed(at(second, 200, 171)));
  // The fourth cell of the second sheet has no raster and stays white.
  EXPECT_TRUE(isWhite(at(second, 560, 441)));
  // The grey border along the cell's left edge.
  const QColor border = at(first, 36.2, 171);
  EXPECT_FALSE(isWhite(border));
  EXPECT_NEAR(border.red(), border.blue(), 8);
}

// Rasters kept in a file (as a print keeps them) are written into the very file that the same
// rasters held in memory make, in every layout; a raster used twice is written once either way.
TEST_F(WrittenSheets, RastersKeptInAFileWriteTheSameFile) {
  QImage few(62, 80, QImage::Format_RGB32);
  few.fill(Qt::white);
  QPainter(&few).fillRect(0, 0, 31, 80, Qt::red);
  QImage many(90, 60, QImage::Format_RGB32);
  for (int y = 0; y < many.height(); ++y)
    for (int x = 0; x < many.width(); ++x) many.setPixel(x, y, qRgb(x * 2, y * 4, (x + y) % 256));
  const QList<QByteArray> pngs = {PngEncoder::encodeOpaque(few, 4), PngEncoder::encodeOpaque(many, 4),
                                  PngEncoder::encodePrintGrey(many, 6)};
  auto file = std::make_shared<QTemporaryFile>();
  ASSERT_TRUE(file->open());
  // Leading bytes give every kept raster a nonzero offset, so reading from the wrong start would
  // break the comparison.
  file->write("something before the rasters");
  QList<OwnPng> kept;
  for (const QByteArray& png : pngs) {
    // Each kept raster records the file, its start offset and its length before its bytes are
    // written.
    kept.append(OwnPng(file, file->pos(), png.size()));
    file->write(png);
  }
  // Rasters 0 and 1 appear twice, exercising that a reused raster is written once.
  const QList<int> order = {0, 1, 2, 1, 0};
  QList<PageRaster> inMemory, inFile;
  for (const int i : order) {
    inMemory.append({pngs[i], 612, 792});
    inFile.append({kept[i], 612, 792});
  }
  struct Case {
    const char* name;
    PrintLayoutKind layout;
    double percent;
  } cases[] = {{"scale", PrintLayoutKind::scale, 100},
               {"tile", PrintLayoutKind::tile, 200},
               {"4 up", PrintLayoutKind::multiple, 100},
               {"booklet", PrintLayoutKind::booklet, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintJobSettings settings;
    settings.layout = c.layout;
    settings.scalePercent = c.percent;
    settings.pagesPerSheet = 4;
    settings.drawPageBorder = true;
    // The in-memory result is the reference; the file-backed run writes into a buffer and must
    // match it byte for byte.
    const QByteArray expected = test::await(writeSheets(impose(inMemory, settings), true));
    auto out = std::make_shared<QBuffer>();
    out->open(QIODevice::WriteOnly);
    test::await(writeSheets(impose(inFile, settings), true, out));
    EXPECT_EQ(out->data(), expected);
    // The file-backed output must also open and render.
    EXPECT_FALSE(renderAll(out->data()).isEmpty());
  }
}

TEST_F(WrittenSheets, CommentsSummaryReadsBack) {
  const PdfPageFormat format = PrintJobSettings{}.pageFormat();
  QList<Markup> markups = {markup(2, MarkupKind::highlight, "Quarterly results", "Check the totals"),
                           markup(5, MarkupKind::note, {}, QString::fromUtf8("Привет 😀 café"))};
  QList<Markup> many;
  // Two hundred entries are more than one sheet can hold.
  for (int i = 1; i <= 200; ++i) many.append(markup(i, MarkupKind::underline, "line", {}));
  const QList<Sheet> sheets = {commentsSheet(markups, format), commentsSheet({}, format), commentsSheet(many, format)};
  ASSERT_EQ(renderAll(test::await(writeSheets(sheets, false))).size(), 3);

  // Line breaks in extracted text may come back as CR LF, so they are normalised before matching.
  const QString listed = QString(texts_[0]).replace(QLatin1String("\r\n"), QLatin1String("\n"));
  EXPECT_TRUE(listed.startsWith(QLatin1String("Comments summary"))) << listed.toStdString();
  EXPECT_TRUE(listed.contains(QString::fromUtf8("Page 2 · highlight · Quarterly results\nCheck the totals")))
      << listed.toStdString();
  // What Helvetica cannot show becomes "?"; the rest stays readable.
  EXPECT_TRUE(listed.contains(QString::fromUtf8("Page 5 · note\n?????? ? café"))) << listed.toStdString();
  EXPECT_TRUE(texts_[1].contains(QLatin1String("No comments in this document."))) << texts_[1].toStdString();
  // The summary never runs onto a second sheet: what does not fit is left out.
  EXPECT_TRUE(texts_[2].contains(QString::fromUtf8("Page 1 · underline")));
  // The last entry must be absent, proving the overflow was cut rather than carried to another
  // page.
  EXPECT_FALSE(texts_[2].contains(QString::fromUtf8("Page 200 · underline")));
}

}  // namespace
}  // namespace tovrin
