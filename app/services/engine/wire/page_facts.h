#pragma once
// What is known of the pages of a page list: filled in by whoever learns it, read by any thread.

#include <QtGlobal>

#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <vector>

namespace tovrin::engine_detail {

struct PageInfo {
  double width = 0;
  double height = 0;
};

// Of one page list: rotations (PDFium gives a page's rotation only on a loaded page, and loading
// parses its content) and, for lists opened with their sizes read in the background, the turned
// sizes. The engine process keeps its own as it loads pages and reads sizes; the program's copy
// is filled from its answers and read after awaiting them.
struct PageFacts {
  explicit PageFacts(size_t count)
      : count(count), rotations(new std::atomic<int>[count]), sizes(new std::atomic<quint64>[count]) {
    for (size_t i = 0; i < count; ++i) {
      rotations[i].store(-1, std::memory_order_relaxed);
      sizes[i].store(0, std::memory_order_relaxed);
    }
  }
  bool has(int index) const { return index >= 0 && size_t(index) < count; }
  // Quarter turns, or -1 while the page has not been loaded.
  int rotation(int index) const { return has(index) ? rotations[index].load(std::memory_order_acquire) : -1; }
  void setRotation(int index, int quarterTurns) {
    if (has(index)) rotations[index].store(quarterTurns, std::memory_order_release);
  }
  // The size read since the list was made, or `otherwise`.
  PageInfo size(int index, PageInfo otherwise) const {
    const quint64 packed = has(index) ? sizes[index].load(std::memory_order_acquire) : 0;
    if (!packed) return otherwise;
    return {std::bit_cast<float>(quint32(packed >> 32)), std::bit_cast<float>(quint32(packed))};
  }
  bool sizeKnown(int index) const { return has(index) && sizes[index].load(std::memory_order_acquire) != 0; }
  void setSize(int index, float width, float height) {
    const quint64 packed = quint64(std::bit_cast<quint32>(width)) << 32 | std::bit_cast<quint32>(height);
    if (has(index) && packed) sizes[index].store(packed, std::memory_order_release);
  }
  const size_t count;
  const std::unique_ptr<std::atomic<int>[]> rotations;
  const std::unique_ptr<std::atomic<quint64>[]> sizes;
};

// A page list as made: the sizes as read (estimated for pages read later) and what is known of
// its pages from then on.
struct PageList {
  std::vector<PageInfo> infos;
  std::shared_ptr<PageFacts> facts;
};

}  // namespace tovrin::engine_detail
