#pragma once
// The state of one reader: its document (records, selection, mode, lock, history) and what its
// views show of it. The reader holds it whole; each feature is handed the document and the named
// view parts it uses.

#include "services/document/reader_document.h"
#include "screens/reader/reader_view_state.h"

#include <QString>

namespace tovrin {

class TovrinController;

struct ReaderScreenState : ReaderViewState {
  ReaderScreenState(TovrinController& app, QString path) : document(app, std::move(path)) {}
  // Changed only through its own operations.
  ReaderDocument document;
};

}  // namespace tovrin
