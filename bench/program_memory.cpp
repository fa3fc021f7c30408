/*
 * Measures the memory of this process and of the processes its threads started, by reading each
 * one's /proc smaps. Each process's own pages are summed. Each file or shared block is counted
 * once, at its largest resident size in any process. PSS is summed beside that. ProgramMemoryWatch
 * runs that measurement on its own thread every 15 ms and keeps the sample with the highest
 * resident-once figure under a mutex. reset() replaces that peak with a fresh sample, and the
 * destructor stops and joins the thread.
 */
#include "program_memory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace tovrin::bench {

namespace {

constexpr auto kSampleEvery = std::chrono::milliseconds(15);

// This process and the processes any of its threads started.
QList<qint64> programProcesses() {
  // The own pid goes in first, which is why residentMb lists this process first; only direct
  // children of its threads are found, not their children.
  QList<qint64> pids{qint64(::getpid())};
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile children(tasks.filePath(task + QStringLiteral("/children")));
    // A thread may have exited since the directory was listed, or the file may be absent; either
    // way it contributes no children.
    if (!children.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& pid : children.readAll().simplified().split(' '))
      if (!pid.isEmpty()) pids.append(pid.toLongLong());
  }
  return pids;
}

// Skips the field name and takes the first token, e.g. "Rss:      1234 kB" with nameLength 4 gives
// 1234; a missing or non-numeric token gives 0.
qint64 kbField(const QByteArray& line, int nameLength) { return line.mid(nameLength).trimmed().split(' ').value(0).toLongLong(); }

}  // namespace

ProgramMemory programMemoryNow() {
  ProgramMemory total;
  qint64 privateKb = 0;
  qint64 pssKb = 0;
  // Per file or shared block (device, inode, offset): its largest resident size in any process.
  QHash<QByteArray, qint64> sharedKb;
  for (qint64 pid : programProcesses()) {
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    // A child that exited after being listed is skipped and not counted in processes.
    if (!smaps.open(QIODevice::ReadOnly)) continue;
    ++total.processes;
    QByteArray key;  // empty for an anonymous mapping
    qint64 rss = 0;
    // Records the mapping just finished; it runs at each new header and once after the last line,
    // so the final mapping is not lost.
    const auto close = [&] {
      // Pages of a file mapping written to are private to the process (counted under Anonymous).
      if (!key.isEmpty()) sharedKb[key] = std::max(sharedKb.value(key), rss);
    };
    qint64 anonymousHere = 0;
    qint64 residentHere = 0;
    qint64 privateHere = 0;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      // The Anonymous branch below reads rss, so this relies on Rss coming before Anonymous within
      // a mapping.
      if (line.startsWith("Rss:")) {
        rss = kbField(line, 4);
        residentHere += rss;
      } else if (line.startsWith("Pss:")) {
        pssKb += kbField(line, 4);
      } else if (line.startsWith("Anonymous:")) {
        anonymousHere = kbField(line, 10);
        // Example: a file mapping with Rss 100 kB and Anonymous 20 kB adds 20 kB to private memory
        // and leaves 80 kB as its shared candidate; an anonymous mapping adds all its Rss.
        privateHere += key.isEmpty() ? rss : anonymousHere;
        if (key.isEmpty()) {
          privateKb += rss;
        } else {
          privateKb += anonymousHere;
          rss -= anonymousHere;
        }
      } else if (line.at(0) >= 'A' && line.at(0) <= 'Z') {
        continue;  // another field of the mapping
      } else {
        // A mapping's header: range perms offset device inode [path]
        close();
        const QList<QByteArray> parts = line.simplified().split(' ');
        // Inode 0 marks a mapping not backed by a file; its key stays empty so it is never shared.
        const bool file = parts.size() >= 5 && parts[4] != "0";
        // Device, inode and offset together, so different parts of one file count separately.
        key = file ? parts[3] + ':' + parts[4] + ':' + parts[2] : QByteArray();
        rss = 0;
        anonymousHere = 0;
      }
    }
    close();
    // Integer division truncates, so 1535 kB reports as 1 MB.
    total.residentMb.append(long(residentHere / 1024));
    total.anonymousMb.append(long(privateHere / 1024));
  }
  qint64 sharedTotal = 0;
  for (qint64 kb : std::as_const(sharedKb)) sharedTotal += kb;
  // Private pages of every process plus each shared key once.
  total.residentOnceMb = long((privateKb + sharedTotal) / 1024);
  total.proportionalMb = long(pssKb / 1024);
  return total;
}

ProgramMemoryWatch::ProgramMemoryWatch() {
  // thread_ is declared last, so every member the lambda uses is constructed before the thread
  // starts.
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      const ProgramMemory sample = programMemoryNow();
      {
        std::lock_guard lock(mutex_);
        // Comparing and storing under the lock keeps peak_ and atPeak_ in step; peak_ is atomic so
        // peakMb() can read it without the lock.
        if (sample.residentOnceMb > peak_.load()) {
          peak_.store(sample.residentOnceMb);
          atPeak_ = sample;
        }
      }
      // stop_ is only checked between samples, so the destructor may wait for one sample plus 15
      // ms.
      std::this_thread::sleep_for(kSampleEvery);
    }
  });
}

ProgramMemoryWatch::~ProgramMemoryWatch() {
  stop_.store(true);
  // Must finish before the members go away, since the thread uses them.
  thread_.join();
}

void ProgramMemoryWatch::reset() {
  // Sampled before taking the lock so the sampler thread is not held up during the /proc reads.
  const ProgramMemory sample = programMemoryNow();
  std::lock_guard lock(mutex_);
  // The peak is set to the current figure even when lower than the recorded one, so peaks count
  // from here.
  peak_.store(sample.residentOnceMb);
  atPeak_ = sample;
}

ProgramMemory ProgramMemoryWatch::atPeak() const {
  std::lock_guard lock(mutex_);
  return atPeak_;
}

}  // namespace tovrin::bench
