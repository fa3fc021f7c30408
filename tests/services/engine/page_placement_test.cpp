#include "services/engine/program/page_placement.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

void expectNear(const QRectF& a, const QRectF& b, double tolerance = 1e-9) {
  EXPECT_NEAR(a.left(), b.left(), tolerance);
  EXPECT_NEAR(a.top(), b.top(), tolerance);
  EXPECT_NEAR(a.width(), b.width(), tolerance);
  EXPECT_NEAR(a.height(), b.height(), tolerance);
}

// A 200 x 300 page (unturned) turned 0..3 quarter turns, shown 2 pixels a point across and 3
// down in a frame at (10, 20).
PagePlacement placementFor(int q) {
  const double w = q % 2 ? 300 : 200, h = q % 2 ? 200 : 300;
  return PagePlacement(w, h, q, QPointF(10, 20), 2, 3);
}

TEST(PagePlacement, TurnsIntoThePageAsShownAndBack) {
  const PageRect box{20, 250, 60, 230};
  // Where the box is on the page as shown, in points from its bottom left.
  const PageRect shown[4] = {{20, 250, 60, 230}, {230, 180, 250, 140}, {140, 70, 180, 50}, {50, 60, 70, 20}};
  for (int q : {0, 1, 2, 3}) {
    SCOPED_TRACE(q);
    const PagePlacement placement = placementFor(q);
    EXPECT_EQ(placement.turned(box), shown[q]);
    EXPECT_EQ(placement.unturned(placement.turned(box)), box);
    const PagePoint corner = placement.turned(PagePoint{20, 250});
    EXPECT_EQ(placement.unturned(corner), (PagePoint{20, 250}));
    expectNear(placement.rect(box), QRectF(10 + shown[q].left * 2, 20 + (placement.height() - shown[q].top) * 3,
                                           shown[q].width() * 2, shown[q].height() * 3));
    const PagePoint back = placement.pagePoint(placement.point(PagePoint{33, 44}));
    EXPECT_NEAR(back.x, 33, 1e-9);
    EXPECT_NEAR(back.y, 44, 1e-9);
  }
}

TEST(PagePlacement, PaintingInTheUnturnedPageLandsOnTheTurnedOne) {
  const PageRect box{20, 250, 60, 230};
  for (int q : {0, 1, 2, 3}) {
    SCOPED_TRACE(q);
    const PagePlacement placement = placementFor(q);
    expectNear(placement.unturnedTransform().mapRect(placement.unturnedRect(box)), placement.rect(box), 1e-6);
  }
}

}  // namespace
}  // namespace tovrin
