/*
 * Turns a click or a selected range of page text into the text an in-place edit replaces, with one
 * box per character. cellAt takes the first non-blank fragment whose box, grown by 1.8, holds the
 * point, or else the nearest one. It gathers that fragment's mates on the same visual line and
 * widens the span left and right until a separator, a gap or a change of letter width.
 * sliceAtSlash and hitFromChars then order the characters, keep the clicked line and insert
 * word-gap spaces. runsFromRange instead walks a range character by character, cutting it into
 * runs.
 */
#include "services/editing/text_hit_finder.h"

#include "models/text_run.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Page space has y up (top above bottom), so growing adds d to top and takes it off bottom.
PageRect grown(const PageRect& r, double d) { return {r.left - d, r.top + d, r.right + d, r.bottom - d}; }

// Sort keys never hold NaN, so every comparison below is a strict weak ordering.
double key(double v) { return std::isnan(v) ? -kInfinity : v; }

bool isBlankText(QStringView text) { return text.trimmed().isEmpty(); }
bool isSlash(QChar c) { return c == u'/' || c == QChar(0xFF0F); }

// Start and length are clamped to the page text, so a fragment reaching past it gives a shorter or
// empty view: size 10, start 8, length 5 gives mid(8, 2).
QStringView textOf(const PageText& pageText, const PageTextFragment& fragment) {
  const qsizetype size = pageText.text.size();
  const qsizetype start = std::clamp<qsizetype>(fragment.start, 0, size);
  const qsizetype length = std::clamp<qsizetype>(fragment.length, 0, size - start);
  return QStringView(pageText.text).mid(start, length);
}

// Blank text is no separator; "a/" and "/b" count as one, as do a lone slash, full-width slash,
// bar or bullet.
bool isSeparator(QStringView text) {
  const QStringView t = text.trimmed();
  if (t.isEmpty()) return false;
  if (t == u"/" || t == u"\uFF0F" || t == u"|" || t == u"\u2022") return true;
  return t.startsWith(u'/') || t.endsWith(u'/');
}

// The median width-to-height ratio of a fragment's round letters: tells wide faces and weights
// from narrow ones.
std::optional<double> typicalWidth(QStringView text, const PageTextFragment& fragment) {
  static const QString sampleLetters = QStringLiteral("aenorsucmnHNMUOW");
  const qsizetype n = std::min<qsizetype>(text.size(), fragment.boxes.size());
  std::vector<double> kept;
  for (qsizetype j = 0; j < n; ++j) {
    const PageRect& box = fragment.boxes.at(j);
    // Boxes under 0.7 high or 0.5 wide are skipped so tiny or degenerate boxes do not skew the
    // ratio.
    if (!(box.height() > 0.7 && box.width() > 0.5)) continue;
    if (sampleLetters.contains(text.at(j))) kept.push_back(key(box.width() / box.height()));
  }
  // Fewer than four samples give no answer; otherwise the upper median is taken, index 2 of 5
  // values or index 2 of 4.
  if (kept.size() < 4) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  return kept[kept.size() / 2];
}

// An unknown width never breaks; 0.62 against 0.48 gives a ratio of 1.29, over 1.28, so it breaks.
bool weightBreak(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return false;
  const double hi = std::max(*a, *b);
  const double lo = std::min(*a, *b);
  return hi / lo > 1.28;
}

// Character boxes hug the ink, so a descender (p, g, y) ends lower than its neighbours on the
// same baseline: boxes that overlap by most of the lesser height share a line however far their
// bottoms differ.
bool overlapsAsOneLine(const PageRect& a, const PageRect& b) {
  // Negative when the boxes do not overlap vertically; heights 10 and 8 overlapping by 5 pass,
  // since 5 > 0.5 x 8.
  const double overlap = std::min(a.top, b.top) - std::max(a.bottom, b.bottom);
  return overlap > 0.5 * std::min(a.height(), b.height());
}

