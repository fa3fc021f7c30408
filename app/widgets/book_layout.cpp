/*
 * Pure functions that turn the view's size, pointer positions and a spread index into leaf sizes,
 * grab zones, turn progress and page numbers, plus the easing curves of the turn animation. In the
 * two-page layout spread k pairs page 2k on the left with page 2k+1 on the right, so spread 0
 * shows a blank left leaf beside page 1; in the single layout spread k is page k+1. None of them
 * keeps state: callers pass the turn progress, whose sign gives the direction of a running turn.
 */
#include "widgets/book_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

// Any page outside 1..pageCount becomes 0, the blank leaf, such as page 0 of spread 0 or a page
// past the end.
int pageOrBlank(int page, int pageCount) { return page >= 1 && page <= pageCount ? page : 0; }

}  // namespace

bool isRightZone(BookCorner corner) {
  return corner == BookCorner::rightTop || corner == BookCorner::rightBottom || corner == BookCorner::rightEdge;
}

bool isTopCorner(BookCorner corner) { return corner == BookCorner::leftTop || corner == BookCorner::rightTop; }

bool isBottomCorner(BookCorner corner) {
  return corner == BookCorner::leftBottom || corner == BookCorner::rightBottom;
}

// Without full bleed, 40 px of width and 36 px of height are kept as margin, and each side is at
// least 200. A page smaller than 1 pt takes the 612x792 ratio. Example: 1000x700 available,
// 612x792 page: a=960, b=664, r≈0.773, so two pages give lh=min(664, 621.2)=621.2 and lw=480.
QSizeF bookLeafSize(QSizeF available, QSizeF firstPagePt, bool twoPages, bool fullBleed) {
  const double a = fullBleed ? std::max(available.width(), 200.0) : std::max(available.width() - 40, 200.0);
  const double b = fullBleed ? std::max(available.height(), 200.0) : std::max(available.height() - 36, 200.0);
  const double pw = firstPagePt.width() < 1 ? 612.0 : firstPagePt.width();
  const double ph = firstPagePt.height() < 1 ? 792.0 : firstPagePt.height();
  const double r = pw / ph;
  double lh, lw;
  if (twoPages) {
    lh = std::min(b, a / (2 * r));
    lw = r * lh;
    if (2 * lw > a) {
      lw = a / 2;
      lh = lw / r;
    }
  } else {
    lh = std::min(b, a / r);
    lw = r * lh;
  }
  return {lw, lh};
}

// The band is 34% of the leaf's shorter side, but never under 64 px; a 480x621 leaf gets 163.2.
double bookCornerBand(QSizeF leaf) { return std::max(0.34 * std::min(leaf.width(), leaf.height()), 64.0); }

// In the two-page layout the right leaf's zone starts 4 px past the spine at lw. A corner needs
// the press inside the top or bottom band and within the band of the outer edge; otherwise the
// outer 22% of the leaf's width is an edge zone. Forward zones are tried first, and a disallowed
// direction yields none.
BookCorner bookCornerAt(QPointF pos, QSizeF leaf, bool twoPages, bool canBack, bool canForward) {
  const double lw = leaf.width(), lh = leaf.height();
  const double c = bookCornerBand(leaf);
  const double x = pos.x(), y = pos.y();
  const bool band = y < c || y > lh - c;
  const bool bottom = y > lh / 2;
  if (twoPages) {
    const double xr = x - lw - 4;  // the right page's zone begins 4 px past the spine
    if (canForward && x > lw + 4) {
      if (band && xr > lw - c) return bottom ? BookCorner::rightBottom : BookCorner::rightTop;
      if (xr > 0.78 * lw) return BookCorner::rightEdge;
    }
    if (canBack && x < lw + 4) {
      if (band && x < c) return bottom ? BookCorner::leftBottom : BookCorner::leftTop;
      if (x < 0.22 * lw) return BookCorner::leftEdge;
    }
    return BookCorner::none;
  }
  if (canForward && x > lw - c) {
    if (band) return bottom ? BookCorner::rightBottom : BookCorner::rightTop;
    if (x > 0.78 * lw) return BookCorner::rightEdge;
  }
  if (canBack && x < c) {
    if (band) return bottom ? BookCorner::leftBottom : BookCorner::leftTop;
    if (x < 0.22 * lw) return BookCorner::leftEdge;
  }
  return BookCorner::none;
}

