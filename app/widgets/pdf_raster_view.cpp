#include "widgets/pdf_raster_view.h"

#include "services/engine/program/close_quietly.h"
#include "services/system/large_buffers.h"

#include "widgets/pdf_raster_view_p.h"

#include "widgets/book_area.h"
#include "widgets/run_detached.h"

#include "theme/app_fonts.h"
#include "theme/app_theme.h"

#include <QPainter>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tovrin {

using namespace pdf_raster_view_detail;

namespace {

bool isBook(PageLayoutMode mode) { return mode == PageLayoutMode::book || mode == PageLayoutMode::bookSingle; }

QString errorText(const std::exception& error) {
  if (const auto* open = dynamic_cast<const PdfOpenError*>(&error)) return open->reason();
  return QString::fromUtf8(error.what());
}

const char* const kNoPagesText = "This PDF has no pages.";

}  // namespace

int pageAfterStep(PageLayoutMode mode, int current, int pageCount, int direction) {
  if (pageCount < 1) return 1;
  const int page = std::clamp(current, 1, pageCount);
  int next = page + direction;
  if (mode == PageLayoutMode::facing) {
    // Rows of pairs: 1-2, 3-4, ...
    next = ((page - 1) / 2 + direction) * 2 + 1;
  } else if (mode == PageLayoutMode::book) {
    // Page 1 alone, then 2-3, 4-5, ...
    const int spread = bookSpreadOf(true, page, pageCount) + direction;
    next = spread < 0 ? 1 : spread >= bookSpreadCount(true, pageCount) ? pageCount + 1 : bookReportedPage(true, spread, pageCount);
  }
  // Past the last pair there is nothing new to show: the page stays.
  if (next > pageCount) return page;
  return std::max(next, 1);
}

// ---- state -------------------------------------------------------------------------------

PdfRasterViewState::PdfRasterViewState(PdfRasterView* view) : view_(view) { LargeBuffers::returnToTheSystem(); }

PdfRasterViewState::~PdfRasterViewState() {
  disposePageImages();
  ++generation_;
  if (document_) closeQuietly({*document_});
}

int PdfRasterViewState::spreadCount() const {
  const int n = pageCount();
  if (n == 0) return 0;
  switch (view_ ? view_->config().layoutMode : PageLayoutMode::continuous) {
    case PageLayoutMode::book:
      return n / 2 + 1;
    case PageLayoutMode::bookSingle:
      return n;
    default:
      return (n + 1) / 2;
  }
}

std::optional<EnginePage> PdfRasterViewState::pageAt(int pageNumber) const {
  if (!document_ || pageNumber < 1 || pageNumber > document_->pageCount()) return std::nullopt;
  return document_->page(pageNumber);
}

void PdfRasterViewState::setScrollLocked(bool locked) {
  if (locked == scrollLocked_) return;
  scrollLocked_ = locked;
}

void PdfRasterViewState::setSelecting(bool selecting) {
  selecting_ = selecting;
  const bool hand = !view_ || view_->config().interactMode == PdfInteractMode::hand;
  setScrollLocked(hand ? selecting : true);
}

void PdfRasterViewState::fit() {
  if (isBookLayout())
    setBookZoom(1.0);
  else
    setZoom(1.0);
}

void PdfRasterViewState::zoomIn() {
  if (isBookLayout())
    setBookZoom(zoom_ * 1.25);
  else
    setZoom(std::clamp(zoom_ * 1.2, 0.4, 4.0));
}

void PdfRasterViewState::zoomOut() {
  if (isBookLayout())
    setBookZoom(zoom_ / 1.25);
  else
    setZoom(std::clamp(zoom_ / 1.2, 0.4, 4.0));
}

void PdfRasterViewState::setZoom(double zoom) {
  zoom_ = zoom;
  if (view_ && view_->list_) view_->list_->relayout(true);
  rebuild();
}

