#pragma once
// Small helpers shared by the benchmarks.

#include <QCoro/QCoroTask>

#include <utility>

namespace tovrin::bench {

// Runs a task to its end on this thread and gives its result.
template <typename T>
T run(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

}  // namespace tovrin::bench
