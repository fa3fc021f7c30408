#pragma once
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace tovrin {

// Glyphs of the icon font, by codepoint.
enum class Icon : char16_t {
  home = 0xe88a,
  swap = 0xe8d4,
  findInPage = 0xe880,
  build = 0xe869,
  tune = 0xe429,
  folderOpen = 0xe2c8,
  folder = 0xe2c7,
  pdf = 0xe415,
  description = 0xe873,
  chevronRight = 0xe5cc,
  close = 0xe5cd,
  star = 0xe838,
  starBorder = 0xe83a,
  arrowBack = 0xe5c4,
  add = 0xe145,
  eco = 0xea35,
  play = 0xe037,
  search = 0xe8b6,
  info = 0xe88e,
  edit = 0xe3c9,
  upload = 0xe2c6,
  image = 0xe3f4,
  check = 0xe5ca,
};

enum class IconStyle { filled, outlined };

namespace Icons {
inline constexpr const char* kFamily = "Material Icons";
// The icon font at a pixel size; loads the font file on first use when it is not installed.
QFont font(double pixelSize);
bool fontAvailable();
// Draws the glyph centred in rect at the rect's smaller side. Outlined strokes the glyph's
// contour instead of filling it.
void paint(QPainter& painter, const QRectF& rect, Icon icon, const QColor& color,
           IconStyle style = IconStyle::filled);
QPixmap pixmap(Icon icon, const QColor& color, int size, qreal devicePixelRatio = 1.0,
               IconStyle style = IconStyle::filled);
QIcon icon(Icon icon, const QColor& color, int size, IconStyle style = IconStyle::filled);
}  // namespace Icons

// One glyph at a fixed size.
class IconView : public QWidget {
  Q_OBJECT
 public:
  IconView(Icon icon, int size, QColor color, QWidget* parent = nullptr);
  void setIcon(Icon icon);
  void setColor(QColor color);
  void setIconStyle(IconStyle style);
  Icon icon() const { return icon_; }
  QColor color() const { return color_; }
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Icon icon_;
  int size_;
  QColor color_;
  IconStyle style_ = IconStyle::filled;
};

}  // namespace tovrin