QCoro::Task<> PdfRasterViewState::goToPage(int page, bool animate) {
  if (!document_ || !view_) co_return;
  // A jump is no move of the user's: the pages it passes stay unreported while a document opens.
  const bool holding = holdPageReports_;
  moved();
  holdPageReports_ = holding;
  QPointer<PdfRasterViewState> self(this);
  ++jumps_;
  const auto landed = qScopeGuard([self] {
    if (self) --self->jumps_;
  });
  const int n = document_->pageCount();
  const int p = std::clamp(page, 1, std::max(n, 1));
  const PageLayoutMode mode = view_->config().layoutMode;
  if (isBook(mode)) {
    spreadIndex_ = bookSpreadOf(mode == PageLayoutMode::book, p, n);
    resetBookFlip();
    currentPage_ = p;
    holdPageReports_ = false;
    dropFarImages(p);
    rebuild();
    if (view_->config().onPageChanged) view_->config().onPageChanged(p);
    co_return;
  }
  bool shown = true;
  if (QPointer<PageListArea> list = view_->list_) shown = co_await list->scrollToPage(p, animate);
  // A later jump or a wheel turn took over: that one reports.
  if (!self || !view_ || !shown) co_return;
  holdPageReports_ = false;
  if (view_->config().onPageChanged) view_->config().onPageChanged(p);
  if (!self || !view_) co_return;
  currentPage_ = p;
  dropFarImages(p);
  takeHeldStep();
}

QCoro::Task<> PdfRasterViewState::stepPage(int direction, bool repeated) {
  if (!document_ || !view_) co_return;
  const PageLayoutMode mode = view_->config().layoutMode;
  const int n = document_->pageCount();
  PageListArea* list = isBook(mode) ? nullptr : view_->list_;
  const int heading = list ? list->headingFor() : 0;
  const int from = heading > 0 ? heading : currentPage_;
  const int next = pageAfterStep(mode, from, n, direction);
  if (next == from && heading > 0) co_return;
  if (list && (heading > 0 || repeated) && !list->drawnAt(next)) {
    // Kept, once: a quick second press is not lost, and a held key never gets ahead of the drawing.
    heldStep_ = direction;
    heldFrom_ = from;
    co_return;
  }
  co_await goToPage(next, true);
}

void PdfRasterViewState::takeHeldStep() {
  if (heldStep_ == 0 || !document_ || !view_ || isBookLayout() || !view_->list_) return;
  PageListArea* list = view_->list_;
  const int heading = list->headingFor();
  // The step waits for its pages while its move runs and after it ended on its page. Anything
  // else that moved the view took its place.
  if (heading != heldFrom_ && !(heading == 0 && currentPage_ == heldFrom_)) {
    heldStep_ = 0;
    return;
  }
  const int next = pageAfterStep(view_->config().layoutMode, heldFrom_, document_->pageCount(), heldStep_);
  if (!list->drawnAt(next)) return;
  heldStep_ = 0;
  runDetached(view_, goToPage(next, true));
}

void PdfRasterViewState::scrolled() {
  if (!document_ || !view_ || !view_->list_) return;
  PageListArea* list = view_->list_;
  const PdfRasterViewConfig& config = view_->config();
  const int n = document_->pageCount();
  const QScrollBar* bar = list->mainBar();
  const double range = bar->maximum() - bar->minimum();
  const double p = range > 0 ? std::clamp((bar->value() - bar->minimum()) / range, 0.0, 1.0) : 0.0;
  if (config.onScrollPosition) config.onScrollPosition(p * std::max(n - 1, 0) + 1);

  const bool across = list->layout().axis == Qt::Horizontal;
  int current = 0;
  int lastBuilt = 0;
  for (int i = 1; i <= n; ++i) {
    PageFrame* frame = pageKeys_.value(i);
    if (!frame || frame->isHidden()) continue;
    lastBuilt = i;
    const QPoint corner = frame->mapTo(frame->window(), QPoint(0, 0));
    const bool past = across ? corner.x() + 0.35 * frame->width() > 80 : corner.y() + 0.35 * frame->height() > 120;
    if (past) {
      current = i;
      break;
    }
  }
  // At the end of a document every frame may lie above the line: the last one shown is current.
  if (current == 0) current = lastBuilt;
  if (current == 0) return;
  if (std::abs(current - currentPage_) > kNearPages) dropFarImages(current);
  currentPage_ = current;
  if (holdPageReports_) return;
  if (config.onPageChanged) config.onPageChanged(current);
}

void PdfRasterViewState::rebuild() {
  if (view_) view_->rebuild();
}

void PdfRasterViewState::registerFrame(int pageNumber, PageFrame* frame) { pageKeys_.insert(pageNumber, frame); }

void PdfRasterViewState::unregisterFrame(int pageNumber, PageFrame* frame) {
  if (pageKeys_.value(pageNumber) == frame) pageKeys_.remove(pageNumber);
}

