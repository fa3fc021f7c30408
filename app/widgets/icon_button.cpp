/*
 * Paints two button kinds through PaintedButton's paint hook, which passes in the current theme.
 * IconButton draws a glyph over a round hover or press wash. PillButton draws a rounded shape
 * whose fill, outline and text colour depend on its kind, with an optional leading icon.
 * PillButton's busy state runs a 50 ms timer that turns an arc in the icon's place, and it
 * disables the button until busy is cleared.
 */
#include "widgets/icon_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "theme/app_theme.h"

namespace tovrin {

IconButton::IconButton(Icon icon, const QString& toolTip, QWidget* parent, int iconSize)
    : PaintedButton(parent), icon_(icon), iconSize_(iconSize) {
  setToolTip(toolTip);
  setAccessibleName(toolTip);
  // Fixed at its size hint, which adds 14 pixels to the glyph size; for example, 36 x 36 for the
  // default 22-pixel icon.
  setFixedSize(sizeHint());
}

void IconButton::setGlyph(Icon icon, IconStyle style) {
  icon_ = icon;
  style_ = style;
  update();
}

void IconButton::setColor(std::optional<QColor> color) {
  color_ = color;
  update();
}

void IconButton::setDimmed(bool dimmed) {
  if (dimmed_ == dimmed) return;
  dimmed_ = dimmed;
  update();
}

QSize IconButton::sizeHint() const { return {iconSize_ + 14, iconSize_ + 14}; }

void IconButton::paint(QPainter& p, const AppTheme& t) {
  if (isHovered() || isDown()) {
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(t.onSurface, isDown() ? 0.14 : 0.08));
    // Pressing gives a stronger wash (0.14) than hovering (0.08). The ellipse is inset by one
    // pixel on each side.
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  QColor c = color_.value_or(t.onSurface);
  // A dimmed icon returns to full colour under the pointer. Being disabled fades it further;
  // dimmed and disabled together leave 0.45 x 0.38 of the alpha.
  if (dimmed_ && !isHovered()) c = withOpacity(c, 0.45);
  if (!isEnabled()) c = withOpacity(c, 0.38);
  const QRectF r((width() - iconSize_) / 2.0, (height() - iconSize_) / 2.0, iconSize_, iconSize_);
  Icons::paint(p, r, icon_, c, style_);
}

PillButton::PillButton(Kind kind, const QString& label, std::optional<Icon> icon, QWidget* parent)
    : PaintedButton(parent), kind_(kind), icon_(icon) {
  setText(label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillButton::setCompact(bool compact) {
  compact_ = compact;
  // Compact mode changes the size hint, so the layout must be told to ask for it again.
  updateGeometry();
  update();
}

void PillButton::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  // The timer is created on first use and then kept, whether busy is being set or cleared.
  if (!spin_) {
    spin_ = new QTimer(this);
    spin_->setInterval(50);
    connect(spin_, &QTimer::timeout, this, [this] {
      // 30 degrees every 50 ms, so one full turn takes 600 ms.
      spinAngle_ = (spinAngle_ + 30) % 360;
      update();
    });
  }
  if (busy) {
    spin_->start();
  } else {
    spin_->stop();
  }
  // Disabled while busy: clicks are not delivered, and the label fades to 0.38 until busy ends.
  setEnabled(!busy);
  update();
}

TextStyle PillButton::labelStyle() const {
  return AppFonts::ui(compact_ ? 13 : 14, {.weight = 600});
}

QSize PillButton::sizeHint() const {
  const QFontMetricsF fm(labelStyle().font());
  // An icon takes its own side plus an 8-pixel gap before the label.
  const double iconW = icon_ ? (compact_ ? 18 : 20) + 8 : 0;
  const double padX = kind_ == Kind::text ? 12 : (kind_ == Kind::fab ? 20 : 20);
  // For example, a compact outlined button with a 20-pixel label and an icon measures 20 + 26 + 40
  // = 86 wide and 32 high.
  const int h = kind_ == Kind::fab ? 56 : (compact_ ? 32 : 40);
  return {static_cast<int>(std::ceil(fm.horizontalAdvance(text()) + iconW + 2 * padX)), h};
}

void PillButton::paint(QPainter& p, const AppTheme& t) {
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = kind_ == Kind::fab ? t.fabRadius : r.height() / 2;  // a pill: fully round ends
  QPainterPath shape;
  shape.addRoundedRect(r, radius, radius);
  QColor fg;
  // The primary blue is too dark for text on black; the dark theme's lighter blue reads.
  const QColor primaryText = t.isDark() ? QColor::fromRgba(ThemeColor::accentSeedDark) : t.primary;
  switch (kind_) {
    case Kind::filled:
      // Busy shows the quiet fill of a filled button that cannot be pressed.
      p.fillPath(shape, busy_ ? withOpacity(t.onSurface, 0.12) : t.primary);
      fg = busy_ ? t.onSurface : QColor(Qt::white);
      break;
    case Kind::tonal:
      p.fillPath(shape, withOpacity(t.primary, t.isDark() ? 0.24 : 0.12));
      fg = primaryText;
      break;
    case Kind::fab:
      p.fillPath(shape, t.fabBackground);
      fg = t.fabForeground;
      break;
    case Kind::outlined: {
      QPen pen(t.outlinedBorder, 1);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);  // inside the outline
      fg = t.outlinedForeground;
      break;
    }
    case Kind::text:
      fg = primaryText;
      break;
  }
  if (isHovered() || isDown()) {
    // Filled and FAB buttons get a white wash; the other kinds are washed in their text colour.
    const QColor wash = (kind_ == Kind::filled || kind_ == Kind::fab) ? QColor(Qt::white) : fg;
    p.fillPath(shape, withOpacity(wash, isDown() ? 0.18 : 0.08));
  }
  if (!isEnabled()) fg = withOpacity(fg, 0.38);
  const TextStyle style = labelStyle();
  const QFont font = style.font();
  const QFontMetricsF fm(font);
  const double iconSide = icon_ ? (compact_ ? 18 : 20) : 0;
  const double contentW = fm.horizontalAdvance(text()) + (icon_ ? iconSide + 8 : 0);
  // The icon and label are centred together as one block, and the text rect starts where the icon
  // ends.
  double x = (width() - contentW) / 2;
  if (icon_) {
    const QRectF iconRect(x, (height() - iconSide) / 2, iconSide, iconSide);
    if (busy_) {
      p.setPen(QPen(fg, 2, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Qt arc angles are in sixteenths of a degree. The 270-degree arc starts at minus spinAngle,
      // so it turns clockwise as the timer advances the angle.
      p.drawArc(iconRect.adjusted(3, 3, -3, -3), -spinAngle_ * 16, 270 * 16);
    } else {
      Icons::paint(p, iconRect, *icon_, fg);
    }
    x += iconSide + 8;
  }
  p.setFont(font);
  p.setPen(fg);
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace tovrin
