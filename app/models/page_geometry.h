#pragma once
// Where things are on a PDF page and what text stands there, in page space. Plain values: the
// engine fills them, every layer above reads them.

#include <QList>
#include <QString>

namespace tovrin {

// A point in PDF page space: points, origin bottom left, y upwards.
struct PagePoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PagePoint&, const PagePoint&) = default;
};

// A rectangle in PDF page space: left, top, right, bottom with top above bottom.
struct PageRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  double width() const { return right - left; }
  double height() const { return top - bottom; }
  bool isEmpty() const { return width() <= 0 || height() <= 0; }
  PageRect united(const PageRect& other) const;
  bool contains(PagePoint p) const;
  // 0 inside or on the edge, else the squared distance to the nearest point of the rectangle.
  double distanceSquaredTo(PagePoint p) const;

  friend bool operator==(const PageRect&, const PageRect&) = default;
};

// A hit of the pointer on one page, in PDF page space.
struct PageHit {
  int pageNumber = 0;  // 1-based
  PagePoint point;
};

// A run of one text object on one line.
struct PageTextFragment {
  int start = 0;   // index of the first UTF-16 unit in PageText::text
  int length = 0;  // UTF-16 units
  PageRect bounds;
  QList<PageRect> boxes;  // one per UTF-16 unit
  QString fontName;       // the PDF's base font name (subset tag included); empty when unknown
  int fontFlags = 0;      // the PDF font descriptor's flags (1 fixed pitch, 2 serif, 64 italic)
  int fontWeight = 0;     // the engine's weight from the descriptor's stem width; 0 when unknown
  int italicAngle = 0;    // the descriptor's italic angle in degrees; 0 when upright or unknown
  double fontSize = 0;    // em size in page points; 0 when unknown
  double slant = 0;       // shear of the text matrix along the baseline (an oblique made by the matrix)
};

// The text of a page with one box per UTF-16 unit (a character outside the BMP gives two units
// with the same box). Spaces and line breaks that PDFium generates get boxes spanning their gap.
struct PageText {
  QString text;
  QList<PageRect> boxes;
  QList<PageTextFragment> fragments;
};

// Part of a page's text: [start, end).
struct PageTextRange {
  int start = 0;
  int end = 0;
  QString text;
  PageRect bounds;  // union of the boxes in the range
  int pageNumber = 0;  // the page the range was taken from (1-based); 0 when not known

  static PageTextRange of(const PageText& pageText, int start, int end);
};

// Text and one box per character, as PDFium counts characters.
struct PagePlainText {
  QString text;
  QList<PageRect> boxes;
};

}  // namespace tovrin
