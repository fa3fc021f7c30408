#include "services/document/reader_document.h"

#include "services/system/error_text.h"
#include "services/system/sleep_for.h"
#include "state/tovrin_controller.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace tovrin {

ReaderDocument::ReaderDocument(TovrinController& app, QString path) : app_(app), path_(std::move(path)) {}

ReaderDocument::~ReaderDocument() = default;

void ReaderDocument::setMode(ReaderMode next) {
  mode = next;
  if (next != ReaderMode::sign) pendingSignaturePng.reset();
}

const TextEdit* ReaderDocument::findEdit(const QString& id) const {
  for (const TextEdit& e : textEdits)
    if (e.id == id) return &e;
  return nullptr;
}

bool ReaderDocument::replaceEdit(const TextEdit& edit) {
  QList<TextEdit> list = textEdits;
  for (TextEdit& e : list) {
    if (e.id != edit.id) continue;
    e = edit;
    textEdits = std::move(list);
    return true;
  }
  return false;
}

std::optional<PdfSignature> ReaderDocument::findSignature(const QString& id) const {
  for (const PdfSignature& s : signatures)
    if (s.id == id) return s;
  return std::nullopt;
}

bool ReaderDocument::hasSelectedText() const {
  return std::any_of(selections.cbegin(), selections.cend(),
                     [](const PageTextRange& r) { return !r.text.trimmed().isEmpty(); });
}

QCoro::Task<ReaderRecords> ReaderDocument::readRecords() {
  // Copies: the document may be gone between the steps; the controller outlives it.
  TovrinController& app = app_;
  const QString path = path_;
  ReaderRecords r;
  r.markups = co_await app.markupsFor(path);
  r.textEdits = co_await app.textEditsFor(path);
  r.signatures = co_await app.signaturesFor(path);
  co_return r;
}

void ReaderDocument::takeRecords(ReaderRecords records) {
  markups = std::move(records.markups);
  textEdits = std::move(records.textEdits);
  signatures = std::move(records.signatures);
}

QCoro::Task<std::optional<QString>> ReaderDocument::readStored() {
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
  locked = app_.isLocked(path_);
}

// A quick second Ctrl+Z waits for the first restore to finish writing: its step must be taken
// from the lists the first one leaves, or the redo history gets the same state twice.
QCoro::Task<bool> ReaderDocument::afterRestore() {
  std::weak_ptr<int> alive = alive_;
  while (!alive.expired() && history.restoring()) co_await sleepFor(std::chrono::milliseconds(5));
  co_return !alive.expired();
}

QCoro::Task<> ReaderDocument::undo() {
  if (!co_await afterRestore()) co_return;
  std::optional<ReaderRecords> r = history.takeUndo(records());
  if (!r) co_return;
  co_await restoreGuarded(std::move(*r));
}

QCoro::Task<> ReaderDocument::redo() {
  if (!co_await afterRestore()) co_return;
  std::optional<ReaderRecords> r = history.takeRedo(records());
  if (!r) co_return;
  co_await restoreGuarded(std::move(*r));
}

QCoro::Task<> ReaderDocument::restore(ReaderRecords records) {
  std::weak_ptr<int> alive = alive_;
  history.setRestoring(true);
  try {
    co_await app_.replaceMarkups(path_, records.markups);
    if (alive.expired()) co_return;
    co_await app_.replaceTextEdits(path_, records.textEdits);
    if (alive.expired()) co_return;
    co_await app_.replaceSignatures(path_, records.signatures);
    if (alive.expired()) co_return;
  } catch (...) {
    if (!alive.expired()) history.setRestoring(false);
    throw;
  }
  takeRecords(std::move(records));
  activeEditId.reset();
  activeSignatureId.reset();
  notifyChanged();
  history.setRestoring(false);
}

// A restore that fails partway leaves the store with some lists written: read all three back
// so that the document holds what the store holds.
QCoro::Task<> ReaderDocument::restoreGuarded(ReaderRecords records) {
  std::weak_ptr<int> alive = alive_;
  std::exception_ptr error;
  try {
    co_await restore(std::move(records));
  } catch (...) {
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
    if (auto it = app_.markupCache().constFind(path_); it != app_.markupCache().constEnd()) markups = *it;
    if (auto it = app_.textEditCache().constFind(path_); it != app_.textEditCache().constEnd()) textEdits = *it;
    if (auto it = app_.signatureCache().constFind(path_); it != app_.signatureCache().constEnd()) signatures = *it;
  }
  activeEditId.reset();
  activeSignatureId.reset();
  notifyChanged();
}

QCoro::Task<bool> ReaderDocument::ensureEditable() {
  if (!locked) co_return true;
  std::weak_ptr<int> alive = alive_;
  try {
    co_await app_.unlock(path_);
  } catch (...) {
    if (!alive.expired()) fail(QStringLiteral("Could not unlock: ") + errorText(std::current_exception()));
    co_return false;
  }
  if (alive.expired()) co_return false;
  locked = false;
  notifyChanged();
  co_return true;
}

}  // namespace tovrin
