/*
 * Estimates a replacement font from the character boxes and font names the page reports. fromRects
 * turns box heights into an em size through emSize and box widths into a family guess; a FontClass
 * hint from classOfFont or pageFontClass can override that guess when the widths leave it at
 * Arial. fit then measures each candidate family with TextMeasure and keeps the one that needs the
 * least letter spacing to span the boxes. pageFontClass and pageFontItalic tally, through
 * commonest, the characters whose box centres fall inside a region. coverRects merges boxes into
 * padded rectangles that hide the old text.
 */
#include "services/font_matcher.h"

#include "services/text_hit_finder.h"
#include "services/text_measure.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace tovrin {
namespace {

// Families tried by fit, starting from the family fromRects chose. fromRects only yields Arial,
// Courier New or Times New Roman, so the last list serves every sans guess.
QStringList candidatesFor(const QString& family) {
  if (family == u"Times New Roman") return {"Times New Roman", "Cambria", "Georgia"};
  if (family == u"Courier New") return {"Courier New", "Consolas"};
  return {"Arial", "Helvetica", "Calibri", "Segoe UI", "Inter", "Outfit", "Verdana", "Tahoma", "Trebuchet MS"};
}

}  // namespace

// Heights below 84% of the tallest are dropped, so short lowercase boxes do not pull the size
// down. The median of the rest is taken as 0.72 of the em. Example: heights 5, 8, 9, 10 keep 9 and
// 10; index 2/2 = 1 gives 10, and 10 / 0.72 = 13.9. No heights give 11.
double FontMatcher::emSize(const QList<double>& sortedHeights) {
  if (sortedHeights.isEmpty()) return 11;
  const double largest = sortedHeights.last();
  QList<double> kept;
  for (double h : sortedHeights)
    if (h >= 0.84 * largest) kept.append(h);
  // For positive heights, kept always holds at least the largest one, so the index is in range.
  // For an even count it takes the upper of the two middle values.
  const double height = kept.at(kept.size() / 2);
  return std::clamp(height / 0.72, 7.0, 72.0);
}

MatchedType FontMatcher::fromRects(const QList<PageRect>& rects, bool bold, QRgb color, bool italic, FontClass hint) {
  double em = 11;
  if (!rects.isEmpty()) {
    // Hairline boxes (height ≤ 0.4, or width ≤ 0.12 below) are left out of the statistics; if no
    // height is left, emSize falls back to 11.
    QList<double> heights;
    for (const PageRect& r : rects)
      if (r.height() > 0.4) heights.append(r.height());
    std::sort(heights.begin(), heights.end());
    em = emSize(heights);
  }
  std::vector<double> widths;
  for (const PageRect& r : rects)
    if (r.width() > 0.12) widths.push_back(r.width());
  QString family = QStringLiteral("Arial");
  // The widths' coefficient of variation tells fixed pitch from proportional pitch. Near-equal
  // boxes about 0.6 em wide read as Courier New, and narrow, widely varying ones as Times New
  // Roman; anything else stays Arial. Example: em 10 with every box 6 wide gives cv 0 and ratio
  // 0.6, so Courier New.
  if (widths.size() >= 2) {
    double sum = 0;
    for (double w : widths) sum += w;
    const double mean = sum / widths.size();
    double squares = 0;
    for (double w : widths) squares += (w - mean) * (w - mean);
    const double cv = std::sqrt(squares / widths.size()) / mean;
    // For italic text, 0.18 em is taken off the mean width before the ratio is compared with 0.6.
    const double ratio = (mean - (italic ? 0.18 * em : 0)) / em;
    if (cv < 0.09 && std::abs(ratio - 0.6) < 0.08)
      family = QStringLiteral("Courier New");
    else if (ratio < 0.24 && cv > 0.68)
      family = QStringLiteral("Times New Roman");
  }
  // The name-based hint only replaces the default Arial guess; a class read from the widths wins
  // over it.
  if (family == u"Arial" && hint == FontClass::serif) family = QStringLiteral("Times New Roman");
  if (family == u"Arial" && hint == FontClass::mono) family = QStringLiteral("Courier New");
  return {family, em, color, bold ? 700 : 400, 0, italic};
}

