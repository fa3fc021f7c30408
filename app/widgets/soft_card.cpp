/*
 * Draws a rounded card holding one child widget inside the given padding, with a drop-shadow
 * effect whose colour follows the theme. When a tap action is given, the card also animates a
 * hover tint and a press ripple, and it runs the action after a left release inside its rounded
 * shape. Without an action it ignores mouse presses so they reach its parent. paintLook draws the
 * same look onto any painter, with the shadow painted as rings instead of the effect.
 */
#include "widgets/soft_card.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "theme/app_theme.h"

namespace tovrin {
namespace {

// The one shadow colour of the widget's effect and of the painted look.
QColor shadowColour() {
  // Recomputed on every call, so the next applyShadow or paintLook picks up a change of theme.
  return withOpacity(QColor::fromRgba(ThemeColor::ink), AppTheme::current().isDark() ? 0.20 : 0.06);
}

}  // namespace

// The hover and ripple animations exist only when onTap is set, and every method that uses them
// checks onTap_ first.
SoftCard::SoftCard(QWidget* child, QMargins padding, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), child_(child), onTap_(std::move(onTap)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding);
  layout->setSpacing(0);
  if (child_) layout->addWidget(child_);
  applyShadow();
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
    applyShadow();
    update();
  });
  if (onTap_) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    hover_ = new QVariantAnimation(this);
    hover_->setDuration(200);
    hover_->setStartValue(0.0);
    hover_->setEndValue(1.0);
    connect(hover_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    ripple_ = new QVariantAnimation(this);
    ripple_->setDuration(320);
    ripple_->setStartValue(0.0);
    ripple_->setEndValue(1.0);
    ripple_->setEasingCurve(QEasingCurve::OutCubic);
    connect(ripple_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  }
}

// Reuses the effect already installed, so a theme change updates its colour instead of stacking a
// new effect.
void SoftCard::applyShadow() {
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
  if (!shadow) {
    shadow = new QGraphicsDropShadowEffect(this);
    setGraphicsEffect(shadow);
  }
  shadow->setBlurRadius(18);
  shadow->setOffset(0, 6);
  shadow->setColor(shadowColour());
}

void SoftCard::paintLook(QPainter& p, const QRectF& card, double hover) {
  const AppTheme& t = AppTheme::current();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The shadow (offset 0, 6; blur 18) as rings that fade outwards.
  const QColor shadow = shadowColour();
  // Nine rings, from grow 9 down to 1, are drawn 6 px lower than the card. Ring i reaches i − 3 px
  // beyond the card, so ring 9 reaches 6 px out and ring 1 sits 2 px inside. Each ring carries a
  // fifth of the shadow alpha, so the middle, covered by all nine, is darkest and the outer band,
  // covered once, is faintest.
  constexpr int kRings = 9;
  for (int i = kRings; i >= 1; --i) {
    const double grow = i;
    QColor ring = shadow;
    ring.setAlphaF(static_cast<float>(shadow.alphaF() * 2.0 / (kRings + 1)));
    p.setBrush(ring);
    p.drawRoundedRect(card.translated(0, 6).adjusted(-grow + 3, -grow + 3, grow - 3, grow - 3), kRadius + grow - 3,
                      kRadius + grow - 3);
  }
  QPainterPath shape;
  shape.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  p.fillPath(shape, t.cardFill);
  if (hover > 0) p.fillPath(shape, withOpacity(t.onSurface, 0.04 * hover));
  p.setPen(QPen(withOpacity(t.onSurface, 0.08), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  p.restore();
}

// Presses and releases in the transparent corners outside the rounded rect count as outside the
// card.
bool SoftCard::insideShape(QPointF p) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  return shape.contains(p);
}

void SoftCard::paintEvent(QPaintEvent*) {
  const AppTheme& t = AppTheme::current();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(r, kRadius, kRadius);
  p.fillPath(shape, t.cardFill);
  if (onTap_) {
    // While the press is held, the ripple grows from the press point towards maxR, the distance to
    // the farthest corner, so at v = 1 it covers the card. After the release it stays at full size
    // and fades out. For a 200×100 card pressed at (50, 30), maxR is hypot(150, 70) ≈ 165.5.
    const double h = hover_->currentValue().toDouble();
    if (h > 0) p.fillPath(shape, withOpacity(t.onSurface, 0.04 * h));
    if (ripple_->state() == QAbstractAnimation::Running || pressed_) {
      const double v = ripple_->currentValue().toDouble();
      const double maxR = std::hypot(std::max(rippleCenter_.x(), width() - rippleCenter_.x()),
                                     std::max(rippleCenter_.y(), height() - rippleCenter_.y()));
      p.save();
      p.setClipPath(shape);
      p.setPen(Qt::NoPen);
      p.setBrush(withOpacity(t.onSurface, 0.08 * (pressed_ ? 1.0 : 1.0 - v)));
      const double radius = pressed_ ? maxR * v : maxR;
      p.drawEllipse(rippleCenter_, radius, radius);
      p.restore();
    }
  }
  p.setPen(QPen(withOpacity(t.onSurface, 0.08), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

void SoftCard::mousePressEvent(QMouseEvent* e) {
  if (!onTap_ || e->button() != Qt::LeftButton || !insideShape(e->position())) {
    e->ignore();
    return;
  }
  pressed_ = true;
  rippleCenter_ = e->position();
  // Stopping and then starting restarts the ripple from 0, even when the previous one is still
  // running.
  ripple_->stop();
  ripple_->start();
  e->accept();
}

void SoftCard::mouseMoveEvent(QMouseEvent* e) {
  if (!onTap_) e->ignore();
}

void SoftCard::mouseReleaseEvent(QMouseEvent* e) {
  if (!onTap_ || !pressed_ || e->button() != Qt::LeftButton) {
    e->ignore();
    return;
  }
  pressed_ = false;
  // The restart runs v from 0 to 1 again; with pressed_ now false, v drives the fade instead of
  // the growth.
  ripple_->stop();
  ripple_->start();
  update();
  if (insideShape(e->position())) {
    // The action may rebuild or remove this card; run it once this event has finished.
    QMetaObject::invokeMethod(this, onTap_, Qt::QueuedConnection);
  }
}

// Only the direction changes, so leaving partway through runs back from the current value and the
// tint never jumps.
void SoftCard::enterEvent(QEnterEvent*) {
  if (!onTap_) return;
  hover_->setDirection(QAbstractAnimation::Forward);
  if (hover_->state() != QAbstractAnimation::Running) hover_->start();
}

void SoftCard::leaveEvent(QEvent*) {
  if (!onTap_) return;
  hover_->setDirection(QAbstractAnimation::Backward);
  if (hover_->state() != QAbstractAnimation::Running) hover_->start();
}

// A palette change only repaints, since the colours are read from AppTheme at paint time.
void SoftCard::changeEvent(QEvent* e) {
  if (e->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(e);
}

}  // namespace tovrin
