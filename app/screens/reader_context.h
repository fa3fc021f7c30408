#pragma once
// What a feature of the reader sees of it: the state, the controller, the page view, the undo
// checkpoint and one "changed" call that repaints the pages and rebuilds their overlays. The
// reader owns its features and routes the few steps that pass from one feature to another.

#include "screens/reader_state.h"
#include "widgets/pdf_raster_view.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace tovrin {

class TovrinController;

class ReaderContext {
 public:
  virtual ~ReaderContext() = default;

  virtual ReaderScreenState& state() = 0;
  // The document part of the state: records, selection, mode, lock and history.
  ReaderDocument& document() { return state(); }
  virtual TovrinController& app() = 0;
  // The document's path exactly as the tab holds it.
  virtual const QString& path() const = 0;
  // The reader's own widget: owner of dialogs and bars, and the guard of every awaited step
  // (a feature lives exactly as long as it).
  virtual QWidget* view() = 0;
  // The page view; none while the file is being replaced.
  virtual PdfRasterView* pageView() const = 0;
  PdfRasterViewState* pages() const {
    PdfRasterView* v = pageView();
    return v ? v->state() : nullptr;
  }

  // Before every recorded change.
  virtual void checkpoint() = 0;
  // After every change of records, selection or modes: the views follow, the pages repaint
  // and their overlays are rebuilt in the same frame.
  virtual void changed() = 0;
  // Unlocks a locked document first; false when that failed or the reader went meanwhile.
  virtual QCoro::Task<bool> ensureEditable() = 0;
  // While on, the page view is away and its file closed.
  virtual void setBusy(bool busy) = 0;
  // The keyboard goes back to the reader, after a dialog closes.
  virtual void takeFocus() = 0;
  void showBar(const QString& text, int durationMs = 4000);

  // Steps that pass between the edit features.
  virtual void selectEdit(const TextEdit& edit) = 0;
  virtual QCoro::Task<> chooseEdit(QString id, bool write) = 0;
  virtual void editFieldChanged(const QString& text) = 0;
  virtual QCoro::Task<> addTypedBox(EnginePage page, PagePoint point) = 0;
};

}  // namespace tovrin
