/*
 * Fills the reader ribbon's eight tool callbacks so that each one opens the tool workbench for its
 * own tool kind, over the reader widget it was given.
 */
#include "screens/reader_tools.h"

#include <QPointer>

#include "screens/reader_ribbon.h"
#include "screens/tools_screen.h"

namespace tovrin {

void addWorkbenchActions(ReaderRibbonActions& actions, QWidget* reader) {
  QPointer<QWidget> from = reader;
  // Each callback holds a guarded pointer, so a press after the reader is destroyed does nothing
  // instead of reaching a dangling widget.
  auto opens = [from](PdfToolKind kind) {
    return [from, kind] {
      if (from) ToolsScreen::open(from, kind);
    };
  };
  actions.onMerge = opens(PdfToolKind::merge);
  actions.onSplit = opens(PdfToolKind::split);
  actions.onExtract = opens(PdfToolKind::extract);
  actions.onOcr = opens(PdfToolKind::ocr);
  actions.onText = opens(PdfToolKind::text);
  actions.onImages = opens(PdfToolKind::images);
  actions.onCompress = opens(PdfToolKind::compress);
  actions.onResize = opens(PdfToolKind::resize);
}

}  // namespace tovrin