// The characters of the fragments in reading order: lines from the top of the page down, each
// line left to right. Lines are formed first (an entry whose bottom lies within 2.4 points of
// the one above it in bottom order joins its line), so no comparison mixes the two criteria.
QList<CharEntry> charsOf(const PageText& pageText, const QList<PageTextFragment>& fragments) {
  QList<CharEntry> entries;
  for (const PageTextFragment& fragment : fragments) {
    const QStringView text = textOf(pageText, fragment);
    // A fragment without per-character boxes has its bounds cut into equal slices, one per
    // character left after dropping line breaks: 30 wide with 3 characters gives 10 each.
    if (!fragment.boxes.isEmpty()) {
      const qsizetype n = std::min<qsizetype>(text.size(), fragment.boxes.size());
      for (qsizetype j = 0; j < n; ++j) {
        const QChar c = text.at(j);
        if (c == u'\n' || c == u'\r') continue;
        entries.append({fragment.boxes.at(j), c});
      }
    } else {
      QString chars = text.toString();
      chars.remove(u'\n');
      chars.remove(u'\r');
      const qsizetype n = chars.size();
      const PageRect& b = fragment.bounds;
      const double slice = n > 0 ? b.width() / n : 0;
      for (qsizetype j = 0; j < n; ++j)
        entries.append({{b.left + slice * j, b.top, b.left + slice * (j + 1), b.bottom}, chars.at(j)});
    }
  }
  // Descending bottoms put the top of the page first; stable sorting keeps input order for equal
  // bottoms.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CharEntry& a, const CharEntry& b) { return key(a.box.bottom) > key(b.box.bottom); });
  QList<CharEntry> out;
  out.reserve(entries.size());
  auto lineStart = entries.begin();
  while (lineStart != entries.end()) {
    auto lineEnd = std::next(lineStart);
    PageRect line = lineStart->box;
    // Each entry is compared with the one just before it, so a line can drift by more than 2.4
    // over many entries; overlap is checked against the union of the line so far.
    while (lineEnd != entries.end() && (key(std::prev(lineEnd)->box.bottom) - key(lineEnd->box.bottom) <= 2.4 ||
                                        overlapsAsOneLine(line, lineEnd->box))) {
      line = line.united(lineEnd->box);
      ++lineEnd;
    }
    std::stable_sort(lineStart, lineEnd,
                     [](const CharEntry& a, const CharEntry& b) { return key(a.box.left) < key(b.box.left); });
    for (auto it = lineStart; it != lineEnd; ++it) out.append(*it);
    lineStart = lineEnd;
  }
  return out;
}

// The anchor is the first character whose box, grown by 1.8, holds the point, or else the nearest.
// The line keeps entries whose bottom is within 2.8 of the anchor's or that overlap it by over 45%
// of the lesser height. Fewer than two characters come back unchanged.
QList<CharEntry> visualLine(const QList<CharEntry>& chars, PagePoint point) {
  if (chars.size() < 2) return chars;
  qsizetype anchor = -1;
  for (qsizetype i = 0; i < chars.size(); ++i) {
    if (grown(chars.at(i).box, 1.8).contains(point)) {
      anchor = i;
      break;
    }
  }
  if (anchor < 0) {
    anchor = 0;
    double best = kInfinity;
    for (qsizetype i = 0; i < chars.size(); ++i) {
      const double d = chars.at(i).box.distanceSquaredTo(point);
      if (d < best) {
        best = d;
        anchor = i;
      }
    }
  }
  const PageRect a = chars.at(anchor).box;
  QList<CharEntry> kept;
  for (const CharEntry& e : chars) {
    if (std::abs(e.box.bottom - a.bottom) <= 2.8) {
      kept.append(e);
      continue;
    }
    const double overlap = std::min(e.box.top, a.top) - std::max(e.box.bottom, a.bottom);
    if (overlap > 0.45 * std::min(e.box.height(), a.height())) kept.append(e);
  }
  return kept.isEmpty() ? chars : kept;
}

LineHit hitFromChars(const QList<PageTextFragment>& fragments, const QList<CharEntry>& chars, PagePoint point) {
  QList<CharEntry> line = visualLine(chars, point);
  qsizetype first = 0;
  // Leading and trailing blanks are dropped before word gaps are added, so no gap space lands at
  // either end.
  qsizetype last = line.size();
  while (first < last && isBlank(line.at(first).ch)) ++first;
  while (last > first && isBlank(line.at(last - 1).ch)) --last;
  const QList<CharEntry> spaced = TextHitFinder::withWordGaps(line.mid(first, last - first));
  LineHit hit;
  hit.fragments = fragments;
  hit.text.reserve(spaced.size());
  for (const CharEntry& e : spaced) {
    hit.charBoxes.append(e.box);
    hit.text.append(e.ch);
  }
  // With no characters the bounds fall back to the first fragment's, and with no fragments either
  // they stay a default PageRect.
  if (!hit.charBoxes.isEmpty())
    hit.bounds = TextHitFinder::boundsOf(hit.charBoxes);
  else if (!fragments.isEmpty())
    hit.bounds = fragments.first().bounds;
  return hit;
}

