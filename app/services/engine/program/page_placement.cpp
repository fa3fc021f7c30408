/*
 * Maps page coordinates (y up, before a quarter-turn rotation) to target coordinates (y down,
 * scaled per axis and offset by an origin), and back, for points and rectangles. Each way out
 * first turns by the quarter turns, then flips y against `h_`, scales and shifts. `pagePoint`
 * undoes those steps in reverse order. The factories fit a page to a frame, to a raster, or keep
 * it at scale 1.
 */
#include "services/engine/program/page_placement.h"

namespace tovrin {

// Any quarter-turn count is brought into 0..3, negatives included: -1 becomes ((-1 % 4) + 4) % 4 =
// 3.
PagePlacement::PagePlacement(double pageWidth, double pageHeight, int quarterTurns, QPointF origin, double sx,
                             double sy)
    : w_(pageWidth), h_(pageHeight), q_(((quarterTurns % 4) + 4) % 4), origin_(origin), sx_(sx), sy_(sy) {}

PagePlacement PagePlacement::inFrame(const EnginePage& page, const QRectF& frame) {
  // A page of zero width or height gets scale 0 on that axis, so all its points fall on the
  // frame's edge instead of dividing by zero.
  const double sx = page.width() > 0 ? frame.width() / page.width() : 0;
  const double sy = page.height() > 0 ? frame.height() / page.height() : 0;
  return PagePlacement(page.width(), page.height(), page.rotation(), frame.topLeft(), sx, sy);
}

PagePlacement PagePlacement::of(const EnginePage& page) {
  return PagePlacement(page.width(), page.height(), page.rotation(), QPointF(0, 0), 1, 1);
}

PagePlacement PagePlacement::onRaster(const EnginePage& page, QSizeF pixels) {
  return inFrame(page, QRectF(QPointF(0, 0), pixels));
}

PageRect PagePlacement::turned(const PageRect& r) const {
  const double wu = unturnedWidth(), hu = unturnedHeight();
  switch (q_) {
    // One quarter turn sends x to y and y to wu - x; the corners swap so that left stays below
    // right and bottom below top.
    case 1: return {r.bottom, wu - r.left, r.top, wu - r.right};
    case 2: return {wu - r.right, hu - r.bottom, wu - r.left, hu - r.top};
    case 3: return {hu - r.top, r.right, hu - r.bottom, r.left};
    default: return r;
  }
}

PageRect PagePlacement::unturned(const PageRect& t) const {
  const double wu = unturnedWidth(), hu = unturnedHeight();
  switch (q_) {
    case 1: return {wu - t.top, t.right, wu - t.bottom, t.left};
    case 2: return {wu - t.right, hu - t.bottom, wu - t.left, hu - t.top};
    case 3: return {t.bottom, hu - t.left, t.top, hu - t.right};
    default: return t;
  }
}

PagePoint PagePlacement::turned(PagePoint p) const {
  const double wu = unturnedWidth(), hu = unturnedHeight();
  switch (q_) {
    // With wu = 600, the point (100, 50) turns to (50, 500).
    case 1: return {p.y, wu - p.x};
    case 2: return {wu - p.x, hu - p.y};
    case 3: return {hu - p.y, p.x};
    default: return p;
  }
}

PagePoint PagePlacement::unturned(PagePoint t) const {
  const double wu = unturnedWidth(), hu = unturnedHeight();
  switch (q_) {
    case 1: return {wu - t.y, t.x};
    case 2: return {wu - t.x, hu - t.y};
    case 3: return {t.y, hu - t.x};
    default: return t;
  }
}

QRectF PagePlacement::rect(const PageRect& r) const {
  const PageRect t = turned(r);
  // Top maps to the smaller target y, because page y grows upward and target y grows downward.
  return QRectF(origin_.x() + t.left * sx_, origin_.y() + (h_ - t.top) * sy_, (t.right - t.left) * sx_,
                (t.top - t.bottom) * sy_);
}

QPointF PagePlacement::point(PagePoint p) const {
  const PagePoint t = turned(p);
  return {origin_.x() + t.x * sx_, origin_.y() + (h_ - t.y) * sy_};
}

PagePoint PagePlacement::pagePoint(QPointF target) const {
  // With a zero scale the coordinate cannot be recovered, so it is taken as 0.
  const double x = sx_ != 0 ? (target.x() - origin_.x()) / sx_ : 0;
  const double y = sy_ != 0 ? h_ - (target.y() - origin_.y()) / sy_ : 0;
  return unturned(PagePoint{x, y});
}

QRectF PagePlacement::unturnedRect(const PageRect& r) const {
  // On an odd turn the unturned width lies along the target's vertical axis, so the two scales
  // swap.
  const double su = q_ % 2 ? sy_ : sx_;
  const double sv = q_ % 2 ? sx_ : sy_;
  return QRectF(r.left * su, (unturnedHeight() - r.top) * sv, (r.right - r.left) * su, (r.top - r.bottom) * sv);
}

QTransform PagePlacement::unturnedTransform() const {
  const double su = q_ % 2 ? sy_ : sx_;
  const double sv = q_ % 2 ? sx_ : sy_;
  // An unturned pixel (u, v) is the page point (u / su, Hu - v / sv); the map is affine.
  const auto at = [&](double u, double v) {
    return point(PagePoint{su != 0 ? u / su : 0, unturnedHeight() - (sv != 0 ? v / sv : 0)});
  };
  // Three images (origin and one step along each axis) fix the whole affine map.
  const QPointF o = at(0, 0);
  const QPointF du = at(1, 0) - o;
  const QPointF dv = at(0, 1) - o;
  return QTransform(du.x(), du.y(), dv.x(), dv.y(), o.x(), o.y());
}

QRectF toViewRect(const PageRect& rect, const EnginePage& page, QSizeF viewSize) {
  return toViewRect(rect, page.width(), page.height(), page.rotation(), viewSize);
}

QRectF toViewRect(const PageRect& rect, double pageWidth, double pageHeight, int rotation, QSizeF viewSize) {
  // Also catches NaN; one scale from the height keeps the page's aspect ratio.
  if (!(pageHeight > 0)) return {};
  const double s = viewSize.height() / pageHeight;
  return PagePlacement(pageWidth, pageHeight, rotation, QPointF(0, 0), s, s).rect(rect);
}

}  // namespace tovrin
