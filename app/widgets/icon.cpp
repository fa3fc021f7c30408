/*
 * Draws glyphs of an icon font. font() builds a QFont at a given pixel size, first loading a font
 * file once if the family is not already known. paint() turns a glyph into a path, places it in a
 * rect and fills or strokes it; pixmap and icon both render through paint. IconView paints one
 * glyph at its fixed size and repaints when its glyph, colour or style changes.
 */
#include "widgets/icon.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace tovrin {
namespace {

bool loadFont() {
  // The family is already known to the font database, so no file needs loading.
  if (QFontDatabase::families().contains(QString::fromLatin1(Icons::kFamily))) return true;
  const QStringList candidates{
      QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
  };
  for (const QString& path : candidates) {
    if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0) return true;
  }
  return false;
}

}  // namespace

namespace Icons {

bool fontAvailable() {
  // A static local, so the lookup and load run only on the first call.
  static const bool available = loadFont();
  return available;
}

QFont font(double pixelSize) {
  // Called for its side effect: the font is loaded before any QFont names its family.
  fontAvailable();
  QFont f(QString::fromLatin1(kFamily));
  // Rounded to whole pixels with a minimum of 1, so a size of 0.3 still gives a 1-pixel font.
  f.setPixelSize(std::max(1, qRound(pixelSize)));
  // No font merging, so a missing glyph is not filled in from some other font.
  f.setStyleStrategy(QFont::NoFontMerging);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

void paint(QPainter& painter, const QRectF& rect, Icon icon, const QColor& color, IconStyle style) {
  const double side = std::min(rect.width(), rect.height());
  if (side <= 0) return;
  const QFont f = font(side);
  // The enum's value is the glyph's codepoint, so one UTF-16 unit names the glyph.
  const QString glyph(QChar(static_cast<char16_t>(icon)));
  QPainterPath path;
  path.addText(0, 0, f, glyph);
  // The font draws each glyph on a square em; centre that em, not the ink, in the rect.
  const QFontMetricsF fm(f);
  const double advance = fm.horizontalAdvance(glyph);
  const double x = rect.center().x() - advance / 2;
  // Places the baseline so that the ascent-to-descent box is centred vertically on the rect.
  const double y = rect.center().y() + (fm.ascent() - fm.descent()) / 2;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(x, y);
  if (style == IconStyle::filled) {
    painter.fillPath(path, color);
  } else {
    // The stroke widens with size: a 26-pixel icon gets a width of 2, and anything under 13 pixels
    // gets 1.
    QPen pen(color, std::max(1.0, side / 13.0));
    pen.setJoinStyle(Qt::RoundJoin);
    painter.strokePath(path, pen);
  }
  painter.restore();
}

QPixmap pixmap(Icon icon, const QColor& color, int size, qreal dpr, IconStyle style) {
  // The backing store is in device pixels; for example, size 24 at ratio 2 makes 48 x 48, while
  // paint still works in 24 logical units.
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paint(p, QRectF(0, 0, size, size), icon, color, style);
  return pm;
}

QIcon icon(Icon glyph, const QColor& color, int size, IconStyle style) {
  QIcon result;
  result.addPixmap(pixmap(glyph, color, size, 1.0, style));
  // Renders at both 1x and 2x, so QIcon can pick the sharper image for high-density screens.
  result.addPixmap(pixmap(glyph, color, size, 2.0, style));
  return result;
}

}  // namespace Icons

IconView::IconView(Icon icon, int size, QColor color, QWidget* parent)
    : QWidget(parent), icon_(icon), size_(size), color_(color) {
  setFixedSize(size, size);
  // Mouse events pass through to the widget underneath, such as a button the icon sits on.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::setIcon(Icon icon) {
  if (icon_ == icon) return;
  icon_ = icon;
  update();
}

void IconView::setColor(QColor color) {
  if (color_ == color) return;
  color_ = color;
  update();
}

void IconView::setIconStyle(IconStyle style) {
  style_ = style;
  update();
}

void IconView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Icons::paint(p, rect(), icon_, color_, style_);
}

}  // namespace tovrin
