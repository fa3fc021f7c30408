#include "state/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <QSaveFile>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrin::AtomicFile {

QString systemError(int error) {
#ifdef _WIN32
  return QString::fromLocal8Bit(std::strerror(error));
#else
  char buffer[256];
  return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
#endif
}

QString tempPathFor(const QString& target) { return target + QStringLiteral(".tovrin.tmp"); }

namespace {

[[noreturn]] void failWriting(const QString& path, const QString& cause) {
  throw FileError(QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), cause).toStdString());
}

// The file that a write really replaces: the end of a chain of symbolic links, so that the link
// itself stays a link.
QString resolvedTarget(const QString& target) {
  const QFileInfo info(target);
  if (!info.isSymLink()) return target;
  const QString end = info.canonicalFilePath();
  return end.isEmpty() ? info.symLinkTarget() : end;
}

#ifndef _WIN32

mode_t modeOf(QFileDevice::Permissions p) {
  mode_t mode = 0;
  if (p & QFileDevice::ReadOwner) mode |= S_IRUSR;
  if (p & QFileDevice::WriteOwner) mode |= S_IWUSR;
  if (p & QFileDevice::ExeOwner) mode |= S_IXUSR;
  if (p & QFileDevice::ReadGroup) mode |= S_IRGRP;
  if (p & QFileDevice::WriteGroup) mode |= S_IWGRP;
  if (p & QFileDevice::ExeGroup) mode |= S_IXGRP;
  if (p & QFileDevice::ReadOther) mode |= S_IROTH;
  if (p & QFileDevice::WriteOther) mode |= S_IWOTH;
  if (p & QFileDevice::ExeOther) mode |= S_IXOTH;
  return mode;
}

// Unnamed temporary files are given their name through /proc once complete.
bool unnamedFilesUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

#endif

}  // namespace

#ifdef _WIN32

class Replacement::Impl {
 public:
  Impl(const QString& target, std::optional<QFileDevice::Permissions> permissions, bool followLinks) : file_(target) {
    // A link that must not be written through goes first; the new file takes its name.
    if (!followLinks && QFileInfo(target).isSymLink() && !QFile::remove(target))
      failWriting(target, QStringLiteral("the link in its place could not be removed"));
    if (!file_.open(QIODevice::WriteOnly)) failWriting(target, file_.errorString());
    if (permissions) file_.setPermissions(*permissions);
  }
  void append(const QByteArray& bytes) {
    if (file_.write(bytes) != bytes.size()) failHere();
  }
  void sync() {
    if (!file_.flush()) failHere();
  }
  void seal() {}
  void putInPlace() {
    if (!file_.commit()) failWriting(file_.fileName(), file_.errorString());
  }

 private:
  [[noreturn]] void failHere() {
    const QString cause = file_.errorString();
    file_.cancelWriting();
    failWriting(file_.fileName(), cause);
  }
  QSaveFile file_;
};

#else

// One replacement in progress. Whatever has not been put in place is removed when it goes.
class Replacement::Impl {
 public:
  Impl(const QString& target, std::optional<QFileDevice::Permissions> permissions, bool followLinks)
      : target_(followLinks ? resolvedTarget(target) : target), temp_(tempPathFor(target_)) {
    const QByteArray folder = QFile::encodeName(QFileInfo(target_).absolutePath());
    const mode_t createMode = permissions ? modeOf(*permissions) : 0666;
    std::optional<mode_t> exactMode;
    struct stat old {};
    if (permissions) {
      exactMode = createMode;
    } else if (::lstat(QFile::encodeName(target_).constData(), &old) == 0 && S_ISREG(old.st_mode)) {
      exactMode = old.st_mode & 07777;
    }
#ifdef O_TMPFILE
    if (unnamedFilesUsable()) {
      fd_ = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
      // Not every file system has unnamed files; those write under the temporary name instead.
      if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(errno);
    }
#endif
    if (fd_ < 0) openNamed(createMode);
    // Before any byte is written, so the data is never readable by more people than the target's.
    if (exactMode && ::fchmod(fd_, *exactMode) != 0) {
      const int error = errno;
      discard();  // a throwing constructor runs no destructor
      fail(error);
    }
  }