// Horizontal travel toward the spine as a fraction of the leaf width, plus vertical travel over
// 1.35 leaf heights weighted by k, clamped to 0..1. Example: a 480x621 leaf dragged forward 240 px
// from a top corner with 100 px of drop gives 0.5 + 100/838.35·0.55 ≈ 0.566.
double bookDragProgress(QPointF start, QPointF pos, bool forward, BookCorner corner, QSizeF leaf) {
  const double dx = forward ? start.x() - pos.x() : pos.x() - start.x();
  const double dy = std::abs(start.y() - pos.y());
  const double k = isTopCorner(corner) ? 0.55 : isBottomCorner(corner) ? 0.42 : 0.38;
  return std::clamp(dx / std::max(leaf.width(), 1.0) + dy / std::max(1.35 * leaf.height(), 1.0) * k, 0.0, 1.0);
}

// Five pages give spreads (blank,1), (2,3), (4,5); four pages still give three, the last being
// (4,blank).
int bookSpreadCount(bool twoPages, int pageCount) {
  if (pageCount <= 0) return 0;
  return twoPages ? pageCount / 2 + 1 : pageCount;
}

// A spread reports its left page 2k, except spread 0, which reports page 1; spread 2 reports page
// 4.
int bookReportedPage(bool twoPages, int spread, int pageCount) {
  const int page = twoPages ? std::max(2 * spread, 1) : spread + 1;
  return std::clamp(page, 1, std::max(pageCount, 1));
}

// The reverse of the reported page: page 5 lies in spread 2. Out-of-range pages clamp to the first
// or last spread.
int bookSpreadOf(bool twoPages, int page, int pageCount) {
  const int spread = twoPages ? page / 2 : page - 1;
  return std::clamp(spread, 0, std::max(bookSpreadCount(twoPages, pageCount) - 1, 0));
}

// A forward turn swaps the right slot for page 2k+3, a backward one the left slot for page 2k-2.
// Example: spread 1 of six pages turning forward shows 2 and 5.
BookSlotPages bookSlotPages(int spread, int pageCount, double flipProgress) {
  const int k = spread;
  BookSlotPages pages{pageOrBlank(2 * k, pageCount), pageOrBlank(2 * k + 1, pageCount)};
  if (!bookTurnRunning(flipProgress)) return pages;
  // The leaf being turned covers its own slot; under it lies the page of the next spread.
  if (flipProgress > 0)
    pages.right = pageOrBlank(2 * k + 3, pageCount);
  else
    pages.left = pageOrBlank(2 * k - 2, pageCount);
  return pages;
}

// A forward turn shows the next page under the leaf, a backward one the previous page; past either
// end it gives 0.
int bookSingleRestingPage(int spread, int pageCount, double flipProgress) {
  int page = spread + 1;
  if (bookTurnRunning(flipProgress)) page = flipProgress > 0 ? spread + 2 : spread;
  return pageOrBlank(page, pageCount);
}

// In two-page mode a forward turn lifts the right leaf (front 2k+1, back 2k+2) and a backward turn
// lifts the left leaf (front 2k, back 2k-1). In single mode the front is the current page.
BookLeafPages bookTurningPages(bool twoPages, int spread, int pageCount, bool forward) {
  const int k = spread;
  if (twoPages) {
    if (forward) return {pageOrBlank(2 * k + 1, pageCount), pageOrBlank(2 * k + 2, pageCount)};
    return {pageOrBlank(2 * k, pageCount), pageOrBlank(2 * k - 1, pageCount)};
  }
  return {pageOrBlank(k + 1, pageCount), pageOrBlank(forward ? k + 2 : k, pageCount)};
}

// Each curve maps t in 0..1 onto 0..1. The sine curve and the in-out cubic both pass 0.5 at t=0.5;
// the out cubic starts fast and slows to the end.
double easeInOutSine(double t) { return -(std::cos(std::numbers::pi * t) - 1) / 2; }

double easeOutCubic(double t) { return 1 - std::pow(1 - t, 3); }

double easeInOutCubic(double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }

}  // namespace tovrin
