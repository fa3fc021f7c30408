/*
 * Ties the reader's selected text to its pages. A range's text is cut from its page text, and PDF
 * rectangles are placed into the page's frame on screen. The reader's selections are matched to
 * pages by reading candidate page texts asynchronously. A range is kept only when exactly one page
 * reproduces the same text and bounds.
 */
#include "screens/reader/reader_page_text.h"
#include "services/engine/program/page_placement.h"

#include "screens/reader/reader_context.h"
#include "services/editing/glyph_bank.h"
#include "widgets/transient_bar.h"

#include <QPointer>

#include <algorithm>

namespace tovrin {

void ReaderContext::showBar(const QString& text, int durationMs) { TransientBars::show(view(), text, durationMs); }

QString MarkupSelection::text() const {
  if (!pageText) return {};
  // A reversed range, with end before start, gives an empty string rather than a negative length.
  return pageText->text.mid(start, std::max(end - start, 0));
}

QRectF pageRectToView(const PageRect& rect, double pageWidth, double pageHeight, int rotation, QRectF pageRect) {
  // toViewRect works in a frame of pageRect's size with the origin at zero; the translation then
  // moves the result to where the page sits in the view.
  return toViewRect(rect, pageWidth, pageHeight, rotation, pageRect.size()).translated(pageRect.topLeft());
}

QRectF pageRectToView(const PageRect& rect, const EnginePage& page, QRectF pageRect) {
  return pageRectToView(rect, page.width(), page.height(), page.rotation(), pageRect);
}

QCoro::Task<QList<MarkupSelection>> resolveReaderSelections(ReaderContext& reader) {
  // Guards the reader's view across the awaits below, since the view may be destroyed while a page
  // text loads.
  QPointer<QWidget> alive(reader.view());
  QList<MarkupSelection> out;
  if (!reader.pages() || !reader.pages()->document()) co_return out;
  QPointer<PdfRasterViewState> view(reader.pages());
  const QList<PageTextRange> ranges = reader.document().selections();
  const int current = view->currentPage();
  const int count = view->pageCount();
  for (const PageTextRange& range : ranges) {
    std::optional<MarkupSelection> found;
    bool ambiguous = false;
    // A range that names its page is read there; otherwise the pages around the current one.
    const bool known = range.pageNumber >= 1 && range.pageNumber <= count;
    // Without a known page, the search runs from the page before the current one to the page after
    // it, clamped to the document: on page 1 of 5 that is pages 1 and 2.
    const int first = known ? range.pageNumber : std::max(1, current - 1);
    const int last = known ? range.pageNumber : std::min(count, current + 1);
    for (int n = first; n <= last; ++n) {
      // Any await may outlive the view or its document; the task then returns an empty list,
      // dropping ranges already found.
      if (!view || !view->document()) co_return {};
      std::shared_ptr<const PageText> text = co_await view->textFor(view->document()->page(n));
      if (!alive || !view) co_return {};
      if (!text) continue;
      const PageTextRange again = PageTextRange::of(*text, range.start, range.end);
      // A page fits only when re-reading the same offsets in its text gives the same text and the
      // same bounds.
      if (again.text != range.text || !(again.bounds == range.bounds)) continue;
      // A second fitting page marks the range ambiguous, and it is left out below.
      if (found) ambiguous = true;
      found = MarkupSelection{n, text, range.start, range.end};
    }
    if (found && !ambiguous) out << *found;
  }
  co_return out;
}


}  // namespace tovrin
