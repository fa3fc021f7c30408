#pragma once
// The writer's flow layout, apart from the PDF library: elements measure through a Surface and
// paint onto it. Only pdf_writer.cpp implements a Surface.

#include "services/writer/pdf_writer.h"

#include <QRectF>
#include <QSize>

#include <limits>
#include <vector>

namespace tovrin::pdf_writer_detail {

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// The largest size an element may take; either side may be kUnbounded.
struct Limits {
  double maxWidth = kUnbounded;
  double maxHeight = kUnbounded;
};

// What layout and painting need from the PDF side. Painting coordinates are points, y downwards
// from the page's top-left corner.
class Surface {
 public:
  virtual ~Surface() = default;

  virtual PdfFont fontFor(bool bold) const = 0;
  // Advance width of one WinAnsi byte, in thousandths of the font size.
  virtual double glyphWidth(PdfFont font, unsigned char byte) = 0;
  // Ascent (positive) and descent (negative), in thousandths of the font size.
  virtual double ascent(PdfFont font) = 0;
  virtual double descent(PdfFont font) = 0;
  // Pixel size from the image's header; throws PdfWriterError when it cannot be read.
  virtual QSize imagePixelSize(const QByteArray& encoded) = 0;

  virtual void fillRect(const QRectF& rect, const PdfColor& color) = 0;
  // The stroke lies inside rect.
  virtual void strokeRect(const QRectF& rect, const PdfColor& color, double width) = 0;
  virtual void drawTextLine(PdfFont font, double size, const PdfColor& color, double letterSpacing,
                            double x, double baseline, const QByteArray& winAnsi) = 0;
  virtual QSize imagePixelSize(const OwnPng& png) = 0;
  // encodedHere: a PNG of PngEncoder's, whose data need not be proved whole.
  virtual void drawImage(const QByteArray& encoded, bool encodedHere, const QRectF& rect) = 0;
  virtual void drawImage(const OwnPng& png, const QRectF& rect) = 0;
  virtual void pushClip(const QRectF& rect) = 0;
  virtual void popClip() = 0;
};

// An element after layout: its size and, relative to its top-left corner, what it holds.
struct Laid {
  const Node* node = nullptr;
  double width = 0;
  double height = 0;
  std::vector<Laid> children;
  std::vector<QPointF> offsets;   // one per child
  std::vector<QByteArray> lines;  // text: WinAnsi bytes per line
  QRectF picture;                 // image: where the picture goes
};

class Node {
 public:
  virtual ~Node() = default;
  virtual Laid layout(Surface& surface, Limits limits) const = 0;
  // Paints at (x, y), the laid box's top-left corner. By default: the children at their offsets.
  virtual void paint(Surface& surface, const Laid& laid, double x, double y) const;
  // Share of the free main-axis room in a row or column; 0 for all but spacers.
  virtual double flex() const { return 0; }
};

// Lays out a page's root element in a content box of the given size.
Laid layoutRoot(Surface& surface, const PdfElement& root, double width, double height);
void paintLaid(Surface& surface, const Laid& laid, double x, double y);

// Text in WinAnsiEncoding (Windows-1252): NFC first, tabs become spaces, everything else that
// has no byte there becomes "?". Line breaks must already be split off.
QByteArray toWinAnsi(QStringView text);

// Throws PdfWriterError unless value is finite (and, for sizes, not negative).
double checkedNumber(double value, const char* what);
double checkedSize(double value, const char* what);
void checkColor(const PdfColor& color);

}  // namespace tovrin::pdf_writer_detail
