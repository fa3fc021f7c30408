#pragma once
// Geometry of the scrolling page layouts, in content coordinates of the page list.

#include <QList>
#include <QRectF>
#include <QSizeF>

namespace tovrin {

// A page's size in points; a side below 1 point stands in as 612 (width) or 792 (height).
QSizeF pdfPageSize(double widthPt, double heightPt);

struct PdfListLayout {
  Qt::Orientation axis = Qt::Vertical;
  QList<QRectF> frames;  // index = page number - 1
  QList<QRectF> blanks;  // facing: the empty right half of a last odd row
  QSizeF contentSize;    // never smaller than the viewport on the cross axis
};

// Page sizes are in points (stand-ins applied by the caller or not: they are applied here too).
PdfListLayout layoutContinuous(const QList<QSizeF>& pageSizes, QSizeF viewport, double zoom);
PdfListLayout layoutHorizontal(const QList<QSizeF>& pageSizes, QSizeF viewport, double zoom);
PdfListLayout layoutFacing(const QList<QSizeF>& pageSizes, QSizeF viewport, double zoom);

}  // namespace tovrin
