#include "services/engine/process/pdf_engine_text.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tovrin::engine_detail {

namespace {

constexpr double kMinGapWidth = 0.4;

bool isBlank(char32_t u) {
  return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == 0xA0 || u == 0x3000 || (u >= 0x2000 && u <= 0x200B);
}

// Generated blanks have no box, and PDFium gives real ones a sliver on the baseline: both get
// the gap they stand for.
bool needsGapBox(const RawChar& c) { return c.generated || isBlank(c.unicode); }

bool sameObject(const RawChar& a, const RawChar& b) {
  if (a.generated != b.generated) return false;
  if (a.generated) return true;
  return a.matrix == b.matrix && std::abs(a.fontSize - b.fontSize) < 1e-3 && a.fontName == b.fontName &&
         a.fontFlags == b.fontFlags && a.fontWeight == b.fontWeight && a.italicAngle == b.italicAngle;
}

// Fragment index of every character: runs of one text object (the matrix includes the object's
// position, so two objects never share one), generated characters in runs of their own.
std::vector<int> runsOf(const std::vector<RawChar>& chars) {
  std::vector<int> runs(chars.size());
  int run = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (i > 0 && !sameObject(chars[i - 1], chars[i])) ++run;
    runs[i] = run;
  }
  return runs;
}

std::optional<PageRect> unite(std::optional<PageRect> a, const PageRect& b) {
  if (b.isEmpty()) return a;
  return a ? a->united(b) : b;
}

bool sameLine(const PageRect& a, const PageRect& b) {
  const double overlap = std::min(a.top, b.top) - std::max(a.bottom, b.bottom);
  return overlap > 0.25 * std::min(a.height(), b.height());
}

// Boxes for the blanks: between two glyphs on one line the blanks share the gap in equal
// slices; at a line's end (line breaks) they sit just after its last glyph. Fragment extents
// only decide whether two glyphs share a line.
std::vector<PageRect> settledBoxes(const std::vector<RawChar>& chars, const std::vector<int>& runs) {
  std::vector<PageRect> boxes(chars.size());
  std::vector<std::optional<PageRect>> extents(runs.empty() ? 0 : runs.back() + 1);
  for (size_t i = 0; i < chars.size(); ++i) {
    boxes[i] = chars[i].box;
    if (!needsGapBox(chars[i])) extents[runs[i]] = unite(extents[runs[i]], chars[i].box);
  }
  // A kern pulls the next letter into the advance of this one; the advance ends where the next
  // letter begins, so that letters of a word never overlap (and a kerned pair reads as no gap).
  for (size_t i = 0; i + 1 < chars.size(); ++i) {
    PageRect& cur = boxes[i];
    const PageRect& next = boxes[i + 1];
    if (needsGapBox(chars[i]) || needsGapBox(chars[i + 1]) || cur.isEmpty() || next.isEmpty()) continue;
    if (!sameLine(cur, next)) continue;
    const bool halves = chars[i].unicode >= 0xD800 && chars[i].unicode < 0xDC00;  // of one character
    if (halves) continue;
    if (std::abs(next.left - cur.left) < 0.01 && std::abs(next.right - cur.right) < 0.01) {
      // The letters of a ligature share its box: each takes its part.
      const double mid = (cur.left + cur.right) / 2;
      cur.right = mid;
      boxes[i + 1].left = mid;
    } else if (next.left < cur.right && next.left > cur.left + 0.5 * cur.width()) {
      cur.right = next.left;
    }
  }
  auto isAnchor = [&](size_t k) { return !needsGapBox(chars[k]) && !chars[k].box.isEmpty(); };
  auto extentOf = [&](size_t k) { return extents[runs[k]].value_or(chars[k].box); };

  std::optional<size_t> prev;
  for (size_t i = 0; i < chars.size();) {
    if (!needsGapBox(chars[i])) {
      if (isAnchor(i)) prev = i;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < chars.size() && needsGapBox(chars[end])) ++end;
    std::optional<size_t> next;
    for (size_t k = end; k < chars.size(); ++k) {
      if (isAnchor(k)) {
        next = k;
        break;
      }
    }
    const size_t count = end - i;
    if (prev && next && sameLine(extentOf(*prev), extentOf(*next))) {
      // As tall as its neighbours, so that a blank never outgrows the glyphs of its line.
      const PageRect p = chars[*prev].box, q = chars[*next].box;
      const double left = chars[*prev].box.right;
      const double right = std::max(chars[*next].box.left, left + kMinGapWidth);
      const double slice = (right - left) / static_cast<double>(count);
      for (size_t k = 0; k < count; ++k) {
        boxes[i + k] = {left + slice * k, std::max(p.top, q.top), left + slice * (k + 1), std::min(p.bottom, q.bottom)};
      }
    } else if (prev || next) {
      const PageRect line = chars[prev ? *prev : *next].box;
      const double width = std::max(0.3 * extentOf(prev ? *prev : *next).height(), 1.0);
      const double left = prev ? chars[*prev].box.right : chars[*next].box.left - width;
      for (size_t k = 0; k < count; ++k) boxes[i + k] = {left, line.top, left + width, line.bottom};
    }
    i = end;
  }
  return boxes;
}

