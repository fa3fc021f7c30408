#pragma once
// The reader's file commands: save (which only reports, every change being stored already),
// export of a finished copy, lock and unlock, and the banner over a locked document.

#include "models/pdf_signature.h"
#include "models/text_edit.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace tovrin {

class ReaderScreen;

// A text edit that would change the page: in place with new text, or typed and not blank.
bool textEditCounts(const TextEdit& edit);
// "Signed and locked · " and the first signature's caption (or its signer when the caption is
// hidden).
QString lockLabelFor(const QList<PdfSignature>& signatures);
// The suggested name of an export copy: "report.pdf" -> "report - edited.pdf".
QString exportCopyName(const QString& path);

QCoro::Task<> readerSavePdf(QPointer<ReaderScreen> reader);
QCoro::Task<> readerExportCopy(QPointer<ReaderScreen> reader);
// Unlocks a locked document, else burns the edits, signatures and lock label into the file.
QCoro::Task<> readerLockPdf(QPointer<ReaderScreen> reader);
// Replaces the working file with bytes while the page view is away, runs afterReplace, then
// reloads the records and shows the file again.
QCoro::Task<> readerReplaceAndReload(QPointer<ReaderScreen> reader, std::function<QCoro::Task<>()> afterReplace,
                                     QByteArray bytes, QString successText);

// The strip shown under the pages of a locked document.
QWidget* buildLockedBanner(ReaderScreen* reader, QWidget* parent);

}  // namespace tovrin
