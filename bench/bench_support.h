#pragma once
// Small helpers shared by the benchmarks.

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace tovrin::bench {

namespace detail {
// QCoro::waitFor never returns when its task throws: the failure is caught inside and thrown
// again outside, so that a failing step ends the bench instead of waiting for ever.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error) {
  try {
    value.emplace(co_await std::move(task));
  } catch (...) {
    error = std::current_exception();
  }
}
inline QCoro::Task<> settle(QCoro::Task<void> task, std::exception_ptr& error) {
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
}
}  // namespace detail

// Runs a task to its end on this thread and gives its result; throws what the task threw.
template <typename T>
T run(QCoro::Task<T>&& task) {
  std::optional<T> value;
  std::exception_ptr error;
  QCoro::waitFor(detail::settle(std::move(task), value, error));
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}
inline void run(QCoro::Task<void>&& task) {
  std::exception_ptr error;
  QCoro::waitFor(detail::settle(std::move(task), error));
  if (error) std::rethrow_exception(error);
}

}  // namespace tovrin::bench
