#pragma once
// The engine process's one worker thread: jobs run one at a time in the order posted, each
// catching its own exceptions.

#include "services/engine/wire/engine_values.h"

#include <exception>
#include <functional>
#include <memory>

namespace tovrin::engine_detail {

// Jobs carry a tag (the request they serve in an engine process); a job posted by a job on the
// worker takes the poster's tag unless given one.
inline constexpr quint64 kInheritTag = ~quint64(0);

// Queues a job for the worker thread (started on first use; it lives as long as the process).
void postToWorker(std::function<void()> job, quint64 tag = kInheritTag);
// Queues a job that runs only when no job of postToWorker waits: work nobody waits on, in
// small steps, so that renders and reads asked meanwhile go first.
void postIdleToWorker(std::function<void()> job, quint64 tag = kInheritTag);
// While held, jobs of postIdleToWorker wait.
void holdIdleWork(bool hold);
// Told, on the worker, the tag of each job as it begins and 0 as it ends. Set before any job.
void observeWorkerJobs(void (*observer)(quint64 tag));
// True on the worker thread itself.
bool onWorkerThread();
// True when a job of postToWorker waits: a long job that can pause should let it run.
bool workerHasWaitingJobs();

}  // namespace tovrin::engine_detail
