#include "services/editing/font_matcher.h"

#include "services/editing/text_hit_finder.h"
#include "services/editing/text_measure.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace tovrin {
namespace {

// Never the program's own interface faces: a run is set in a family of documents.
QStringList candidatesFor(const QString& family) {
  if (family == u"Times New Roman") return {"Times New Roman", "Cambria", "Georgia"};
  if (family == u"Courier New") return {"Courier New", "Consolas"};
  return {"Arial", "Helvetica", "Calibri", "Segoe UI", "Verdana", "Tahoma", "Trebuchet MS"};
}

QString defaultFamilyOf(FontClass c) {
  if (c == FontClass::serif) return QStringLiteral("Times New Roman");
  if (c == FontClass::mono) return QStringLiteral("Courier New");
  return QStringLiteral("Arial");
}

// Figures, capitals and a few letters are one width in proportional faces as well.
bool pitchIsTelling(const QString& text) {
  if (text.isEmpty()) return true;  // boxes alone: nothing to go by but them
  int letters = 0, lower = 0;
  for (QChar c : text) {
    if (c.isLetter()) ++letters;
    if (c.isLower()) ++lower;
  }
  return letters >= 6 && lower >= 3;
}

QString lettersAndDigits(const QString& s) {
  QString out;
  for (QChar c : s)
    if (c.isLetterOrNumber()) out += c.toLower();
  return out;
}

QString withoutSubsetTag(const QString& name) {
  if (name.size() > 7 && name.at(6) == u'+') {
    bool tag = true;
    for (int i = 0; i < 6; ++i) tag = tag && name.at(i) >= u'A' && name.at(i) <= u'Z';
    if (tag) return name.mid(7);
  }
  return name;
}

struct FamilyRule {
  const char* pattern;  // on the family part: lower case, letters and digits only
  FontClass fontClass;
  const char* family;   // the family to set it in, or empty when only the class is known
};

// First match wins: monospaced before sans (DejaVuSansMono) before serif (CMUSansSerif).
const std::vector<std::pair<QRegularExpression, FamilyRule>>& familyRules() {
  static const std::vector<std::pair<QRegularExpression, FamilyRule>> rules = [] {
    const FamilyRule table[] = {
        // TeX's own faces in their OpenType cut; where it is missing the fallbacks stand in.
        {"^lmmonoslant|^lmmonoprop.*slant", FontClass::mono, "LM Mono Slanted 10"},
        {"^lmmono|^cmutypewriter", FontClass::mono, "LM Mono 10"},
        {"^lmsans|^cmusans", FontClass::sans, "LM Sans 10"},
        {"^lmromanslant|^cmuserifslant", FontClass::serif, "LM Roman Slanted 10"},
        {"^lmroman|^cmuserif", FontClass::serif, "LM Roman 10"},
        {"couriernew|^courier|nimbusmon|texgyrecursor|freemono|cousine|liberationmono", FontClass::mono, "Courier New"},
        {"dejavusansmono", FontClass::mono, "DejaVu Sans Mono"},
        {"mono|consola|lucidaconsole|menlo|inconsolata|sourcecode|typewriter|firacode|andale|lettergothic|^ocr[ab]",
         FontClass::mono, ""},
        {"narrow|condensed|compressed", FontClass::sans, ""},  // as wide as no family at hand
        {"^arial|^helvetica|nimbussan|texgyreheros|freesans|liberationsans|^arimo", FontClass::sans, "Arial"},
        {"calibri|carlito", FontClass::sans, "Calibri"},
        {"dejavusans|bitstreamverasans", FontClass::sans, "DejaVu Sans"},
        {"segoeui", FontClass::sans, "Segoe UI"},
        {"verdana", FontClass::sans, "Verdana"},
        {"tahoma", FontClass::sans, "Tahoma"},
        {"trebuchet", FontClass::sans, "Trebuchet MS"},
        {"sans|gothic|grotesk|grotesque|gill|futura|frutiger|myriad|^roboto(?!slab|serif)|^lato|^ubuntu|cantarell|"
         "^univers|franklin|^optima|avenir|avant|aptos|candara|corbel|montserrat|raleway|geneva|lucidagrande|"
         "^inter|^helv|^swiss",
         FontClass::sans, ""},
        {"timesnewroman|^times|nimbusrom|texgyretermes|freeserif|liberationserif|^tinos", FontClass::serif,
         "Times New Roman"},
        {"cambria|caladea", FontClass::serif, "Cambria"},
        {"georgia", FontClass::serif, "Georgia"},
        {"dejavuserif|bitstreamveraserif", FontClass::serif, "DejaVu Serif"},
        {"serif|roman|garamond|palatino|palladio|pagella|antiqua|baskerville|bodoni|minion|constantia|charter|"
         "utopia|libertin|sabon|didot|century|schoolbook|schola|bookman|bonum|^stix|^xits|crimson|merriweather|"
         "caslon|cheltenham|clarendon|plantin|perpetua|goudy|janson|joanna|slab|cochin|hoefler|warnock|^lora|"
         "spectral|literata|^c059|^p052|^cmu|^book",
         FontClass::serif, ""},
    };
    std::vector<std::pair<QRegularExpression, FamilyRule>> out;
    for (const FamilyRule& r : table) out.emplace_back(QRegularExpression(QString::fromLatin1(r.pattern)), r);
    return out;
  }();
  return rules;
}

// The Latin Modern cut nearest to a design size, among those of the style that are installed
// with the fonts (the cuts differ in width and weight as the sizes do).
QString latinModern(const QString& face, double designSize, bool bold, bool italic) {
  QList<int> sizes;
  if (face == u"Roman") sizes = bold ? QList<int>{5, 6, 7, 8, 9, 10, 12} : italic ? QList<int>{7, 8, 9, 10, 12}
                                                                              : QList<int>{5, 6, 7, 8, 9, 10, 12, 17};
  else if (face == u"Roman Slanted") sizes = bold ? QList<int>{10} : QList<int>{8, 9, 10, 12, 17};
  else if (face == u"Sans") sizes = bold || italic ? QList<int>{10} : QList<int>{8, 9, 10, 12, 17};
  else if (face == u"Mono") sizes = italic ? QList<int>{10} : QList<int>{8, 9, 10, 12};
  else sizes = {10};
  int best = sizes.first();
  for (int size : sizes)
    if (std::abs(size - designSize) < std::abs(best - designSize)) best = size;
  return QStringLiteral("LM %1 %2").arg(face).arg(best);
}

// The design size in a TeX name's digits: points ("cmr8") or hundredths ("sfrm1000").
double designSizeOf(const QString& digits) {
  const double n = digits.toDouble();
  return digits.size() >= 4 ? n / 100 : n;
}

// TeX's short names: a foundry prefix, a style code and the design size ("cmbx12", "SFTI1000").
struct TexName {
  FontClass fontClass = FontClass::serif;
  bool bold = false;
  bool italic = false;
  bool slanted = false;  // a sloped roman rather than an italic
  double designSize = 10;
};

std::optional<TexName> texName(const QString& family) {
  static const QRegularExpression shape(QStringLiteral("^(cm|sf|ec|tc|eu|la|lm|cs|cb|t1)([a-z]{1,4})(\\d+)$"));
  const QRegularExpressionMatch m = shape.match(family);
  if (!m.hasMatch()) return std::nullopt;
  const QString prefix = m.captured(1), code = m.captured(2);
  if (code == u"sans" || code == u"mono") return std::nullopt;  // LMSans10, LMMono10: the family rules know them
  static const QStringList ecTypewriter = {"it", "st", "vt", "vi"};
  TexName t;
  const bool ec = prefix != u"cm" && prefix != u"lm";
  if (code.contains(u"tt") || (ec && ecTypewriter.contains(code)))
    t.fontClass = FontClass::mono;
  else if (code.startsWith(u"ss") || (ec && (code == u"sx" || code == u"si" || code == u"so")))
    t.fontClass = FontClass::sans;
  static const QStringList boldCodes = {"b", "bi", "bl", "xc", "rb", "sx", "so", "ssdc", "mib", "bsy"};
  t.bold = code.contains(u"bx") || boldCodes.contains(code);
  static const QRegularExpression slanted(QStringLiteral("ti|sl|it|^(bi|bl|si|so|mi|mib|u|st|vi|ssi|ssqi)$"));
  t.italic = slanted.match(code).hasMatch();
  t.slanted = code.contains(u"sl") || code == u"st" || code == u"bl" || code == u"so";
  t.designSize = designSizeOf(m.captured(3));
  return t;
}

constexpr int kFixedPitch = 1;
constexpr int kSerif = 2;
constexpr int kItalic = 64;
constexpr int kForceBold = 0x40000;

}  // namespace

