#include "services/engine/process/pdf_engine_find.h"

#include <QChar>

#include <algorithm>
#include <optional>

namespace tovrin::engine_detail {
namespace {

// One unit of the stream a search reads. `source` is the character it came from, -1 for the
// space that stands for a gap; an optional unit is a hyphen that ended a line, which the text
// searched for may hold or leave out.
struct Unit {
  char16_t c;
  int source;
  bool optional;
};

bool isBlank(char32_t u) {
  return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == 0xA0 || u == 0x3000 || (u >= 0x2000 && u <= 0x200B) ||
         u == 0xFEFF || u == 0;
}

bool isBreak(char32_t u) { return u == '\r' || u == '\n'; }

bool isHyphen(char32_t u) { return u == '-' || u == 0x2010 || u == 0x2011; }

// PDFium stands 0x02 for a hyphen it took for the end of a line; a soft hyphen is one by nature.
bool isLineEndHyphen(char32_t u) { return u == 0x02 || u == 0xAD; }

bool onAnotherLine(const PageRect& a, const PageRect& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  const double overlap = std::min(a.top, b.top) - std::max(a.bottom, b.bottom);
  return overlap <= 0.25 * std::min(a.height(), b.height());
}

bool isLetter(char32_t u) { return QChar::isLetter(u); }

// The character folded as the search compares it: case and compatibility forms (ligatures,
// full-width letters) folded, the dashes of words one hyphen.
void appendFolded(char32_t u, int source, std::vector<Unit>& out) {
  if (u < 0x80) {
    out.push_back({char16_t(u >= 'A' && u <= 'Z' ? u + 32 : u), source, false});
    return;
  }
  const QString folded = QString::fromUcs4(&u, 1).normalized(QString::NormalizationForm_KC).toCaseFolded();
  for (QChar c : folded) {
    const char16_t unit = isHyphen(c.unicode()) ? u'-' : c.unicode();
    out.push_back({unit, source, false});
  }
}

// A hyphen after a letter whose line ends after it and whose word goes on at the next line.
bool hyphenEndsLine(const std::vector<RawChar>& chars, size_t i, const std::vector<Unit>& before) {
  if (before.empty() || before.back().optional || !isLetter(before.back().c)) return false;
  bool broke = false;
  size_t j = i + 1;
  for (; j < chars.size() && isBlank(chars[j].unicode); ++j) broke = broke || isBreak(chars[j].unicode);
  if (j == chars.size() || !isLetter(chars[j].unicode)) return false;
  if (broke) return true;
  // No break between them, but the word goes on at the start of a line further down.
  return onAnotherLine(chars[i].box, chars[j].box) && chars[j].box.left < chars[i].box.left;
}

std::vector<Unit> streamOf(const std::vector<RawChar>& chars) {
  std::vector<Unit> units;
  units.reserve(chars.size());
  bool gap = false;       // blanks since the last character shown
  bool joining = false;   // the last unit ends a line with a hyphen: the break after it joins
  std::optional<PageRect> lastBox;
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t u = chars[i].unicode;
    const int source = static_cast<int>(i);
    if (isLineEndHyphen(u) || (isHyphen(u) && hyphenEndsLine(chars, i, units))) {
      if (!units.empty() && gap && !joining && units.back().c != u' ') units.push_back({u' ', -1, false});
      units.push_back({u'-', source, true});
      joining = true;
      gap = false;
      continue;
    }
    if (isBlank(u)) {
      gap = true;
      continue;
    }
    const PageRect& box = chars[i].box;
    // Lines that PDFium did not break with a blank still read apart.
    const bool newLine = lastBox && onAnotherLine(*lastBox, box);
    if (!units.empty() && !joining && (gap || newLine) && units.back().c != u' ') units.push_back({u' ', -1, false});
    joining = false;
    gap = false;
    appendFolded(u, source, units);
    if (!box.isEmpty()) lastBox = box;
  }
  return units;
}

// A box per line the characters run over, in their order.
QList<PageRect> linesOf(const std::vector<RawChar>& chars, const std::vector<Unit>& units, size_t from, size_t to) {
  QList<PageRect> lines;
  int last = -1;
  for (size_t k = from; k < to; ++k) {
    const int source = units[k].source;
    if (source < 0 || source == last) continue;
    last = source;
    const PageRect& box = chars[size_t(source)].box;
    if (box.isEmpty()) continue;
    if (!lines.isEmpty() && !onAnotherLine(lines.last(), box) && box.left >= lines.last().left - 1.0) {
      lines.last() = lines.last().united(box);
    } else {
      lines.append(box);
    }
  }
  return lines;
}

}  // namespace

QString foldForFind(const QString& text) {
  std::vector<Unit> units;
  bool gap = false;
  for (char32_t u : text.toUcs4()) {
    if (u == 0xAD) continue;
    if (isBlank(u)) {
      gap = true;
      continue;
    }
    if (gap && !units.empty()) units.push_back({u' ', -1, false});
    gap = false;
    appendFolded(u, 0, units);
  }
  QString out;
  out.reserve(qsizetype(units.size()));
  for (const Unit& unit : units) out.append(QChar(unit.c));
  return out;
}

QList<PageTextMatch> findInChars(const std::vector<RawChar>& chars, const QString& query) {
  QList<PageTextMatch> matches;
  const QString q = foldForFind(query);
  if (q.isEmpty()) return matches;
  const std::vector<Unit> units = streamOf(chars);
  size_t start = 0;
  while (start < units.size() && matches.size() < kMaxMatchesPerPage) {
    if (units[start].optional || units[start].c != q.at(0).unicode()) {
      ++start;
      continue;
    }
    size_t at = start;
    qsizetype matched = 0;
    while (matched < q.size() && at < units.size()) {
      const Unit& unit = units[at];
      if (unit.optional) {
        if (q.at(matched) == u'-') ++matched;
        ++at;
        continue;
      }
      if (unit.c != q.at(matched).unicode()) break;
      ++matched;
      ++at;
    }
    if (matched < q.size()) {
      ++start;
      continue;
    }
    QList<PageRect> boxes = linesOf(chars, units, start, at);
    if (!boxes.isEmpty()) matches.append(PageTextMatch{std::move(boxes)});
    start = at;
  }
  return matches;
}

}  // namespace tovrin::engine_detail
