#pragma once
// Memory of the program as a whole: this process and every engine process it started, with what
// they share counted once.
//
// "Resident once" is the resident memory of every mapping, where a file or a shared-memory block
// mapped by several of the processes (libraries, the pixels of a render) counts once, at its
// largest resident size in any of them, and private pages count for each. It does not depend on
// what else runs on the machine, unlike the proportional figure (PSS), which divides a library's
// pages among every process on the machine that maps it; that one is given beside it.

#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

namespace tovrin::bench {

struct ProgramMemory {
  long residentOnceMb = 0;
  long proportionalMb = 0;  // PSS summed over the processes
  int processes = 0;
  QList<long> residentMb;   // each process's own resident memory, this process first
  QList<long> anonymousMb;  // of which private to it, not in any file or shared block
};

// This process and its children (the engine processes), now.
ProgramMemory programMemoryNow();

// Samples the program's memory every few milliseconds on a thread of its own and keeps the peak.
class ProgramMemoryWatch {
 public:
  ProgramMemoryWatch();
  ~ProgramMemoryWatch();
  ProgramMemoryWatch(const ProgramMemoryWatch&) = delete;
  ProgramMemoryWatch& operator=(const ProgramMemoryWatch&) = delete;

  // The peak since the start or the last reset.
  long peakMb() const { return peak_.load(); }
  // The sample at the peak.
  ProgramMemory atPeak() const;
  void reset();

 private:
  mutable std::mutex mutex_;
  ProgramMemory atPeak_;
  std::atomic<long> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tovrin::bench
