#pragma once
// The worker side of the engine: every PDFium call. Each entry point runs on the engine's worker
// thread (and asserts it) except where it says otherwise; the GUI side (pdf_engine.cpp) queues
// them with runOnWorker and awaits them. Only ids and plain values cross between the sides.

#include "services/engine/pdf_engine.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin::engine_detail {

inline constexpr const char* kLoadFailed = "PdfException: Failed to load PDF document.";
inline constexpr const char* kClosed = "PdfException: The document is closed.";
inline constexpr const char* kStalePage = "PdfException: The page is no longer part of the document.";

[[noreturn]] void fail(const QString& text);
// PDFium's error code in words.
QString reasonFor(unsigned long code);

struct PageInfo {
  double width = 0;
  double height = 0;
};

// What becomes known of the pages of one page list after it is made: rotations (PDFium gives a
// page's rotation only on a loaded page, and loading parses its content) and, for lists opened
// with their sizes read in the background, the turned sizes. The worker fills them in as it loads
// pages or reads sizes; the GUI side reads them after awaiting that work.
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

// What the worker knows of a page list when it has made it.
struct PageList {
  std::vector<PageInfo> infos;  // the sizes as read at open; estimated for pages read later
  std::shared_ptr<PageFacts> facts;
  std::optional<QFuture<bool>> sizesRead;  // when sizes are read in the background
};

struct OpenResult {
  int id = 0;
  PageList pages;
  unsigned long error = 0;  // PDFium's reason when id is 0
  QString refused;          // or why the file was not given to PDFium at all
};

struct PageRef {
  int id;
  int generation;
  int index;
};

// Loads the library from the first candidate that has every function, initialises it and
// installs the font mapper; a no-op once done.
void ensureLibrary(const QStringList& candidates);
// Any thread.
bool libraryInitialized();
// Pages loaded since the start. Any thread.
qint64 pageLoadCount();
// How long a render may work in all. Any thread.
void setRenderBound(std::chrono::milliseconds bound);

OpenResult openOnWorker(const QString& path, QByteArray* password, bool sizesLater);
int createEmptyOnWorker();
OpenResult fromJpegOnWorker(const QByteArray& jpeg, double width, double height, int quarterTurns);
void loadPageOnWorker(int id, int generation, int index);
// Lets a page read once go (see WorkerDocument::letGo); nothing when the document or its page
// list went.
void unloadPageOnWorker(int id, int generation, int index);
// Any thread: queues the first step of a progressive render.
QFuture<PageBitmap> startRender(int id, int generation, int index, const PageRenderArgs& args);
PageText structuredTextOnWorker(int id, int generation, int index);
PagePlainText plainTextOnWorker(int id, int generation, int index);
QString textOnlyOnWorker(int id, int generation, int index);
PageList replaceOnWorker(int id, const std::vector<PageRef>& refs);
QByteArray saveOnWorker(int id);
QList<OutlineEntry> outlineOnWorker(int id);
void closeOnWorker(int id) noexcept;

}  // namespace tovrin::engine_detail
