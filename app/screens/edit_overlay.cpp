#include "screens/edit_overlay.h"

#include "services/font_matcher.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace tovrin {

TextStyle EditOverlay::styleFor(const TextEdit& edit, double scale, std::optional<double> fontSize) {
  TextStyle style;
  style.family = edit.fontFamily;
  style.fallbacks = FontMatcher::fallbacksFor(edit.fontFamily);
  style.fontSize = fontSize ? *fontSize : edit.fontSize * scale;
  style.color = edit.color;
  style.weight = edit.fontWeight < 600 ? 400 : edit.fontWeight < 700 ? 600 : 700;
  style.italic = edit.italic;
  style.letterSpacing = edit.letterSpacing * scale;
  style.lineHeight = 1.0;
  return style;
}

void EditOverlay::paint(QPainter& canvas, const TextEdit& edit, const QRectF& rect, double scale,
                        const EditPaintOptions& options) {
  if (!edit.freeform) {
    if (edit.changed() && options.toScreen) {
      const GlyphBank& bank = options.glyphs ? *options.glyphs : GlyphBank::empty();
      bank.paint(canvas, edit, options.toScreen);
    }
    return;
  }
  if (!edit.text.isEmpty()) {
    // Line height 1.0, as the typed box on screen lays it out and is sized for.
    const TextStyle style = styleFor(edit, scale);
    // Lines that do not fit the box's height run on below it rather than being cut.
    TextMeasure::paintWrapped(canvas, style, edit.text, rect.topLeft(), std::max(rect.width(), 8.0));
  }
  if (options.selected && options.showChrome) {
    const double grow = 3 * scale;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(QColor::fromRgba(0xFFE39B12), 1.2 * scale));
    canvas.drawRoundedRect(rect.adjusted(-grow, -grow, grow, grow), 4, 4);
    canvas.restore();
  }
}

}  // namespace tovrin
