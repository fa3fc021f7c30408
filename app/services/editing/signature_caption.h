#pragma once
// The "Signed by" caption of a placed signature, laid out inside the signature's own box in
// page units, so that the screen at any zoom, an export copy and a locked file show it alike.

#include <QRectF>
#include <QRgb>

class QPainter;

namespace tovrin {

struct PdfSignature;

class SignatureCaption {
 public:
  static constexpr QRgb kInk = 0xFF0071E3;

  // The caption's band along the bottom of box and the part above it, where the picture goes.
  // box is in target units and pixelsPerPoint the target's scale; lines counts the text lines
  // (3, or 4 with "Locked").
  struct Layout {
    QRectF picture;
    QRectF caption;
    double fontSize = 0;  // target units
  };
  static Layout layout(const QRectF& box, double pixelsPerPoint, int lines = 3);

  // Paints the caption into its band: "Signed by", a rule, the signer (cut with an ellipsis),
  // "· " and the date, and "Locked" when locked. rightInset keeps room free at the box's right.
  static void paint(QPainter& canvas, const QRectF& box, const PdfSignature& signature, double pixelsPerPoint,
                    bool locked, double rightInset = 0);
};

}  // namespace tovrin
