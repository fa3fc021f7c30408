/*
 * Gives the bounding box of a run's character rectangles; top takes the largest value and bottom
 * the smallest, because y grows upward in PDF space.
 */
#include "models/text_run.h"

#include <algorithm>
#include <stdexcept>

namespace tovrin {

PageRect TextRun::bounds() const {
  if (rects.isEmpty()) throw std::logic_error("TextRun.bounds of a run without rectangles");
  PageRect b = rects.first();
  for (const PageRect& r : rects) {
    b.left = std::min(b.left, r.left);
    b.top = std::max(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::min(b.bottom, r.bottom);
  }
  return b;
}

}  // namespace tovrin
