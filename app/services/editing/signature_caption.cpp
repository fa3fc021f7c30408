/*
 * Lays out and paints a signature's caption band. `layout` picks a font size from the box height
 * and line count, capped at 9 points times the scale, and splits the box into a picture part above
 * and a band below. `paint` walks down that band drawing the label, a rule, the signer and the
 * date, each cut with an ellipsis to fit.
 */
#include "services/editing/signature_caption.h"

#include "models/pdf_signature.h"
#include "services/editing/text_measure.h"

#include <QPainter>

#include <algorithm>

namespace tovrin {

namespace {

// In points: the largest text, and the share of the box the band may take.
constexpr double kMaxSize = 9;
constexpr double kMaxShare = 0.5;
constexpr double kLineHeight = 1.15;
// Rule and the space around it, as a share of the text size.
constexpr double kRuleAbove = 1.0 / 9;
constexpr double kRule = 1.2 / 9;
constexpr double kRuleBelow = 2.0 / 9;

// Height per unit of size: 1.15 per line plus 4.2/9 for the rule and its space. For 3 lines that
// is about 3.917.
double bandHeight(double size, int lines) { return size * (kLineHeight * lines + kRuleAbove + kRule + kRuleBelow); }

QString cut(const EditTextStyle& style, const QString& text, double width) {
  if (TextMeasure::measureLine(style, text).width <= width) return text;
  const QString dots = QStringLiteral("\u2026");
  QString kept = text;
  while (!kept.isEmpty() && TextMeasure::measureLine(style, kept + dots).width > width) kept.chop(1);
  return kept.isEmpty() ? QString() : kept + dots;
}

}  // namespace

SignatureCaption::Layout SignatureCaption::layout(const QRectF& box, double pixelsPerPoint, int lines) {
  Layout out;
  const double scale = std::max(pixelsPerPoint, 0.0);
  // A degenerate box or scale gives the whole box to the picture and a font size of 0, so `paint`
  // draws nothing.
  if (box.width() <= 0 || box.height() <= 0 || scale <= 0) {
    out.picture = box;
    return out;
  }
  const double perSize = bandHeight(1, lines);
  // The band takes at most half the box. A 40-point box with 3 lines at scale 1 gives 0.5×40/3.917
  // ≈ 5.1; a 200-point box would give 25.5 and is capped at 9.
  out.fontSize = std::min(kMaxSize * scale, kMaxShare * box.height() / perSize);
  const double band = bandHeight(out.fontSize, lines);
  out.caption = QRectF(box.left(), box.bottom() - band, box.width(), band);
  out.picture = QRectF(box.left(), box.top(), box.width(), box.height() - band);
  return out;
}

void SignatureCaption::paint(QPainter& canvas, const QRectF& box, const PdfSignature& signature,
                             double pixelsPerPoint, bool locked, double rightInset) {
  const int lines = locked ? 4 : 3;
  const Layout l = layout(box, pixelsPerPoint, lines);
  if (l.fontSize <= 0) return;
  EditTextStyle style;
  style.family = QStringLiteral("Inter");
  style.fontSize = l.fontSize;
  style.color = kInk;
  style.weight = 700;
  style.lineHeight = kLineHeight;
  // The text sits 2/9 of the size in from each side, with `rightInset` taken off the right as
  // well.
  const double inset = l.fontSize * 2 / 9;
  const double left = l.caption.left() + inset;
  const double width = std::max(0.0, l.caption.width() - 2 * inset - rightInset);
  const double line = l.fontSize * kLineHeight;
  const LineMetrics metrics = TextMeasure::measureLine(style, QStringLiteral("Signed by"));
  // Each line's text sits centred on its line, as a widget's label would.
  const double baseline = (line - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
  double y = l.caption.top();
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  const auto text = [&](const QString& s) {
    TextMeasure::paintLine(canvas, style, cut(style, s, width), QPointF(left, y + baseline));
    y += line;
  };
  text(QStringLiteral("Signed by"));
  // The rule is drawn between the label and the signer, in the caption's ink colour.
  y += l.fontSize * kRuleAbove;
  canvas.fillRect(QRectF(left, y, width, l.fontSize * kRule), QColor::fromRgba(kInk));
  y += l.fontSize * (kRule + kRuleBelow);
  text(signature.signer);
  text(QStringLiteral("\u00B7 ") + signature.dateLabel());
  if (locked) text(QStringLiteral("Locked"));
  canvas.restore();
}

}  // namespace tovrin
