#pragma once
// One running instance per user on Linux: a lock file held for the life of the first process
// and a local socket on which later starts forward their PDF arguments. Both live in a folder
// only the user can reach.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tovrin::host {

struct InstanceLocation {
  QString directory;
  QString lockPath;
  QString socketPath;
};

// "tovrin-pdf-reader-<uid>" inside `base`, created with mode 0700 when missing. Nothing when it
// can't be made or is not a real folder owned by this user with no access for others.
std::optional<InstanceLocation> prepareInstanceLocation(const QString& base);
// The same inside $XDG_RUNTIME_DIR, or the temporary folder when that is not set.
std::optional<InstanceLocation> defaultInstanceLocation();

// An exclusive lock on a file; the system drops it when the process ends, so no lock is stale.
class InstanceLock {
 public:
  explicit InstanceLock(const QString& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool acquired() const { return fd_ >= 0; }
  // Another process holds the lock: a running instance.
  bool heldElsewhere() const { return heldElsewhere_; }
  // Why the lock was not taken, for the log; empty when it was.
  QString failure() const { return failure_; }

 private:
  int fd_ = -1;
  bool heldElsewhere_ = false;
  QString failure_;
};

// A later start's arguments as the running instance must read them: relative paths resolved
// against this start's working folder (the running one has another); options and "file:"
// texts unchanged.
QStringList absoluteArguments(const QStringList& arguments, const QString& workingFolder);

// The running instance's end. Accepts peers of the same user only; a malformed stream or a peer
// that stays silent too long is cut off. Records already read from it have been handled.
class LocalInstanceServer : public QObject {
 public:
  LocalInstanceServer(std::function<void(const QString&)> onPath, std::function<void()> onActivation,
                      QObject* parent = nullptr);
  ~LocalInstanceServer() override;
  // The caller holds the instance lock, so a socket left at the path is stale and is replaced.
  bool listen(const QString& socketPath);

 private:
  void accept();
  void serve(QLocalSocket* socket);

  QLocalServer* server_;
  std::function<void(const QString&)> onPath_;
  std::function<void()> onActivation_;
};

// A later start's work: sends the arguments that end in ".pdf" (made absolute against the
// current folder) and the activation, then waits
// until the running instance has read them. Returns whether a running instance was reached.
bool forwardToRunningInstance(const QString& socketPath, const QStringList& arguments, int timeoutMs = 5000);

}  // namespace tovrin::host
