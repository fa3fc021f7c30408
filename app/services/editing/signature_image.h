#pragma once
// Signature pictures: clean-up of uploaded scans and the one colour filter that renders a
// signature's contrast and opacity wherever it is drawn (screen, flattening, print).

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <QCoro/QCoroTask>

#include <array>
#include <optional>

class QPainter;

namespace tovrin {

class SignatureImage {
 public:
  // A 4 x 5 colour matrix in row-major order: rows give red, green, blue and alpha out, columns
  // multiply red, green, blue and alpha in; the fifth column is an offset on the 0..255 scale.
  // It works on straight (not premultiplied) colour.
  struct ColorMatrix {
    std::array<double, 20> m{};
    double at(int row, int column) const { return m[static_cast<size_t>(row * 5 + column)]; }
    bool isIdentity() const;
    friend bool operator==(const ColorMatrix&, const ColorMatrix&) = default;
  };

  // Paper knocked out, ink toned and cropped: the bytes of a PNG with alpha, or none when the
  // bytes are no picture the codecs can read.
  static std::optional<QByteArray> prepare(const QByteArray& bytes);
  // prepare() on a worker thread, for callers on the GUI thread.
  static QCoro::Task<std::optional<QByteArray>> prepareInBackground(QByteArray bytes);

  // Width / height clamped to 0.35..10; 3.1 when the bytes are no picture.
  static double aspectOf(const QByteArray& bytes);

  static ColorMatrix lookFilter(double contrast, double opacity);
  // The image with the filter applied, as Format_ARGB32_Premultiplied ready to draw.
  static QImage applyFilter(const QImage& image, const ColorMatrix& filter);

  // Where a picture of that many pixels is drawn in a signature's box (target units): centred,
  // its aspect kept, scaled down to fit and never up past its own size, one picture pixel being
  // 1/96 inch of the page. pixelsPerPoint is the target's scale, so that the picture keeps the
  // same share of its box on screen, in an export, in a locked file and in print.
  static QRectF fitInBox(QSizeF picturePixels, const QRectF& box, double pixelsPerPoint);
  // Draws a filtered picture there, smoothly.
  static void paintInBox(QPainter& canvas, const QImage& filtered, const QRectF& box, double pixelsPerPoint);
};

}  // namespace tovrin
