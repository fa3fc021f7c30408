/*
 * Geometry helpers for page-space rectangles, where y grows upwards, and for taking a text range
 * together with its bounding box.
 */
#include "models/page_geometry.h"

#include <algorithm>

namespace tovrin {

PageRect PageRect::united(const PageRect& o) const {
  return {std::min(left, o.left), std::max(top, o.top), std::max(right, o.right), std::min(bottom, o.bottom)};
}

bool PageRect::contains(PagePoint p) const { return p.x >= left && p.x <= right && p.y >= bottom && p.y <= top; }

// Each axis takes the gap outside the rectangle, or 0 when inside. For left 0, right 10, bottom 0,
// top 10 and the point (13, 14), dx is 3 and dy is 4, which gives 25.
double PageRect::distanceSquaredTo(PagePoint p) const {
  const double dx = std::max({left - p.x, 0.0, p.x - right});
  const double dy = std::max({bottom - p.y, 0.0, p.y - top});
  return dx * dx + dy * dy;
}

PageTextRange PageTextRange::of(const PageText& pageText, int start, int end) {
  PageTextRange range;
  range.start = std::clamp(start, 0, static_cast<int>(pageText.text.size()));
  range.end = std::clamp(end, range.start, static_cast<int>(pageText.text.size()));
  range.text = pageText.text.mid(range.start, range.end - range.start);
  // Characters past the end of the box list are skipped, and an empty range keeps a zero-sized
  // bounds.
  const int last = std::min(range.end, static_cast<int>(pageText.boxes.size()));
  for (int i = range.start; i < last; ++i) {
    range.bounds = i == range.start ? pageText.boxes[i] : range.bounds.united(pageText.boxes[i]);
  }
  return range;
}

}  // namespace tovrin
