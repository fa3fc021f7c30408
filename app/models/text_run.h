#pragma once
#include <QList>
#include <QString>

#include "models/page_geometry.h"

namespace tovrin {

// A run of page text with one PDF rectangle per character, in memory only.
struct TextRun {
  QString text;
  QList<PageRect> rects;

  // The union of rects; a run without rectangles throws std::logic_error.
  PageRect bounds() const;
};

}  // namespace tovrin
