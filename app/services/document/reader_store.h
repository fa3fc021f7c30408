#pragma once
// What a reader's document and features may ask of the controller: this document's records and
// lock, and the user's own signature. A small value: a step that goes on after the reader has
// closed still stores through it, as the controller outlives every reader.

#include "models/markup.h"
#include "models/pdf_signature.h"
#include "models/text_edit.h"
#include "state/tovrin_controller.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tovrin {

class ReaderStore {
 public:
  ReaderStore(TovrinController& app, QString path) : app_(&app), path_(std::move(path)) {}

  const QString& path() const { return path_; }

  QCoro::Task<QList<Markup>> markups() const { return app_->markupsFor(path_); }
  QCoro::Task<> addMarkup(Markup markup) const { return app_->addMarkup(path_, std::move(markup)); }
  QCoro::Task<> removeMarkup(QString id) const { return app_->removeMarkup(path_, std::move(id)); }
  QCoro::Task<> replaceMarkups(QList<Markup> list) const { return app_->replaceMarkups(path_, std::move(list)); }

  QCoro::Task<QList<TextEdit>> textEdits() const { return app_->textEditsFor(path_); }
  QCoro::Task<> upsertTextEdit(TextEdit edit) const { return app_->upsertTextEdit(path_, std::move(edit)); }
  QCoro::Task<> removeTextEdit(QString id) const { return app_->removeTextEdit(path_, std::move(id)); }
  QCoro::Task<> replaceTextEdits(QList<TextEdit> list) const { return app_->replaceTextEdits(path_, std::move(list)); }
  QCoro::Task<> clearTextEdits() const { return app_->clearTextEdits(path_); }

  QCoro::Task<QList<PdfSignature>> signatures() const { return app_->signaturesFor(path_); }
  QCoro::Task<> upsertSignature(PdfSignature signature) const {
    return app_->upsertSignature(path_, std::move(signature));
  }
  QCoro::Task<> removeSignature(QString id) const { return app_->removeSignature(path_, std::move(id)); }
  QCoro::Task<> replaceSignatures(QList<PdfSignature> list) const {
    return app_->replaceSignatures(path_, std::move(list));
  }
  QCoro::Task<> clearSignatures() const { return app_->clearSignatures(path_); }

  // The lists the controller keeps in memory for this document, where it has read them.
  std::optional<QList<Markup>> cachedMarkups() const { return cached(app_->markupCache()); }
  std::optional<QList<TextEdit>> cachedTextEdits() const { return cached(app_->textEditCache()); }
  std::optional<QList<PdfSignature>> cachedSignatures() const { return cached(app_->signatureCache()); }

  bool isLocked() const { return app_->isLocked(path_); }
  QCoro::Task<> markLocked() const { return app_->markLocked(path_); }
  QCoro::Task<> unlock() const { return app_->unlock(path_); }

  // The signature the user saved as their own, for every document.
  const std::optional<QByteArray>& savedSignaturePng() const { return app_->savedSignaturePng(); }
  const QString& savedSignatureName() const { return app_->savedSignatureName(); }
  QCoro::Task<> savePersonalSignature(QByteArray png, QString name) const {
    return app_->savePersonalSignature(std::move(png), std::move(name));
  }

 private:
  template <typename T>
  std::optional<QList<T>> cached(const QHash<QString, QList<T>>& cache) const {
    if (auto it = cache.constFind(path_); it != cache.constEnd()) return *it;
    return std::nullopt;
  }

  TovrinController* app_;
  QString path_;
};

}  // namespace tovrin
