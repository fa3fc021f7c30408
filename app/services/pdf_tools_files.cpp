/*
 * File chores behind the document operations: page-range parsing, open and save dialogs through
 * DialogService, and writing bytes to disk. A save path goes from the dialog through
 * finalSavePath, which adds the extension and asks again when that new name exists, before
 * writeFile stores the bytes. replaceFile writes a flushed temporary file beside the target,
 * copies the target's permissions and moves it into place with moveIntoPlace. It retries that move
 * with growing waits before it falls back to writing the target directly. Write failures surface
 * as FileError.
 */
#include "services/pdf_tools_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "services/dialog_service.h"

namespace tovrin::PdfTools {
namespace {

// Parses in base 10 after trimming. Empty or non-numeric text gives none, which parsePages turns
// into an open range end.
std::optional<qlonglong> readInt(const QString& piece) {
  bool ok = false;
  const qlonglong v = piece.trimmed().toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return v;
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Writes the whole content and, when asked, forces it to disk. Throws FileError.
void writeFile(const QString& path, const QByteArray& bytes, bool flush, QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate) {
  QFile file(path);
  if (!file.open(mode))
    throw FileError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()).toStdString());
  // A short write counts as a failure rather than leaving a partial file that looks complete.
  if (file.write(bytes) != bytes.size())
    throw FileError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()).toStdString());
  // flush() only hands Qt's buffer to the system; fsync then waits until the data is on disk, so
  // the bytes are stored before replaceFile renames the file over its target.
  if (flush) {
    if (!file.flush())
      throw FileError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()).toStdString());
#ifndef _WIN32
    if (::fsync(file.handle()) != 0)
      throw FileError(QStringLiteral("Could not write %1: %2").arg(path, errnoText()).toStdString());
#endif
  }
  file.close();
}

// The test is case-insensitive and anchored on the dot: "a.PDF" ends with "pdf", but "apdf" does
// not.
bool endsWithExtension(const QString& path, const QString& ext) {
  return path.toLower().endsWith(QLatin1Char('.') + ext.toLower());
}

// The dialog confirmed its own name; when the extension is added afterwards and that name
// exists too, ask again rather than replace a file nobody was asked about.
QCoro::Task<std::optional<QString>> finalSavePath(std::optional<QString> chosen, QString ext) {
  if (!chosen || chosen->isEmpty()) co_return std::nullopt;
  // A name that already carries the extension is the one the dialog confirmed, so it is returned
  // as it is.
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
  request.confirmOverwrite = true;
  return request;
}

// One try of putting the temporary file in place of the target.
bool moveIntoPlace(const QString& temp, const QString& target, QString* error) {
#ifdef _WIN32
  // QFile::rename does not overwrite, so an existing target is deleted first.
  if (QFileInfo::exists(target) && !QFile::remove(target)) {
    *error = QStringLiteral("Could not delete %1").arg(target);
    return false;
  }
  if (!QFile::rename(temp, target)) {
    *error = QStringLiteral("Could not rename %1 to %2").arg(temp, target);
    return false;
  }
  return true;
#else
  // rename(2) replaces the target in one step: it is never missing or half-written.
  if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
    *error = QStringLiteral("Could not rename %1 to %2: %3").arg(temp, target, errnoText());
    return false;
  }
  return true;
#endif
}

}  // namespace

// Reads comma-separated pages and ranges, 1-based and clipped to 1..pageCount, and returns them
// sorted without duplicates. An open end defaults to 1 or to pageCount; unreadable numbers,
// reversed ranges and out-of-range pages add nothing. Example with 6 pages: "5-, 3, 1-2, 3, 9"
// selects 1, 2, 3, 5, 6.
QList<int> parsePages(const QString& text, int pageCount) {
  QList<int> pages;
  if (pageCount <= 0) return pages;
  // Index 0 is unused, so page numbers index the vector directly.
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
    // Only the first two pieces are read, so "2-3-4" means 2..3 and "-3" means 1..3.
    const QStringList pieces = part.split(QLatin1Char('-'));
    const qlonglong first = readInt(pieces.value(0)).value_or(1);
    const qlonglong last = readInt(pieces.value(1)).value_or(pageCount);
    const qlonglong from = std::max<qlonglong>(first, 1);
    const qlonglong to = std::min<qlonglong>(last, pageCount);
    for (qlonglong p = from; p <= to; ++p) selected[static_cast<size_t>(p)] = true;
  }
  for (int p = 1; p <= pageCount; ++p)
    if (selected[static_cast<size_t>(p)]) pages.append(p);
  return pages;
}

