#pragma once
// One open document's editing state apart from any widget: its records (markups, text edits,
// signatures), the text selection and the active record, the mode, the lock, and the undo
// history with its restore. Every change is stored through the controller at once; the view is
// told through onChanged and shows failures it is handed through onFailure.

#include "models/markup.h"
#include "models/page_geometry.h"
#include "models/pdf_signature.h"
#include "models/text_edit.h"
#include "services/document/reader_history.h"
#include "services/document/reader_mode.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class TovrinController;

class ReaderDocument {
 public:
  ReaderDocument(TovrinController& app, QString path);
  ~ReaderDocument();
  ReaderDocument(const ReaderDocument&) = delete;
  ReaderDocument& operator=(const ReaderDocument&) = delete;

  QList<Markup> markups;
  QList<TextEdit> textEdits;
  QList<PdfSignature> signatures;
  QList<PageTextRange> selections;
  std::optional<QString> activeEditId;
  std::optional<QString> activeSignatureId;
  ReaderMode mode = ReaderMode::hand;
  // The signature waiting to be placed; there is one only in sign mode.
  std::optional<QByteArray> pendingSignaturePng;
  bool locked = false;
  ReaderHistory history;

  // After every change of records, selection or mode made here; the view repaints.
  std::function<void()> onChanged;
  // A failure to show, e.g. "Could not undo: …".
  std::function<void(const QString&)> onFailure;

  bool is(ReaderMode m) const { return mode == m; }
  // Edit, write or sign: the modes in which a tap on the page changes it.
  bool inEditMode() const { return is(ReaderMode::edit) || is(ReaderMode::write) || is(ReaderMode::sign); }
  // The one change of mode: entering one ends the one before; the signature waiting to be placed
  // lives only in sign mode.
  void setMode(ReaderMode next);
  // Edit, write and sign end; read preview stays.
  void endModes() { setMode(is(ReaderMode::readPreview) ? ReaderMode::readPreview : ReaderMode::hand); }

  // The text edit of that id, or null.
  const TextEdit* findEdit(const QString& id) const;
  // The active text edit (of either kind), or null.
  const TextEdit* activeEdit() const { return activeEditId ? findEdit(*activeEditId) : nullptr; }
  // Replaces the entry of that id in a new list; false when the edit is gone.
  bool replaceEdit(const TextEdit& edit);
  // The signature of that id, or none.
  std::optional<PdfSignature> findSignature(const QString& id) const;
  // Whether some selected range has text that is not blank.
  bool hasSelectedText() const;

  ReaderRecords records() const { return {markups, textEdits, signatures}; }

  // The stored records and the lock, once the view is up. A list that does not read is reported
  // and the others are kept.
  QCoro::Task<> load();
  // Before every recorded change.
  void checkpoint() { history.checkpoint(records()); }
  QCoro::Task<> undo();
  QCoro::Task<> redo();
  // Unlocks a locked document first; false when that failed or the document went meanwhile.
  QCoro::Task<bool> ensureEditable();

 private:
  QCoro::Task<ReaderRecords> readRecords();
  // Reads the stored lists into the document; the failure's text, if there was one.
  QCoro::Task<std::optional<QString>> readStored();
  void takeRecords(ReaderRecords records);
  QCoro::Task<bool> afterRestore();
  QCoro::Task<> restore(ReaderRecords records);
  QCoro::Task<> restoreGuarded(ReaderRecords records);
  QCoro::Task<> reread();
  void notifyChanged() {
    if (onChanged) onChanged();
  }
  void fail(const QString& text) {
    if (onFailure) onFailure(text);
  }

  TovrinController& app_;
  const QString path_;
  // Expires with the document: the steps it started stop at their next await.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tovrin
