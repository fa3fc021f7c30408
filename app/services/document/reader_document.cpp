/*
 * Carries out the reader document's operations, most of them coroutines that can outlive the
 * document they started on. Each async step copies alive_ into a weak_ptr before its first await
 * and touches members afterwards only while it has not expired; store work goes through a copy of
 * store_. Undo and redo wait out a running restore, take a snapshot from history_, write its three
 * lists to the store and only then adopt them. A write that fails is reported and the lists are
 * read back from the store or the controller's caches.
 */
#include "services/document/reader_document.h"

#include "services/system/error_text.h"
#include "services/system/sleep_for.h"
#include "state/tovrin_controller.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace tovrin {

ReaderDocument::ReaderDocument(TovrinController& app, QString path) : store_(app, std::move(path)) {}

ReaderDocument::~ReaderDocument() = default;

void ReaderDocument::setMode(ReaderMode next) {
  mode_ = next;
  // Leaving sign mode drops the picture waiting to be placed, so a later sign mode has none unless
  // startSigning hands one in.
  if (next != ReaderMode::sign) pendingSignaturePng_.reset();
}

void ReaderDocument::startSigning(QByteArray png) {
  setMode(ReaderMode::sign);
  pendingSignaturePng_ = std::move(png);
}

const TextEdit* ReaderDocument::findEdit(const QString& id) const {
  for (const TextEdit& e : textEdits_)
    if (e.id == id) return &e;
  return nullptr;
}

namespace {

// The list with the entry of the record's id replaced, or none when it holds no such entry.
template <typename Record>
std::optional<QList<Record>> withReplaced(const QList<Record>& list, const Record& record) {
  // Works on a copy so that the caller's list is left as it was when no id matches; only the first
  // entry with that id is replaced.
  QList<Record> copy = list;
  for (Record& r : copy) {
    if (r.id != record.id) continue;
    r = record;
    return copy;
  }
  return std::nullopt;
}

}  // namespace

bool ReaderDocument::replaceEdit(const TextEdit& edit) {
  std::optional<QList<TextEdit>> list = withReplaced(textEdits_, edit);
  // E.g. edits with ids a and b and an edit of id c: withReplaced gives none, textEdits_ keeps a
  // and b, and the result is false.
  if (list) textEdits_ = std::move(*list);
  return list.has_value();
}

bool ReaderDocument::replaceSignature(const PdfSignature& signature) {
  std::optional<QList<PdfSignature>> list = withReplaced(signatures_, signature);
  if (list) signatures_ = std::move(*list);
  return list.has_value();
}

std::optional<PdfSignature> ReaderDocument::findSignature(const QString& id) const {
  for (const PdfSignature& s : signatures_)
    if (s.id == id) return s;
  return std::nullopt;
}

bool ReaderDocument::hasSelectedText() const {
  // Ranges whose text is only whitespace do not count; an empty selection gives false.
  return std::any_of(selections_.cbegin(), selections_.cend(),
                     [](const PageTextRange& r) { return !r.text.trimmed().isEmpty(); });
}

QCoro::Task<ReaderRecords> ReaderDocument::readRecords() {
  // A copy: the document may be gone between the steps; the controller outlives it.
  const ReaderStore store = store_;
  // The three reads run one after another; an exception from any of them passes out and the partly
  // filled r is dropped.
  ReaderRecords r;
  r.markups = co_await store.markups();
  r.textEdits = co_await store.textEdits();
  r.signatures = co_await store.signatures();
  co_return r;
}

void ReaderDocument::takeRecords(ReaderRecords records) {
  markups_ = std::move(records.markups);
  textEdits_ = std::move(records.textEdits);
  signatures_ = std::move(records.signatures);
}

QCoro::Task<std::optional<QString>> ReaderDocument::readStored() {
  // The records are taken only if the document still exists after the read; the error text is
  // returned either way.
  std::weak_ptr<int> alive = alive_;
  try {
    ReaderRecords read = co_await readRecords();
    if (!alive.expired()) takeRecords(std::move(read));
  } catch (...) {
    co_return errorText(std::current_exception());
  }
  co_return std::nullopt;
}

QCoro::Task<> ReaderDocument::load() {
  std::weak_ptr<int> alive = alive_;
  const std::optional<QString> error = co_await readStored();
  if (alive.expired()) co_return;
  if (error) fail(QStringLiteral("Could not read this document's marks: ") + *error);
  // The lock is read even when the records failed, so a read error does not leave locked_ at its
  // initial false.
  rereadLock();
}