QString persistIfNeeded(const QString& path, const QString& fileName) {
  Q_UNUSED(fileName);
  return path;
}

QCoro::Task<QStringList> pickPdfs(bool allowMultiple) {
  OpenFilesRequest request;
  request.extensions = QStringList{QString::fromLatin1("pdf")};
  request.allowMultiple = allowMultiple;
  const QStringList chosen = co_await DialogService::current().openFiles(request);
  QStringList paths;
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
  // Exported bytes are written without fsync, unlike batch and replacement writes.
  writeFile(*path, bytes, false);
  co_return path;
}

QCoro::Task<std::optional<QString>> pickSavePath(QString suggestedName, QString initialFolder) {
  const QString ext = QString::fromLatin1("pdf");
  const auto chosen = co_await DialogService::current().saveFile(saveRequest(suggestedName, initialFolder, ext));
  co_return co_await finalSavePath(chosen, ext);
}

// Creates the folder if it is missing and writes each record with fsync. The first bad name throws
// and leaves the records already written in place, so the count is returned only when all were
// written.
QCoro::Task<int> saveBatchToFolder(QString folder, QList<NamedBytes> records) {
  if (!QDir().mkpath(folder))
    throw FileError(QString::fromLatin1("Could not create the folder %1").arg(folder).toStdString());
  const QDir dir(folder);
  for (const NamedBytes& record : records) {
    const QString& name = record.name();
    // A record names a file inside the folder, never a way out of it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
      throw FileError(QString::fromLatin1("Not a file name: %1").arg(name).toStdString());
    writeFile(QDir::toNativeSeparators(dir.filePath(name)), record.bytes(), true);
  }
  co_return static_cast<int>(records.size());
}

// The temporary file sits beside the target, so rename(2) stays within one file system.
QString replacementTempPath(const QString& path) { return path + QString::fromLatin1(".tovrin.tmp"); }

QCoro::Task<> replaceFile(QString path, QByteArray bytes) {
  const QString temp = replacementTempPath(path);
  // A leftover temporary file is removed first, because the NewOnly open below refuses a file that
  // exists.
  if (QFileInfo::exists(temp) && !QFile::remove(temp))
    throw FileError(QString::fromLatin1("Could not remove the stale %1").arg(temp).toStdString());
  try {
    writeFile(temp, bytes, true, QIODevice::WriteOnly | QIODevice::NewOnly);
  } catch (const FileError&) {
    QFile::remove(temp);
    throw;
  }
  // The new file takes the target's permissions, so replacing the target does not change them.
  if (QFileInfo(path).isFile()) QFile::setPermissions(temp, QFile::permissions(path));

  QString lastError;
  // Up to ten tries, with waits of 40, 80 and so on up to 400 ms, 2.2 s in all, which covers
  // failures that pass with time.
  for (int i = 0; i < 10; ++i) {
    if (moveIntoPlace(temp, path, &lastError)) co_return;
    co_await QCoro::sleepFor(std::chrono::milliseconds((i + 1) * 40));
  }
  // As a last resort the target is overwritten in place. If that fails too, the error reported is
  // the rename's, and the temporary file stays.
  try {
    writeFile(path, bytes, true);
  } catch (const FileError&) {
    throw FileError(lastError.toStdString());
  }
  QFile::remove(temp);
}

}  // namespace tovrin::PdfTools
