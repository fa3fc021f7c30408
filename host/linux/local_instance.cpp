/*
 * Keeps one instance per user. prepareInstanceLocation makes a private folder, InstanceLock takes
 * an exclusive flock on the lock file in it, and the lock's holder listens on the socket beside it
 * through LocalInstanceServer. A later start uses forwardToRunningInstance to write its absolute
 * arguments as a forwarding payload. The server reads frames, hands each non-empty path to onPath
 * and, on the activation frame, calls onActivation and closes the connection, which is what the
 * sender waits for.
 */
#include "local_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "forwarding_rules.h"
#include "single_instance.h"

namespace tovrin::host {

namespace {

// A peer gets this long to send its whole stream.
constexpr int kPeerTimeoutMs = 5000;

bool peerIsThisUser(QLocalSocket* socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // SO_PEERCRED gives the uid of the process at the other end; when it can't be read, the peer is
  // refused.
  if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == getuid();
}

}  // namespace

std::optional<InstanceLocation> prepareInstanceLocation(const QString& base) {
  if (base.isEmpty()) return std::nullopt;
  const QString directory = QDir(base).filePath(QStringLiteral("tovrin-pdf-reader-%1").arg(getuid()));
  const QByteArray native = QFile::encodeName(directory);
  // EEXIST is accepted here, and the checks below decide whether the existing entry may be used.
  if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  // lstat: a link planted in a shared folder must not lead elsewhere.
  if (lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return std::nullopt;
  // Any group or other permission bit is cleared, so 0755 becomes 0700; a failing chmod refuses
  // the folder.
  if ((info.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0) return std::nullopt;
  return InstanceLocation{directory, directory + QStringLiteral("/instance.lock"),
                          directory + QStringLiteral("/instance.socket")};
}

std::optional<InstanceLocation> defaultInstanceLocation() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) {
    // A runtime folder that is set but can't be prepared also falls back to the temporary folder.
    if (auto location = prepareInstanceLocation(runtime)) return location;
  }
  return prepareInstanceLocation(QDir::tempPath());
}

InstanceLock::InstanceLock(const QString& path) {
  // O_NOFOLLOW refuses a symbolic link at the lock path, and O_CLOEXEC keeps the descriptor out of
  // child processes.
  const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    failure_ = QStringLiteral("%1 could not be opened: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    // Only EWOULDBLOCK, meaning the lock is taken through another open, counts as a running
    // instance; other errors are plain failures. The descriptor is closed in both cases, so fd_
    // stays -1.
    heldElsewhere_ = error == EWOULDBLOCK;
    failure_ = heldElsewhere_ ? QStringLiteral("%1 is held by a running instance").arg(path)
                              : QStringLiteral("%1 could not be locked: %2").arg(path, QString::fromLocal8Bit(strerror(error)));
    close(fd);
    return;
  }
  fd_ = fd;
}

QStringList absoluteArguments(const QStringList& arguments, const QString& workingFolder) {
  QStringList out;
  const std::u16string_view folder(reinterpret_cast<const char16_t*>(workingFolder.utf16()),
                                   std::size_t(workingFolder.size()));
  for (const QString& argument : arguments) {
    const std::u16string whole = wholeArgument(
        {reinterpret_cast<const char16_t*>(argument.utf16()), std::size_t(argument.size())}, folder, PathRules::posix);
    out << QString::fromUtf16(whole.data(), qsizetype(whole.size()));
  }
  return out;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

LocalInstanceServer::LocalInstanceServer(std::function<void(const QString&)> onPath,
                                         std::function<void()> onActivation, QObject* parent)
    : QObject(parent),
      server_(new QLocalServer(this)),
      onPath_(std::move(onPath)),
      onActivation_(std::move(onActivation)) {
  // UserAccessOption limits the socket file to this user, on top of the peer check in accept.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &LocalInstanceServer::accept);
}

LocalInstanceServer::~LocalInstanceServer() = default;

bool LocalInstanceServer::listen(const QString& socketPath) {
  // Removes a leftover socket file, which would otherwise make listen fail.
  QLocalServer::removeServer(socketPath);
  return server_->listen(socketPath);
}

void LocalInstanceServer::accept() {
  // Takes every pending connection on each signal, since one signal may stand for several.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    serve(socket);
  }
}

void LocalInstanceServer::serve(QLocalSocket* socket) {
  // The reader is shared with the readyRead handler, so bytes split across reads join into whole
  // frames; it lives as long as that handler.
  auto reader = std::make_shared<ForwardingFrameReader>();
  // The timer is tied to the socket, so it dies with the socket when the peer finishes first;
  // otherwise the peer is cut off after five seconds, however far it got.
  QTimer::singleShot(kPeerTimeoutMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
    reader->append(socket->readAll());
    for (;;) {
      const ForwardingFrameReader::Frame frame = reader->next();
      switch (frame.kind) {
        case ForwardingFrameReader::Kind::needMore:
          return;
        case ForwardingFrameReader::Kind::malformed:
          socket->abort();
          socket->deleteLater();
          return;
        case ForwardingFrameReader::Kind::record:
          // Records with another tag or an empty path are skipped, and reading goes on.
          if (const auto path = decodeForwardingRecord(frame.record); path && !path->isEmpty()) onPath_(*path);
          break;
        case ForwardingFrameReader::Kind::activation:
          // The end of the peer's stream: closing tells it everything was handled.
          if (onActivation_) onActivation_();
          socket->disconnectFromServer();
          return;
      }
    }
  });
}

bool forwardToRunningInstance(const QString& socketPath, const QStringList& arguments, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMs)) return false;
  // Relative arguments are resolved against this process's current folder before the payload is
  // built.
  socket.write(forwardingPayload(absoluteArguments(arguments, QDir::currentPath())));
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
  }
  // The server closes after the activation frame, so the disconnect means the running instance has
  // read everything; a timeout here still returns true.
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return true;
}

}  // namespace tovrin::host
