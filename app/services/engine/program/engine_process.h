#pragma once
// One engine process as the program sees it: started with its channel and status block, read by
// a thread of its own, ended at once when asked. On Windows it runs with a restricted token at
// low integrity, in a Job Object of its own that allows no child process and no UI, limits its
// memory and ends it with the program.

#include "services/engine/wire/engine_channel.h"
#include "services/engine/wire/engine_wire.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tovrin::engine_pool {

class EngineProcess : public std::enable_shared_from_this<EngineProcess> {
 public:
  struct Events {
    // Each message as it arrives, on the process's reading thread.
    std::function<void(engine_ipc::Frame&&)> message;
    // Once, after the last message, when the process has ended for any reason.
    std::function<void()> ended;
  };

  // Starts `program`; null with the reason when it cannot be started. `memoryLimit` applies on
  // Windows (the Job Object); the process limits itself on Linux.
  static std::shared_ptr<EngineProcess> start(const QString& program, qint64 memoryLimit, Events events,
                                              QString* why);
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool send(const QByteArray& body, const std::vector<engine_ipc::Native>& handles = {});
  // The tag of the job under way (0 when idle) and the number of jobs begun.
  std::pair<quint64, quint64> status() const;
  // The blocks of pixels it has lent and not been given back.
  quint64 blocksLent() const;
  // The processor time the process has used; none when the system does not tell.
  std::optional<std::chrono::milliseconds> cpuTime() const;
  // Ends the process now; `ended` follows.
  void kill();
  qint64 id() const { return pid_; }
  // What shuts the process in, in words (Windows; on Linux the process puts up its own walls).
  QString walls() const { return walls_; }

 private:
  EngineProcess() = default;
  void read();

  std::optional<engine_ipc::Channel> channel_;
  std::optional<engine_ipc::SharedBlock> status_;
  Events events_;
  qint64 pid_ = 0;
  std::atomic<bool> killed_{false};
  QString walls_;
#ifdef _WIN32
  engine_ipc::OwnedHandle process_;
  engine_ipc::OwnedHandle job_;
#endif
};

// Where the engine program is: beside the module that holds this code (the app library, or a
// test program that links its code).
QString engineProgram();

}  // namespace tovrin::engine_pool
