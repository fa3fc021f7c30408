/*
 * Runs every posted job, one at a time, on one detached thread. post queues a job as urgent or
 * idle under the mutex and wakes the loop. The loop takes urgent jobs first and idle ones only
 * when no urgent job waits and idle work is not held. A running job's tag is kept in a
 * thread-local, so jobs it posts with kInheritTag take that tag, and the observer hears the tag
 * before the job and 0 after it.
 */
#include "services/engine/process/pdf_engine_worker.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovrin::engine_detail {

namespace {

struct Job {
  std::function<void()> run;
  quint64 tag;
};

thread_local quint64 tCurrentTag = 0;

class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {
    id_ = thread_.get_id();
    thread_.detach();
  }

  void post(std::function<void()> job, quint64 tag, bool idle) {
    // From any thread but the worker, kInheritTag becomes 0; only a job running on the worker
    // passes its own tag on.
    if (tag == kInheritTag) tag = std::this_thread::get_id() == id_ ? tCurrentTag : 0;
    {
      std::lock_guard lock(mutex_);
      (idle ? idleJobs_ : jobs_).push_back({std::move(job), tag});
      // Kept so that hasWaitingJobs can answer without taking the lock; idle jobs alone never make
      // it true.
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

  void observe(void (*observer)(quint64)) { observer_.store(observer); }

 private:
  void loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        // Idle jobs alone do not wake the loop while they are held, which is why holdIdle notifies
        // after changing the hold.
        ready_.wait(lock, [this] { return !jobs_.empty() || (!idleJobs_.empty() && !idleHeld_); });
        auto& queue = jobs_.empty() ? idleJobs_ : jobs_;
        job = std::move(queue.front());
        queue.pop_front();
        waiting_.store(!jobs_.empty(), std::memory_order_relaxed);
      }
      tCurrentTag = job.tag;
      auto* observer = observer_.load();
      if (observer) observer(job.tag);
      job.run();  // every job catches its own exceptions
      if (observer) observer(0);
      tCurrentTag = 0;
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  bool idleHeld_ = false;
  std::atomic<bool> waiting_{false};
  std::atomic<void (*)(quint64)> observer_{nullptr};
  std::deque<Job> jobs_;
  std::deque<Job> idleJobs_;
  std::thread::id id_;
  // Declared last, so the mutex, condition and queues are built before the thread starts its loop.
  std::thread thread_;
};

// Never destroyed: the process ends with _exit while the worker may be inside PDFium.
Worker& worker() {
  static Worker* instance = new Worker;
  return *instance;
}

}  // namespace

void postToWorker(std::function<void()> job, quint64 tag) { worker().post(std::move(job), tag, false); }

void postIdleToWorker(std::function<void()> job, quint64 tag) { worker().post(std::move(job), tag, true); }

void holdIdleWork(bool hold) { worker().holdIdle(hold); }

void observeWorkerJobs(void (*observer)(quint64 tag)) { worker().observe(observer); }

bool onWorkerThread() { return std::this_thread::get_id() == worker().id(); }

bool workerHasWaitingJobs() { return worker().hasWaitingJobs(); }

}  // namespace tovrin::engine_detail
