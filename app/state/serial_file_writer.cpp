/*
 * Replaces whole files through AtomicFile on a private thread pool capped at one thread, so queued
 * writes run one at a time in the order they were queued. Both write overloads return a future
 * holding an empty string on success or the error text. writeNow is the synchronous body that each
 * queued task runs, and callers may also use it directly.
 */
#include "state/serial_file_writer.h"

#include "state/atomic_file.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace tovrin {

// A single worker makes the pool a queue, so two writes to one path finish in issue order and the
// later one's bytes stay.
SerialFileWriter::SerialFileWriter() { pool_.setMaxThreadCount(1); }

SerialFileWriter::~SerialFileWriter() { pool_.waitForDone(); }

QFuture<QString> SerialFileWriter::write(QString path, QByteArray bytes,
                                         std::optional<QFileDevice::Permissions> permissions) {
  return QtConcurrent::run(&pool_, [path = std::move(path), bytes = std::move(bytes), permissions] {
    return writeNow(path, bytes, permissions);
  });
}

QFuture<QString> SerialFileWriter::write(QString path, std::function<QByteArray()> bytes,
                                         std::optional<QFileDevice::Permissions> permissions) {
  return QtConcurrent::run(&pool_, [path = std::move(path), bytes = std::move(bytes), permissions] {
    try {
      return writeNow(path, bytes(), permissions);
    } catch (const std::exception& e) {
      // A producer that throws has its message returned as the future's error text, the same as a
      // failed write.
      return QString::fromUtf8(e.what());
    }
  });
}

void SerialFileWriter::waitForDone() { pool_.waitForDone(); }

QString SerialFileWriter::writeNow(const QString& path, const QByteArray& bytes,
                                   std::optional<QFileDevice::Permissions> permissions) {
  try {
    // The folder must exist before the atomic replacement can create its file beside the target.
    AtomicFile::makeFolder(QFileInfo(path).absolutePath());
    AtomicFile::write(path, bytes, permissions);
  } catch (const FileError& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

}  // namespace tovrin
