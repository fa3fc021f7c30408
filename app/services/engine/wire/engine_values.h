#pragma once
// The plain values the program and its engine processes both speak of: what a render is asked,
// what a search and an outline give, and the failures a call ends with. Nothing here calls the
// engine.

#include <QList>
#include <QRgb>
#include <QString>

#include "models/page_geometry.h"

#include <atomic>
#include <memory>
#include <stdexcept>

namespace tovrin {

// Where a searched text stands on a page: a box for each line it runs over, in page points.
struct PageTextMatch {
  QList<PageRect> boxes;
  friend bool operator==(const PageTextMatch&, const PageTextMatch&) = default;
};

// Every engine failure. what() is the full user-facing text, e.g.
// "PdfException: No password supplied by PasswordProvider.".
class PdfEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that the engine cannot open for a reason other than a missing password: what() is
// "This PDF could not be opened. " followed by reason(), a plain sentence such as
// "The file is damaged or is not a PDF.".
class PdfOpenError : public PdfEngineError {
 public:
  static constexpr const char* kHeadline = "This PDF could not be opened.";
  explicit PdfOpenError(const QString& reason)
      : PdfEngineError((QString::fromLatin1(kHeadline) + QLatin1Char(' ') + reason).toStdString()), reason_(reason) {}
  const QString& reason() const { return reason_; }

 private:
  QString reason_;
};

// A page whose render worked past its bound (see EnginePage::render) and was given up, or whose
// engine process was ended past its deadline or died while working on it (then the page is not
// tried again while its document is open).
class PdfPageTooComplexError : public PdfEngineError {
 public:
  static constexpr const char* kText = "This page could not be drawn: it is too complex.";
  PdfPageTooComplexError() : PdfEngineError(kText) {}
};

// Given to a render by whoever asks for it; cancel() when the page is no longer wanted (scrolled
// away, view or document gone): the render is abandoned at its next pause. Copies share one flag.
class RenderCancel {
 public:
  RenderCancel() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const {
    if (flag_->exchange(true, std::memory_order_relaxed)) return;
    if (auto* told = toldOfCancel().load()) told();
  }
  // Told of each first cancel in this process, on the thread that cancels, so that the engine
  // hears of it at once rather than at its next look.
  static void whenCancelled(void (*told)()) { toldOfCancel().store(told); }
  bool cancelled() const { return flag_->load(std::memory_order_relaxed); }
  bool sameAs(const RenderCancel& other) const { return flag_ == other.flag_; }

 private:
  static std::atomic<void (*)()>& toldOfCancel() {
    static std::atomic<void (*)()> told{nullptr};
    return told;
  }
  std::shared_ptr<std::atomic<bool>> flag_;
};

// What to render: the page scaled to fullWidth x fullHeight pixels, and of that the region
// width x height at (x, y). A negative width or height means the rest of the full size.
struct PageRenderArgs {
  int fullWidth = 0;
  int fullHeight = 0;
  int x = 0;
  int y = 0;
  int width = -1;
  int height = -1;
  QRgb background = 0xFFFFFFFF;
  int flags = 0;  // kRenderLcdText adds LCD-optimised text; annotations and forms are always drawn
  RenderCancel cancel;
};
inline constexpr int kRenderLcdText = 2;
// For renderPrintRaster: the engine process codes the pixels (turned grey first, or left out
// when almost white) and hands over the raster instead of them.
inline constexpr int kRenderPrintRaster = 4;
inline constexpr int kRenderPrintGrey = 8;
inline constexpr int kRenderSkipBlank = 16;

// One entry of a document's outline (its bookmarks), in the file's order: depth 0 for the top
// level, each entry's children right after it one deeper.
struct OutlineEntry {
  QString title;
  int pageNumber = 0;  // 1-based; 0 when the entry leads to no page of the document
  int depth = 0;
  bool open = false;   // the file shows its children unfolded
  friend bool operator==(const OutlineEntry&, const OutlineEntry&) = default;
};

}  // namespace tovrin