LineHit sliceAtSlash(const PageText& pageText, const QList<PageTextFragment>& cell, PagePoint point) {
  const QList<CharEntry> chars = charsOf(pageText, cell);
  // Without a slash the whole cell is one hit.
  if (std::none_of(chars.begin(), chars.end(), [](const CharEntry& e) { return isSlash(e.ch); }))
    return hitFromChars(cell, chars, point);

  // Slashes themselves are dropped; two slashes in a row leave an empty group, which the blank
  // check below skips.
  QList<QList<CharEntry>> groups(1);
  for (const CharEntry& e : chars) {
    if (isSlash(e.ch))
      groups.append(QList<CharEntry>());
    else
      groups.last().append(e);
  }
  std::optional<LineHit> nearest;
  double nearestDistance = kInfinity;
  for (const QList<CharEntry>& group : groups) {
    qsizetype first = 0;
    qsizetype last = group.size();
    while (first < last && isBlank(group.at(first).ch)) ++first;
    while (last > first && isBlank(group.at(last - 1).ch)) --last;
    if (first == last) continue;
    LineHit hit = hitFromChars(cell, group.mid(first, last - first), point);
    // A group whose bounds, grown by 1.5, hold the point wins at once; otherwise the nearest group
    // does, and the whole cell only when every group is blank.
    if (grown(hit.bounds, 1.5).contains(point)) return hit;
    const double d = hit.bounds.distanceSquaredTo(point);
    if (!nearest || d < nearestDistance) {
      nearestDistance = d;
      nearest = std::move(hit);
    }
  }
  return nearest ? *nearest : hitFromChars(cell, chars, point);
}

}  // namespace

PageRect TextHitFinder::boundsOf(const QList<PageRect>& rects) {
  if (rects.isEmpty()) throw std::invalid_argument("boundsOf needs at least one rectangle");
  return TextRun{QString(), rects}.bounds();
}

// A space is inserted between two non-blank characters when their gap exceeds 20% of the taller
// height, or 1.05 at least. Heights 10 give a limit of 2, so a gap of 3 gets a space box spanning
// it, at least 0.4 wide.
QList<CharEntry> TextHitFinder::withWordGaps(const QList<CharEntry>& chars) {
  if (chars.size() < 2) return chars;
  QList<CharEntry> out;
  out.reserve(chars.size() + chars.size() / 4);
  out.append(chars.first());
  for (qsizetype i = 1; i < chars.size(); ++i) {
    const CharEntry& prev = chars.at(i - 1);
    const CharEntry& cur = chars.at(i);
    const double gap = cur.box.left - prev.box.right;
    const double limit = std::max(0.2 * std::max(prev.box.height(), cur.box.height()), 1.05);
    if (gap > limit && !isBlank(prev.ch) && !isBlank(cur.ch)) {
      out.append({{prev.box.right, std::max(prev.box.top, cur.box.top), std::max(prev.box.right + 0.4, cur.box.left),
                   std::min(prev.box.bottom, cur.box.bottom)},
                  QChar(u' ')});
    }
    out.append(cur);
  }
  return out;
}

std::optional<LineHit> TextHitFinder::cellAt(const PageText& pageText, PagePoint point) {
  const QList<PageTextFragment>& fragments = pageText.fragments;
  qsizetype hitIndex = -1;
  double best = kInfinity;
  qsizetype bestIndex = -1;
  for (qsizetype i = 0; i < fragments.size(); ++i) {
    const PageTextFragment& f = fragments.at(i);
    // Blank fragments are never hit and never become mates.
    if (isBlankText(textOf(pageText, f))) continue;
    if (grown(f.bounds, 1.8).contains(point)) {
      hitIndex = i;
      break;
    }
    const double d = f.bounds.distanceSquaredTo(point);
    if (d < best) {
      best = d;
      bestIndex = i;
    }
  }
  if (hitIndex < 0) {
    // best is a squared distance, so 2400 allows about 49 units from the nearest fragment.
    if (bestIndex < 0 || best > 2400) return std::nullopt;
    hitIndex = bestIndex;
  }
  const PageTextFragment& hit = fragments.at(hitIndex);

  QList<PageTextFragment> mates;
  for (const PageTextFragment& f : fragments) {
    if (isBlankText(textOf(pageText, f))) continue;
    // A mate's bottom must be within 2.2 of the hit's, or overlap it as one line, and its top
    // within 3.8.
    if ((std::abs(f.bounds.bottom - hit.bounds.bottom) < 2.2 || overlapsAsOneLine(f.bounds, hit.bounds)) &&
        std::abs(f.bounds.top - hit.bounds.top) < 3.8)
      mates.append(f);
  }
  if (mates.isEmpty()) mates.append(hit);
  std::stable_sort(mates.begin(), mates.end(), [](const PageTextFragment& a, const PageTextFragment& b) {
    return key(a.bounds.left) < key(b.bounds.left);
  });
  qsizetype position = 0;
  for (qsizetype i = 0; i < mates.size(); ++i) {
    // The hit is found again by its start offset; when no mate matches, the span grows from the
    // leftmost.
    if (mates.at(i).start == hit.start) {
      position = i;
      break;
    }
  }

  // Height 10 gives a gap limit of 4.8; short fragments still allow 2.8.
  const double gapLimit = std::max(0.48 * hit.bounds.height(), 2.8);
  // The outer optional marks whether a mate's width has been computed; the inner one is
  // typicalWidth's result, so each is computed at most once.
  std::vector<std::optional<std::optional<double>>> widths(mates.size());
  auto widthOf = [&](qsizetype i) {
    if (!widths[i]) widths[i] = typicalWidth(textOf(pageText, mates.at(i)), mates.at(i));
    return *widths[i];
  };
  auto breaks = [&](qsizetype ia, qsizetype ib) {
    const PageTextFragment& a = mates.at(ia);
    const PageTextFragment& b = mates.at(ib);
    if (isSeparator(textOf(pageText, a)) || isSeparator(textOf(pageText, b))) return true;
    const double gap = b.bounds.left - a.bounds.right;
    // A gap below -0.35 means the next fragment overlaps or goes back, which also breaks the
    // phrase.
    if (gap < -0.35 || gap > gapLimit) return true;
    return weightBreak(widthOf(ia), widthOf(ib));
  };
  qsizetype from = position;
  while (from > 0 && !breaks(from - 1, from)) --from;
  qsizetype to = position;
  while (to + 1 < mates.size() && !breaks(to, to + 1)) ++to;

  return sliceAtSlash(pageText, mates.mid(from, to - from + 1), point);
}

