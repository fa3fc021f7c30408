#pragma once
// Decides how replacement text must look to stand where the old text stood: family, size,
// weight, slant and letter spacing, and the rectangles that hide the old text.

#include "services/look_sampler.h"
#include "services/pdf_engine.h"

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

class FontMatcher {
 public:
  // From box statistics alone; hint decides the class when the statistics leave it open.
  static MatchedType fromRects(const QList<PageRect>& rects, bool bold, QRgb color, bool italic,
                               FontClass hint = FontClass::unknown);
  // The em size of text whose character box heights are sortedHeights (ascending).
  static double emSize(const QList<double>& sortedHeights);
  // The family and spacing with which text fills the boxes' width best.
  static MatchedType fit(bool bold, const QList<PageRect>& rects, QRgb color, bool italic, const QString& text,
                         FontClass hint = FontClass::unknown);
  // The class of a PDF font from its base name and descriptor flags.
  static FontClass classOfFont(const QString& fontName, int flags);
  // The class of the font most of the characters inside bounds are set in.
  static FontClass pageFontClass(const PageText& text, const PageRect& bounds);
  // Whether that font is an italic or oblique face; none when the page names no font there. The
  // pixels' slant votes misread lines whose tall letters crowd one end (figures, capitals).
  static std::optional<bool> pageFontItalic(const PageText& text, const PageRect& bounds);
  static bool isItalicFont(const QString& fontName, int flags);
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
