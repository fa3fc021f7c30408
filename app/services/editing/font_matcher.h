#pragma once
// Decides how replacement text must look to stand where the old text stood: family, size,
// weight, slant and letter spacing, and the rectangles that hide the old text.

#include "services/editing/look_sampler.h"
#include "services/engine/program/pdf_engine.h"

#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

struct MatchedType {
  QString family;
  double fontSize = 11;
  QRgb color = 0xFF000000;
  int weight = 400;          // 400 or 700
  double letterSpacing = 0;  // points, -0.25..0.35
  bool italic = false;
};

// What the page's own font says of the old text. Box widths tell a monospaced face from the
// rest but hardly a serif face from a sans one; the font's name does.
enum class FontClass { unknown, sans, serif, mono };

// What a font's name and descriptor say of the text set in it; each trait is none where they
// say nothing, and then the statistics of the boxes and pixels decide.
struct FontTraits {
  FontClass fontClass = FontClass::unknown;
  std::optional<bool> bold;
  std::optional<bool> italic;
  QString family;  // the family to set it in when the name tells one ("Arial" for Helvetica); else empty

  friend bool operator==(const FontTraits&, const FontTraits&) = default;
};

// The font that most characters of a run are set in, as the engine reports it.
struct PageFont {
  QString name;         // as the PDF gives it
  int flags = 0;        // descriptor flags
  int weight = 0;       // from the stem width; 0 when not reported
  int italicAngle = 0;  // degrees
  double size = 0;      // em size in page points; 0 when not reported
  double slant = 0;     // shear of the text matrix
};

class FontMatcher {
 public:
  // From box statistics alone, where fontClass (the page font's) leaves the class open. A
  // fixed pitch is read from equal advances only in text with enough lower-case letters:
  // figures and capitals are all one width in proportional faces too.
  static MatchedType fromRects(const QList<PageRect>& rects, bool bold, QRgb color, bool italic,
                               FontClass fontClass = FontClass::unknown, const QString& text = {});
  // The em size of text whose character box heights are sortedHeights (ascending).
  static double emSize(const QList<double>& sortedHeights);
  // The family and spacing with which text fills the boxes' width best. What the page font
  // says of class, family, weight, slant and size comes before the statistics.
  static MatchedType fit(bool bold, const QList<PageRect>& rects, QRgb color, bool italic, const QString& text,
                         const std::optional<PageFont>& pageFont = std::nullopt);
  // fit for a run of page text as an in-place edit takes it: the look read from its pixels and
  // the font the page sets it in (pageText may be null).
  static MatchedType fitRun(const SampledLook& look, const QList<PageRect>& rects, const QString& sample,
                            const PageText* pageText);

  // What a font's base name (subset tag and style suffixes allowed), descriptor flags, weight
  // and italic angle say.
  static FontTraits traitsOf(const QString& fontName, int flags = 0, int weight = 0, int italicAngle = 0);
  static FontTraits traitsOf(const PageFont& font);
  // The font that most characters inside bounds are set in; none when no fragment there names one.
  static std::optional<PageFont> pageFontAt(const PageText& text, const PageRect& bounds);
  // The class of one of the families that fit chooses.
  static FontClass classOfFamily(const QString& family);
  // Boxes merged along their lines into slightly padded [left, top, right, bottom] rectangles.
  static QList<QList<double>> coverRects(const QList<PageRect>& boxes);
  static QStringList fallbacksFor(const QString& family);

  // The look of the text in rect, read from the rendered page.
  static QCoro::Task<SampledLook> sampleLook(EnginePage page, PageRect rect) {
    return LookSampler::sampleLook(std::move(page), rect);
  }
  static SampledLook lookFromCrop(const QByteArray& bgra, int rows, int cols) {
    return LookSampler::lookFromCrop(bgra, rows, cols);
  }
};

}  // namespace tovrin