void PdfRasterViewState::frameGone(int pageNumber) {
  // A page scrolled away is no longer wanted: its render is abandoned, unless a frame for the page
  // comes back in the same turn of the event loop (a rebuild makes frames anew) or the page is
  // still among the next ones. The book layouts let their frames go while a leaf turns and want
  // the pages right after.
  if (isBookLayout() || !pendingImages_.contains(pageNumber)) return;
  schedulePump();
}

QWidget* PdfRasterViewState::pageFrame(int pageNumber) const { return pageKeys_.value(pageNumber).data(); }

QCoro::Task<> PdfRasterViewState::open() {
  QPointer<PdfRasterViewState> self(this);
  const quint64 serial = ++openSerial_;
  openError_.reset();
  statusText_ = QStringLiteral("Opening PDF…");
  pageTexts_.clear();
  textUse_.clear();
  disposePageImages();
  spreadIndex_ = 0;
  resetBookFlip();
  ++generation_;
  if (document_) {
    EngineDocument previous = *document_;
    document_.reset();
    rebuild();
    QList<EngineDocument> closing{std::move(previous)};
    co_await closeQuietly(std::move(closing));
    if (!self) co_return;
  } else {
    rebuild();
  }
  // A later open has taken over.
  if (serial != openSerial_ || !view_) co_return;
  const QString path = view_->config().path;
  const PasswordCallback passwordProvider = view_->config().passwordProvider;
  try {
    co_await PdfEngine::initialize();
    if (!self || serial != openSerial_) co_return;
    // Laid out from the first pages' sizes: page 1 shows as soon as it is drawn, whatever the
    // page count; the layout is made again if the other sizes differ.
    EngineDocument document =
        co_await EngineDocument::open(path, passwordProvider, PageSizes::readInBackgroundCountAsClaimed);
    if (!self || serial != openSerial_ || !view_) {
      closeQuietly({document});
      co_return;
    }
    if (document.pageCount() == 0) {
      // Nothing to show or to page through: said as plainly as a failed open.
      closeQuietly({document});
      openError_ = QString::fromLatin1(kNoPagesText);
      rebuild();
      co_return;
    }
    document_ = document;
    ++generation_;
    holdPageReports_ = true;
    rebuild();
    // The frames just built ask for their pages now, before the owner's answer to the page count
    // and the window's paint take their turns of the event loop.
    pumpRenders();
    if (view_->config().onPageCount) view_->config().onPageCount(document.pageCount());
    // The opening page is shown once the view has its size, unless the user or the owner moved
    // the view in the meantime (the page count above may well have led to a jump): that one holds.
    const quint64 moves = moveSerial_;
    view_->afterNextFrame([self, moves] {
      if (self && self->view_ && self->moveSerial_ == moves) self->goToPage(self->view_->config().initialPage, true);
    });
    layOutAgainOnceSizesAreRead(document, serial);
  } catch (const std::exception& error) {
    if (!self || serial != openSerial_) co_return;
    openError_ = errorText(error);
    rebuild();
  } catch (...) {
    if (!self || serial != openSerial_) co_return;
    openError_ = QStringLiteral("The engine gave no reason.");
    rebuild();
  }
}

