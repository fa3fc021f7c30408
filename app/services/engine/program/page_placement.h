#pragma once
// The one rule that places a record kept in page space (points, unturned, origin bottom left, as
// the engine's text boxes are) on whatever shows the page: the reader's page frame, a flattened
// page raster, a print raster. Every target shows the page turned by its rotation, as the engine
// renders it; the turn is made here and nowhere else.

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include "services/engine/program/pdf_engine.h"

namespace tovrin {

class PagePlacement {
 public:
  // pageWidth and pageHeight: the size the engine reports (turned); quarterTurns: clockwise;
  // the turned page's top-left corner lies at origin, sx and sy target units per point across
  // and down the page as shown.
  PagePlacement(double pageWidth, double pageHeight, int quarterTurns, QPointF origin, double sx, double sy);
  // The page shown in frame (sx and sy from its width and height).
  static PagePlacement inFrame(const EnginePage& page, const QRectF& frame);
  // The page itself, one unit a point: for turning records and points.
  static PagePlacement of(const EnginePage& page);
  // A render of the whole page of that many pixels, top-left at the origin.
  static PagePlacement onRaster(const EnginePage& page, QSizeF pixels);

  int quarterTurns() const { return q_; }
  double scaleX() const { return sx_; }
  double scaleY() const { return sy_; }
  // The page as shown, and unturned, in points.
  double width() const { return w_; }
  double height() const { return h_; }
  double unturnedWidth() const { return q_ % 2 ? h_ : w_; }
  double unturnedHeight() const { return q_ % 2 ? w_ : h_; }

  // Page space to the turned page (points, origin at the bottom left of the page as shown), and
  // back. Layout that follows the reader's eye (typed boxes, signatures) is done turned.
  PageRect turned(const PageRect& r) const;
  PageRect unturned(const PageRect& r) const;
  PagePoint turned(PagePoint p) const;
  PagePoint unturned(PagePoint p) const;

  // A record's box, and a point, on the target.
  QRectF rect(const PageRect& r) const;
  // The box of a record that keeps its own sides (markups, edits, signatures) on the target.
  template <typename Record>
  QRectF recordRect(const Record& record) const {
    return rect(PageRect{record.left, record.top, record.right, record.bottom});
  }
  QPointF point(PagePoint p) const;
  // A point of the target back in page space.
  PagePoint pagePoint(QPointF target) const;

  // For painting that follows the page's own content (in-place edits over existing text): set
  // this on the painter, then paint upright into the unturned page through unturnedRect.
  QTransform unturnedTransform() const;
  QRectF unturnedRect(const PageRect& r) const;

 private:
  double w_;
  double h_;
  int q_;
  QPointF origin_;
  double sx_;
  double sy_;
};

// Places a rectangle in a page frame of viewSize whose top-left corner is (0, 0): turned by the
// page rotation, then scaled by viewSize.height() / page height. Move by the frame's corner.
QRectF toViewRect(const PageRect& rect, const EnginePage& page, QSizeF viewSize);
// The same with the page's reported (turned) size and rotation given directly.
QRectF toViewRect(const PageRect& rect, double pageWidth, double pageHeight, int rotation, QSizeF viewSize);

}  // namespace tovrin
