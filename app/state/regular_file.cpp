/*
 * Opens a named file for reading only after checking that it is a regular file, with separate
 * Windows and POSIX versions of open, size, close and positioned read. Both versions of open()
 * finish in adopt(), which checks the opened handle again and fixes the size. That size bounds
 * every readAt(), and readAll() reads exactly that many bytes, failing if fewer are there. Each
 * failure reason is a sentence meant for the user.
 */
#include "state/regular_file.h"

#include "state/atomic_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrin {

namespace {

// Produces sentences such as "The file could not be read: Permission denied.", with the cause
// followed by a full stop.
QString cannotRead(const QString& cause) { return QStringLiteral("The file could not be read: %1.").arg(cause); }

}  // namespace

#ifdef _WIN32

std::unique_ptr<RegularFile> RegularFile::open(const QString& path, QString* reason) {
  const QString native = QDir::toNativeSeparators(path);
  const auto wide = reinterpret_cast<LPCWSTR>(native.utf16());
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    *reason = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                  ? QStringLiteral("The file does not exist.")
                  : cannotRead(QStringLiteral("error %1").arg(error));
    return nullptr;
  }
  // A folder is refused from its attributes, without being opened.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *reason = QStringLiteral("It is a folder.");
    return nullptr;
  }
  // The sharing flags let other programs read, write or delete the file while it is held open.
  HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *reason = cannotRead(QStringLiteral("error %1").arg(GetLastError()));
    return nullptr;
  }
  // adopt() accepts only handles of type FILE_TYPE_DISK, so a device opened by name is still
  // refused here.
  return adopt(handle, reason);
}

qint64 RegularFile::regularSize(Native handle) {
  LARGE_INTEGER size{};
  if (!handle || GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) return -1;
  return size.QuadPart;
}

void RegularFile::closeHandle(Native handle) {
  if (handle) CloseHandle(handle);
}

bool RegularFile::readAt(qint64 position, char* buffer, qint64 length) const {
  // Written as length > size_ - position so the sum cannot overflow. Example: with size_=100,
  // reading 20 bytes at 90 is refused.
  if (position < 0 || length < 0 || position > size_ || length > size_ - position) return false;
  while (length > 0) {
    OVERLAPPED at{};
    // The 64-bit offset is split into the two 32-bit halves that OVERLAPPED holds.
    at.Offset = DWORD(quint64(position) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(quint64(position) >> 32);
    DWORD got = 0;
    // The chunk is capped at 1 GiB to fit ReadFile's DWORD length.
    const DWORD chunk = DWORD(std::min<qint64>(length, 1 << 30));
    // got==0 means the file ended before length bytes were read, for example because it shrank
    // after open.
    if (!ReadFile(handle_, buffer, chunk, &got, &at) || got == 0) return false;
    buffer += got;
    position += got;
    length -= got;
  }
  return true;
}

#else

std::unique_ptr<RegularFile> RegularFile::open(const QString& path, QString* reason) {
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  // Asked before opening: opening some devices has effects of its own.
  if (::stat(name.constData(), &info) != 0) {
    *reason = errno == ENOENT || errno == ENOTDIR ? QStringLiteral("The file does not exist.")
                                                  : cannotRead(QString::fromLocal8Bit(std::strerror(errno)));
    return nullptr;
  }
  if (S_ISDIR(info.st_mode)) {
    *reason = QStringLiteral("It is a folder.");
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    *reason = QString::fromLatin1(kNotRegular);
    return nullptr;
  }
  // Non-blocking, in case the name was swapped for a pipe in between; asked again on what opened.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *reason = cannotRead(QString::fromLocal8Bit(std::strerror(errno)));
    return nullptr;
  }
  // adopt() calls fstat on the opened descriptor, which catches a name swapped between stat and
  // open.
  return adopt(fd, reason);
}

qint64 RegularFile::regularSize(Native handle) {
  struct stat info {};
  if (handle < 0 || ::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

void RegularFile::closeHandle(Native handle) {
  if (handle >= 0) ::close(handle);
}

bool RegularFile::readAt(qint64 position, char* buffer, qint64 length) const {
  if (position < 0 || length < 0 || position > size_ || length > size_ - position) return false;
  while (length > 0) {
    const ssize_t got = ::pread(handle_, buffer, size_t(length), off_t(position));
    // A read interrupted by a signal is simply retried.
    if (got < 0 && errno == EINTR) continue;
    // 0 means end of file before length bytes were read.
    if (got <= 0) return false;
    buffer += got;
    position += got;
    length -= got;
  }
  return true;
}

#endif

std::unique_ptr<RegularFile> RegularFile::adopt(Native handle, QString* reason) {
  const qint64 size = regularSize(handle);
  if (size < 0) {
    // The handle is closed on refusal, so the caller owns nothing after a failure.
    closeHandle(handle);
    *reason = QString::fromLatin1(kNotRegular);
    return nullptr;
  }
  return std::unique_ptr<RegularFile>(new RegularFile(handle, size));
}

RegularFile::~RegularFile() { closeHandle(handle_); }

QByteArray RegularFile::readAll(const QString& path) {
  QString reason;
  const std::unique_ptr<RegularFile> file = open(path, &reason);
  // The message takes the form "<native path>: <reason>".
  if (!file) throw FileError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason).toStdString());
  QByteArray bytes(file->size(), Qt::Uninitialized);
  if (!file->readAt(0, bytes.data(), bytes.size())) {
    throw FileError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), cannotRead(QStringLiteral("it changed while it was read"))).toStdString());
  }
  return bytes;
}

}  // namespace tovrin
