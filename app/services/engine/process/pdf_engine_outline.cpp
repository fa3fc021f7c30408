#include "services/engine/process/pdf_engine_outline.h"

#include <unordered_set>
#include <vector>

namespace tovrin::engine_detail {
namespace {

using pdfium::FPDF_ACTION;
using pdfium::FPDF_BOOKMARK;
using pdfium::FPDF_DEST;
using pdfium::FPDF_DOCUMENT;

QString titleOf(const pdfium::Api& api, FPDF_BOOKMARK item) {
  const unsigned long bytes = api.FPDFBookmark_GetTitle(item, nullptr, 0);
  if (bytes < 2 || bytes > 64 * 1024) return {};  // a title is a line, not a book
  std::vector<char16_t> buffer(bytes / 2 + 1, 0);
  api.FPDFBookmark_GetTitle(item, buffer.data(), static_cast<unsigned long>(buffer.size() * 2));
  // UTF-16 with a closing NUL; line breaks and tabs shown as spaces.
  QString title = QString::fromUtf16(buffer.data()).simplified();
  return title;
}

int pageOf(const pdfium::Api& api, FPDF_DOCUMENT doc, FPDF_BOOKMARK item) {
  // PDFium hands out any action's place as the entry's, and the place in another file is a page
  // number of that file: only a go-to leads into this document.
  FPDF_ACTION action = api.FPDFBookmark_GetAction(item);
  if (action && api.FPDFAction_GetType(action) != pdfium::PDFACTION_GOTO) return 0;
  FPDF_DEST dest = api.FPDFBookmark_GetDest(doc, item);
  if (!dest && action) dest = api.FPDFAction_GetDest(doc, action);
  if (!dest) return 0;
  const int index = api.FPDFDest_GetDestPageIndex(doc, dest);
  return index >= 0 ? index + 1 : 0;
}

}  // namespace

QList<OutlineEntry> readOutline(const pdfium::Api& api, pdfium::FPDF_DOCUMENT doc, OutlineLimits limits) {
  QList<OutlineEntry> entries;
  // The same dictionary comes back as the same handle: a handle met twice closes a loop.
  std::unordered_set<pdfium::FPDF_BOOKMARK> seen;
  struct Level {
    pdfium::FPDF_BOOKMARK next;
    int depth;
  };
  // Depth first without recursion: the next sibling of each open level waits on the stack.
  std::vector<Level> stack;
  stack.push_back({api.FPDFBookmark_GetFirstChild(doc, nullptr), 0});
  while (!stack.empty() && entries.size() < limits.maxEntries) {
    Level& level = stack.back();
    pdfium::FPDF_BOOKMARK item = level.next;
    if (!item || !seen.insert(item).second) {
      stack.pop_back();
      continue;
    }
    const int depth = level.depth;
    level.next = api.FPDFBookmark_GetNextSibling(doc, item);
    pdfium::FPDF_BOOKMARK child = depth + 1 < limits.maxDepth ? api.FPDFBookmark_GetFirstChild(doc, item) : nullptr;
    entries.append({titleOf(api, item), pageOf(api, doc, item), depth, child && api.FPDFBookmark_GetCount(item) > 0});
    if (child) stack.push_back({child, depth + 1});
  }
  return entries;
}

}  // namespace tovrin::engine_detail
