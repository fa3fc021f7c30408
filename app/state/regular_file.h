#pragma once
// Reading a file the user named, only when it is a regular file: a named pipe, a device or a
// socket would block a read without bound, so they are refused before anything is read.

#include <QByteArray>
#include <QString>

#include <memory>

namespace tovrin {

class RegularFile {
 public:
  static constexpr const char* kNotRegular = "It is not a regular file.";

  // Opens `path` for reading. On failure returns null and sets *reason to a sentence for the
  // user: kNotRegular, "The file does not exist.", "It is a folder." or
  // "The file could not be read: <cause>.".
  static std::unique_ptr<RegularFile> open(const QString& path, QString* reason);
  // The whole content of a regular file; throws FileError with the path and the reason.
  static QByteArray readAll(const QString& path);

#ifdef _WIN32
  using Native = void*;  // HANDLE
#else
  using Native = int;  // file descriptor
#endif
  // Takes over a handle that another process opened and handed over: a file opened here by no
  // path. Refused (and closed) as open() refuses, with kNotRegular, when it is not a regular file.
  static std::unique_ptr<RegularFile> adopt(Native handle, QString* reason);
  // The handle, to hand to another process; it stays this file's.
  Native native() const { return handle_; }

  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  qint64 size() const { return size_; }
  // Reads exactly `length` bytes at `position`; false when they are not all there.
  bool readAt(qint64 position, char* buffer, qint64 length) const;

 private:
  RegularFile(Native handle, qint64 size) : handle_(handle), size_(size) {}
  // The size of what the handle reads when it is a regular file, else -1.
  static qint64 regularSize(Native handle);
  static void closeHandle(Native handle);
  Native handle_;
  qint64 size_ = 0;
};

}  // namespace tovrin
