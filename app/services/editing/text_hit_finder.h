#pragma once
// Turns a click on a page, or a selected range of page text, into the lines of existing text
// that an in-place edit replaces: the text and one box per character, in PDF page space.

#include "models/text_run.h"
#include "services/engine/program/pdf_engine.h"

#include <QChar>
#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// A space, or no character at all.
inline bool isBlank(QChar c) { return c.isSpace() || c.isNull(); }

// One character with its box; inserted word-gap spaces are " " entries.
struct CharEntry {
  PageRect box;
  QChar ch;
};

// A hit on one visual line of page text.
struct LineHit {
  QList<PageTextFragment> fragments;  // left to right
  PageRect bounds;                    // union of charBoxes
  QString text;                       // word-gap spaces included
  QList<PageRect> charBoxes;          // one per character of text
};

class TextHitFinder {
 public:
  // The phrase under point on one visual line; none when no non-blank fragment lies near it.
  static std::optional<LineHit> cellAt(const PageText& pageText, PagePoint point);
  static TextRun runFromHit(const LineHit& hit);
  // The runs of a range of pageText in reading order; lines, separators and wide gaps end a
  // run. The range carries no boxes, so the page text it was taken from comes with it.
  static QList<TextRun> runsFromRange(const PageText& pageText, const PageTextRange& range);
  // chars with a space entry inserted at each word gap.
  static QList<CharEntry> withWordGaps(const QList<CharEntry>& chars);
  // The union of rects; throws std::invalid_argument for an empty list.
  static PageRect boundsOf(const QList<PageRect>& rects);
};

}  // namespace tovrin
