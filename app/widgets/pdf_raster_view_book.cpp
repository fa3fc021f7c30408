// The page turn of the book layouts: grab zones, drags, clicks, the flip animation, book zoom
// and the prefetch around a spread.

#include "widgets/pdf_raster_view.h"

#include "widgets/book_area.h"

#include "services/system/sleep_for.h"
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tovrin {

namespace {

// Time of a whole turn from flat to fully turned; a part turn takes its share, so a flip resumed
// from 0.4 runs (1 - 0.4) * 820 = 492 ms.
constexpr double kFlipMs = 820;

}  // namespace

// Only the two book modes count, and without a view there is no layout at all.
bool PdfRasterViewState::isBookLayout() const {
  if (!view_) return false;
  const PageLayoutMode mode = view_->config().layoutMode;
  return mode == PageLayoutMode::book || mode == PageLayoutMode::bookSingle;
}

// Turns are allowed only in hand mode, and not while text is being selected or scrolling is
// locked.
bool PdfRasterViewState::canFlipBook() const {
  return view_ && view_->config().interactMode == PdfInteractMode::hand && !selecting_ && !scrollLocked_;
}

QSizeF PdfRasterViewState::bookLeaf() const { return view_ && view_->book_ ? view_->book_->leafSize() : QSizeF(); }

// Passes whether a spread lies before and after the current one, so the zones offered depend on
// the spread's position in the document.
BookCorner PdfRasterViewState::cornerAt(QPointF pos) const {
  if (!view_) return BookCorner::none;
  const bool two = view_->config().layoutMode == PageLayoutMode::book;
  return bookCornerAt(pos, bookLeaf(), two, spreadIndex_ > 0, spreadIndex_ < spreadCount() - 1);
}

void PdfRasterViewState::setBookZoom(double zoom) {
  // Book zoom is held to 1..3.5.
  zoom_ = std::clamp(zoom, 1.0, 3.5);
  // The viewer becomes a plain scale: any pan is dropped.
  if (view_ && view_->book_) view_->book_->resetPan();
  rebuild();
}

void PdfRasterViewState::resetBookFlip() {
  // Bumping the serial makes a running runFlip return false at its next tick, so its animateFlip
  // or snapFlipBack stops without moving the spread.
  ++flipSerial_;
  flipRunning_ = false;
  flipValue_ = 0;
  flipProgress_ = 0;
  dragForward_.reset();
  dragStart_.reset();
  grabCorner_ = BookCorner::none;
}

void PdfRasterViewState::rebuildTurn() {
  if (view_ && view_->book_)
    view_->book_->sync(false);
  else
    rebuild();
}

void PdfRasterViewState::bookTap(QPointF pos) {
  if (!canFlipBook()) return;
  const BookCorner corner = cornerAt(pos);
  if (corner == BookCorner::none) return;
  moved();
  animateFlip(isRightZone(corner));
}

bool PdfRasterViewState::bookDragStart(QPointF pos) {
  // A drag is refused during a flip or once zoomed past 1.02, a little above 1 to allow for
  // rounding of the zoom.
  if (flipRunning_ || !canFlipBook() || zoom_ > 1.02) return false;
  const BookCorner corner = cornerAt(pos);
  if (corner == BookCorner::none) {
    dragForward_.reset();
    dragStart_.reset();
    return false;
  }
  moved();
  const bool forward = isRightZone(corner);
  dragForward_ = forward;
  dragStart_ = pos;
  grabCorner_ = corner;
  // A small signed start: positive for a forward turn, negative for a backward one.
  flipProgress_ = forward ? 0.03 : -0.03;
  rebuildTurn();
  // Also asks for the turn's neighbours, at 1.35 times the leaf width.
  prefetchBook(true);
  return true;
}

void PdfRasterViewState::bookDragUpdate(QPointF pos) {
  if (!dragForward_ || !dragStart_ || flipRunning_) return;
  const double p = bookDragProgress(*dragStart_, pos, *dragForward_, grabCorner_, bookLeaf());
  if (*dragForward_) {
    // On the last spread a forward pull is ignored and the previous progress stays.
    if (spreadIndex_ >= spreadCount() - 1 && p > 0) return;
    flipProgress_ = p;
  } else {
    // On the first spread a backward pull is held at 0; otherwise it is negated, since backward
    // progress is negative.
    flipProgress_ = spreadIndex_ == 0 ? 0 : -p;
  }
  rebuildTurn();
}

void PdfRasterViewState::bookDragEnd(double velocityX) {
  if (flipRunning_) return;
  // Nothing to settle: no drag was started and no turn is shown.
  if (!dragForward_ && std::abs(flipProgress_) < 0.001) return;
  // Without a drag, the direction comes from the sign of the progress.
  const bool forward = dragForward_.value_or(flipProgress_ >= 0);
  // A fling is a fast swipe in the turn's direction: velocityX below -500 for forward, above 500
  // for backward.
  const bool flung = forward ? velocityX < -500 : velocityX > 500;
  // Progress 0.15 at velocity -200 snaps back; 0.3 turns forward; 0.1 at -800 also turns forward,
  // being a fling.
  if (std::abs(flipProgress_) <= 0.22 && !flung)
    snapFlipBack();
  else if (flipProgress_ > 0)
    animateFlip(true);
  else if (flipProgress_ < 0)
    animateFlip(false);
  else
    snapFlipBack();
}

void PdfRasterViewState::applyFlipValue(double value) {
  flipValue_ = value;
  flipProgress_ = flipForward_ ? value : -value;
  rebuildTurn();
}

// Ticks every 16 ms, moving flipValue_ from its current value to `to` along the curve over
// durationMs; a zero duration lands at the first tick. Returns false when the state is gone or its
// serial changed meanwhile.
QCoro::Task<bool> PdfRasterViewState::runFlip(double to, double durationMs, double (*curve)(double)) {
  QPointer<PdfRasterViewState> self(this);
  const quint64 serial = ++flipSerial_;
  flipRunning_ = true;
  const double from = flipValue_;
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    co_await sleepFor(std::chrono::milliseconds(16));
    // Gone, or reset by an open, a layout change or a jump.
    if (!self || serial != flipSerial_) co_return false;
    const double f = durationMs > 0 ? std::min(1.0, clock.elapsed() / durationMs) : 1.0;
    applyFlipValue(from + (to - from) * curve(f));
    if (f >= 1) break;
  }
  flipRunning_ = false;
  co_return true;
}

