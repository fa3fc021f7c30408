#include "widgets/book_layout.h"
#include "widgets/turning_leaf.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace tovrin {
namespace {

TEST(BookGeometry, LeafSizeAndCornerBand) {
  // A letter page in a view 840 x 636: 800 x 600 available.
  const QSizeF two = bookLeafSize({840, 636}, {612, 792}, true, false);
  EXPECT_NEAR(two.width(), 400, 1e-9);
  EXPECT_NEAR(two.height(), 400 / (612.0 / 792), 1e-9);
  const QSizeF one = bookLeafSize({840, 636}, {612, 792}, false, false);
  EXPECT_NEAR(one.height(), 600, 1e-9);
  EXPECT_NEAR(one.width(), 600 * 612.0 / 792, 1e-9);
  // Full bleed uses the whole area; a page without size stands in as letter.
  EXPECT_NEAR(bookLeafSize({840, 636}, {0, 0}, false, true).height(), 636, 1e-9);
  // A very wide page is bounded by the width.
  const QSizeF wide = bookLeafSize({840, 636}, {2000, 500}, true, false);
  EXPECT_NEAR(wide.width(), 400, 1e-9);
  EXPECT_NEAR(wide.height(), 100, 1e-9);

  EXPECT_DOUBLE_EQ(bookCornerBand({400, 500}), 136);
  EXPECT_DOUBLE_EQ(bookCornerBand({150, 180}), 64);
}

TEST(BookGeometry, GrabZones) {
  const QSizeF leaf(400, 500);  // c = 136
  struct Case {
    bool two;
    QPointF pos;
    bool back, forward;
    BookCorner zone;
  } cases[] = {
      {true, {790, 490}, true, true, BookCorner::rightBottom},
      {true, {790, 10}, true, true, BookCorner::rightTop},
      {true, {790, 250}, true, true, BookCorner::rightEdge},
      {true, {600, 250}, true, true, BookCorner::none},
      {true, {600, 490}, true, true, BookCorner::none},  // in the band, but not near the outer edge
      {true, {10, 490}, true, true, BookCorner::leftBottom},
      {true, {10, 10}, true, true, BookCorner::leftTop},
      {true, {60, 250}, true, true, BookCorner::leftEdge},
      {true, {402, 250}, true, true, BookCorner::none},  // the spine itself
      {true, {790, 490}, true, false, BookCorner::none},  // last spread
      {true, {10, 490}, false, true, BookCorner::none},   // first spread
      {false, {390, 490}, true, true, BookCorner::rightBottom},
      {false, {350, 250}, true, true, BookCorner::rightEdge},
      {false, {10, 10}, true, true, BookCorner::leftTop},
      {false, {80, 250}, true, true, BookCorner::leftEdge},
      {false, {200, 250}, true, true, BookCorner::none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bookCornerAt(c.pos, leaf, c.two, c.back, c.forward), c.zone) << c.two << " " << c.pos.x() << "," << c.pos.y();
  EXPECT_TRUE(isRightZone(BookCorner::rightEdge));
  EXPECT_FALSE(isRightZone(BookCorner::leftTop));
}

TEST(BookGeometry, DragProgress) {
  const QSizeF leaf(400, 500);
  EXPECT_DOUBLE_EQ(bookDragProgress({790, 490}, {590, 490}, true, BookCorner::rightBottom, leaf), 0.5);
  // Up or down adds with a weight by the zone: 0.42 bottom, 0.55 top, 0.38 edge.
  EXPECT_NEAR(bookDragProgress({790, 490}, {590, 390}, true, BookCorner::rightBottom, leaf), 0.5 + 100 / 675.0 * 0.42, 1e-12);
  EXPECT_NEAR(bookDragProgress({790, 10}, {790, 110}, true, BookCorner::rightTop, leaf), 100 / 675.0 * 0.55, 1e-12);
  EXPECT_NEAR(bookDragProgress({790, 250}, {790, 350}, true, BookCorner::rightEdge, leaf), 100 / 675.0 * 0.38, 1e-12);
  // Moving the wrong way gives nothing; far enough gives 1.
  EXPECT_DOUBLE_EQ(bookDragProgress({790, 490}, {800, 490}, true, BookCorner::rightBottom, leaf), 0);
  EXPECT_DOUBLE_EQ(bookDragProgress({10, 490}, {700, 490}, false, BookCorner::leftBottom, leaf), 1);
}

TEST(BookGeometry, SpreadsPagesAndReportedPages) {
  EXPECT_EQ(bookSpreadCount(true, 5), 3);
  EXPECT_EQ(bookSpreadCount(true, 4), 3);
  EXPECT_EQ(bookSpreadCount(false, 4), 4);
  EXPECT_EQ(bookSpreadCount(true, 0), 0);
  const auto pages = [](int spread, int n) {
    const BookSlotPages p = bookSlotPages(spread, n, 0);
    return std::pair{p.left, p.right};
  };
  EXPECT_EQ(pages(0, 5), std::pair(0, 1));
  EXPECT_EQ(pages(1, 5), std::pair(2, 3));
  EXPECT_EQ(pages(2, 5), std::pair(4, 5));
  EXPECT_EQ(pages(2, 4), std::pair(4, 0));
  // A forward turn from spread 0 lands on page 2; back to spread 0 reports page 1.
  EXPECT_EQ(bookReportedPage(true, 1, 5), 2);
  EXPECT_EQ(bookReportedPage(true, 0, 5), 1);
  EXPECT_EQ(bookReportedPage(false, 6, 10), 7);
  EXPECT_EQ(bookSpreadOf(true, 7, 10), 3);
  EXPECT_EQ(bookSpreadOf(false, 7, 10), 6);
  EXPECT_EQ(bookSpreadOf(true, 99, 10), 5);

  // While turning, the leaf carries its own pages and the slot beneath shows what lies there after.
  const BookLeafPages forward = bookTurningPages(true, 1, 7, true);
  EXPECT_EQ(forward.front, 3);
  EXPECT_EQ(forward.back, 4);
  EXPECT_EQ(bookSlotPages(1, 7, 0.4).left, 2);
  EXPECT_EQ(bookSlotPages(1, 7, 0.4).right, 5);
  const BookLeafPages back = bookTurningPages(true, 1, 7, false);
  EXPECT_EQ(back.front, 2);
  EXPECT_EQ(back.back, 1);
  EXPECT_EQ(bookSlotPages(1, 7, -0.4).left, 0);  // under page 2 lies the blank first leaf
  EXPECT_EQ(bookSlotPages(1, 7, -0.4).right, 3);
  EXPECT_EQ(bookSingleRestingPage(2, 7, 0.5), 4);
  EXPECT_EQ(bookSingleRestingPage(2, 7, -0.5), 2);
  EXPECT_EQ(bookTurningPages(false, 2, 7, false).back, 2);
}

// ---- the turning leaf's drawing ------------------------------------------------------------

QImage solid(QColor color) {
  QImage image(120, 150, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

// Paints a leaf 120 x 150 whose box lies in the middle third of a canvas three leaves wide.
QImage paintLeaf(const HingedLeaf& leaf, const QImage& front, const QImage& back) {
  QImage canvas(360, 150, QImage::Format_ARGB32);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.translate(120, 0);
  paintHingedLeaf(painter, leaf, front, back);
  return canvas;
}

HingedLeaf leafAt(double amount, bool forward = true, bool clip = false) {
  HingedLeaf leaf;
  leaf.front = 3;
  leaf.back = 4;
  leaf.forward = forward;
  leaf.amount = amount;
  leaf.leaf = QSizeF(120, 150);
  leaf.clipToBox = clip;
  return leaf;
}

TEST(TurningLeafDrawing, FoldsByGrabZone) {
  EXPECT_DOUBLE_EQ(leafFold(BookCorner::rightTop), -1);
  EXPECT_DOUBLE_EQ(leafFold(BookCorner::rightBottom), 1);
  EXPECT_DOUBLE_EQ(leafFold(BookCorner::leftBottom), 1);
  EXPECT_DOUBLE_EQ(leafFold(BookCorner::rightEdge), 0.85);
  EXPECT_DOUBLE_EQ(easeInOutCubic(0.5), 0.5);
  EXPECT_TRUE(leafOnEdge(easeInOutCubic(0.5)));
  EXPECT_FALSE(leafOnEdge(easeInOutCubic(0.4)));
}

TEST(TurningLeafDrawing, PaperBeforeTheImageEdgeBarAtHalfAndTheBackPageLands) {
  const QColor paper = QColor::fromRgba(leafPaperColor(false));
  // Not cached yet: a plain paper box over the whole leaf.
  QImage shot = paintLeaf(leafAt(0.3), QImage(), solid(Qt::blue));
  EXPECT_EQ(shot.pixelColor(125, 5), paper);
  EXPECT_EQ(shot.pixelColor(235, 145), paper);
  EXPECT_EQ(shot.pixelColor(60, 75).alpha(), 0);

  // At half the leaf stands on edge: a 3 px bar in the middle, nothing else.
  shot = paintLeaf(leafAt(0.5), solid(Qt::red), solid(Qt::blue));
  EXPECT_GT(shot.pixelColor(180, 75).alpha(), 200);
  EXPECT_EQ(shot.pixelColor(170, 75).alpha(), 0);
  EXPECT_EQ(shot.pixelColor(190, 75).alpha(), 0);
  EXPECT_EQ(shot.pixelColor(180, 2).alpha(), 0);  // 92 % of the height only

  // Early in a forward turn the front page lies on the hinge side and the page beneath is
  // shaded; the leaf has narrowed, so its outer part shows only the shadow.
  shot = paintLeaf(leafAt(0.4), solid(Qt::red), solid(Qt::blue));
  const QColor nearHinge = shot.pixelColor(130, 75);
  EXPECT_GT(nearHinge.red(), 150);
  EXPECT_LT(nearHinge.blue(), 60);
  const QColor outer = shot.pixelColor(236, 75);
  EXPECT_LT(outer.alpha(), 60);
  EXPECT_LT(outer.red(), 30);

  // Past half the back page comes over the spine onto the other leaf...
  shot = paintLeaf(leafAt(0.8), solid(Qt::red), solid(Qt::blue));
  const QColor landed = shot.pixelColor(100, 75);
  EXPECT_GT(landed.blue(), 150);
  EXPECT_LT(landed.red(), 60);
  // ...unless the leaf is kept in its box, as in the single-page book.
  shot = paintLeaf(leafAt(0.8, true, true), solid(Qt::red), solid(Qt::blue));
  EXPECT_EQ(shot.pixelColor(100, 75).alpha(), 0);

  // Backward turns hinge on the right edge and land to the right of it.
  shot = paintLeaf(leafAt(0.8, false), solid(Qt::red), solid(Qt::blue));
  EXPECT_GT(shot.pixelColor(260, 75).blue(), 150);
  EXPECT_EQ(shot.pixelColor(60, 75).alpha(), 0);
}

TEST(TurningLeafDrawing, BackPageIsMirroredSoItReadsOnceLanded) {
  // A back page whose left half is green: turned over the spine it must still show green on its
  // left, which is the far side from the hinge.
  QImage back = solid(Qt::blue);
  QPainter(&back).fillRect(0, 0, 60, 150, Qt::green);
  // Near the end the outer slice lies across the other leaf and the inner ones still rise from
  // the spine: the hinge is at x = 120.
  const QImage shot = paintLeaf(leafAt(0.97), solid(Qt::red), back);
  EXPECT_GT(shot.pixelColor(90, 75).green(), 150);
  EXPECT_GT(shot.pixelColor(135, 75).blue(), 150);
  EXPECT_EQ(shot.pixelColor(20, 75).alpha(), 0);
}

}  // namespace
}  // namespace tovrin
