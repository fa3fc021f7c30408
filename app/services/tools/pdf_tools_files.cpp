#include "services/tools/pdf_tools_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "services/system/sleep_for.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <chrono>

#include "services/system/dialog_service.h"
#include "services/engine/program/document_passwords.h"
#include "services/writer/pdf_packer.h"

namespace tovrin::PdfTools {
namespace {

// Base-10 only, blanks around the number allowed; an empty or non-numeric piece gives none.
std::optional<qlonglong> readInt(const QString& piece) {
  bool ok = false;
  const qlonglong v = piece.trimmed().toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return v;
}

// Case-insensitive and dot-anchored: "a.PDF" ends with "pdf", while "apdf" does not.
bool endsWithExtension(const QString& path, const QString& ext) {
  return path.toLower().endsWith(QLatin1Char('.') + ext.toLower());
}

// The dialog confirmed its own name; when the extension is added afterwards and that name
// exists too, ask again rather than replace a file nobody was asked about.
QCoro::Task<std::optional<QString>> finalSavePath(std::optional<QString> chosen, QString ext) {
  // "report" with ext "pdf" becomes "report.pdf", while "Report.PDF" is kept as chosen.
  if (!chosen || chosen->isEmpty()) co_return std::nullopt;
  if (endsWithExtension(*chosen, ext)) co_return chosen;
  const QString finalPath = *chosen + QLatin1Char('.') + ext;
  if (QFileInfo::exists(finalPath) && !co_await DialogService::current().confirmReplace(finalPath))
    co_return std::nullopt;
  co_return finalPath;
}

SaveFileRequest saveRequest(const QString& suggestedName, const QString& initialFolder, const QString& ext) {
  SaveFileRequest request;
  request.title = QStringLiteral("Save file");
  request.suggestedName = suggestedName;
  request.initialFolder = initialFolder;
  request.extension = ext;
  // The dialog checks the name it shows; finalSavePath checks a name with the extension added.
  request.confirmOverwrite = true;
  return request;
}

}  // namespace

QList<int> parsePages(const QString& text, int pageCount) {
  QList<int> pages;
  if (pageCount <= 0) return pages;
  // Indexed by page number, slot 0 unused; marking instead of appending drops repeats and orders
  // the result.
  std::vector<bool> selected(static_cast<size_t>(pageCount) + 1, false);
  const QStringList parts = text.split(QLatin1Char(','));
  for (const QString& raw : parts) {
    const QString part = raw.trimmed();
    if (part.isEmpty()) continue;
    if (!part.contains(QLatin1Char('-'))) {
      const auto page = readInt(part);
      if (page && *page >= 1 && *page <= pageCount) selected[static_cast<size_t>(*page)] = true;
      continue;
    }
    // In "5-7-9" only the first two pieces count; an empty or unreadable end falls back to 1 or
    // pageCount.
    const QStringList pieces = part.split(QLatin1Char('-'));
    const qlonglong first = readInt(pieces.value(0)).value_or(1);
    const qlonglong last = readInt(pieces.value(1)).value_or(pageCount);
    // Clamping keeps every index in 1..pageCount. With pageCount 8, "-2" gives 1..2, "9-" gives
    // nothing, and "-" gives 1..8.
    const qlonglong from = std::max<qlonglong>(first, 1);
    const qlonglong to = std::min<qlonglong>(last, pageCount);
    for (qlonglong p = from; p <= to; ++p) selected[static_cast<size_t>(p)] = true;
  }
  for (int p = 1; p <= pageCount; ++p)
    if (selected[static_cast<size_t>(p)]) pages.append(p);
  return pages;
}

QString persistIfNeeded(const QString& path, const QString& fileName) {
  // The name is not needed here; the path is returned as it was.
  Q_UNUSED(fileName);
  return path;
}

QCoro::Task<QStringList> pickPdfs(bool allowMultiple) {
  OpenFilesRequest request;
  request.extensions = QStringList{QString::fromLatin1("pdf")};
  request.allowMultiple = allowMultiple;
  const QStringList chosen = co_await DialogService::current().openFiles(request);
  QStringList paths;
  // Each chosen path goes through persistIfNeeded, so the result keeps the dialog's order and
  // count.
  for (const QString& path : chosen) paths.append(persistIfNeeded(path, QFileInfo(path).fileName()));
  co_return paths;
}

QCoro::Task<QStringList> pickFiles() {
  OpenFilesRequest request;
  request.extensions = QStringList{QString::fromLatin1("jpg"), QString::fromLatin1("jpeg"), QString::fromLatin1("png")};
  request.allowMultiple = true;
  co_return co_await DialogService::current().openFiles(request);
}

QCoro::Task<std::optional<QString>> pickOutputDirectory() {
  FolderRequest request;
  request.title = QString::fromLatin1("Choose export folder");
  co_return co_await DialogService::current().folder(request);
}

QCoro::Task<std::optional<QString>> saveBytes(QByteArray bytes, QString suggestedName, QString ext) {
  const auto chosen = co_await DialogService::current().saveFile(saveRequest(suggestedName, QString(), ext));
  const auto path = co_await finalSavePath(chosen, ext);
  if (!path) co_return std::nullopt;
  // Only after the dialog and any second replace question; a cancel at either step writes nothing.
  AtomicFile::write(*path, bytes);
  co_return path;
}

QCoro::Task<std::optional<QString>> pickSavePath(QString suggestedName, QString initialFolder) {
  const QString ext = QString::fromLatin1("pdf");
  const auto chosen = co_await DialogService::current().saveFile(saveRequest(suggestedName, initialFolder, ext));
  co_return co_await finalSavePath(chosen, ext);
}

QCoro::Task<int> saveBatchToFolder(QString folder, QList<NamedBytes> records) {
  AtomicFile::makeFolder(folder);
  const QDir dir(folder);
  QList<AtomicFile::Entry> entries;
  for (const NamedBytes& record : records) {
    const QString& name = record.name();
    // A record names a file inside the folder, never a way out of it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
      throw FileError(QString::fromLatin1("Not a file name: %1").arg(name).toStdString());
    // Every name is checked before writeAll, so one bad name throws before any file is written.
    entries.append({QDir::toNativeSeparators(dir.filePath(name)), record.bytes()});
  }
  AtomicFile::writeAll(entries);
  co_return static_cast<int>(records.size());
}

QString replacementTempPath(const QString& path) { return AtomicFile::tempPathFor(path); }

namespace {

// Only the rename is retried (another program may hold the target for a moment).
QCoro::Task<> putInPlaceRetrying(AtomicFile::Replacement& replacement) {
  // Sealed once, before the first rename.
  replacement.seal();
  for (int i = 0;; ++i) {
    try {
      replacement.putInPlace();
      co_return;
    } catch (const FileError&) {
      // The tenth failure propagates. The nine waits before it grow by 40 ms each (40, 80, ...
      // 360), 1800 ms in all.
      if (i == 9) throw;
    }
    co_await sleepFor(std::chrono::milliseconds((i + 1) * 40));
  }
}

}  // namespace

QCoro::Task<> replaceFile(QString path, QByteArray bytes) {
  // The new content is complete on disk before the target is touched. The target is never
  // written directly.
  AtomicFile::Replacement replacement(path);
  replacement.writeBytes(bytes);
  co_await putInPlaceRetrying(replacement);
}

QCoro::Task<> replaceFile(QString path, std::shared_ptr<QFile> source) {
  auto replacement = std::make_shared<AtomicFile::Replacement>(path);
  // The lambda holds shared_ptr copies, so both objects live until the worker ends. A failure is
  // returned, not thrown, and rethrown on the coroutine's side below.
  QFuture<std::exception_ptr> copying = QtConcurrent::run([replacement, source]() -> std::exception_ptr {
    try {
      replacement->writeFrom(*source);
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  });
  if (const std::exception_ptr failure = co_await copying) std::rethrow_exception(failure);
  co_await putInPlaceRetrying(*replacement);
}

QCoro::Task<> replaceFileProtectedAs(QString path, std::shared_ptr<QFile> pdf, QString document) {
  if (!DocumentPasswords::knows(document)) {
    co_await replaceFile(std::move(path), std::move(pdf));
    co_return;
  }
  // Read from the start; a failed seek or an empty file both give empty bytes and stop before the
  // target is touched.
  QFuture<QByteArray> reading = QtConcurrent::run([pdf] { return pdf->seek(0) ? pdf->readAll() : QByteArray(); });
  QByteArray plain = co_await reading;
  if (plain.isEmpty()) throw PdfPackError("The new PDF could not be read back, so it was not written.");
  // The plain bytes are packed with the protection of the document at `document`, then written
  // through the byte overload.
  auto protecting = PdfPacker::packProtectedAs(std::move(plain), document);
  QByteArray bytes = co_await protecting;
  co_await replaceFile(std::move(path), std::move(bytes));
}

}  // namespace tovrin::PdfTools