MatchedType FontMatcher::fit(bool bold, const QList<PageRect>& rects, QRgb color, bool italic, const QString& text,
                             FontClass hint) {
  const MatchedType m = fromRects(rects, bold, color, italic, hint);
  // Without boxes there is no width to fit, so the estimate is returned with zero spacing.
  if (rects.isEmpty()) return m;
  const double target = std::max(TextHitFinder::boundsOf(rects).width(), 1.0);
  const QString sample = text.trimmed().isEmpty() ? QStringLiteral("Ag") : text;
  // The engine's character boxes are tight glyph boxes, so the em estimate already is the size
  // the text was set in; no further reduction.
  const double size = std::clamp(m.fontSize, 5.5, 72.0);

  MatchedType best = m;
  best.letterSpacing = 0;
  double bestScore = std::numeric_limits<double>::infinity();
  // Each candidate is scored by the per-gap spacing it would need, relative to size. The strict
  // comparison keeps the earlier family on ties, so when no spacing is computed (score 0) the
  // first candidate wins. Example: target 100, measured 90 and 11 characters give spacing 1.0 and
  // score 1/11 at size 11; the spacing is stored clamped to 0.35.
  for (const QString& family : candidatesFor(m.family)) {
    TextStyle style;
    style.family = family;
    style.fallbacks = fallbacksFor(family);
    style.fontSize = size;
    style.weight = bold ? 700 : 400;
    style.italic = italic;
    const double w = TextMeasure::measureLine(style, sample).width;
    double spacing = 0;
    // A blank text is measured as "Ag" but, having no letters of its own, gets no spacing.
    if (w > 1 && text.trimmed().size() >= 2) spacing = (target - w) / (text.size() - 1);
    const double score = std::abs(spacing) / size;
    if (score < bestScore) {
      bestScore = score;
      best.family = family;
      best.fontSize = size;
      best.letterSpacing = std::clamp(spacing, -0.25, 0.35);
    }
  }
  return best;
}

QList<QList<double>> FontMatcher::coverRects(const QList<PageRect>& boxes) {
  QList<QList<double>> covers;
  if (boxes.isEmpty()) return covers;
  QList<PageRect> sorted = boxes;
  // NaN lefts are mapped to minus infinity so that the comparator stays a strict weak ordering;
  // those boxes sort first.
  std::stable_sort(sorted.begin(), sorted.end(), [](const PageRect& a, const PageRect& b) {
    const double la = std::isnan(a.left) ? -std::numeric_limits<double>::infinity() : a.left;
    const double lb = std::isnan(b.left) ? -std::numeric_limits<double>::infinity() : b.left;
    return la < lb;
  });
  // Padding grows with height: a run 10 high gets 0.6 on the left and right and 0.4 above and
  // below, and tiny runs still get at least 0.35 and 0.15.
  auto finish = [&covers](const PageRect& r) {
    const double h = r.height();
    const double px = std::max(0.06 * h, 0.35);
    const double py = std::max(0.04 * h, 0.15);
    covers.append({r.left - px, r.top + py, r.right + px, r.bottom - py});
  };
  PageRect cur = sorted.first();
  for (qsizetype i = 1; i < sorted.size(); ++i) {
    const PageRect& b = sorted.at(i);
    if (std::abs(b.bottom - cur.bottom) < 1.2 && std::abs(b.top - cur.top) < 2.2 &&
        b.left - cur.right <= std::max(0.9 * cur.height(), 2.8)) {
      cur = {std::min(cur.left, b.left), std::max(cur.top, b.top), std::max(cur.right, b.right),
             std::min(cur.bottom, b.bottom)};
    } else {
      finish(cur);
      cur = b;
    }
  }
  finish(cur);
  return covers;
}

