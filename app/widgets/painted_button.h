#pragma once
#include <QAbstractButton>

class QPainter;

namespace tovrin {

struct AppTheme;

// The base of the app's hand-painted buttons: the pointing hand, a hover state that repaints on
// entering and leaving, a repaint when the theme changes, and a painter made ready for smooth
// shapes. A subclass paints only what is its own.
class PaintedButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PaintedButton(QWidget* parent = nullptr, Qt::FocusPolicy focus = Qt::TabFocus);
  bool isHovered() const { return hovered_; }

 protected:
  // Paints the whole button with an antialiased painter on it, in the current theme.
  virtual void paint(QPainter& p, const AppTheme& t) = 0;
  void paintEvent(QPaintEvent*) final;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  bool hovered_ = false;
};

}  // namespace tovrin