TextRun TextHitFinder::runFromHit(const LineHit& hit) {
  // Falls back from charBoxes to the fragments' boxes or bounds, then to hit.bounds, so the run
  // always has at least one rectangle.
  QList<PageRect> rects = hit.charBoxes;
  if (rects.isEmpty()) {
    for (const PageTextFragment& f : hit.fragments) {
      if (!f.boxes.isEmpty())
        rects += f.boxes;
      else
        rects.append(f.bounds);
    }
  }
  if (rects.isEmpty()) rects.append(hit.bounds);
  return TextRun{hit.text, rects};
}

QList<TextRun> TextHitFinder::runsFromRange(const PageText& pageText, const PageTextRange& range) {
  QList<TextRun> runs;
  QString buffer;
  QList<PageRect> boxes;
  // buffer and boxes grow in step; trimming drops the boxes of the blanks with them, so that a
  // run keeps one box per character.
  auto flush = [&] {
    qsizetype first = 0;
    qsizetype last = buffer.size();
    while (first < last && isBlank(buffer.at(first))) ++first;
    while (last > first && isBlank(buffer.at(last - 1))) --last;
    if (first < last) runs.append(TextRun{buffer.mid(first, last - first), boxes.mid(first, last - first)});
    buffer.clear();
    boxes.clear();
  };
  // The range is clamped to the text, the boxes and a start of at least 0, so a range that is too
  // long or negative reads nothing out of bounds.
  const qsizetype limit = std::min({static_cast<qsizetype>(range.end), pageText.text.size(), pageText.boxes.size()});
  for (qsizetype i = std::max(range.start, 0); i < limit; ++i) {
    const QChar c = pageText.text.at(i);
    const PageRect& box = pageText.boxes.at(i);
    // Line breaks, slashes and bars end the run and are not kept.
    if (c == u'\n' || c == u'\r' || isSlash(c) || c == u'|') {
      flush();
      continue;
    }
    if (isBlank(c)) {
      // A blank wider than 0.75 of max(height, 8) ends the run as a column gap; blanks before any
      // character are dropped.
      if (box.width() > 0.75 * std::max(box.height(), 8.0) && !boxes.isEmpty()) {
        flush();
        continue;
      }
      if (boxes.isEmpty()) continue;
    }
    if (!boxes.isEmpty()) {
      const PageRect prev = boxes.last();
      const double h = prev.height();
      const double gap = box.left - prev.right;
      // The previous box's height sets the cut-offs. With h 10, a gap of 6 exceeds 5.2 and starts
      // a new run with this character, while a gap of 4 exceeds 2 and gets an inserted space with
      // a box spanning the gap.
      if (std::abs(box.bottom - prev.bottom) > 2.4 && !overlapsAsOneLine(box, prev)) {
        flush();
      } else if (gap > 0.52 * std::max(h, 8.0) || gap < -0.35) {
        flush();
      } else if (c != u' ' && !buffer.isEmpty() && !buffer.endsWith(u' ') && gap > std::max(0.2 * h, 1.05)) {
        buffer.append(u' ');
        boxes.append({prev.right, std::max(prev.top, box.top), std::max(prev.right + 0.4, box.left),
                      std::min(prev.bottom, box.bottom)});
      }
    }
    buffer.append(c);
    boxes.append(box);
  }
  flush();
  return runs;
}

}  // namespace tovrin
