#pragma once
// The reader's undo and redo history: whole copies of the three record lists, newest last.

#include "models/markup.h"
#include "models/pdf_signature.h"
#include "models/text_edit.h"

#include <QList>

#include <optional>

namespace tovrin {

// The lists share their immutable records; copying one copies references only.
struct ReaderRecords {
  QList<Markup> markups;
  QList<TextEdit> textEdits;
  QList<PdfSignature> signatures;
};

class ReaderHistory {
 public:
  static constexpr int kLimit = 100;

  // Before every recorded change; skipped while a snapshot is being restored.
  void checkpoint(ReaderRecords present) {
    if (restoring_) return;
    undo_.append(std::move(present));
    while (undo_.size() > kLimit) undo_.removeFirst();
    redo_.clear();
  }

  // The snapshot to restore for an undo, with the present state moved onto the redo history.
  std::optional<ReaderRecords> takeUndo(ReaderRecords present) {
    if (undo_.isEmpty()) return std::nullopt;
    ReaderRecords s = undo_.takeLast();
    redo_.append(std::move(present));
    return s;
  }

  // The mirror image: no limit applied and the redo history not emptied.
  std::optional<ReaderRecords> takeRedo(ReaderRecords present) {
    if (redo_.isEmpty()) return std::nullopt;
    ReaderRecords s = redo_.takeLast();
    undo_.append(std::move(present));
    return s;
  }

  bool canUndo() const { return !undo_.isEmpty(); }
  bool canRedo() const { return !redo_.isEmpty(); }
  int undoCount() const { return static_cast<int>(undo_.size()); }
  int redoCount() const { return static_cast<int>(redo_.size()); }
  bool restoring() const { return restoring_; }
  void setRestoring(bool on) { restoring_ = on; }

 private:
  QList<ReaderRecords> undo_;
  QList<ReaderRecords> redo_;
  bool restoring_ = false;
};

}  // namespace tovrin
