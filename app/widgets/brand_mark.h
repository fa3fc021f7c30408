#pragma once
#include <QImage>
#include <QWidget>

namespace tovrin {

// The app's logo tile: the logo picture in a rounded square with an amber glow; an amber tile
// with a white leaf when the picture cannot be loaded.
class BrandMark : public QWidget {
  Q_OBJECT
 public:
  explicit BrandMark(int size, QWidget* parent = nullptr);
  int side() const { return size_; }
  // True when the tile shows the fallback leaf instead of the picture.
  bool showsFallback() const { return logo_.isNull(); }
  QSize sizeHint() const override { return {size_, size_}; }

  // The logo picture, loaded from the assets (null when missing or unreadable).
  static QImage logo();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int size_;
  QImage logo_;
};

}  // namespace tovrin
