#include "services/engine/pdf_engine_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovrin::engine_detail {

namespace {

class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {
    id_ = thread_.get_id();
    thread_.detach();
  }

  void post(std::function<void()> job, bool idle = false) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      (idle ? idleJobs_ : jobs_).push_back(std::move(job));
      waiting_.store(!jobs_.empty(), std::memory_order_relaxed);
    }
    ready_.notify_one();
  }

  std::thread::id id() const { return id_; }
  bool hasWaitingJobs() const { return waiting_.load(std::memory_order_relaxed); }

  void holdIdle(bool hold) {
    {
      std::lock_guard lock(mutex_);
      idleHeld_ = hold;
    }
    ready_.notify_one();
  }

  // Runs what is queued, then drops every later job: at exit, documents whose last copy went
  // post their close, and PDFium must not be called while static destructors run.
  // The marker job touches only the worker's own members: when the wait gives up, the marker
  // may still be queued behind a long job and run after this function has returned.
  void drain() {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == id_ || stopped_) return;
    jobs_.push_back([this] {
      std::lock_guard inner(mutex_);
      stopped_ = true;
      drainDone_ = true;
      drained_.notify_all();
    });
    ready_.notify_one();
    drained_.wait_for(lock, std::chrono::seconds(10), [this] { return drainDone_; });
    stopped_ = true;
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty() || (!idleJobs_.empty() && !idleHeld_); });
        if (stopped_) {
          jobs_.clear();
          idleJobs_.clear();
          continue;
        }
        auto& queue = jobs_.empty() ? idleJobs_ : jobs_;
        job = std::move(queue.front());
        queue.pop_front();
        waiting_.store(!jobs_.empty(), std::memory_order_relaxed);
      }
      job();  // every job catches its own exceptions (runOnWorker, close jobs)
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable drained_;
  bool stopped_ = false;
  bool drainDone_ = false;
  bool idleHeld_ = false;
  std::atomic<bool> waiting_{false};
  std::deque<std::function<void()>> jobs_;
  std::deque<std::function<void()>> idleJobs_;
  std::thread::id id_;
  std::thread thread_;
};

// Never destroyed: documents still open at exit may post their close from static destructors,
// and a joined thread at exit could wait on a PDFium call in progress.
Worker& worker() {
  static Worker* instance = new Worker;
  return *instance;
}

}  // namespace

void postToWorker(std::function<void()> job) { worker().post(std::move(job)); }

void postIdleToWorker(std::function<void()> job) { worker().post(std::move(job), true); }

void holdIdleWork(bool hold) { worker().holdIdle(hold); }

void drainWorkerAtExit() { worker().drain(); }

bool onWorkerThread() { return std::this_thread::get_id() == worker().id(); }

bool workerHasWaitingJobs() { return worker().hasWaitingJobs(); }

std::exception_ptr asEngineError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PdfEngineError&) {
    return error;
  } catch (const std::exception& e) {
    return std::make_exception_ptr(PdfEngineError(std::string("PdfException: ") + e.what()));
  } catch (...) {
    return std::make_exception_ptr(PdfEngineError("PdfException: The engine gave no reason."));
  }
}

}  // namespace tovrin::engine_detail