void appendUnits(char32_t u, QString& text) {
  if (u > 0xFFFF && u <= 0x10FFFF) {
    text.append(QChar(QChar::highSurrogate(u)));
    text.append(QChar(QChar::lowSurrogate(u)));
  } else if (u == 0 || u > 0xFFFF) {
    text.append(QChar(QChar::ReplacementCharacter));
  } else {
    text.append(QChar(static_cast<char16_t>(u)));
  }
}

bool overlaps(const PageRect& a, const PageRect& b) {
  return a.left < b.right && a.right > b.left && a.bottom < b.top && a.top > b.bottom;
}

// PDFium's code for a hyphen it found at a line's end.
constexpr char32_t kLineEndHyphen = 0x02;

}  // namespace

void keepReadableText(std::vector<RawChar>& chars, const std::optional<PageRect>& visible) {
  std::vector<RawChar> kept;
  kept.reserve(chars.size());
  bool lastInkKept = true;
  // Blanks and breaks wait for the next ink: they go with it when it is left out.
  size_t waiting = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    RawChar& c = chars[i];
    const bool ink = !c.generated && !c.box.isEmpty();
    if (ink && visible) {
      lastInkKept = overlaps(c.box, *visible);
      if (!lastInkKept) {
        kept.resize(kept.size() - waiting);
        waiting = 0;
        continue;
      }
    } else if (!lastInkKept) {
      continue;  // a blank or break of text left out
    }
    waiting = ink ? 0 : waiting + 1;
    const bool nextBreaks = i + 1 < chars.size() && (chars[i + 1].unicode == '\r' || chars[i + 1].unicode == '\n');
    if (c.unicode == '\r') {
      if (i + 1 < chars.size() && chars[i + 1].unicode == '\n') {
        --waiting;
        continue;
      }
      c.unicode = '\n';
    }
    if (c.unicode != kLineEndHyphen) {
      kept.push_back(std::move(c));
      continue;
    }
    // PDFium joins the lines at a hyphen it finds at a line's end. The hyphen and the break are
    // written as drawn, not the word joined: PDFium marks the hyphens of compound words too, and
    // only the drawn text tells them apart.
    c.unicode = '-';
    kept.push_back(std::move(c));
    if (!nextBreaks && i + 1 < chars.size()) {
      RawChar lineBreak;
      lineBreak.unicode = '\n';
      lineBreak.generated = true;
      kept.push_back(std::move(lineBreak));
      ++waiting;
    }
  }
  chars = std::move(kept);
}

PageText assemblePageText(const std::vector<RawChar>& chars) {
  const std::vector<int> runs = runsOf(chars);
  const std::vector<PageRect> boxes = settledBoxes(chars, runs);
  PageText out;
  out.text.reserve(static_cast<qsizetype>(chars.size()));
  out.boxes.reserve(static_cast<qsizetype>(chars.size()));
  std::optional<PageRect> bounds;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (i == 0 || runs[i] != runs[i - 1]) {
      if (!out.fragments.isEmpty()) out.fragments.last().bounds = bounds.value_or(out.fragments.last().boxes.value(0));
      PageTextFragment fragment;
      fragment.start = static_cast<int>(out.text.size());
      fragment.fontName = chars[i].fontName;
      fragment.fontFlags = chars[i].fontFlags;
      fragment.fontWeight = chars[i].fontWeight;
      fragment.italicAngle = chars[i].italicAngle;
      fragment.fontSize = chars[i].emSize;
      fragment.slant = chars[i].slant;
      out.fragments.append(fragment);
      bounds.reset();
    }
    const qsizetype before = out.text.size();
    appendUnits(chars[i].unicode, out.text);
    PageTextFragment& fragment = out.fragments.last();
    for (qsizetype u = before; u < out.text.size(); ++u) {
      out.boxes.append(boxes[i]);
      fragment.boxes.append(boxes[i]);
      ++fragment.length;
    }
    bounds = unite(bounds, boxes[i]);
  }
  if (!out.fragments.isEmpty()) out.fragments.last().bounds = bounds.value_or(out.fragments.last().boxes.value(0));
  return out;
}

QString plainTextOf(const std::vector<RawChar>& chars) {
  QString text;
  text.reserve(static_cast<qsizetype>(chars.size()));
  for (const RawChar& c : chars) appendUnits(c.unicode, text);
  return text;
}

PagePlainText assemblePlainText(const std::vector<RawChar>& chars) {
  const std::vector<PageRect> boxes = settledBoxes(chars, runsOf(chars));
  PagePlainText out;
  for (size_t i = 0; i < chars.size(); ++i) {
    appendUnits(chars[i].unicode, out.text);
    out.boxes.append(boxes[i]);
  }
  return out;
}

}  // namespace tovrin::engine_detail
