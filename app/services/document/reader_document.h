#pragma once
// One open document's editing state apart from any widget: its records (markups, text edits,
// signatures), the text selection and the active record, the mode, the lock, and the undo
// history with its restore. The state is read through const references and changed only through
// the operations below; what reaches the controller goes through the document's store. The view
// is told through onChanged and shows failures it is handed through onFailure.

#include "models/markup.h"
#include "models/page_geometry.h"
#include "models/pdf_signature.h"
#include "models/text_edit.h"
#include "services/document/reader_history.h"
#include "services/document/reader_mode.h"
#include "services/document/reader_store.h"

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

  // After every change of records, selection or mode made here; the view repaints.
  std::function<void()> onChanged;
  // A failure to show, e.g. "Could not undo: …".
  std::function<void(const QString&)> onFailure;

  const QList<Markup>& markups() const { return markups_; }
  const QList<TextEdit>& textEdits() const { return textEdits_; }
  const QList<PdfSignature>& signatures() const { return signatures_; }
  const QList<PageTextRange>& selections() const { return selections_; }
  const std::optional<QString>& activeEditId() const { return activeEditId_; }
  const std::optional<QString>& activeSignatureId() const { return activeSignatureId_; }
  ReaderMode mode() const { return mode_; }
  // The signature waiting to be placed; there is one only in sign mode.
  const std::optional<QByteArray>& pendingSignaturePng() const { return pendingSignaturePng_; }
  bool locked() const { return locked_; }
  const ReaderHistory& history() const { return history_; }
  ReaderRecords records() const { return {markups_, textEdits_, signatures_}; }

  // The lists of one kind as the store holds them after a change. Each change brings a new list,
  // so that the page view sees it changed.
  void replaceMarkups(QList<Markup> list) { markups_ = std::move(list); }
  void replaceTextEdits(QList<TextEdit> list) { textEdits_ = std::move(list); }
  void replaceSignatures(QList<PdfSignature> list) { signatures_ = std::move(list); }
  // Replaces the entry of that id in a new list; false when the record is gone.
  bool replaceEdit(const TextEdit& edit);
  bool replaceSignature(const PdfSignature& signature);

  void select(QList<PageTextRange> ranges) { selections_ = std::move(ranges); }
  void clearSelection() { selections_.clear(); }
  void setActiveEdit(std::optional<QString> id) { activeEditId_ = std::move(id); }
  void setActiveSignature(std::optional<QString> id) { activeSignatureId_ = std::move(id); }

  bool is(ReaderMode m) const { return mode_ == m; }
  // Edit, write or sign: the modes in which a tap on the page changes it.
  bool inEditMode() const { return is(ReaderMode::edit) || is(ReaderMode::write) || is(ReaderMode::sign); }
  // The one change of mode: entering one ends the one before; the signature waiting to be placed
  // lives only in sign mode.
  void setMode(ReaderMode next);
  // Edit, write and sign end; read preview stays.
  void endModes() { setMode(is(ReaderMode::readPreview) ? ReaderMode::readPreview : ReaderMode::hand); }
  // Sign mode, with the picture the next tap places.
  void startSigning(QByteArray png);

  // The text edit of that id, or null.
  const TextEdit* findEdit(const QString& id) const;
  // The active text edit (of either kind), or null.
  const TextEdit* activeEdit() const { return activeEditId_ ? findEdit(*activeEditId_) : nullptr; }
  // The signature of that id, or none.
  std::optional<PdfSignature> findSignature(const QString& id) const;
  // Whether some selected range has text that is not blank.
  bool hasSelectedText() const;

  // The stored records and the lock, once the view is up. A list that does not read is reported
  // and the others are kept.
  QCoro::Task<> load();
  // Before every recorded change.
  void checkpoint() { history_.checkpoint(records()); }
  QCoro::Task<> undo();
  QCoro::Task<> redo();

  // The lock changes here only. unlock: the store lets go first and the document follows; throws
  // what the store threw, false when the document went meanwhile.
  QCoro::Task<bool> unlock();
  // The document lets go at once and the store follows, as when a placed signature is touched.
  QCoro::Task<> unlockAtOnce();
  // The lock as the store holds it, after the file was replaced.
  void rereadLock() { locked_ = store_.isLocked(); }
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

  const ReaderStore store_;
  QList<Markup> markups_;
  QList<TextEdit> textEdits_;
  QList<PdfSignature> signatures_;
  QList<PageTextRange> selections_;
  std::optional<QString> activeEditId_;
  std::optional<QString> activeSignatureId_;
  ReaderMode mode_ = ReaderMode::hand;
  std::optional<QByteArray> pendingSignaturePng_;
  bool locked_ = false;
  ReaderHistory history_;
  // Expires with the document: the steps it started stop at their next await.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tovrin
