#pragma once
// The one painter of text edits and the one source of an edit's text style, so that an edit
// looks the same on screen, in an export copy, in a locked document and in print.

#include "models/text_edit.h"
#include "services/editing/glyph_bank.h"
#include "services/editing/edit_style_font.h"
#include "services/editing/text_measure.h"

#include <QRectF>

#include <optional>

class QPainter;

namespace tovrin {

// The named arguments of EditOverlay::paint.
struct EditPaintOptions {
  bool selected = false;
  bool showChrome = true;
  const GlyphBank* glyphs = nullptr;  // the edit's bank; none paints with the empty bank
  GlyphBank::ToScreen toScreen{};     // PDF rectangle to canvas rectangle (in-place edits)
};

class EditOverlay {
 public:
  // scale: canvas units per PDF point; fontSize, when given, replaces the scaled size.
  static EditTextStyle styleFor(const TextEdit& edit, double scale, std::optional<double> fontSize = std::nullopt);
  // rect: the edit's box on the canvas (free-form edits).
  static void paint(QPainter& canvas, const TextEdit& edit, const QRectF& rect, double scale,
                    const EditPaintOptions& options = {});
};

// The edit's box, whatever the order of its sides.
PageRect editBoxOf(const TextEdit& edit);
// Whether point lies on the edit: on a cover, a glyph box or the edit's box, each grown by
// max(0.2 x its height, 3) points.
bool editContainsPdfPoint(const TextEdit& edit, PagePoint point);

}  // namespace tovrin
