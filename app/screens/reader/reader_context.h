#pragma once
// What a feature of the reader sees of it: the document, where the pages stand, the document's store,
// the page view, the undo checkpoint and one "changed" call that repaints the pages and rebuilds
// their overlays. The view parts a feature changes are handed to it by the reader, as are the
// few other features it calls.

#include "screens/reader/reader_view_state.h"
#include "services/document/reader_document.h"
#include "services/document/reader_store.h"
#include "widgets/pdf_raster_view.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace tovrin {

struct TextEdit;

// Which edit, of either kind, is the active one: the in-place edits keep it for both, and the
// typed boxes ask them through this.
class ActiveEdit {
 public:
  // Makes the edit the active one and puts its text in the edit field.
  virtual void select(const TextEdit& edit) = 0;
  // A tap on an edit's view: past the unlock gate, Edit text (or Write, for write) takes over
  // and the edit becomes the active one.
  virtual QCoro::Task<> choose(QString id, bool write) = 0;

 protected:
  ~ActiveEdit() = default;
};

class ReaderContext {
 public:
  virtual ~ReaderContext() = default;

  // Records, selection, mode, lock and history.
  virtual ReaderDocument& document() = 0;
  // The current page and the page count.
  virtual const ReaderPagePosition& position() const = 0;
  // The ribbon tab the next change shows.
  virtual void setMenuTab(ReaderMenuTab tab) = 0;
  // This document's records and lock, and the user's own signature.
  virtual ReaderStore store() const = 0;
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
};

}  // namespace tovrin
