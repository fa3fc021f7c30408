#pragma once
// The engine's one worker thread: jobs run one at a time in the order posted. Results travel
// back as QFutures, which the GUI side awaits; an exception thrown by a job reaches the awaiting
// side as a PdfEngineError.

#include "services/engine/pdf_engine.h"

#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace tovrin::engine_detail {

// Queues a job for the worker thread (started on first use; it lives as long as the process).
void postToWorker(std::function<void()> job);
// Queues a job that runs only when no job of postToWorker waits: work nobody waits on, in
// small steps, so that renders and reads asked meanwhile go first.
void postIdleToWorker(std::function<void()> job);
// While held, jobs of postIdleToWorker wait.
void holdIdleWork(bool hold);
// Lets the queued jobs finish and stops the worker; later jobs are dropped. For process exit.
void drainWorkerAtExit();
// True on the worker thread itself.
bool onWorkerThread();
// True when a job of postToWorker waits: a long job that can pause should let it run.
bool workerHasWaitingJobs();

// Turns whatever a job threw into a PdfEngineError.
std::exception_ptr asEngineError(std::exception_ptr error);

template <typename F>
QFuture<std::invoke_result_t<F&>> runOnWorker(F fn) {
  using R = std::invoke_result_t<F&>;
  auto promise = std::make_shared<QPromise<R>>();
  QFuture<R> future = promise->future();
  promise->start();
  postToWorker([promise, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
      } else {
        promise->addResult(fn());
      }
    } catch (...) {
      promise->setException(asEngineError(std::current_exception()));
    }
    promise->finish();
  });
  return future;
}

}  // namespace tovrin::engine_detail
