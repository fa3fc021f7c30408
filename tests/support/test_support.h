#pragma once
// Shared helpers for the test programs.
#include <QByteArray>
#include <QFile>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include "run_to_end.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin::test {

// Runs a task to completion on the GUI thread's event loop and returns its value; rethrows
// what the task threw.
template <typename T>
T await(QCoro::Task<T>&& task) {
  return runToEnd(std::move(task));
}
inline void await(QCoro::Task<void>&& task) { runToEnd(std::move(task)); }

// Path of a file in the repository's tests/fixtures folder.
QString fixturePath(const QString& name);

// A PDF file of the given objects, numbered from 1 (the first is the catalogue), with its
// cross-reference table; trailerEntries go into the trailer after /Size and /Root.
QByteArray assemblePdf(const QList<QByteArray>& objects, const QByteArray& trailerEntries = {});

// Files that do not open, each with what the engine should say: "This PDF could not be opened. "
// and the reason, or a password prompt for the encrypted one.
struct UnopenablePdf {
  QString what;  // "not a PDF", "truncated", ...
  QString path;
  bool needsPassword = false;
  QString reason;  // for an encrypted file, why it does not open where no password is asked
};
QList<UnopenablePdf> unopenablePdfs(const QString& folder);
// The one-page PDF that the damaged ones are made from.
QByteArray unopenablePdfBase();

// A full disk as writers meet it: the largest file this process may write is lowered to `bytes`
// (writes past it fail with "File too large"; SIGXFSZ is ignored so that they fail rather than
// kill the test). Restored when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(qint64 bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  static QString cause() { return QStringLiteral("File too large"); }

 private:
  unsigned long long soft_ = 0;
};

// A folder nobody may write into while this lives: a read-only bind mount over itself when the
// test runs as root (whom permissions do not stop), else its permissions. active() is false when
// neither could be arranged here.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(QString path);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool active() const { return active_; }
  // What the system says to a write in it.
  QString cause() const;

 private:
  QString path_;
  bool mounted_ = false;
  bool active_ = false;
};

// While it lives, this thread is held to file permissions even when it runs as root (the
// capabilities that override them are set aside), so that a file of mode 000 cannot be read.
class HeldToPermissions {
 public:
  HeldToPermissions();
  ~HeldToPermissions();
  HeldToPermissions(const HeldToPermissions&) = delete;
  HeldToPermissions& operator=(const HeldToPermissions&) = delete;

 private:
  unsigned int effective_ = 0;
  bool changed_ = false;
};

// The three ways a write meets a folder it cannot use.
enum class WriteFailure { fullDisk, readOnlyFolder, missingFolder };
inline constexpr WriteFailure kWriteFailures[] = {WriteFailure::fullDisk, WriteFailure::readOnlyFolder,
                                                  WriteFailure::missingFolder};
const char* nameOf(WriteFailure failure);
// Makes the folder afresh with the old file in it (no folder at all for a missing one), runs
// `act` under the failure (a full disk holds 4096 bytes per file) and gives the system's cause
// that the write should name; empty when no read-only folder could be made here.
QString underWriteFailure(WriteFailure failure, const QString& folder, const QString& oldFile, const QByteArray& old,
                          const std::function<void()>& act);

// The whole content of a file, empty when it cannot be read.
QByteArray fileBytes(const QString& path);
// Creates or truncates the file with these bytes; false when it cannot be written.
bool putFile(const QString& path, const QByteArray& bytes);

// The files in a folder (hidden ones too), sorted.
QStringList filesIn(const QString& folder);

// Collects the warnings logged while it lives.
class WarningLog {
 public:
  WarningLog();
  ~WarningLog();
  QString text() const;
};

// The bounding box of the pixels in window that pass, leaving out those near the page's own
// ink when a plain render of the page is given (the screen draws text with coloured fringes);
// empty when none does.
QRect inkBox(const QImage& image, QRect window, bool (*test)(QRgb), const QImage& plain = {});

// The engine processes this program started that are running now, by process id (Linux; none
// elsewhere).
QList<qint64> engineProcesses();
// This process's resident memory in bytes (Linux; 0 elsewhere).
qint64 residentBytes();

// The objects of a simple TrueType font that embeds fontFile under the base name baseFont (any
// name, "ABCDEF+SFRM1000" say), WinAnsi-encoded, numbered from first (the font dictionary).
QList<QByteArray> embeddedFontObjects(const QString& baseFont, const QString& fontFile, int first);

// A temporary file holding the bytes, as a print hands its PDF on; and the whole of such a file.
std::shared_ptr<QFile> fileHolding(const QByteArray& bytes);
QByteArray contentsOf(const std::shared_ptr<QFile>& file);

}  // namespace tovrin::test
