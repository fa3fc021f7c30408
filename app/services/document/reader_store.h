#pragma once
// What a reader's features may ask of the controller: this document's records and lock, and the
// user's own signature. A small value: a step that goes on after the reader has closed still
// stores through it, as the controller outlives every reader.

#include "models/markup.h"
#include "models/pdf_signature.h"
#include "models/text_edit.h"
#include "state/tovrin_controller.h"

#include <QByteArray>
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
  QCoro::Task<> clearSignatures() const { return app_->clearSignatures(path_); }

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
  TovrinController* app_;
  QString path_;
};

}  // namespace tovrin
