#pragma once
// Small helpers shared by the benchmarks.

#include "run_to_end.h"

#include <utility>

namespace tovrin::bench {

// Runs a task to its end on this thread and gives its result; throws what the task threw.
template <typename T>
T run(QCoro::Task<T>&& task) {
  return runToEnd(std::move(task));
}
inline void run(QCoro::Task<void>&& task) { runToEnd(std::move(task)); }

}  // namespace tovrin::bench
