#include "state/serial_file_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

namespace tovrin {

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
      return QString::fromUtf8(e.what());
    }
  });
}

void SerialFileWriter::waitForDone() { pool_.waitForDone(); }

QString SerialFileWriter::writeNow(const QString& path, const QByteArray& bytes,
                                   std::optional<QFileDevice::Permissions> permissions) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) return QStringLiteral("Could not create the folder %1").arg(folder);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  // Set on the temporary file before any byte is written, so the data is never readable by others.
  if (permissions) file.setPermissions(*permissions);
  if (file.write(bytes) != bytes.size()) {
    const QString error = file.errorString();
    file.cancelWriting();
    return error;
  }
  if (!file.commit()) return file.errorString();
  return {};
}

}  // namespace tovrin
