/*
 * Lays its children out in wrapping lines through a single routine, arrange. arrange both measures
 * (for heightForWidth and the size hints) and places the children (on resize and relayout), so
 * measured and placed heights agree.
 */
#include "widgets/wrap_row.h"

#include <algorithm>

namespace tovrin {

WrapRow::WrapRow(int gap, QWidget* parent) : QWidget(parent), gap_(gap) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrapRow::add(QWidget* child) {
  child->setParent(this);
  children_.append(child);
}

void WrapRow::relayout() {
  updateGeometry();
  arrange(width(), true);
}

QSize WrapRow::sizeHint() const { return {480, heightForWidth(480)}; }

QSize WrapRow::minimumSizeHint() const { return {120, heightForWidth(std::max(width(), 120))}; }

void WrapRow::resizeEvent(QResizeEvent*) { arrange(width(), true); }

int WrapRow::arrange(int width, bool place) const {
  int x = 0, y = 0, line = 0;
  for (QWidget* child : children_) {
    if (child->isHidden()) continue;
    const QSize s = child->sizeHint();
    // A line wraps only when something already sits on it, so a child wider than the row still
    // gets a line of its own at x 0. For example, at width 100 with gap 8, a second child 60 wide
    // would end at 128 and so wraps.
    if (x > 0 && x + s.width() > width) {
      x = 0;
      y += line + gap_;
      line = 0;
    }
    line = std::max(line, s.height());
    if (place) child->setGeometry(x, y, s.width(), s.height());
    x += s.width() + gap_;
  }
  // The result is the bottom of the last line, or 0 when every child is hidden.
  return y + line;
}

}  // namespace tovrin
