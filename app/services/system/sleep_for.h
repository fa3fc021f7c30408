#pragma once
// Awaiting a pause: a single-shot timer's timeout signal, through QCoro's header-only signal
// awaiter, so the app needs no compiled QCoro library on any platform.
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <chrono>

namespace tovrin {

// Resumes on a later turn of the event loop, after at least `pause`.
template <typename Rep, typename Period>
QCoro::Task<> sleepFor(std::chrono::duration<Rep, Period> pause) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(pause));
  co_await qCoro(&timer, &QTimer::timeout);
}

}  // namespace tovrin