double FontMatcher::emSize(const QList<double>& sortedHeights) {
  if (sortedHeights.isEmpty()) return 11;
  const double largest = sortedHeights.last();
  QList<double> kept;
  for (double h : sortedHeights)
    if (h >= 0.84 * largest) kept.append(h);
  const double height = kept.at(kept.size() / 2);
  return std::clamp(height / 0.72, 7.0, 72.0);
}

MatchedType FontMatcher::fromRects(const QList<PageRect>& rects, bool bold, QRgb color, bool italic,
                                   FontClass fontClass, const QString& text) {
  double em = 11;
  if (!rects.isEmpty()) {
    QList<double> heights;
    for (const PageRect& r : rects)
      if (r.height() > 0.4) heights.append(r.height());
    std::sort(heights.begin(), heights.end());
    em = emSize(heights);
  }
  if (fontClass != FontClass::unknown) return {defaultFamilyOf(fontClass), em, color, bold ? 700 : 400, 0, italic};
  std::vector<double> widths;
  for (const PageRect& r : rects)
    if (r.width() > 0.12) widths.push_back(r.width());
  QString family = QStringLiteral("Arial");
  if (widths.size() >= 2) {
    double sum = 0;
    for (double w : widths) sum += w;
    const double mean = sum / widths.size();
    double squares = 0;
    for (double w : widths) squares += (w - mean) * (w - mean);
    const double cv = std::sqrt(squares / widths.size()) / mean;
    const double ratio = (mean - (italic ? 0.18 * em : 0)) / em;
    if (cv < 0.09 && std::abs(ratio - 0.6) < 0.08 && pitchIsTelling(text))
      family = QStringLiteral("Courier New");
    else if (ratio < 0.24 && cv > 0.68)
      family = QStringLiteral("Times New Roman");
  }
  return {family, em, color, bold ? 700 : 400, 0, italic};
}

