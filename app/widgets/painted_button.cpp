/*
 * Gives the hand-painted buttons a pointing cursor and a hover flag set by enter and leave events.
 * Each button repaints when the theme changes. Every paint event hands the subclass an antialiased
 * painter and the current theme.
 */
#include "widgets/painted_button.h"

#include <QPainter>

#include "theme/app_theme.h"

namespace tovrin {

PaintedButton::PaintedButton(QWidget* parent, Qt::FocusPolicy focus) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(focus);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

void PaintedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p, AppTheme::current());
}

void PaintedButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void PaintedButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

}  // namespace tovrin
