/*
 * Draws a fixed-size square logo tile, clipped to a rounded shape and lit by a soft amber shadow
 * below it. When the asset image is null, the tile falls back to an amber fill with a white icon
 * centred in it. The image is loaded once, in the constructor.
 */
#include "widgets/brand_mark.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

#include "theme/app_assets.h"
#include "widgets/icon.h"
#include "theme/theme_colors.h"

namespace tovrin {
namespace {
}

QImage BrandMark::logo() {
  return AppAssets::logo();  // null on any failure; the tile falls back quietly
}

BrandMark::BrandMark(int size, QWidget* parent) : QWidget(parent), size_(size), logo_(logo()) {
  setFixedSize(size, size);
  // Clicks pass through the tile to whatever lies beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* glow = new QGraphicsDropShadowEffect(this);
  QColor amber = QColor::fromRgba(ThemeColor::amber);
  amber.setAlphaF(0.28f);
  glow->setColor(amber);
  glow->setOffset(0, 8);
  glow->setBlurRadius(16);
  setGraphicsEffect(glow);
}

void BrandMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF r(0, 0, size_, size_);
  // The corner radius is 28% of the side, so about 10 px on a 36 px tile.
  const double radius = 0.28 * size_;
  QPainterPath shape;
  shape.addRoundedRect(r, radius, radius);
  // The clip applies to the picture and the fallback alike, so both keep the rounded corners.
  p.setClipPath(shape);
  if (!logo_.isNull()) {
    p.drawImage(r, logo_);
    return;
  }
  p.fillPath(shape, QColor::fromRgba(ThemeColor::amber));
  // The icon takes 62% of the side and is centred, so a 36 px tile leaves about 6.8 px on each
  // side.
  const double leaf = 0.62 * size_;
  Icons::paint(p, QRectF((size_ - leaf) / 2, (size_ - leaf) / 2, leaf, leaf), Icon::eco, Qt::white);
}

}  // namespace tovrin
