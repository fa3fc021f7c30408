/*
 * Checks PrintComposer from the page list to the finished PDF. resolvePages turns range, subset,
 * order and copies into page numbers; rasterPage draws one page at a dpi and paints markups, text
 * edits and signatures over it, with grayscale, markups-only and overprint variants; isMostlyBlank
 * judges a raster; build produces the printed PDF, whose sheets, images, temporary file and
 * failures the later tests inspect. The fixture writes PDFs into a temporary folder, rasterizes
 * single pages and composes whole jobs, keeping the output bytes in composed.
 */
#include "services/print/print_composer.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "engine_fixtures_support.h"
#include "hostile_fixtures_support.h"
#include "pdf_tools_support.h"
#include "services/engine/program/page_placement.h"
#include "services/tools/pdf_tools_pages.h"
#include "test_support.h"

namespace tovrin {
namespace {

constexpr quint32 kYellow = 0xFFFFFF00;

// An empty optional gives a null image; otherwise the PNG is converted to ARGB32 so pixels compare
// against 0xAARRGGBB constants.
QImage decoded(const std::optional<QByteArray>& png) {
  return png ? QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_ARGB32) : QImage();
}

QByteArray pngOf(const QImage& image) { return test::encodeImage(image, "png"); }

// The share of non-white pixels inside a raster rectangle.
double inkIn(const QImage& image, const QRect& rect) {
  int ink = 0;
  int all = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x, ++all)
      if (qGray(image.pixel(x, y)) < 200) ++ink;
  return all ? double(ink) / all : 0;
}

// Boxes are in PDF points with y growing upward, so top is above bottom: {50, 700, 350, 600} is
// 300 wide and 100 high. The id is built from the page alone, so two markups from this helper on
// one page share it.
Markup highlight(int page, PageRect box, quint32 color = kYellow) {
  Markup m;
  m.id = QStringLiteral("m%1").arg(page);
  m.pageNumber = page;
  m.kind = MarkupKind::highlight;
  m.color = color;
  m.left = box.left;
  m.top = box.top;
  m.right = box.right;
  m.bottom = box.bottom;
  m.text = QStringLiteral("words");
  return m;
}

class PrintComposerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }
  QTemporaryDir dir;

  QString file(const QString& name, const QByteArray& bytes) { return test::writeFile(dir, name, bytes); }
  EngineDocument open(const QString& path) { return test::await(EngineDocument::open(path)); }

  // A Letter page with a black 200 x 100 block whose bottom left is at (100, 600).
  QString blockPdf() {
    test::FixturePage page;
    // On the 792-point Letter page this block fills raster rows 92 to 192 at 72 dpi.
    page.content = "0 g 100 600 200 100 re f";
    return file("block.pdf", test::makeTextPdf({page}));
  }
  QString whitePdf(int pages) { return file("white.pdf", test::makeTextPdf(QList<test::FixturePage>(pages))); }

  // dpi defaults to 72, so raster pixels and page points match one to one and point y maps to
  // raster row 792 - y on Letter.
  std::optional<QByteArray> raster(const EnginePage& page, PrintPageMarks marks = {}, bool grayscale = false,
                                   bool markupsOnly = false, bool overprint = false, double dpi = 72) {
    return test::await(PrintComposer::rasterPage(page, dpi, std::move(marks), grayscale, markupsOnly, overprint));
  }

  // Composes and returns the output's page sizes; the PDF is kept in `composed`.
  QByteArray composed;
  QList<QSizeF> compose(const QString& path, const PrintJobSettings& settings, int pageCount, int current = 1,
                        QList<Markup> markups = {}, QList<TextEdit> edits = {}, QList<PdfSignature> signatures = {}) {
    // The whole output is read into composed; the returned sizes hold one entry per output sheet.
    composed = test::contentsOf(test::await(PrintComposer::build(path, settings, pageCount, current, markups, edits, signatures)));
    return test::pageSizesOf(composed);
  }
};

