#pragma once
// Geometry and gesture arithmetic of the two book layouts: leaf size, grab zones, drag progress,
// which pages the spreads and slots show, and the easing curves of a page turn.

#include "models/app_settings.h"

#include <QPointF>
#include <QSizeF>

namespace tovrin {

// Where a drag or click took hold of the book. The right zones turn forward, the left ones back.
enum class BookCorner { none, leftTop, leftBottom, leftEdge, rightTop, rightBottom, rightEdge };
// The side of a leaf that lies on the spine.
enum class BookSpine { left, right };

bool isRightZone(BookCorner corner);
bool isTopCorner(BookCorner corner);
bool isBottomCorner(BookCorner corner);

// Leaf width and height for the view's size; twoPages is the spread layout.
QSizeF bookLeafSize(QSizeF available, QSizeF firstPagePt, bool twoPages, bool fullBleed);
// The corner band: how far from the top and bottom a press counts as a corner.
double bookCornerBand(QSizeF leaf);
// The grab zone under a position in the gesture area.
BookCorner bookCornerAt(QPointF pos, QSizeF leaf, bool twoPages, bool canBack, bool canForward);
// Turn amount 0..1 that a drag from start to pos has reached.
double bookDragProgress(QPointF start, QPointF pos, bool forward, BookCorner corner, QSizeF leaf);

int bookSpreadCount(bool twoPages, int pageCount);
// The page a spread stands for when it is reported as the current page.
int bookReportedPage(bool twoPages, int spread, int pageCount);
// The spread that shows a page.
int bookSpreadOf(bool twoPages, int page, int pageCount);

// Pages of a two-page spread (0 for a blank leaf); a running turn shows under the turning leaf
// the page that lies there once the turn is done.
struct BookSlotPages {
  int left = 0;
  int right = 0;
};
BookSlotPages bookSlotPages(int spread, int pageCount, double flipProgress);
// The page of the single leaf at rest or under a running turn (0 for none).
int bookSingleRestingPage(int spread, int pageCount, double flipProgress);

// The turning leaf's pages: front first, back second (0 for none).
struct BookLeafPages {
  int front = 0;
  int back = 0;
};
BookLeafPages bookTurningPages(bool twoPages, int spread, int pageCount, bool forward);

inline bool bookTurnRunning(double flipProgress) { return flipProgress > 0.001 || flipProgress < -0.001; }

double easeInOutSine(double t);
double easeOutCubic(double t);
double easeInOutCubic(double t);

}  // namespace tovrin
