#pragma once
// What the pool's watchdog knows of the call a process works on: since when, by the wall and by
// the processor time the process has used, so that a call past its deadline ends its process and
// one that runs long sends what waits behind it elsewhere. One for each process, under the
// pool's lock.

#include "services/engine/program/engine_process.h"

#include <chrono>
#include <optional>
#include <utility>

namespace tovrin::engine_pool {

class CallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The process's status as read now (the job it works on, the jobs begun): a change is a new
  // call, timed from now.
  void look(std::pair<quint64, quint64> status, Clock::time_point now, const EngineProcess& process);
  Clock::duration running(Clock::time_point now) const { return now - seenAt_; }

  // A call's deadline counts the processor time its process has used since the call began, so
  // that a machine whose cores are all busy never ends a call that has not worked long; a call
  // that waits on something (it does not, but a process may hang) has a wall bound six times
  // longer. Starting up counts by the wall, against `startBound`.
  bool pastDeadline(const EngineProcess& process, bool starting, Clock::duration running,
                    std::chrono::milliseconds deadline, Clock::duration startBound) const;
  // Whether the process has used more than `cpu` of processor time on the call (true when not known).
  bool workedMoreThan(const EngineProcess& process, std::chrono::milliseconds cpu) const;

  // Calls queued behind this one have gone elsewhere: until the next call, nothing more goes.
  bool stalled() const { return stalled_; }
  void setStalled() { stalled_ = true; }

 private:
  std::pair<quint64, quint64> seen_{0, 0};
  Clock::time_point seenAt_ = Clock::now();
  // The process's processor time when the call under way began; none when unknown.
  std::optional<std::chrono::milliseconds> cpuAtSeen_;
  bool stalled_ = false;
};

}  // namespace tovrin::engine_pool
