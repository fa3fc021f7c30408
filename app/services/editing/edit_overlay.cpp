/*
 * Derives an edit's text style and paints edits, and tests page points against an edit's
 * rectangles. Edits that are not freeform are drawn by a glyph bank, and only when they are
 * changed and a screen mapping is given. Free-form edits draw their wrapped text in the given box,
 * plus an amber frame when selected with chrome shown. Rectangles arrive as lists of four numbers
 * and are put in order by spanned, so that top is the larger y in page space.
 */
#include "services/editing/edit_overlay.h"

#include "services/editing/font_matcher.h"
#include "theme/theme_colors.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace tovrin {
namespace {

// The rectangle spanned by the first four numbers, whatever their order.
std::optional<PageRect> spanned(const QList<double>& numbers) {
  // A cover or glyph entry with fewer than four numbers gives no rectangle and is skipped by the
  // hit test.
  if (numbers.size() < 4) return std::nullopt;
  return PageRect{std::min(numbers[0], numbers[2]), std::max(numbers[1], numbers[3]), std::max(numbers[0], numbers[2]),
                  std::min(numbers[1], numbers[3])};
}

bool grownContains(const PageRect& r, PagePoint p) {
  // E.g. a box 10 points tall is padded by max(2, 3) = 3 points on each side; one 20 points tall
  // by 4.
  const double pad = std::max(0.2 * r.height(), 3.0);
  return p.x >= r.left - pad && p.x <= r.right + pad && p.y >= r.bottom - pad && p.y <= r.top + pad;
}

}  // namespace


EditTextStyle EditOverlay::styleFor(const TextEdit& edit, double scale, std::optional<double> fontSize) {
  EditTextStyle style;
  style.family = edit.fontFamily;
  style.fallbacks = FontMatcher::fallbacksFor(edit.fontFamily);
  // A given font size is taken as already in canvas units and is not scaled.
  style.fontSize = fontSize ? *fontSize : edit.fontSize * scale;
  style.color = edit.color;
  // Weights snap to three steps: 550 becomes 400, 650 becomes 600, and 700 or more becomes 700.
  style.weight = edit.fontWeight < 600 ? 400 : edit.fontWeight < 700 ? 600 : 700;
  style.italic = edit.italic;
  style.letterSpacing = edit.letterSpacing * scale;
  style.lineHeight = 1.0;
  return style;
}

void EditOverlay::paint(QPainter& canvas, const TextEdit& edit, const QRectF& rect, double scale,
                        const EditPaintOptions& options) {
  // Edits that are not freeform draw nothing in the box: unchanged ones, or ones without toScreen,
  // leave the page as rendered.
  if (!edit.freeform) {
    if (edit.changed() && options.toScreen) {
      const GlyphBank& bank = options.glyphs ? *options.glyphs : GlyphBank::empty();
      bank.paint(canvas, edit, options.toScreen);
    }
    return;
  }
  if (!edit.text.isEmpty()) {
    // Line height 1.0, as the typed box on screen lays it out and is sized for.
    const EditTextStyle style = styleFor(edit, scale);
    // Lines that do not fit the box's height run on below it rather than being cut.
    TextMeasure::paintWrapped(canvas, style, edit.text, rect.topLeft(), std::max(rect.width(), 8.0));
  }
  if (options.selected && options.showChrome) {
    // The frame's margin and pen width scale with the canvas, so it keeps its look at every zoom.
    const double grow = 3 * scale;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(QColor::fromRgba(ThemeColor::amber), 1.2 * scale));
    canvas.drawRoundedRect(rect.adjusted(-grow, -grow, grow, grow), 4, 4);
    canvas.restore();
  }
}

// The four numbers are always passed, so spanned always yields a rectangle here.
PageRect editBoxOf(const TextEdit& e) { return *spanned({e.left, e.top, e.right, e.bottom}); }

bool editContainsPdfPoint(const TextEdit& edit, PagePoint point) {
  // Covers are tried first, then glyph boxes, then the edit's own box; the first hit returns true.
  for (const QList<double>& c : edit.covers)
    if (const auto r = spanned(c); r && grownContains(*r, point)) return true;
  for (const QList<double>& g : edit.glyphs)
    if (const auto r = spanned(g); r && grownContains(*r, point)) return true;
  return grownContains(editBoxOf(edit), point);
}

QFont editStyleFont(const TextEdit& edit, double scale, std::optional<double> fontSize) {
  return TextMeasure::fontFor(EditOverlay::styleFor(edit, scale, fontSize));
}

}  // namespace tovrin
