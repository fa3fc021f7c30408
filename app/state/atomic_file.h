#pragma once
// Whole-file replacement that never leaves a target half-written: the bytes go to a temporary
// file in the target's folder (unnamed until complete where the file system allows), are synced,
// and take the target's place in one rename. Failures name the path and the system's cause.
#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tovrin {

// A file error; what() is the text to show.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace AtomicFile {

struct Entry {
  QString path;
  QByteArray bytes;
};

// The temporary name beside a target while it is being replaced.
QString tempPathFor(const QString& target);

// One replacement in steps, for callers that retry putting it in place. Whatever has not been
// put in place is removed when the object goes. Every step throws FileError.
class Replacement {
 public:
  // Opens the temporary file in the target's folder (see write() for the permissions). A target
  // that is a symbolic link is replaced at the end of the link's chain, or, without followLinks,
  // the link itself gives way to the new file.
  Replacement(const QString& target, std::optional<QFileDevice::Permissions> permissions = std::nullopt,
              bool followLinks = true);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Writes the whole content and syncs it.
  void writeBytes(const QByteArray& bytes);
  // Writes the whole of `source`, read from its start in pieces, and syncs it.
  void writeFrom(QIODevice& source);
  // The complete file gets its temporary name and is closed.
  void seal();
  // The temporary file takes the target's place in one rename.
  void putInPlace();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Replaces or creates the target. Without permissions an existing target keeps its own and a
// new file gets the system's default ones. The target's folder must exist. Throws FileError; the
// target is then as it was and no temporary file is left.
void write(const QString& target, const QByteArray& bytes,
           std::optional<QFileDevice::Permissions> permissions = std::nullopt);
// The same with the whole of `source` (read from its start, never all in memory) as the content.
void copy(QIODevice& source, const QString& target);

// Writes every entry to its temporary file first and renames them only when all are complete;
// on a failure no temporary file is left and no target has been touched. For files into one
// folder: a symbolic link found under an entry's name is replaced by the file, never written
// through, and what an interrupted earlier write of these names left beside them is removed.
void writeAll(const QList<Entry>& entries);

// Creates the folder and its missing parents. Throws FileError with the system's cause.
void makeFolder(const QString& folder);

// Removes what an interrupted replacement of the target left beside it; true when there was one.
bool removeStaleTemp(const QString& target, bool followLinks = true);

// The text of the calling thread's errno.
QString systemError(int error);

}  // namespace AtomicFile
}  // namespace tovrin
