#pragma once
#include <QByteArray>
#include <QFileDevice>
#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace tovrin {

// Replaces whole files atomically (AtomicFile) on one worker thread, one write at a time, in the
// order the writes were issued, so that the last write issued is the one that stays.
class SerialFileWriter {
 public:
  SerialFileWriter();
  ~SerialFileWriter();
  SerialFileWriter(const SerialFileWriter&) = delete;
  SerialFileWriter& operator=(const SerialFileWriter&) = delete;

  // Completes with an empty text on success, else the reason. The folder is created when missing.
  // Without permissions a new file gets the system's default ones.
  QFuture<QString> write(QString path, QByteArray bytes, std::optional<QFileDevice::Permissions> permissions);
  // The same with the bytes made on the worker (large documents are encoded off the GUI thread).
  QFuture<QString> write(QString path, std::function<QByteArray()> bytes,
                         std::optional<QFileDevice::Permissions> permissions);
  // Blocks until every queued write has finished.
  void waitForDone();

  // The same write, on the calling thread.
  static QString writeNow(const QString& path, const QByteArray& bytes,
                          std::optional<QFileDevice::Permissions> permissions);

 private:
  QThreadPool pool_;
};

}  // namespace tovrin
