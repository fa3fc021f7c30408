#pragma once
// Shared helpers for the test programs.
#include <QCoro/QCoroTask>
#include <QString>
#include <QTemporaryDir>

namespace tovrin::test {

// Runs a task to completion on the GUI thread's event loop and returns its value.
template <typename T>
T await(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

// Path of a file in the repository's tests/fixtures folder.
QString fixturePath(const QString& name);

}  // namespace tovrin::test
