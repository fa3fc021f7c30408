/*
 * Times the call a process is on. look takes a changed status pair as a new call and resets the
 * wall start, the processor baseline and the stall mark; pastDeadline weighs wall time against the
 * deadline, then the processor time used since that baseline.
 */
#include "services/engine/program/call_watch.h"

namespace tovrin::engine_pool {

void CallWatch::look(std::pair<quint64, quint64> status, Clock::time_point now, const EngineProcess& process) {
  if (status == seen_) return;
  seen_ = status;
  seenAt_ = now;
  cpuAtSeen_ = status.first != 0 ? process.cpuTime() : std::nullopt;
  stalled_ = false;
}

bool CallWatch::pastDeadline(const EngineProcess& process, bool starting, Clock::duration running,
                             std::chrono::milliseconds deadline, Clock::duration startBound) const {
  if (starting) return running > startBound;
  if (running <= deadline) return false;
  // With a 1000 ms deadline, a call running past 6000 ms by the wall ends whatever its processor
  // time.
  if (running > deadline * 6) return true;
  return workedMoreThan(process, deadline);
}

bool CallWatch::workedMoreThan(const EngineProcess& process, std::chrono::milliseconds cpu) const {
  const std::optional<std::chrono::milliseconds> now = process.cpuTime();
  return !now || !cpuAtSeen_ || *now - *cpuAtSeen_ > cpu;
}

}  // namespace tovrin::engine_pool