QCoro::Task<> PdfRasterViewState::layOutAgainOnceSizesAreRead(EngineDocument document, quint64 serial) {
  QPointer<PdfRasterViewState> self(this);
  bool differs = false;
  const int claimed = document.pageCount();
  try {
    differs = co_await document.sizesRead();
  } catch (...) {
    co_return;
  }
  if (!differs || !self || serial != openSerial_ || !view_ || !document_ || document_->id() != document.id()) co_return;
  // A tree that holds fewer pages than its file claims: the pages past its end go.
  if (document.pageCount() != claimed && document.pageCount() > 0) {
    if (view_->config().onPageCount) view_->config().onPageCount(document.pageCount());
    if (!self || !view_) co_return;
    for (auto it = pageImages_.begin(); it != pageImages_.end();) {
      if (it->first > document.pageCount()) {
        cachedBytes_ -= it->second.image.sizeInBytes();
        it = pageImages_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (view_->list_) {
    view_->list_->relayoutKeeping(currentPage_);
    view_->list_->refreshFrames();
  }
  if (view_->book_) view_->book_->sync(true);
}

QString PdfRasterViewState::openMessage() const {
  if (!openError_) return {};
  if (*openError_ == QLatin1String(kNoPagesText)) return *openError_;
  return QString::fromLatin1(PdfOpenError::kHeadline) + QLatin1Char('\n') + *openError_;
}

// ---- page images -----------------------------------------------------------------------------

QCoro::Task<QImage> PdfRasterViewState::ensurePageImage(EnginePage page, double devicePixelRatio,
                                                         double logicalWidth) {
  return requestImage(std::move(page), devicePixelRatio, logicalWidth, RenderOrigin::asked);
}

QCoro::Task<QImage> PdfRasterViewState::requestImage(EnginePage page, double devicePixelRatio, double logicalWidth,
                                                     RenderOrigin origin) {
  QPointer<PdfRasterViewState> self(this);
  const int number = page.number();
  const double ratio = std::max(devicePixelRatio, 1.0);
  const int target = targetImageWidth(ratio, logicalWidth);
  const quint64 generation = generation_;
  const auto wideEnough = [target](const QImage& image) { return !image.isNull() && image.width() >= 0.97 * target; };
  if (tooComplex_.contains(number)) co_return QImage();

  if (auto it = pageImages_.find(number); it != pageImages_.end() && wideEnough(it->second.image)) {
    it->second.lastUse = ++useClock_;
    // A copy: co_return moves from an lvalue, which would empty the cache's own image.
    const QImage cached = it->second.image;
    co_return cached;
  }
  if (auto pending = pendingImages_.value(number)) {
    // Someone awaits it: it stays wanted wherever the view goes.
    if (origin == RenderOrigin::asked) pendingOrigins_.insert(number, origin);
    const RenderCancel cancel = pendingCancels_.value(number);
    QImage image = co_await *pending;
    if (!self || generation != generation_ || tooComplex_.contains(number)) co_return QImage();
    if (wideEnough(image)) co_return image;
    // A render that failed is not tried again; one abandoned while its page is in view again is,
    // and so is one too narrow for this width.
    if (image.isNull() && (!cancel.cancelled() || !pageKeys_.value(number))) co_return image;
  }
  for (;;) {
    auto result = std::make_shared<ImageResult>();
    const RenderCancel cancel;
    pendingImages_.insert(number, result);
    pendingCancels_.insert(number, cancel);
    pendingOrigins_.insert(number, origin);
    queued_[number] = QueuedRender{page, ratio, logicalWidth, generation, result, ++queueOrder_};
    schedulePump();
    QImage image = co_await *result;
    if (!self || generation != generation_) co_return QImage();
    // Abandoned, but the page is in view again: once more.
    if (image.isNull() && cancel.cancelled() && !tooComplex_.contains(number) && pageKeys_.value(number)) continue;
    co_return image;
  }
}

void PdfRasterViewState::schedulePump() {
  // Once a turn of the event loop: a scroll step, a rebuild or a reply may change what is wanted
  // several times over before the engine can take anything.
  if (pumpScheduled_) return;
  pumpScheduled_ = true;
  QTimer::singleShot(0, this, [this] { pumpRenders(); });
}

bool PdfRasterViewState::frameOnScreen(int pageNumber) const {
  const PageFrame* frame = pageKeys_.value(pageNumber);
  if (!frame || frame->isHidden() || !frame->parentWidget()) return false;
  return frame->geometry().intersects(frame->parentWidget()->rect());
}

bool PdfRasterViewState::renderWanted(int pageNumber) const {
  return pageKeys_.value(pageNumber) || readAhead_.contains(pageNumber) ||
         pendingOrigins_.value(pageNumber) == RenderOrigin::asked;
}

void PdfRasterViewState::pumpRenders() {
  pumpScheduled_ = false;
  std::vector<std::shared_ptr<ImageResult>> dropped;
  const auto forget = [this](int number, const std::shared_ptr<ImageResult>& result) {
    if (pendingImages_.value(number) != result) return;
    pendingImages_.remove(number);
    pendingCancels_.remove(number);
    pendingOrigins_.remove(number);
  };
  // The book layouts let their frames go while a leaf turns and want those pages right after.
  const bool keepAll = isBookLayout();
  for (auto it = queued_.begin(); it != queued_.end();) {
    const int number = it->first;
    if (it->second.generation != generation_ || (!keepAll && !renderWanted(number))) {
      // Passed before the engine could take it: never handed over.
      pendingCancels_.value(number).cancel();
      forget(number, it->second.result);
      dropped.push_back(it->second.result);
      it = queued_.erase(it);
    } else {
      ++it;
    }
  }
  // Renders at the engine for pages the view has left behind are abandoned at their next pause,
  // but not those of the pages just passed: under load a page can take longer than a step, and
  // throwing away its nearly done render left the next pages to be started only once reached.
  if (!keepAll) {
    const auto justPassed = [this](int number) {
      for (int d = 1; d <= kPassedKept; ++d)
        if (pageKeys_.value(number - d) || pageKeys_.value(number + d)) return true;
      return false;
    };
    for (auto it = pendingCancels_.cbegin(); it != pendingCancels_.cend(); ++it)
      if (!queued_.count(it.key()) && !renderWanted(it.key()) && !justPassed(it.key())) it.value().cancel();
  }
  while (!queued_.empty()) {
    // Best first: on screen (the current page first), read ahead (nearest first), awaited by a
    // caller (in the order asked), then frames off screen (nearest the current page first).
    auto best = queued_.end();
    std::pair<int, double> bestRank{0, 0};
    for (auto it = queued_.begin(); it != queued_.end(); ++it) {
      const int number = it->first;
      std::pair<int, double> rank;
      if (frameOnScreen(number))
        rank = {0, std::abs(number - currentPage_) + (travel_ * (number - currentPage_) < 0 ? 0.5 : 0)};
      else if (const qsizetype at = readAhead_.indexOf(number); at >= 0)
        rank = {1, double(at)};
      else if (pendingOrigins_.value(number) == RenderOrigin::asked)
        rank = {2, double(it->second.order)};
      else
        rank = {3, double(std::abs(number - currentPage_))};
      if (best == queued_.end() || rank < bestRank) {
        best = it;
        bestRank = rank;
      }
    }
    if (inFlight_ >= kRendersAtOnce + (bestRank.first == 0 ? 1 : 0)) break;
    QueuedRender next = std::move(best->second);
    const int number = best->first;
    queued_.erase(best);
    // Room is made before the render starts, not once its image lands: the pixels let go here
    // are the block the engine draws the new page in, so old and new pages are never held at once.
    const QSize pixels = renderPixelSize(next.page.width(), next.page.height(), next.ratio, next.logicalWidth);
    const qint64 reserved = qint64(pixels.width()) * pixels.height() * 4;
    evictImages(number, reserved);
    ++inFlight_;
    inFlightBytes_ += reserved;
    Q_EMIT renderStarted(number);
    render(next.page, next.ratio, next.logicalWidth, next.generation, next.result, reserved);
  }
  for (const auto& result : dropped) result->set(QImage());
  if (queued_.empty() && inFlight_ == 0 && document_ && !textToWarm_.isEmpty()) {
    const QSet<int> pages = std::exchange(textToWarm_, {});
    for (int number : pages)
      if (pageKeys_.value(number) && number <= document_->pageCount()) textFor(document_->page(number));
  }
}

void PdfRasterViewState::warmText(int pageNumber) {
  textToWarm_.insert(pageNumber);
  schedulePump();
}

void PdfRasterViewState::setReadAhead(const QList<AheadPage>& pages, double devicePixelRatio) {
  QList<int> numbers;
  numbers.reserve(pages.size());
  for (const AheadPage& page : pages) numbers.append(page.number);
  const bool changed = numbers != readAhead_;
  readAhead_ = numbers;
  if (!document_) return;
  for (const AheadPage& ahead : pages) {
    if (pendingImages_.contains(ahead.number) || tooComplex_.contains(ahead.number)) continue;
    const auto cached = pageImages_.find(ahead.number);
    if (cached != pageImages_.end() &&
        cached->second.image.width() >= 0.97 * targetImageWidth(devicePixelRatio, ahead.logicalWidth))
      continue;
    requestImage(document_->page(ahead.number), devicePixelRatio, ahead.logicalWidth, RenderOrigin::ahead);
  }
  if (changed) schedulePump();
}

QCoro::Task<> PdfRasterViewState::render(EnginePage page, double ratio, double logicalWidth, quint64 generation,
                                         std::shared_ptr<ImageResult> result, qint64 reserved) {
  QPointer<PdfRasterViewState> self(this);
  const int number = page.number();
  const RenderCancel cancel = pendingCancels_.value(number);
  QImage image;
  try {
    // A size only estimated is known once the page is loaded; the render's answer brings the rest.
    if (!page.sizeKnown()) co_await page.ensureLoaded();
    if (self && generation == generation_) {
      const QSize pixels = renderPixelSize(page.width(), page.height(), ratio, logicalWidth);
      PageRenderArgs args;
      args.fullWidth = pixels.width();
      args.fullHeight = pixels.height();
      args.background = 0xFFFFFFFF;
      args.flags = kRenderLcdText;
      args.cancel = cancel;
      PageBitmap bitmap = co_await page.render(args);
      // A bitmap that could not be allocated comes back null and shows as a page that did not draw.
      image = bitmap.takeImage();
    }
  } catch (const PdfPageTooComplexError&) {
    image = QImage();
    if (self && generation == generation_) tooComplex_.insert(number);
  } catch (...) {
    image = QImage();
  }
  if (self && generation == generation_) {
    --inFlight_;
    inFlightBytes_ -= reserved;
    if (pendingImages_.value(number) == result) {
      pendingImages_.remove(number);
      pendingCancels_.remove(number);
      pendingOrigins_.remove(number);
    }
    if (!image.isNull()) {
      failed_.remove(number);
      storeImage(number, image);
    } else if (!cancel.cancelled()) {
      failed_.insert(number);
      takeHeldStep();
    }
    schedulePump();
  } else {
    // Rendered for a document that has gone: never lands in the new one's cache.
    image = QImage();
  }
  result->set(image);
}

void PdfRasterViewState::storeImage(int pageNumber, QImage image) {
  if (auto it = pageImages_.find(pageNumber); it != pageImages_.end()) {
    cachedBytes_ -= it->second.image.sizeInBytes();
    pageImages_.erase(it);
  }
  cachedBytes_ += image.sizeInBytes();
  pageImages_[pageNumber] = CachedImage{std::move(image), ++useClock_};
  evictImages(pageNumber);
  if (PageFrame* frame = pageKeys_.value(pageNumber)) frame->imageChanged();
  Q_EMIT pageImageChanged(pageNumber);
  takeHeldStep();
}

void PdfRasterViewState::evictImages(int keepPage, qint64 coming) {
  while (cachedBytes_ + (coming > 0 ? inFlightBytes_ + coming : 0) > imageBudget_) {
    // The least recently used page without a frame goes first; pages read ahead go last, the
    // farthest first.
    auto victim = pageImages_.end();
    std::pair<qsizetype, quint64> victimRank{0, 0};
    for (auto it = pageImages_.begin(); it != pageImages_.end(); ++it) {
      if (it->first == keepPage || pageKeys_.value(it->first)) continue;
      const qsizetype at = readAhead_.indexOf(it->first);
      if (coming > 0 && at >= 0) continue;
      const std::pair<qsizetype, quint64> rank{at < 0 ? 0 : readAhead_.size() - at, it->second.lastUse};
      if (victim == pageImages_.end() || rank < victimRank) {
        victim = it;
        victimRank = rank;
      }
    }
    if (victim == pageImages_.end()) return;
    cachedBytes_ -= victim->second.image.sizeInBytes();
    pageImages_.erase(victim);
  }
}

void PdfRasterViewState::dropFarImages(int around) {
  // After a jump the pages left behind are not coming back soon: memory returns to what the
  // pages around the reader need.
  int dropped = 0;
  for (auto it = pageImages_.begin(); it != pageImages_.end();) {
    if (std::abs(it->first - around) > kNearPages && !pageKeys_.value(it->first) && !readAhead_.contains(it->first)) {
      cachedBytes_ -= it->second.image.sizeInBytes();
      it = pageImages_.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  // Paging on lets one page go at a time; a jump lets go of all that was read around.
  if (dropped > 2) {
    letGoBytes_ = 0;
    LargeBuffers::trimHeaps();
  }
}

void PdfRasterViewState::setImageBudgetBytes(qint64 bytes) {
  imageBudget_ = std::max<qint64>(bytes, 0);
  evictImages(0);
}

QList<int> PdfRasterViewState::cachedImagePages() const {
  QList<int> pages;
  for (const auto& [number, cached] : pageImages_) pages.append(number);
  return pages;
}

QImage PdfRasterViewState::pageImage(int pageNumber) {
  auto it = pageImages_.find(pageNumber);
  if (it == pageImages_.end()) return QImage();
  it->second.lastUse = ++useClock_;
  return it->second.image;
}

QImage PdfRasterViewState::shownImage(int pageNumber) {
  QImage image = pageImage(pageNumber);
  if (!view_ || !view_->nightPages()) {
    if (night_.size()) night_.clear();
    return image;
  }
  QImage shown = night_.shown(pageNumber, image);
  if (night_.size() > static_cast<qsizetype>(pageImages_.size()) + 2)
    night_.prune([this](int page) { return pageImages_.count(page) > 0; });
  return shown;
}

void PdfRasterViewState::disposePageImages() {
  pageImages_.clear();
  night_.clear();
  cachedBytes_ = 0;
  pendingImages_.clear();
  for (const RenderCancel& cancel : std::as_const(pendingCancels_)) cancel.cancel();
  pendingCancels_.clear();
  pendingOrigins_.clear();
  readAhead_.clear();
  textToWarm_.clear();
  tooComplex_.clear();
  failed_.clear();
  inFlight_ = 0;
  inFlightBytes_ = 0;
  // Renders never handed over end now: their waiters see a new generation and give up.
  ++generation_;
  std::map<int, QueuedRender> queued = std::move(queued_);
  queued_.clear();
  for (auto& [number, render] : queued) render.result->set(QImage());
}

QCoro::Task<std::shared_ptr<const PageText>> PdfRasterViewState::textFor(EnginePage page) {
  const int number = page.number();
  auto entry = pageTexts_.value(number);
  textUse_[number] = ++useClock_;
  if (!entry) {
    entry = std::make_shared<TextResult>();
    pageTexts_.insert(number, entry);
    evictTexts(number);
    loadText(page, generation_, entry);
  }
  std::shared_ptr<const PageText> text = co_await *entry;
  co_return text;
}

void PdfRasterViewState::evictTexts(int keepPage) {
  // A page's text with a box per character weighs about as much as its image; paging through a
  // long document must not keep them all. Pages with a frame keep theirs.
  while (pageTexts_.size() > kKeptTexts) {
    int victim = 0;
    quint64 oldest = 0;
    for (auto it = pageTexts_.cbegin(); it != pageTexts_.cend(); ++it) {
      const int number = it.key();
      if (number == keepPage || pageKeys_.value(number) || !it.value()->done()) continue;
      const quint64 use = textUse_.value(number);
      if (victim == 0 || use < oldest) {
        victim = number;
        oldest = use;
      }
    }
    if (victim == 0) return;
    if (const auto& text = pageTexts_.value(victim)->value()) letGo(text->text.size() * qint64(sizeof(PageRect) * 2 + 2));
    pageTexts_.remove(victim);
    textUse_.remove(victim);
  }
}

void PdfRasterViewState::letGo(qint64 bytes) {
  // A page's text is a few hundred KB; trimming once a few pages' worth is free costs little.
  constexpr qint64 kTrimAfter = 4ll * 1024 * 1024;
  letGoBytes_ += bytes;
  if (letGoBytes_ < kTrimAfter) return;
  letGoBytes_ = 0;
  LargeBuffers::trimHeaps();
}

QCoro::Task<> PdfRasterViewState::loadText(EnginePage page, quint64 generation, std::shared_ptr<TextResult> result) {
  QPointer<PdfRasterViewState> self(this);
  std::shared_ptr<const PageText> text;
  try {
    co_await page.ensureLoaded();
    PageText loaded = co_await page.loadStructuredText();
    text = std::make_shared<const PageText>(std::move(loaded));
  } catch (...) {
    text.reset();
  }
  if (!self || generation != generation_) text.reset();
  result->set(text);
}

// ---- view --------------------------------------------------------------------------------

PdfRasterView::PdfRasterView(PdfRasterViewConfig config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
  state_ = new PdfRasterViewState(this);
  spinner_ = new QTimer(this);
  spinner_->setInterval(80);
  connect(spinner_, &QTimer::timeout, this, [this] {
    spinnerAngle_ = (spinnerAngle_ + 30) % 360;
    update();
  });
  state_->open();
}

PdfRasterView::~PdfRasterView() {
  delete list_;
  list_ = nullptr;
  delete book_;
  book_ = nullptr;
  delete state_;
  state_ = nullptr;
}

void PdfRasterView::setConfig(PdfRasterViewConfig config) {
  const PdfRasterViewConfig previous = std::exchange(config_, std::move(config));
  if (config_.path != previous.path) {
    state_->open();
    return;
  }
  if (config_.layoutMode != previous.layoutMode) {
    state_->resetBookFlip();
    const int keep = state_->currentPage_;
    // The content of the old layout goes; a new list starts at the top until the page is shown.
    retireList();
    state_->setBookZoom(1.0);
    QPointer<PdfRasterViewState> state(state_);
    afterNextFrame([state, keep] {
      if (state) state->goToPage(std::clamp(keep, 1, std::max(state->pageCount(), 1)), false);
    });
    return;
  }
  if (config_.bookFullBleed != previous.bookFullBleed && isBook(config_.layoutMode)) state_->setBookZoom(1.0);
  rebuild();
}

QRgb PdfRasterView::backgroundColor() const {
  if (config_.nightPages) return 0xFF000000;
  return relativeLuminance(config_.paperColor) < 0.12 ? 0xFFF4F4F2 : config_.paperColor;
}

QRgb PdfRasterView::pageBaseColor() const { return config_.nightPages ? nightColor(0xFFFFFFFF) : 0xFFFFFFFF; }

bool PdfRasterView::isDark() const { return AppTheme::current().isDark(); }

void PdfRasterView::afterNextFrame(std::function<void()> step) { QTimer::singleShot(0, this, std::move(step)); }

void PdfRasterView::syncContent() {
  const bool open = state_ && state_->document_ && !state_->openError_;
  const PageLayoutMode mode = config_.layoutMode;
  if (open && isBook(mode)) {
    if (list_ || (book_ && book_->twoPages() != (mode == PageLayoutMode::book))) retireList();
    if (!book_) {
      book_ = new BookArea(this, state_);
      book_->setGeometry(rect());
      book_->show();
    }
  } else if (open) {
    if (book_ || (list_ && list_->mode() != mode)) retireList();
    if (!list_) {
      list_ = new PageListArea(this, state_);
      list_->setGeometry(rect());
      list_->show();
    }
  } else if (list_ || book_) {
    retireList();
  }
  const bool waiting = state_ && !state_->document_ && !state_->openError_;
  if (waiting && !spinner_->isActive()) spinner_->start();
  if (!waiting) spinner_->stop();
}

void PdfRasterView::retireList() {
  // The list or book may be running one of its own pointer events (a tap that changed the
  // document): it leaves the screen at once and is deleted later.
  if (list_) {
    list_->retire();
    list_->deleteLater();
    list_ = nullptr;
  }
  if (book_) {
    book_->retire();
    book_->deleteLater();
    book_ = nullptr;
  }
}

void PdfRasterView::rebuild() {
  if (!state_) return;
  syncContent();
  if (list_) {
    list_->relayout(false);
    list_->refreshFrames();
  }
  if (book_) book_->sync(true);
  update();
}

void PdfRasterView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (list_) list_->setGeometry(rect());
  if (book_) book_->setGeometry(rect());
}

void PdfRasterView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(backgroundColor()));
  if (!state_ || list_ || book_) return;
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = QColor::fromRgba(config_.nightPages ? nightColor(ThemeColor::ink) : ThemeColor::ink);
  if (state_->openError_) {
    painter.setFont(AppFonts::display(16).font());
    painter.setPen(ink);
    painter.drawText(QRectF(rect()).adjusted(32, 32, -32, -32), Qt::AlignCenter | Qt::TextWordWrap,
                     state_->openMessage());
    return;
  }
  // A progress circle, 16 px of space, then the status text, as one centred column.
  const QFont font = AppFonts::display(16).font();
  const QFontMetricsF metrics(font);
  const double circle = 36;
  const double textHeight = metrics.height();
  const double top = (height() - (circle + 16 + textHeight)) / 2;
  const QRectF ring(width() / 2.0 - circle / 2 + 2, top + 2, circle - 4, circle - 4);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(ring, -spinnerAngle_ * 16, 270 * 16);
  painter.setFont(font);
  painter.setPen(ink);
  painter.drawText(QRectF(0, top + circle + 16, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop,
                   state_->statusText_);
}

}  // namespace tovrin
