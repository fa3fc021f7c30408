#pragma once
// The two book layouts of the page view: leaves in slots on a book block, a spine shadow and the
// turning leaf, inside a pan-and-zoom viewer. The turn itself lives in the view state; this area
// lays the leaves out and turns pointer input into taps, drags and pans.

#include "widgets/pdf_raster_view_p.h"

#include <QElapsedTimer>

#include <deque>
#include <map>

namespace tovrin {

class TurningLeaf;
class BookSlot;
class BookCanvas;
class SpineShadow;

class BookArea : public QWidget {
 public:
  BookArea(PdfRasterView* view, PdfRasterViewState* state);
  ~BookArea() override;

  bool twoPages() const;
  // Leaf size before the book zoom.
  QSizeF leafSize() const { return leaf_; }
  // The gesture area in this widget's coordinates, zoomed and panned.
  QRectF gestureRect() const;
  QPointF pan() const { return pan_; }
  void resetPan();

  // Brings the layout up to date; full also refreshes every leaf's paint layer and overlays.
  void sync(bool full);
  // Leaves the screen: frames unregistered and hidden.
  void retire();

  // Pointer input from the page frames, handled as if it had come to this area.
  void pointerEvent(QMouseEvent* event);
  // A global position in gesture-area coordinates before the book zoom.
  QPointF toGesture(QPointF globalPos) const;

  PageFrame* frameFor(int pageNumber) const;
  TurningLeaf* turningLeaf() const { return leafView_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void handlePress(QMouseEvent* event);
  void handleMove(QMouseEvent* event);
  void handleRelease(QMouseEvent* event);
  void clampPan();
  QRect zoomed(QRectF rect) const;
  void placeLeaf(BookSlot* slot, int pageNumber, QRect rect, BookSpine spine, bool attach, bool full);
  double releaseVelocityX() const;

  PdfRasterView* view_;
  PdfRasterViewState* state_;
  bool twoPages_;
  BookCanvas* canvas_ = nullptr;
  BookSlot* slots_[2] = {nullptr, nullptr};
  TurningLeaf* leafView_ = nullptr;
  SpineShadow* spine_ = nullptr;
  std::map<int, PageFrame*> frames_;
  QSizeF leaf_;
  QPointF gestureOrigin_;  // in the unzoomed canvas
  QSizeF gestureSize_;
  QPointF spreadOrigin_;   // in the gesture area
  QPointF pan_;
  bool retired_ = false;

  // The press in progress.
  bool pressed_ = false;
  bool moved_ = false;
  bool dragging_ = false;
  bool panning_ = false;
  QPointF pressGlobal_;
  QPointF lastGlobal_;
  std::deque<std::pair<qint64, double>> samples_;  // time in ms, global x
  QElapsedTimer clock_;
};

}  // namespace tovrin