  ~Impl() { discard(); }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void append(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, static_cast<size_t>(left));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      data += n;
      left -= n;
    }
  }
  void sync() {
    if (::fsync(fd_) != 0) fail(errno);
  }

  // The complete file gets its temporary name and is closed.
  void seal() {
    if (fd_ < 0) return;  // sealed already
    if (!named_) {
      const QByteArray source = QByteArray("/proc/self/fd/") + QByteArray::number(fd_);
      const QByteArray temp = QFile::encodeName(temp_);
      int result = ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW);
      // Left by an interrupted replacement of the same target.
      if (result != 0 && errno == EEXIST && ::unlink(temp.constData()) == 0)
        result = ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW);
      if (result != 0) fail(errno);
      named_ = true;
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail(errno);
  }

  void putInPlace() {
    if (::rename(QFile::encodeName(temp_).constData(), QFile::encodeName(target_).constData()) != 0) fail(errno);
    placed_ = true;
    // The new name is on disk as well as the data.
    const int folder = ::open(QFile::encodeName(QFileInfo(target_).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }

 private:
  [[noreturn]] void fail(int error) { failWriting(target_, systemError(error)); }

  // Closes the file and removes what was not put in place.
  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (named_ && !placed_) ::unlink(QFile::encodeName(temp_).constData());
    named_ = false;
  }

  void openNamed(mode_t mode) {
    const QByteArray temp = QFile::encodeName(temp_);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    fd_ = ::open(temp.constData(), flags, mode);
    if (fd_ < 0 && errno == EEXIST && ::unlink(temp.constData()) == 0) fd_ = ::open(temp.constData(), flags, mode);
    if (fd_ < 0) fail(errno);
    named_ = true;
  }

  QString target_;
  QString temp_;
  int fd_ = -1;
  bool named_ = false;   // temp_ names our file on disk
  bool placed_ = false;  // temp_ has become the target
};

#endif

Replacement::Replacement(const QString& target, std::optional<QFileDevice::Permissions> permissions, bool followLinks)
    : impl_(std::make_unique<Impl>(target, permissions, followLinks)) {}
Replacement::~Replacement() = default;
void Replacement::writeBytes(const QByteArray& bytes) {
  impl_->append(bytes);
  impl_->sync();
}

void Replacement::writeFrom(QIODevice& source) {
  const auto unreadable = [&] {
    throw FileError(QStringLiteral("Could not read what was to be written: %1").arg(source.errorString()).toStdString());
  };
  if (!source.isOpen() && !source.open(QIODevice::ReadOnly)) unreadable();
  if (!source.seek(0)) unreadable();
  for (;;) {
    const QByteArray piece = source.read(1 << 20);
    if (piece.isEmpty()) break;
    impl_->append(piece);
  }
  if (!source.atEnd()) unreadable();
  impl_->sync();
}
void Replacement::seal() { impl_->seal(); }
void Replacement::putInPlace() { impl_->putInPlace(); }

void write(const QString& target, const QByteArray& bytes, std::optional<QFileDevice::Permissions> permissions) {
  Replacement pending(target, permissions);
  pending.writeBytes(bytes);
  pending.seal();
  pending.putInPlace();
}

void copy(QIODevice& source, const QString& target) {
  Replacement pending(target);
  pending.writeFrom(source);
  pending.seal();
  pending.putInPlace();
}

void writeAll(const QList<Entry>& entries) {
  for (const Entry& entry : entries) removeStaleTemp(entry.path, /*followLinks=*/false);
  // Complete files stay unnamed until all are written, so that a batch killed meanwhile leaves
  // nothing; past this many at once they take their temporary names as they are done.
  constexpr qsizetype kUnnamedAtOnce = 256;
  std::vector<std::unique_ptr<Replacement>> pending;
  pending.reserve(static_cast<size_t>(entries.size()));
  for (qsizetype i = 0; i < entries.size(); ++i) {
    pending.push_back(std::make_unique<Replacement>(entries[i].path, std::nullopt, /*followLinks=*/false));
    pending.back()->writeBytes(entries[i].bytes);
    if (entries.size() - i > kUnnamedAtOnce) pending.back()->seal();
  }
  for (auto& file : pending) {
    file->seal();
    file->putInPlace();
  }
}

void makeFolder(const QString& folder) {
  const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  const QFileInfo info(path);
  if (info.isDir()) return;
  const auto fail = [&](const QString& cause) {
    throw FileError(QStringLiteral("Could not create the folder %1: %2").arg(QDir::toNativeSeparators(path), cause).toStdString());
  };
  if (info.exists()) fail(systemError(ENOTDIR));
  const QString parent = info.absolutePath();
  if (parent != path) makeFolder(parent);
#ifdef _WIN32
  if (!QDir().mkdir(path) && !QFileInfo(path).isDir()) fail(QStringLiteral("the folder was not created"));
#else
  if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && !(errno == EEXIST && QFileInfo(path).isDir()))
    fail(systemError(errno));
#endif
}

bool removeStaleTemp(const QString& target, bool followLinks) {
  const QString temp = tempPathFor(followLinks ? resolvedTarget(target) : target);
  const QFileInfo info(temp);
  // Only a plain file can be ours; anything else under that name is left alone.
  if (info.isSymLink() || !info.isFile()) return false;
  return QFile::remove(temp);
}

}  // namespace tovrin::AtomicFile
