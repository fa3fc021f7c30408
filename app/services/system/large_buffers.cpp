#include "services/system/large_buffers.h"

#include <QMutex>

#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tovrin::LargeBuffers {

namespace {

constexpr qsizetype kLargeBytes = 2 * 1024 * 1024;
// A few rasters and rows: what comes back between two asks in a print job.
constexpr qsizetype kMaxKeptBytes = 52 * 1024 * 1024;

struct Kept {
  QMutex mutex;
  int scopes = 0;
  std::vector<QByteArray> buffers;
  qsizetype bytes = 0;
};

Kept& kept() {
  static Kept* k = new Kept;  // never destroyed: buffers may come back from threads at exit
  return *k;
}

}  // namespace

void returnToTheSystem() {
#if defined(__GLIBC__)
  // A fixed threshold: 2 MB and up is mapped (a screen page is several MB, a print page tens).
  static const bool done = mallopt(M_MMAP_THRESHOLD, int(kLargeBytes)) != 0;
  (void)done;
#endif
}

void trimHeaps() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

Reuse::Reuse() {
  QMutexLocker lock(&kept().mutex);
  ++kept().scopes;
}

Reuse::~Reuse() {
  std::vector<QByteArray> freed;
  {
    QMutexLocker lock(&kept().mutex);
    if (--kept().scopes == 0) {
      freed.swap(kept().buffers);
      kept().bytes = 0;
    }
  }
}

QByteArray take(qsizetype size) {
  if (size >= kLargeBytes) {
    Kept& k = kept();
    QMutexLocker lock(&k.mutex);
    for (auto it = k.buffers.begin(); it != k.buffers.end(); ++it) {
      if (it->size() != size) continue;
      QByteArray bytes = std::move(*it);
      k.buffers.erase(it);
      k.bytes -= size;
      return bytes;
    }
  }
  return QByteArray(size, Qt::Uninitialized);
}

void giveBack(QByteArray&& bytes) {
  QByteArray mine = std::move(bytes);
  if (mine.size() < kLargeBytes || !mine.isDetached()) return;
  Kept& k = kept();
  QMutexLocker lock(&k.mutex);
  if (k.scopes == 0 || mine.size() > kMaxKeptBytes) return;
  // The oldest go first: sizes asked for no more.
  while (k.bytes + mine.size() > kMaxKeptBytes) {
    k.bytes -= k.buffers.front().size();
    k.buffers.erase(k.buffers.begin());
  }
  k.bytes += mine.size();
  k.buffers.push_back(std::move(mine));
}

}  // namespace tovrin::LargeBuffers