MatchedType FontMatcher::fit(bool bold, const QList<PageRect>& rects, QRgb color, bool italic, const QString& text,
                             const std::optional<PageFont>& pageFont) {
  const FontTraits traits = pageFont ? traitsOf(*pageFont) : FontTraits{};
  bold = traits.bold.value_or(bold);
  italic = traits.italic.value_or(italic);
  const MatchedType m = fromRects(rects, bold, color, italic, traits.fontClass, text);
  if (rects.isEmpty()) return m;
  const double target = std::max(TextHitFinder::boundsOf(rects).width(), 1.0);
  const QString sample = text.trimmed().isEmpty() ? QStringLiteral("Ag") : text;
  // The engine's character boxes are tight glyph boxes, so the em estimate already is the size
  // the text was set in; no further reduction. The size the page sets the text in is better
  // still, unless the boxes show that it means something else (fonts scaled by their own matrix).
  double size = std::clamp(m.fontSize, 5.5, 72.0);
  if (pageFont && pageFont->size >= 1 && pageFont->size <= 300) {
    const double ratio = m.fontSize / pageFont->size;
    if (ratio >= 0.4 && ratio <= 2.0) size = pageFont->size;
  }

  // A family the page names is set in as it is: a run wider than its letters (justified
  // lines) is no reason to take a wider face.
  const QStringList candidates = traits.family.isEmpty() ? candidatesFor(m.family) : QStringList{traits.family};
  MatchedType best = m;
  best.letterSpacing = 0;
  double bestScore = std::numeric_limits<double>::infinity();
  for (const QString& family : candidates) {
    EditTextStyle style;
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

MatchedType FontMatcher::fitRun(const SampledLook& look, const QList<PageRect>& rects, const QString& sample,
                                const PageText* pageText) {
  const std::optional<PageFont> font =
      pageText && !rects.isEmpty() ? pageFontAt(*pageText, TextHitFinder::boundsOf(rects)) : std::nullopt;
  return fit(look.bold, rects, look.ink, look.italic, sample, font);
}

QList<QList<double>> FontMatcher::coverRects(const QList<PageRect>& boxes) {
  QList<QList<double>> covers;
  if (boxes.isEmpty()) return covers;
  QList<PageRect> sorted = boxes;
  std::stable_sort(sorted.begin(), sorted.end(), [](const PageRect& a, const PageRect& b) {
    const double la = std::isnan(a.left) ? -std::numeric_limits<double>::infinity() : a.left;
    const double lb = std::isnan(b.left) ? -std::numeric_limits<double>::infinity() : b.left;
    return la < lb;
  });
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

FontTraits FontMatcher::traitsOf(const QString& fontName, int flags, int weight, int italicAngle) {
  const QString name = withoutSubsetTag(fontName.trimmed());
  const qsizetype cut = [&] {
    const qsizetype comma = name.indexOf(u','), dash = name.indexOf(u'-');
    if (comma < 0) return dash;
    return dash < 0 ? comma : std::min(comma, dash);
  }();
  QString family = lettersAndDigits(cut > 0 ? name.left(cut) : name);
  const QString style = cut > 0 ? lettersAndDigits(name.mid(cut + 1)) : QString();
  if (family.endsWith(u"mt")) family.chop(2);
  const QString whole = family + style;

  FontTraits t;
  bool speaks = !style.isEmpty();
  bool bold = false, italic = false;
  const std::optional<TexName> tex = texName(family);
  if (tex) {
    t.fontClass = tex->fontClass;
    bold = tex->bold;
    italic = tex->italic;
    speaks = true;
    const QString face = tex->fontClass == FontClass::mono   ? (tex->slanted ? "Mono Slanted" : "Mono")
                         : tex->fontClass == FontClass::sans ? "Sans"
                                                             : (tex->slanted ? "Roman Slanted" : "Roman");
    t.family = latinModern(face, tex->designSize, bold, italic && !tex->slanted);
  } else if (!family.isEmpty()) {
    for (const auto& [pattern, rule] : familyRules()) {
      if (!pattern.match(family).hasMatch()) continue;
      t.fontClass = rule.fontClass;
      t.family = QString::fromLatin1(rule.family);
      speaks = true;
      // Latin Modern's own names carry the design size ("LMRoman12-Bold").
      static const QRegularExpression cut(QStringLiteral("^LM (.+) 10$"));
      static const QRegularExpression digits(QStringLiteral("\\d+"));
      if (const QRegularExpressionMatch lm = cut.match(t.family); lm.hasMatch()) {
        const QRegularExpressionMatch size = digits.match(family);
        if (size.hasMatch()) t.family = latinModern(lm.captured(1), designSizeOf(size.captured()), false, false);
      }
      break;
    }
  }
  static const QRegularExpression boldWords(QStringLiteral("bold|black|heavy|demi|fett|^medi$|^mediital$"));
  static const QRegularExpression italicWords(QStringLiteral("italic|oblique|slant|kursiv|inclined"));
  static const QRegularExpression italicStyle(QStringLiteral("ital|it$|^obl|^sl$|^ita$"));
  if (boldWords.match(whole).hasMatch() || boldWords.match(style).hasMatch()) bold = speaks = true;
  if (italicWords.match(whole).hasMatch() || italicStyle.match(style).hasMatch()) italic = speaks = true;

  // The descriptor: its flags and angle add what the name leaves out; its weight speaks only
  // where the name says nothing (stem widths of regular faces vary widely).
  // (TeX's names are exact: its symbol fonts carry an italic angle for placing accents.)
  if ((flags & kForceBold) && !tex) bold = speaks = true;
  if (((flags & kItalic) || std::abs(italicAngle) >= 5) && !tex) italic = speaks = true;
  if (t.fontClass == FontClass::unknown) {
    if (flags & kFixedPitch) t.fontClass = FontClass::mono;
    else if (flags & kSerif) t.fontClass = FontClass::serif;
  }
  if (speaks) {
    t.bold = bold;
    t.italic = italic;
  } else if (weight > 0) {
    t.bold = weight >= 550;
    t.italic = false;
  }
  return t;
}

FontTraits FontMatcher::traitsOf(const PageFont& font) {
  FontTraits t = traitsOf(font.name, font.flags, font.weight, font.italicAngle);
  // An oblique made by leaning the text matrix.
  if (font.slant > 0.1) t.italic = true;
  return t;
}

std::optional<PageFont> FontMatcher::pageFontAt(const PageText& text, const PageRect& bounds) {
  // Characters inside bounds per fragment font; the font of the most wins (the first of equals).
  QList<PageFont> fonts;
  QList<int> counts;
  for (const PageTextFragment& f : text.fragments) {
    if ((f.fontName.isEmpty() && f.fontSize <= 0) || f.bounds.right < bounds.left || f.bounds.left > bounds.right ||
        f.bounds.top < bounds.bottom || f.bounds.bottom > bounds.top)
      continue;
    int inside = 0;
    for (const PageRect& b : f.boxes) {
      const double x = (b.left + b.right) / 2, y = (b.top + b.bottom) / 2;
      if (x >= bounds.left && x <= bounds.right && y >= bounds.bottom && y <= bounds.top) ++inside;
    }
    if (inside == 0) continue;
    const PageFont font{f.fontName, f.fontFlags, f.fontWeight, f.italicAngle, f.fontSize, f.slant};
    qsizetype k = 0;
    for (; k < fonts.size(); ++k) {
      const PageFont& o = fonts[k];
      if (o.name == font.name && o.flags == font.flags && o.weight == font.weight &&
          o.italicAngle == font.italicAngle && std::abs(o.size - font.size) < 0.05 && std::abs(o.slant - font.slant) < 0.02)
        break;
    }
    if (k == fonts.size()) {
      fonts << font;
      counts << 0;
    }
    counts[k] += inside;
  }
  if (fonts.isEmpty()) return std::nullopt;
  return fonts.at(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

FontClass FontMatcher::classOfFamily(const QString& family) {
  static const QStringList serif = {"Times New Roman", "Times", "Cambria", "Georgia", "DejaVu Serif"};
  static const QStringList mono = {"Courier New", "Courier", "Consolas", "DejaVu Sans Mono"};
  if (serif.contains(family) || family.startsWith(u"LM Roman")) return FontClass::serif;
  if (mono.contains(family) || family.startsWith(u"LM Mono")) return FontClass::mono;
  return FontClass::sans;
}

QStringList FontMatcher::fallbacksFor(const QString& family) {
  if (family != u"Times" && classOfFamily(family) == FontClass::serif)
    return {"Times New Roman", "Times", "Georgia", "serif"};
  if (family != u"Courier" && classOfFamily(family) == FontClass::mono) return {"Courier", "Consolas", "monospace"};
  if (family == u"Comic Sans MS") return {"Comic Sans MS", "Segoe Print", "cursive"};
  return {"Arial", "Helvetica", "Calibri", "Segoe UI", "sans-serif"};
}

}  // namespace tovrin
