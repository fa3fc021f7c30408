#pragma once
// The reader's file commands: open, save (which only reports, every change being stored
// already), export of a finished copy, lock and unlock, print, share and the locked banner.

#include "models/pdf_signature.h"
#include "models/text_edit.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace tovrin {

class ReaderContext;
class ReaderCommandTable;
struct EditFieldState;

// A text edit that would change the page: in place with new text, or typed and not blank.
bool textEditCounts(const TextEdit& edit);
// "Signed and locked · " and the first signature's caption (or its signer when the caption is
// hidden).
QString lockLabelFor(const QList<PdfSignature>& signatures);
// The suggested name of an export copy: "report.pdf" -> "report - edited.pdf".
QString exportCopyName(const QString& path);

// The file commands of one reader: open, save, export, lock and unlock, print and share.
class ReaderFileCommands {
 public:
  // Reloading after the file was replaced leaves no edit active, nor its label shown.
  ReaderFileCommands(ReaderContext& reader, EditFieldState& editField);
  void addCommands(ReaderCommandTable& table);

  // The open dialog, then the chosen documents in their tabs.
  QCoro::Task<> open();
  // Every change is stored as it is made: saving says so, and whether there is anything to keep.
  QCoro::Task<> confirmSaved();
  QCoro::Task<> exportCopy();
  // Unlocks a locked document, else burns the edits, signatures and lock label into the file.
  QCoro::Task<> lock();
  // Replaces the working file with bytes while the page view is away, runs afterReplace, then
  // reloads the records and shows the file again.
  QCoro::Task<> replaceAndReload(std::function<QCoro::Task<>()> afterReplace, QByteArray bytes, QString successText);
  QCoro::Task<> print();
  // Hands the document to the system's share route; only a failure is reported.
  QCoro::Task<> share();

  // The strip shown under the pages of a locked document.
  QWidget* lockedBanner(QWidget* parent);

 private:
  ReaderContext& reader_;
  EditFieldState& editField_;
  const ReaderCommandTable* commands_ = nullptr;
};

}  // namespace tovrin
