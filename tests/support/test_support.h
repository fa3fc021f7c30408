#pragma once
// Shared helpers for the test programs.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <exception>
#include <optional>

namespace tovrin::test {

namespace detail {
// QCoro::waitFor never returns when the task throws; catch inside and rethrow outside instead.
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

// Runs a task to completion on the GUI thread's event loop and returns its value; rethrows
// what the task threw.
template <typename T>
T await(QCoro::Task<T>&& task) {
  std::optional<T> value;
  std::exception_ptr error;
  QCoro::waitFor(detail::settle(std::move(task), value, error));
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}
inline void await(QCoro::Task<void>&& task) {
  std::exception_ptr error;
  QCoro::waitFor(detail::settle(std::move(task), error));
  if (error) std::rethrow_exception(error);
}

// Path of a file in the repository's tests/fixtures folder.
QString fixturePath(const QString& name);

// A PDF file of the given objects, numbered from 1 (the first is the catalogue), with its
// cross-reference table; trailerEntries go into the trailer after /Size and /Root.
QByteArray assemblePdf(const QList<QByteArray>& objects, const QByteArray& trailerEntries = {});

// The objects of a simple TrueType font that embeds fontFile under the base name baseFont (any
// name, "ABCDEF+SFRM1000" say), WinAnsi-encoded, numbered from first (the font dictionary).
QList<QByteArray> embeddedFontObjects(const QString& baseFont, const QString& fontFile, int first);

}  // namespace tovrin::test
