/*
 * Starts a coroutine nobody awaits, wrapped in another that catches any exception and shows its
 * text in a transient bar.
 */
#include "widgets/run_detached.h"

#include "widgets/transient_bar.h"

#include <QPointer>

namespace tovrin {

void runDetached(QWidget* where, QCoro::Task<> task) {
  // The QPointer turns null if the widget is destroyed first; then the failure is swallowed
  // silently.
  [](QCoro::Task<> inner, QPointer<QWidget> bars) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (...) {
      if (bars) TransientBars::show(bars, errorText(std::current_exception()));
    }
  }(std::move(task), where);
}

void runDetached(QWidget* where, std::function<QCoro::Task<>()> action) {
  runDetached(where, [](std::function<QCoro::Task<>()> run) -> QCoro::Task<> { co_await run(); }(std::move(action)));
}

}  // namespace tovrin