// A quick second Ctrl+Z waits for the first restore to finish writing: its step must be taken
// from the lists the first one leaves, or the redo history gets the same state twice.
QCoro::Task<bool> ReaderDocument::afterRestore() {
  std::weak_ptr<int> alive = alive_;
  while (!alive.expired() && history_.restoring()) co_await sleepFor(std::chrono::milliseconds(5));
  co_return !alive.expired();
}

QCoro::Task<> ReaderDocument::undo() {
  if (!co_await afterRestore()) co_return;
  // records() is taken after the wait so that the present state pushed onto redo is what the
  // finished restore left; e.g. undo history [A, B] with present C restores B and puts C onto
  // redo.
  std::optional<ReaderRecords> r = history_.takeUndo(records());
  if (!r) co_return;
  co_await restoreGuarded(std::move(*r));
}

QCoro::Task<> ReaderDocument::redo() {
  if (!co_await afterRestore()) co_return;
  std::optional<ReaderRecords> r = history_.takeRedo(records());
  if (!r) co_return;
  co_await restoreGuarded(std::move(*r));
}

QCoro::Task<> ReaderDocument::restore(ReaderRecords records) {
  std::weak_ptr<int> alive = alive_;
  const ReaderStore store = store_;
  // While set, checkpoint records nothing and a second undo or redo waits in afterRestore.
  history_.setRestoring(true);
  try {
    co_await store.replaceMarkups(records.markups);
    if (alive.expired()) co_return;
    co_await store.replaceTextEdits(records.textEdits);
    if (alive.expired()) co_return;
    co_await store.replaceSignatures(records.signatures);
    if (alive.expired()) co_return;
  } catch (...) {
    // Cleared before rethrowing so that later undos are not held in afterRestore for good.
    if (!alive.expired()) history_.setRestoring(false);
    throw;
  }
  // The lists are adopted only after all three writes succeed; the active ids are cleared since
  // the restored lists may lack them.
  takeRecords(std::move(records));
  activeEditId_.reset();
  activeSignatureId_.reset();
  notifyChanged();
  // Cleared only after onChanged, so a checkpoint made from inside the change handler is still
  // skipped.
  history_.setRestoring(false);
}

// A restore that fails partway leaves the store with some lists written: read all three back
// so that the document holds what the store holds.
QCoro::Task<> ReaderDocument::restoreGuarded(ReaderRecords records) {
  std::weak_ptr<int> alive = alive_;
  std::exception_ptr error;
  try {
    co_await restore(std::move(records));
  } catch (...) {
    // The exception is kept and handled after the try block because co_await may not appear inside
    // a catch handler.
    error = std::current_exception();
  }
  if (!error || alive.expired()) co_return;
  fail(QStringLiteral("Could not undo: ") + errorText(error));
  co_await reread();
}

QCoro::Task<> ReaderDocument::reread() {
  std::weak_ptr<int> alive = alive_;
  const std::optional<QString> error = co_await readStored();
  if (alive.expired()) co_return;
  if (error) {
    // The controller's caches are authoritative; when even they fail, keep what is held.
    if (auto cached = store_.cachedMarkups()) markups_ = std::move(*cached);
    if (auto cached = store_.cachedTextEdits()) textEdits_ = std::move(*cached);
    if (auto cached = store_.cachedSignatures()) signatures_ = std::move(*cached);
  }
  activeEditId_.reset();
  activeSignatureId_.reset();
  notifyChanged();
}

QCoro::Task<bool> ReaderDocument::unlock() {
  std::weak_ptr<int> alive = alive_;
  // If the store throws, the exception passes out of unlock and locked_ stays true.
  co_await store_.unlock();
  if (alive.expired()) co_return false;
  locked_ = false;
  co_return true;
}

QCoro::Task<> ReaderDocument::unlockAtOnce() {
  // The store's task is returned unawaited, so the caller runs it; locked_ is already false and is
  // not set back if that task fails.
  locked_ = false;
  return store_.unlock();
}

QCoro::Task<bool> ReaderDocument::ensureEditable() {
  // A document that is not locked succeeds at once, with no store call and no onChanged.
  if (!locked_) co_return true;
  std::weak_ptr<int> alive = alive_;
  try {
    // unlock yields false only when the document went, so nothing is shown then.
    if (!co_await unlock()) co_return false;
  } catch (...) {
    // The failure is shown only while the document exists; the result is false either way.
    if (!alive.expired()) fail(QStringLiteral("Could not unlock: ") + errorText(std::current_exception()));
    co_return false;
  }
  notifyChanged();
  co_return true;
}

}  // namespace tovrin
