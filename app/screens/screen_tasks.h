#pragma once
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>

namespace tovrin {

// Runs a screen's step that nobody awaits; a failure ends it quietly rather than reaching the
// event loop.
inline void runDetached(QCoro::Task<> task) {
  [](QCoro::Task<> inner) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (...) {
    }
  }(std::move(task));
}

// The text of a caught failure, for a bar.
inline QString errorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("The failure gave no reason.");
}

}  // namespace tovrin