TEST(PrintComposerPages, ResolvesRangeSubsetOrderAndCopies) {
  struct Case {
    const char* name;
    PrintJobSettings settings;
    int current, count;
    QList<int> pages;
  };
  // Starts from default settings and applies one change, so each case states only what differs.
  auto with = [](auto change) {
    PrintJobSettings s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"all", {}, 1, 3, {1, 2, 3}},
      {"current beyond the end prints the last page", with([](auto& s) { s.range = PrintRangeKind::current; }), 9, 4,
       {4}},
      {"current view below 1", with([](auto& s) { s.range = PrintRangeKind::currentView; }), 0, 4, {1}},
      {"page list sorted, out of range dropped",
       with([](auto& s) { s.range = PrintRangeKind::pages; s.pagesText = "5, 1-2, 9, 2"; }), 1, 5, {1, 2, 5}},
      {"empty page list means every page", with([](auto& s) { s.range = PrintRangeKind::pages; }), 1, 3, {1, 2, 3}},
      {"odd numbers", with([](auto& s) { s.subset = PrintSubset::odd; }), 1, 5, {1, 3, 5}},
      {"even numbers, not positions",
       with([](auto& s) { s.range = PrintRangeKind::pages; s.pagesText = "1,3,4,6"; s.subset = PrintSubset::even; }),
       1, 6, {4, 6}},
      {"even on one page", with([](auto& s) { s.subset = PrintSubset::even; }), 1, 1, {}},
      {"reversed", with([](auto& s) { s.reversePages = true; }), 1, 3, {3, 2, 1}},
      {"copies collated", with([](auto& s) { s.copies = 3; }), 1, 2, {1, 2, 1, 2, 1, 2}},
      {"copies uncollated", with([](auto& s) { s.copies = 3; s.collate = false; }), 1, 2, {1, 1, 1, 2, 2, 2}},
      {"reversed before copies", with([](auto& s) { s.copies = 2; s.collate = false; s.reversePages = true; }), 1, 2,
       {2, 2, 1, 1}},
      {"copies below one", with([](auto& s) { s.copies = 0; }), 1, 2, {1, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrintComposer::resolvePages(c.settings, c.current, c.count), c.pages) << c.name;
}

TEST_F(PrintComposerTest, RasterSizeFollowsTheQualityAndTheCap) {
  test::FixturePage big;
  big.width = 2000;
  big.height = 1000;
  EngineDocument doc = open(file("sizes.pdf", test::makeTextPdf({test::FixturePage{}, big})));
  struct Case {
    int page;
    PrintQualityKind quality;
    QSize pixels;
  };
  // Draft turns the 612 x 792 Letter page into 1224 x 1584, twice 72 dpi, and high into 2550 x
  // 3300, 300 dpi. The 2000 x 1000 page at 300 dpi would be 8333 pixels wide, so its longer side
  // is capped at 4500 and the height follows at 2250.
  for (const Case& c : {Case{1, PrintQualityKind::draft, {1224, 1584}}, Case{1, PrintQualityKind::high, {2550, 3300}},
                        Case{2, PrintQualityKind::high, {4500, 2250}}}) {
    const QImage image = decoded(raster(doc.page(c.page), {}, false, false, false, dotsPerInch(c.quality)));
    EXPECT_EQ(image.size(), c.pixels) << c.page << " " << dotsPerInch(c.quality);
  }
  test::await(doc.close());
}

TEST_F(PrintComposerTest, HighlightTintsAndOverprintKeepsTextBlack) {
  EngineDocument doc = open(blockPdf());
  // Over the block and the paper beside it: raster x 50..350, y 92..192 at 72 dpi.
  PrintPageMarks marks;
  marks.markups = {highlight(1, {50, 700, 350, 600})};
  const QImage normal = decoded(raster(doc.page(1), marks));
  const QImage overprint = decoded(raster(doc.page(1), marks, false, false, true));
  // onBlock lies in both the block and the highlight, onPaper in the highlight beside the block,
  // outside below the highlight's rows.
  const QPoint onBlock(200, 150), onPaper(75, 150), outside(75, 300);
  const QRgb tintedPaper = normal.pixel(onPaper);
  // Yellow has no blue, so at alpha 0.32 over white blue drops to 255 - 82 = 173.
  EXPECT_NEAR(qBlue(tintedPaper), 255 - qRound(0.32 * 255), 2) << "yellow at alpha 0.32 over white";
  EXPECT_GT(qRed(normal.pixel(onBlock)), 40) << "source-over tints the black block";
  // With overprint the results are what multiplying by yellow gives: black stays black, white
  // turns full yellow, and paper outside the box stays white.
  EXPECT_EQ(overprint.pixel(onBlock) & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(overprint.pixel(onPaper) & 0xFFFFFF, 0xFFFF00u);
  EXPECT_EQ(overprint.pixel(outside) & 0xFFFFFF, 0xFFFFFFu);
  test::await(doc.close());
}

TEST_F(PrintComposerTest, LinesAreTwoRasterPixelsAtTheirPlace) {
  EngineDocument doc = open(whitePdf(1));
  Markup under = highlight(1, {100, 500, 300, 480}, 0xFFFF0000);
  under.kind = MarkupKind::underline;
  Markup strike = highlight(1, {100, 400, 300, 380}, 0xFF0000FF);
  strike.kind = MarkupKind::strike;
  // At 144 dpi every point is two raster pixels, and x 400 is point 200, inside both lines' span
  // of 100 to 300.
  const QImage image = decoded(raster(doc.page(1), {{under, strike}, {}, {}}, false, false, false, 144));
  // Underline at raster y (792 - 480) * 2 - 1 = 623, strike at 784 + 20 = 804; 2 pixels either way.
  EXPECT_EQ(image.pixel(400, 622) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(image.pixel(400, 623) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(image.pixel(400, 625) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(image.pixel(400, 620) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(image.pixel(400, 804) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(image.pixel(400, 807) & 0xFFFFFF, 0xFFFFFFu);
  test::await(doc.close());
}

TEST_F(PrintComposerTest, GrayscaleMarkupsOnlyAndBlankTest) {
  EngineDocument doc = open(blockPdf());
  PrintPageMarks marks;
  marks.markups = {highlight(1, {400, 300, 500, 200}, 0xFFFF0000)};
  const std::optional<QByteArray> greyPng = raster(doc.page(1), marks, true);
  const QImage grey = decoded(greyPng);
  // Raster (450, 542) is point (450, 250), inside the red box; in grayscale its channels are equal
  // and darker than paper.
  const QRgb tinted = grey.pixel(450, 542);
  EXPECT_EQ(qRed(tinted), qGreen(tinted));
  EXPECT_EQ(qGreen(tinted), qBlue(tinted));
  EXPECT_LT(qRed(tinted), 250);
  // Written as a grey PNG, every row with the Paeth filter, at zlib's level 6.
  ASSERT_TRUE(greyPng);
  const QByteArray& bytes = *greyPng;
  ASSERT_GT(bytes.size(), 33);
  // Byte 25 is the IHDR colour type: 8 signature bytes, 4 of length, 4 of type, 8 of width and
  // height, then bit depth at 24.
  EXPECT_EQ(quint8(bytes.at(25)), 0) << "colour type grey";
  QByteArray idat;
  // Chunks are length, type, data and a 4-byte CRC, 12 bytes plus the data; all IDAT data is
  // joined into one zlib stream.
  for (qsizetype at = 8; at + 12 <= bytes.size();) {
    const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
    if (bytes.mid(at + 4, 4) == "IDAT") idat += bytes.mid(at + 8, length);
    at += 12 + length;
  }
  ASSERT_GE(idat.size(), 2);
  // 0x78 0x9C is the zlib header written for the default level, 6.
  EXPECT_EQ(quint8(idat.at(0)), 0x78);
  EXPECT_EQ(quint8(idat.at(1)), 0x9C) << "zlib level 6";
  QByteArray sized(4, Qt::Uninitialized);
  // qUncompress expects the uncompressed size as a 4-byte big-endian prefix. Each row is one
  // filter byte plus one byte per grey pixel, hence height * (width + 1).
  qToBigEndian<quint32>(quint32(grey.height() * (grey.width() + 1)), sized.data());
  const QByteArray rows = qUncompress(sized + idat);
  ASSERT_EQ(rows.size(), grey.height() * (grey.width() + 1));
  int paeth = 0;
  // Filter type 4 is Paeth, read from the first byte of every row.
  for (int y = 0; y < grey.height(); ++y) paeth += rows.at(y * (grey.width() + 1)) == 4;
  EXPECT_EQ(paeth, grey.height());

  // Markups-only with no marks draws nothing, so the raster is judged blank.
  const std::optional<QByteArray> empty = raster(doc.page(1), {}, false, true);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(PrintComposer::isMostlyBlank(*empty)) << "markups-only draws no page content";
  EXPECT_FALSE(PrintComposer::isMostlyBlank(*raster(doc.page(1))));
  const std::optional<QByteArray> onlyMarks = raster(doc.page(1), marks, false, true);
  EXPECT_EQ(decoded(onlyMarks).pixel(200, 150) & 0xFFFFFF, 0xFFFFFFu) << "the block is not drawn";
  EXPECT_FALSE(PrintComposer::isMostlyBlank(*onlyMarks));
  EXPECT_FALSE(PrintComposer::isMostlyBlank("not a png"));

  // Exactly 10 inked sample points is still blank, 11 is not.
  QImage dots(200, 200, QImage::Format_RGB32);
  // The dots sit 18 pixels apart along row 0, from x 0 to 162; though red 247 is faint, each
  // counts, and the eleventh at (0, 18) makes the image not blank.
  dots.fill(Qt::white);
  for (int i = 0; i < 10; ++i) dots.setPixel(i * 18, 0, qRgb(247, 255, 255));
  EXPECT_TRUE(PrintComposer::isMostlyBlank(pngOf(dots)));
  dots.setPixel(0, 18, qRgb(255, 255, 0));
  EXPECT_FALSE(PrintComposer::isMostlyBlank(pngOf(dots)));
  test::await(doc.close());
}

TEST_F(PrintComposerTest, OnlyChangedEditsAndTypedTextArePainted) {
  EngineDocument doc = open(file("lines.pdf", test::makeLinesPdf({{"Hello old words here"}})));
  const QImage plain = decoded(raster(doc.page(1)));

  TextEdit blank;
  blank.freeform = true;
  blank.pageNumber = 1;
  blank.left = 100, blank.top = 400, blank.right = 400, blank.bottom = 350;
  blank.text = "   ";
  TextEdit same;
  same.pageNumber = 1;
  same.left = 72, same.top = 732, same.right = 200, same.bottom = 716;
  same.text = same.originalText = "Hello old words here";
  same.covers = {{72, 732, 200, 716}};
  // A freeform edit of only spaces, and an edit whose text still equals its original, both leave
  // the raster identical to the plain page, even though the second carries a cover box.
  EXPECT_EQ(decoded(raster(doc.page(1), {{}, {blank, same}, {}})), plain);

  TextEdit typed = blank;
  typed.text = "Typed";
  typed.fontSize = 30;
  // The freeform box's top at point 400 is raster row 392; the 30-point text lands inside the 300
  // x 50 pixels below it.
  EXPECT_GT(inkIn(decoded(raster(doc.page(1), {{}, {typed}, {}})), QRect(100, 392, 300, 50)), 0.01);

  TextEdit changed = same;
  changed.text = "Bye";
  const QImage edited = decoded(raster(doc.page(1), {{}, {changed}, {}}));
  EXPECT_NE(edited, plain);
  // Raster row 60 is point 732, the top of the edit's cover; x 150 to 197 lies inside its 72 to
  // 200 span, where the original words were.
  EXPECT_LT(inkIn(edited, QRect(150, 60, 48, 14)), inkIn(plain, QRect(150, 60, 48, 14)))
      << "the old words under the patch are covered";
  test::await(doc.close());
}

TEST_F(PrintComposerTest, SignatureIsScaledDownToFitCentredInItsBox) {
  EngineDocument doc = open(whitePdf(1));
  QImage ink(400, 200, QImage::Format_ARGB32);  // 300 x 150 points at its own size
  ink.fill(Qt::black);
  PdfSignature signature;
  signature.pageNumber = 1;
  signature.left = 100, signature.top = 500, signature.right = 300, signature.bottom = 300;  // 200 x 200 box
  signature.png = pngOf(ink);
  signature.opacity = 1;
  QImage image = decoded(raster(doc.page(1), {{}, {}, {signature}}));
  // 2:1 picture in a square: 200 x 100 centred, raster y 342..442.
  EXPECT_GT(inkIn(image, QRect(110, 350, 180, 80)), 0.95);
  // The bands at rows 295..334 and 450..489 lie in the box but above and below the shrunk picture,
  // so they stay empty.
  EXPECT_EQ(inkIn(image, QRect(110, 295, 180, 40)), 0.0);
  EXPECT_EQ(inkIn(image, QRect(110, 450, 180, 40)), 0.0);

  // A small picture keeps its own size, centred: 100 x 50 pixels are 75 x 37.5 points, at twice
  // the resolution as at once.
  for (double dpi : {72.0, 144.0}) {
    const double k = dpi / 72;
    signature.png = pngOf(ink.scaled(100, 50));
    image = decoded(raster(doc.page(1), {{}, {}, {signature}}, false, false, false, dpi));
    // 75 x 37.5 points centred on the box centre (200, 392) span x 162.5..237.5 and rows
    // 373.25..410.75, so the inner rectangle is inked and the strips either side stay clear; every
    // coordinate scales by k at 144 dpi.
    EXPECT_GT(inkIn(image, QRectF(164 * k, 375 * k, 72 * k, 34 * k).toRect()), 0.95) << dpi;
    EXPECT_EQ(inkIn(image, QRectF(105 * k, 300 * k, 55 * k, 190 * k).toRect()), 0.0) << dpi;
    EXPECT_EQ(inkIn(image, QRectF(240 * k, 300 * k, 55 * k, 190 * k).toRect()), 0.0) << dpi;
  }

  signature.png = "broken";
  EXPECT_THROW(raster(doc.page(1), {{}, {}, {signature}}), std::runtime_error);
  test::await(doc.close());
}

TEST_F(PrintComposerTest, MarksOnATurnedPageSitWhereTheReaderShowsThem) {
  // The engine's render of the page as shown, and every mark placed on it by the same rule.
  QImage ink(400, 100, QImage::Format_ARGB32);
  ink.fill(Qt::black);
  for (int q : {0, 1, 2, 3}) {
    SCOPED_TRACE(q);
    test::FixturePage page;
    page.rotate = 90 * q;
    EngineDocument doc = open(file(QStringLiteral("turned%1.pdf").arg(q), test::makeTextPdf({page})));
    const EnginePage turned = doc.page(1);
    test::await(turned.ensureLoaded());  // the rotation is known once the page is loaded
    // The placement maps between the page as shown and its unrotated coordinates. The marks are
    // chosen in shown coordinates and unturned into the page's own, as stored; placement.rect then
    // says where the raster must show them.
    const PagePlacement placement = PagePlacement::onRaster(turned, QSizeF(turned.width(), turned.height()));
    // Near the top left of the page as shown.
    const double h = placement.height();
    const PageRect marked = placement.unturned(PageRect{40, h - 40, 240, h - 60});
    // The box is 160 x 40, the 4:1 shape of the 400 x 100 ink, so the picture fills it exactly.
    const PageRect signed_ = placement.unturned(PageRect{300, h - 40, 460, h - 80});
    PdfSignature signature;
    signature.pageNumber = 1;
    signature.left = signed_.left, signature.top = signed_.top, signature.right = signed_.right;
    signature.bottom = signed_.bottom;
    signature.png = pngOf(ink);
    signature.opacity = 1;
    const QImage image =
        decoded(raster(turned, {{highlight(1, marked, 0xFF000000)}, {}, {signature}}, false, false, true));
    ASSERT_EQ(image.size(), QSize(qRound(turned.width()), qRound(turned.height())));
    EXPECT_GT(inkIn(image, placement.rect(marked).toRect().adjusted(2, 2, -2, -2)), 0.95);
    EXPECT_GT(inkIn(image, placement.rect(signed_).toRect().adjusted(2, 2, -2, -2)), 0.95);
    EXPECT_EQ(inkIn(image, QRect(0, 0, 30, 30)), 0.0);
    // The marks end at shown rows 60 and 80, so this band beneath them, and the corner left of and
    // above them, stay white.
    EXPECT_EQ(inkIn(image, QRect(40, 90, 420, 30)), 0.0);
    test::await(doc.close());
  }
}

TEST_F(PrintComposerTest, ComposedPdfHasOneSheetPerPrintedPage) {
  const QString path = file("three.pdf", test::makeManyPagesPdf(3, 2));
  PrintJobSettings settings;
  settings.copies = 2;
  EXPECT_EQ(compose(path, settings, 3).size(), 6);

  settings.copies = 1;
  settings.commentsSummary = true;
  settings.layout = PrintLayoutKind::multiple;
  settings.pagesPerSheet = 2;
  EXPECT_EQ(compose(path, settings, 3, 1, {highlight(2, {72, 740, 200, 700})}).size(), 3)
      << "two sheets of two pages and the comments sheet";
}

TEST_F(PrintComposerTest, MarkupShowsInTheComposedPrintUnlessDocumentOnly) {
  const QString path = whitePdf(2);
  PrintJobSettings settings;
  settings.margins = PrintMarginKind::none;
  settings.quality = PrintQualityKind::draft;
  settings.range = PrintRangeKind::current;
  const QList<Markup> markups = {highlight(2, {100, 500, 300, 400}, 0xFF0000FF)};

  auto printed = [&]() {
    EngineDocument out = test::await(EngineDocument::open(file("out.pdf", composed)));
    const QImage image = test::await(PdfTools::renderPageImage(out.page(1), 612, 792));
    test::await(out.close());
    return image;
  };
  // With no margins the page's points land on the same raster spots: (200, 342) is point (200,
  // 450), inside the blue box, and (200, 150) lies outside it.
  ASSERT_EQ(compose(path, settings, 2, 2, markups), (QList<QSizeF>{{612, 792}}));
  const QImage marked = printed();
  const QRgb inBox = marked.pixel(200, 342);
  EXPECT_LT(qRed(inBox), 230);
  EXPECT_GT(qBlue(inBox), 240);
  EXPECT_EQ(marked.pixel(200, 150) & 0xFFFFFF, 0xFFFFFFu);

  // Document-only drops the markup from the page, yet with the summary on a second sheet still
  // names page 2.
  settings.printWhat = PrintWhatKind::document;
  settings.commentsSummary = true;
  ASSERT_EQ(compose(path, settings, 2, 2, markups).size(), 2) << "the comments sheet still lists the markup";
  EXPECT_EQ(printed().pixel(200, 342) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_TRUE(test::pageTextOf(composed, 2).contains("Page 2"));
}

// The rasters of a job share reused buffers: a blank page drawn where an inked one was must
// come out blank, and every inked page in its place.
TEST_F(PrintComposerTest, PagesDrawnInReusedBuffersCarryNothingOfEarlierOnes) {
  QList<test::FixturePage> pages(12);
  // Even indexes, pages 1, 3, 5 and so on, carry the black block; the others are empty.
  for (int i = 0; i < pages.size(); i += 2) pages[i].content = "0 g 100 600 200 100 re f";
  const QString path = file("alternate.pdf", test::makeTextPdf(pages));
  PrintJobSettings settings;
  settings.skipBlankPages = true;
  // Six blank pages are dropped; each kept sheet must show the block and clean paper below it,
  // nothing left from another page.
  ASSERT_EQ(compose(path, settings, 12).size(), 6) << "every blank page is found blank";
  EngineDocument out = open(file("out.pdf", composed));
  for (int n = 1; n <= 6; ++n) {
    const QImage image = test::await(PdfTools::renderPageImage(out.page(n), 612, 792));
    // The block near the top, paper below it.
    EXPECT_LT(qGray(image.pixel(200, 150)), 40) << "sheet " << n;
    EXPECT_EQ(image.pixel(200, 450) & 0xFFFFFF, 0xFFFFFFu) << "sheet " << n;
  }
  test::await(out.close());
}

// The size of the largest file this process holds open in the temporary folder without a name
// there (the print's raster file), or 0.
qint64 largestUnnamedTemporaryFile() {
  qint64 largest = 0;
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    const QByteArray link = QFile::encodeName(fds.filePath(fd));
    char target[4096];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    struct stat info {};
    if (n <= 0 || ::stat(link.constData(), &info) != 0) continue;
    const QString name = QFile::decodeName(QByteArray(target, n));
    if (name.startsWith(QDir::tempPath()) && name.endsWith(QLatin1String(" (deleted)")))
      largest = std::max<qint64>(largest, info.st_size);
  }
  return largest;
}

// Each finished raster goes to a temporary file as the print goes on, not into memory until the
// end; the same page printed twice is kept once, as the written print keeps it once.
TEST_F(PrintComposerTest, RastersGoToAFileAsTheyAreMadeAndCopiesAreKeptOnce) {
  QList<test::FixturePage> pages(24);
  for (int i = 0; i < pages.size(); ++i)
    pages[i].content = QByteArray::number(40 + 20 * i) + " 500 30 200 re f 0 g 72 " + QByteArray::number(700 - 20 * i) +
                       " 300 10 re f";
  const QString path = file("pages.pdf", test::makeTextPdf(pages));
  PrintJobSettings settings;
  settings.quality = PrintQualityKind::draft;
  QList<qint64> keptAt;  // at each page's start
  // Called as each page starts, so keptAt[i] is the temporary file's size before page i + 1 is
  // drawn.
  const auto progress = [&](int, int) { keptAt.append(largestUnnamedTemporaryFile()); };
  std::shared_ptr<QFile> printed = test::await(PrintComposer::build(path, settings, 24, 1, {}, {}, {}, progress));
  ASSERT_EQ(keptAt.size(), 24);
  EXPECT_TRUE(std::is_sorted(keptAt.begin(), keptAt.end()));
  // A few pages are being finished at any time (one per pool thread); those before are on file.
  EXPECT_GT(keptAt[15], 0) << "rasters are on file before the last page is drawn";
  EXPECT_GT(keptAt[23], keptAt[15]);
  const QByteArray once = test::contentsOf(printed);
  EXPECT_EQ(test::pageSizesOf(once).size(), 24);
  printed.reset();

  settings.copies = 3;
  const QByteArray thrice = test::contentsOf(test::await(PrintComposer::build(path, settings, 24, 1, {}, {}, {})));
  // Three copies of 24 pages make 72 sheets, yet the output still holds only 24 image objects.
  EXPECT_EQ(test::pageSizesOf(thrice).size(), 72);
  // Each page's raster is in the file once: a picture per page, used by each of its copies.
  EXPECT_EQ(once.count("/Subtype /Image"), 24);
  EXPECT_EQ(thrice.count("/Subtype /Image"), 24);
}

TEST_F(PrintComposerTest, FailuresCarryTheirTexts) {
  auto failure = [&](const QString& path, const PrintJobSettings& settings, int pages) -> std::string {
    try {
      compose(path, settings, pages);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  };
  PrintJobSettings even;
  even.subset = PrintSubset::even;
  // The file was never written, yet the message is about the empty selection: an even subset of
  // one page selects nothing, and that is reported first.
  EXPECT_EQ(failure(dir.filePath("never-opened.pdf"), even, 1), "Bad state: No pages selected to print.");

  PrintJobSettings skip;
  skip.skipBlankPages = true;
  // Every page is white and skipped, leaving nothing to render.
  EXPECT_EQ(failure(whitePdf(2), skip, 2), "Bad state: Could not render pages for printing.");
  PrintJobSettings markupsOnly = skip;
  markupsOnly.printWhat = PrintWhatKind::markupsOnly;
  // Markups-only with no markups draws nothing, so the block page is skipped as blank too.
  EXPECT_EQ(failure(blockPdf(), markupsOnly, 1), "Bad state: Could not render pages for printing.");

  PdfSignature broken;
  broken.png = "not a picture";
  EXPECT_THROW(compose(whitePdf(1), {}, 1, 1, {}, {}, {broken}), std::runtime_error);

  // A missing file and bytes that are not a PDF fail in the engine with PdfEngineError.
  EXPECT_THROW(compose(dir.filePath("missing.pdf"), {}, 1), PdfEngineError);
  EXPECT_THROW(compose(file("bad.pdf", "not a pdf"), {}, 1), PdfEngineError);
}

// An engine process that ends under a print costs no sheet: its pages are drawn again in a fresh one.
TEST_F(PrintComposerTest, AnEngineProcessKilledMidPrintLeavesNoSheetOut) {
  QList<test::FixturePage> pages(16);
  for (int i = 0; i < pages.size(); ++i) pages[i].content = "0 g 72 " + QByteArray::number(700 - 30 * i) + " 400 12 re f";
  const QString path = file("sixteen.pdf", test::makeTextPdf(pages));
  PrintJobSettings settings;
  settings.quality = PrintQualityKind::draft;
  int killed = 0;
  const auto progress = [&](int entry, int) {
    // Fires once, at progress entry 5: every engine process then gets SIGKILL, and killed counts
    // the ones the signal reached.
    if (entry != 5 || killed > 0) return;
    for (qint64 pid : test::engineProcesses()) killed += ::kill(pid_t(pid), SIGKILL) == 0;
  };
  QList<int> leftOut;
  const QByteArray printed =
      test::contentsOf(test::await(PrintComposer::build(path, settings, 16, 1, {}, {}, {}, progress, &leftOut)));
  EXPECT_GT(killed, 0);
  // Pages under way in the killed processes were drawn again, so none is missing from the 16
  // sheets.
  EXPECT_TRUE(leftOut.isEmpty()) << leftOut.size();
  EXPECT_EQ(test::pageSizesOf(printed).size(), 16);
}

// A page that no process can draw is left out, and the print says which.
TEST_F(PrintComposerTest, APageThatCannotBeDrawnIsLeftOutAndNamed) {
  const QString path = file("slow.pdf", test::slowPagePdf(3, true));
  // A 30 ms render bound makes the slow page's work run over; the bound goes back to 10 seconds
  // before any failure is rethrown, so later tests do not run with 30 ms.
  PdfEngine::setRenderWorkBound(std::chrono::milliseconds(30));
  PrintJobSettings settings;
  settings.quality = PrintQualityKind::draft;
  QList<int> leftOut;
  std::exception_ptr failure;
  QByteArray printed;
  try {
    printed = test::contentsOf(test::await(PrintComposer::build(path, settings, 2, 1, {}, {}, {}, {}, &leftOut)));
  } catch (...) {
    failure = std::current_exception();
  }
  PdfEngine::setRenderWorkBound(std::chrono::seconds(10));
  if (failure) std::rethrow_exception(failure);
  // Only page 1 is left out, and the other page makes the one sheet.
  EXPECT_EQ(leftOut, QList<int>{1});
  EXPECT_EQ(test::pageSizesOf(printed).size(), 1);
  EXPECT_EQ(PdfTools::leftOutText(QStringLiteral("Printed"), 1, 2, leftOut),
            QStringLiteral("Printed 1 of 2 pages: page 1 could not be drawn."));
  // Counts get thousands separators, and the left-out pages are sorted and joined with "and".
  EXPECT_EQ(PdfTools::leftOutText(QStringLiteral("Printed"), 1219, 1221, {301, 57}),
            QStringLiteral("Printed 1,219 of 1,221 pages: pages 57 and 301 could not be drawn."));
}

}  // namespace
}  // namespace tovrin
