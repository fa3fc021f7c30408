#pragma once
// Runs a coroutine task to its end on this thread's event loop, for the tests and the benchmarks.

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace tovrin {

namespace run_detail {
// QCoro::waitFor never returns when its task throws: the failure is caught inside and thrown
// again outside, so that a failing step ends the caller instead of waiting for ever.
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
}  // namespace run_detail

// The task's result; throws what the task threw.
template <typename T>
T runToEnd(QCoro::Task<T>&& task) {
  std::optional<T> value;
  std::exception_ptr error;
  QCoro::waitFor(run_detail::settle(std::move(task), value, error));
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}
inline void runToEnd(QCoro::Task<void>&& task) {
  std::exception_ptr error;
  QCoro::waitFor(run_detail::settle(std::move(task), error));
  if (error) std::rethrow_exception(error);
}

}  // namespace tovrin