// Name patterns take precedence over descriptor flags, and mono is tested before serif, so a name
// such as "freeserifmono" is mono. Flag value 1 is the PDF FixedPitch bit and 2 the Serif bit. A
// name that is empty after stripping gives unknown unless a flag decides; any other unmatched name
// is sans.
FontClass FontMatcher::classOfFont(const QString& fontName, int flags) {
  // "ABCDEF+Times-Bold" -> "timesbold"
  QString name = fontName.mid(fontName.indexOf(u'+') + 1).toLower();
  name.remove(QRegularExpression(QStringLiteral("[^a-z0-9]")));
  static const QRegularExpression mono(QStringLiteral("courier|mono|consola|lucidaconsole|menlo|inconsolata|"
                                                      "sourcecode|typewriter|^cmtt"));
  // (?<!sans)serif keeps "sansserif" out, and the ^cm alternative matches names such as cmr10.
  static const QRegularExpression serif(QStringLiteral(
      "times|georgia|cambria|caladea|garamond|palatino|antiqua|baskerville|bodoni|minion|constantia|tinos|"
      "charter|utopia|libertine|sabon|didot|lmroman|nimbusrom|^cm(r|bx|ti|sl)[0-9]|(?<!sans)serif"));
  if (!name.isEmpty() && mono.match(name).hasMatch()) return FontClass::mono;
  if (!name.isEmpty() && serif.match(name).hasMatch()) return FontClass::serif;
  if (flags & 1) return FontClass::mono;
  if (flags & 2) return FontClass::serif;
  return name.isEmpty() ? FontClass::unknown : FontClass::sans;
}

namespace {

// Characters inside bounds per value of key(fragment), over fragments that name their font.
template <typename Key>
QHash<int, int> countInside(const PageText& text, const PageRect& bounds, Key key) {
  // A fragment is skipped unless its bounds overlap bounds (y-up, top above bottom). Each of its
  // boxes then counts once if its centre lies inside, so a fragment straddling the edge
  // contributes only its inner characters.
  QHash<int, int> counts;
  for (const PageTextFragment& f : text.fragments) {
    if (f.fontName.isEmpty() || f.bounds.right < bounds.left || f.bounds.left > bounds.right ||
        f.bounds.top < bounds.bottom || f.bounds.bottom > bounds.top)
      continue;
    const int k = key(f);
    for (const PageRect& b : f.boxes) {
      const double x = (b.left + b.right) / 2, y = (b.top + b.bottom) / 2;
      if (x >= bounds.left && x <= bounds.right && y >= bounds.bottom && y <= bounds.top) ++counts[k];
    }
  }
  return counts;
}

// The highest count wins, and a tie goes to the smaller key, so the answer does not depend on
// QHash's iteration order. Empty counts give none.
std::optional<int> commonest(const QHash<int, int>& counts) {
  std::optional<int> best;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most || (it.value() == most && best && it.key() < *best)) best = it.key(), most = it.value();
  return best;
}

}  // namespace

FontClass FontMatcher::pageFontClass(const PageText& text, const PageRect& bounds) {
  // Keys are the enum's int values, so a tie prefers the class declared earlier: unknown, then
  // sans, serif, mono.
  const auto kind = commonest(countInside(text, bounds, [](const PageTextFragment& f) {
    return static_cast<int>(classOfFont(f.fontName, f.fontFlags));
  }));
  return kind ? static_cast<FontClass>(*kind) : FontClass::unknown;
}

// Flag value 64 is the PDF Italic bit. The name test also catches suffixes such as "-It" or ",It".
bool FontMatcher::isItalicFont(const QString& fontName, int flags) {
  static const QRegularExpression slanted(QStringLiteral("italic|oblique|slanted|kursiv|[-,]it$"),
                                          QRegularExpression::CaseInsensitiveOption);
  return (flags & 64) != 0 || slanted.match(fontName).hasMatch();
}

std::optional<bool> FontMatcher::pageFontItalic(const PageText& text, const PageRect& bounds) {
  // 1 stands for italic and 0 for upright, so on a tie upright wins as the smaller key.
  const auto italic = commonest(countInside(text, bounds, [](const PageTextFragment& f) {
    return isItalicFont(f.fontName, f.fontFlags) ? 1 : 0;
  }));
  if (!italic) return std::nullopt;
  return *italic == 1;
}

// Georgia and Cambria share the Times list, and any family not named here gets the sans list.
QStringList FontMatcher::fallbacksFor(const QString& family) {
  if (family == u"Times New Roman" || family == u"Georgia" || family == u"Cambria")
    return {"Times New Roman", "Times", "Georgia", "serif"};
  if (family == u"Courier New") return {"Courier", "Consolas", "monospace"};
  if (family == u"Comic Sans MS") return {"Comic Sans MS", "Segoe Print", "cursive"};
  return {"Arial", "Helvetica", "Calibri", "Segoe UI", "sans-serif"};
}

}  // namespace tovrin
