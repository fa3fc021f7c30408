/*
 * Places pages along a scrolling list in three ways: one column, one row, or two-up rows in a
 * column. Each function turns the viewport and zoom into one shared page width (or row height),
 * replaces tiny page sides through pdfPageSize, and sizes each page by its aspect ratio. It then
 * centres the strip on the cross axis and ends the content 48 px past the last gap.
 */
#include "widgets/pdf_raster_view_layout.h"

#include <algorithm>

namespace tovrin {

namespace {

constexpr double kGap = 22;
constexpr double kLastGap = 28;

QSizeF sizeAt(const QList<QSizeF>& sizes, int i) {
  return pdfPageSize(sizes[i].width(), sizes[i].height());
}

}  // namespace

QSizeF pdfPageSize(double widthPt, double heightPt) {
  return {widthPt < 1 ? 612.0 : widthPt, heightPt < 1 ? 792.0 : heightPt};
}

PdfListLayout layoutContinuous(const QList<QSizeF>& pageSizes, QSizeF viewport, double zoom) {
  PdfListLayout out;
  out.axis = Qt::Vertical;
  // The frame leaves room for both 28 px side paddings, so at zoom 1 nothing scrolls across.
  const double w = std::max((std::max(viewport.width(), 120.0) - 56) * zoom, 120.0);
  // At an 800 px viewport and zoom 1, w = 744, contentW = 800 and x = 28; at zoom 2, w = 1488 and
  // the content grows to 1544 px.
  const double contentW = std::max(viewport.width(), w + 56);
  const double x = 28 + (contentW - 56 - w) / 2;
  double y = 20;
  for (int i = 0; i < pageSizes.size(); ++i) {
    const QSizeF p = sizeAt(pageSizes, i);
    // Height keeps the page's aspect ratio, never under 80 px.
    const double h = std::max(p.height() / p.width() * w, 80.0);
    out.frames.append(QRectF(x, y, w, h));
    y += h + (i + 1 == pageSizes.size() ? kLastGap : kGap);
  }
  out.contentSize = QSizeF(contentW, y + 48);
  return out;
}

PdfListLayout layoutHorizontal(const QList<QSizeF>& pageSizes, QSizeF viewport, double zoom) {
  PdfListLayout out;
  out.axis = Qt::Horizontal;
  const double h = std::max((std::max(viewport.height(), 120.0) - 48) * zoom, 120.0);
  const double contentH = std::max(viewport.height(), h + 40);
  const double y = 20 + (contentH - 40 - h) / 2;
  double x = 28;
  for (int i = 0; i < pageSizes.size(); ++i) {
    const QSizeF p = sizeAt(pageSizes, i);
    const double w = std::max(p.width() / p.height() * h, 80.0);
    out.frames.append(QRectF(x, y, w, h));
    x += w + (i + 1 == pageSizes.size() ? kLastGap : kGap);
  }
  out.contentSize = QSizeF(x + 48, contentH);
  return out;
}

PdfListLayout layoutFacing(const QList<QSizeF>& pageSizes, QSizeF viewport, double zoom) {
  PdfListLayout out;
  out.axis = Qt::Vertical;
  // Two pages share the framed width with a 12 px gutter: at 800 px and zoom 1, s = 366 and rowW =
  // 744.
  const double s = std::max((std::max(viewport.width(), 120.0) - 56) * zoom, 120.0) / 2 - 6;
  const double rowW = 2 * s + 12;
  const double contentW = std::max(viewport.width(), rowW + 40);
  const double x = 20 + (contentW - 40 - rowW) / 2;
  const int n = static_cast<int>(pageSizes.size());
  double y = 20;
  for (int k = 0; k < (n + 1) / 2; ++k) {
    const QSizeF left = sizeAt(pageSizes, 2 * k);
    const double leftH = std::max(left.height() / left.width() * s, 80.0);
    out.frames.append(QRectF(x, y, s, leftH));
    double rowH = leftH;
    if (2 * k + 1 < n) {
      const QSizeF right = sizeAt(pageSizes, 2 * k + 1);
      const double rightH = std::max(right.height() / right.width() * s, 80.0);
      out.frames.append(QRectF(x + s + 12, y, s, rightH));
      rowH = std::max(rowH, rightH);
    } else {
      // An odd last page gets a blank partner 1.3 times as tall as it is wide.
      out.blanks.append(QRectF(x + s + 12, y, s, 1.3 * s));
      rowH = std::max(rowH, 1.3 * s);
    }
    y += rowH + kGap;
  }
  out.contentSize = QSizeF(contentW, y + 48);
  return out;
}

}  // namespace tovrin
