#pragma once
#include <QMargins>
#include <QWidget>

#include <functional>

class QPainter;
class QVariantAnimation;

namespace tovrin {

// The shared card: rounded, filled, softly shadowed, with padding around its child. Given an
// action it is tappable over its whole rounded area, with a ripple.
class SoftCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kRadius = 22;

  SoftCard(QWidget* child, QMargins padding, std::function<void()> onTap = {}, QWidget* parent = nullptr);
  // The card's look painted into `card` by views that draw many cards themselves (list rows):
  // the shadow below it, the fill, the hairline and the hover wash (0..1).
  static void paintLook(QPainter& p, const QRectF& card, double hover = 0);
  QWidget* child() const { return child_; }
  bool isTappable() const { return static_cast<bool>(onTap_); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  bool insideShape(QPointF p) const;
  void applyShadow();
  QWidget* child_;
  std::function<void()> onTap_;
  QVariantAnimation* hover_ = nullptr;
  QVariantAnimation* ripple_ = nullptr;
  QPointF rippleCenter_;
  bool pressed_ = false;
};

}  // namespace tovrin
