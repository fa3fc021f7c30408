#pragma once
// The reader's view of page text shared by its features: a selected range with its page, the
// page's structured text from the reader's cache, and PDF rectangles placed on the page frame.

#include "services/engine/program/pdf_engine.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace tovrin {

class ReaderContext;

// A selected range together with the page it lies on; the page view reports ranges of one
// page's text, the reader knows which page that was.
struct MarkupSelection {
  int pageNumber = 1;
  std::shared_ptr<const PageText> pageText;
  int start = 0;
  int end = 0;

  // The page's full text from start to end, untrimmed.
  QString text() const;
};

// A PDF rectangle of the page placed in pageRect (rotation applied, then moved).
QRectF pageRectToView(const PageRect& rect, const EnginePage& page, QRectF pageRect);
QRectF pageRectToView(const PageRect& rect, double pageWidth, double pageHeight, int rotation, QRectF pageRect);

// The reader's selected ranges with their pages. The page view reports a range without its page,
// so each is matched against the texts of the pages around the current one; a range that fits
// no page, or more than one, is left out rather than guessed.
QCoro::Task<QList<MarkupSelection>> resolveReaderSelections(ReaderContext& reader);

}  // namespace tovrin
