#pragma once
#include <QCoro/QCoroTask>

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

}  // namespace tovrin
