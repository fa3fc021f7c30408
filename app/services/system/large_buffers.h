#pragma once
// Page rasters are megabytes each and come and go page by page, on several threads. The C
// library's allocator would keep them in its heaps once freed (it raises its threshold for
// mapping memory directly to the largest block freed), so memory only grows while paging or
// printing. Blocks of a few megabytes and up are mapped directly instead and go back to the
// system when freed.
//
// A fresh mapping costs a page fault for every 4 KB written to it, which for a print job of
// hundreds of same-sized rasters is more than the drawing. While a `Reuse` scope lives (a print
// job), large buffers given back are kept and handed out again for the next ask of that size.

#include <QByteArray>

namespace tovrin::LargeBuffers {

// Once per process, from any thread; does nothing where the allocator has no such setting.
void returnToTheSystem();

// Hands the heaps' free memory back to the system, after much was let go at once (a jump away
// from the pages read). Does nothing where the allocator cannot.
void trimHeaps();

// Kept buffers are freed when the last scope ends.
class Reuse {
 public:
  Reuse();
  ~Reuse();
  Reuse(const Reuse&) = delete;
  Reuse& operator=(const Reuse&) = delete;
};

// `size` bytes, uninitialized: a kept buffer of that size when there is one. Any thread.
QByteArray take(qsizetype size);

// Keeps `bytes` for a later take() while a scope lives and it is large and not shared; else it
// is freed as usual. Any thread.
void giveBack(QByteArray&& bytes);

}  // namespace tovrin::LargeBuffers