QCoro::Task<> PdfRasterViewState::animateFlip(bool forward) {
  QPointer<PdfRasterViewState> self(this);
  if (flipRunning_ || !view_) co_return;
  const int count = spreadCount();
  if (forward && spreadIndex_ >= count - 1) co_return;
  if (!forward && spreadIndex_ <= 0) co_return;
  flipForward_ = forward;
  dragForward_.reset();
  dragStart_.reset();
  if (grabCorner_ == BookCorner::none) grabCorner_ = forward ? BookCorner::rightBottom : BookCorner::leftBottom;
  // A turn resumes from the dragged progress and only the rest of the time is spent.
  const double from = std::min(std::abs(flipProgress_), 1.0);
  flipValue_ = from;
  const bool done = co_await runFlip(1.0, (1 - from) * kFlipMs, easeInOutSine);
  if (!self || !done || !view_) co_return;
  // The spread moves only once the animation has run to its end.
  spreadIndex_ = std::clamp(spreadIndex_ + (forward ? 1 : -1), 0, std::max(spreadCount() - 1, 0));
  flipProgress_ = 0;
  flipValue_ = 0;
  grabCorner_ = BookCorner::none;
  const bool two = view_->config().layoutMode == PageLayoutMode::book;
  currentPage_ = bookReportedPage(two, spreadIndex_, pageCount());
  rebuild();
  // The new page is reported only after the rebuild.
  if (view_ && view_->config().onPageChanged) view_->config().onPageChanged(currentPage_);
}

QCoro::Task<> PdfRasterViewState::snapFlipBack() {
  QPointer<PdfRasterViewState> self(this);
  if (flipRunning_) co_return;
  dragForward_.reset();
  dragStart_.reset();
  const double amount = std::abs(flipProgress_);
  if (amount >= 0.001) {
    flipForward_ = flipProgress_ >= 0;
    flipValue_ = std::min(amount, 1.0);
    // The way back is timed by its distance: from 0.2 it takes 164 ms.
    const bool done = co_await runFlip(0.0, flipValue_ * kFlipMs, easeOutCubic);
    if (!self || !done) co_return;
  }
  flipProgress_ = 0;
  flipValue_ = 0;
  grabCorner_ = BookCorner::none;
  rebuild();
}

void PdfRasterViewState::prefetchBook(bool turnNeighbours) {
  if (!document_ || !view_ || !view_->book_) return;
  const int n = document_->pageCount();
  const bool two = view_->config().layoutMode == PageLayoutMode::book;
  const int k = spreadIndex_;
  const double width = bookLeaf().width() * zoom_;
  const double ratio = view_->devicePixelRatioF();
  // Renders are asked for and not awaited; numbers outside 1..n are skipped.
  const auto ask = [&](int page, double logicalWidth) {
    if (page >= 1 && page <= n) ensurePageImage(document_->page(page), ratio, logicalWidth);
  };
  // For spread 3 the two-page case asks pages 4, 6, 7, 8, 9 and 10; the single case asks 2 through
  // 7.
  if (two) {
    for (int page : {2 * k - 2, 2 * k, 2 * k + 1, 2 * k + 2, 2 * k + 3, 2 * k + 4}) ask(page, width);
  } else {
    for (int page = k - 1; page <= k + 4; ++page) ask(page, width);
  }
  if (turnNeighbours) {
    const int a = two ? 2 * k : k;
    const int b = two ? 2 * k + 1 : k + 1;
    for (int page : {a - 1, a, b, b + 1, b + 2}) ask(page, width * 1.35);
  }
}

}  // namespace tovrin
