#pragma once
// Page lists, file dialogs, saving and file replacement of the document tools.
#include <QByteArray>
#include <QFile>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "state/atomic_file.h"

namespace tovrin {

// The whole content of one output file and its bare file name.
class NamedBytes {
 public:
  NamedBytes(QByteArray bytes, QString name) : bytes_(std::move(bytes)), name_(std::move(name)) {}
  const QByteArray& bytes() const { return bytes_; }
  const QString& name() const { return name_; }
  // A copy under another name (the tool screens prefix names before saving).
  NamedBytes withName(QString name) const { return NamedBytes(bytes_, std::move(name)); }

 private:
  QByteArray bytes_;
  QString name_;
};

namespace PdfTools {

// Pages named by a list such as "1, 3, 5-7" that lie in 1..pageCount, ascending, without repeats.
QList<int> parsePages(const QString& text, int pageCount);

// Paths of the chosen PDFs in the dialog's order; empty when cancelled.
QCoro::Task<QStringList> pickPdfs(bool allowMultiple = false);
// The path of a picked file, kept usable after the dialog (nothing to do on this platform).
QString persistIfNeeded(const QString& path, const QString& fileName);
// Chosen JPEG and PNG pictures; empty when cancelled.
QCoro::Task<QStringList> pickFiles();
QCoro::Task<std::optional<QString>> pickOutputDirectory();
// Asks where to save and writes the bytes there, replacing a chosen file in one step; the written
// path, or none when cancelled.
QCoro::Task<std::optional<QString>> saveBytes(QByteArray bytes, QString suggestedName, QString ext = QStringLiteral("pdf"));
// Asks for a PDF path to save to; writes nothing.
QCoro::Task<std::optional<QString>> pickSavePath(QString suggestedName, QString initialFolder);
// Writes each record into the folder (created when missing), all of them or none; the number of
// records.
QCoro::Task<int> saveBatchToFolder(QString folder, QList<NamedBytes> records);
// Puts the bytes in place of the file through a temporary file beside it; on a failure the file
// is as it was and no temporary file is left.
QCoro::Task<> replaceFile(QString path, QByteArray bytes);
// The same with a copy of the whole file `source` as the content, read in pieces off the GUI thread.
QCoro::Task<> replaceFile(QString path, std::shared_ptr<QFile> source);
// replaceFile for a PDF made from the document at `document`: when the user gave a password for
// that one, the PDF is written protected as it is (a printout of a protected file stays protected).
QCoro::Task<> replaceFileProtectedAs(QString path, std::shared_ptr<QFile> pdf, QString document);

// The temporary file of replaceFile.
QString replacementTempPath(const QString& path);

}  // namespace PdfTools
}  // namespace tovrin
