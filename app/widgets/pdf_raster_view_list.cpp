// The page list, the page frame with its layers and the pointer layer of the page view.

#include "widgets/pdf_raster_view_p.h"

#include "services/engine/program/page_placement.h"
#include "widgets/book_area.h"

#include "theme/app_fonts.h"

#include "services/system/sleep_for.h"
#include "theme/theme_colors.h"
#include <QElapsedTimer>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tovrin {

namespace pdf_raster_view_detail {

// Two passes. The first returns the lowest-index box that holds the point once each side is
// widened by 3.5 units; corners are normalised, so either edge order works. Failing that, the
// nearest box wins if it lies within limit. With no boxes the result is nullopt.
std::optional<int> charIndexAt(const PageText& text, PagePoint point, double limit) {
  const auto& boxes = text.boxes;
  for (int i = 0; i < boxes.size(); ++i) {
    const PageRect& b = boxes[i];
    const double left = std::min(b.left, b.right), right = std::max(b.left, b.right);
    const double bottom = std::min(b.top, b.bottom), top = std::max(b.top, b.bottom);
    if (point.x >= left - 3.5 && point.x <= right + 3.5 && point.y >= bottom - 3.5 && point.y <= top + 3.5) return i;
  }
  int best = -1;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (int i = 0; i < boxes.size(); ++i) {
    const double d = boxes[i].distanceSquaredTo(point);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  // limit is compared with a squared distance, so it is in squared page units; ties keep the lower
  // index because only a strictly smaller distance replaces best.
  if (best >= 0 && bestDistance <= limit) return best;
  return std::nullopt;
}

// Page sides pass through pdfPageSize so a zero side cannot divide by zero; frame sides below 1
// are raised to 1 so both scales stay positive.
PagePoint localToPdf(QPointF local, QSizeF frameSize, double pageWidth, double pageHeight, int rotation) {
  const QSizeF size = pdfPageSize(pageWidth, pageHeight);
  // From the turned page as shown back into the unturned page space that the engine's text
  // boxes use.
  const PagePlacement shown(size.width(), size.height(), rotation, QPointF(0, 0),
                            std::max(frameSize.width(), 1.0) / size.width(),
                            std::max(frameSize.height(), 1.0) / size.height());
  return shown.pagePoint(local);
}

PagePoint localToPdf(QPointF local, QSizeF frameSize, const EnginePage& page) {
  return localToPdf(local, frameSize, page.width(), page.height(), page.rotation());
}

// Grows [start, end) outward from index over ASCII letters, ASCII digits and any UTF-16 unit above
// 127. The unit at index is included even when it is not a word unit. For "ab, cd" at index 4 the
// range is [4, 6). index must lie inside text.
std::pair<int, int> wordRangeAt(const QString& text, int index) {
  const auto isWord = [](QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u > 127;
  };
  int start = index;
  while (start > 0 && isWord(text[start - 1])) --start;
  int end = index + 1;
  while (end < text.size() && isWord(text[end])) ++end;
  return {start, end};
}

// Linearises each 8-bit channel and weights the three; white gives 1 and black gives 0.
double relativeLuminance(QRgb color) {
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(color)) + 0.7152 * linear(qGreen(color)) + 0.0722 * linear(qBlue(color));
}

// Device pixels for a logical width, with ratios below 1 taken as 1 and 20% extra: 744 logical px
// at ratio 2 gives lround(1785.6) = 1786.
int targetImageWidth(double devicePixelRatio, double logicalWidth) {
  return static_cast<int>(std::lround(logicalWidth * std::max(devicePixelRatio, 1.0) * 1.2));
}

// s is pixels per point: the wanted width over the page width, at least 5/3. A 612 × 792 page at
// logical width 744 and ratio 2 gets s ≈ 2.918 and 1785 × 2310 pixels.
QSize renderPixelSize(double widthPt, double heightPt, double devicePixelRatio, double logicalWidth) {
  const QSizeF page = pdfPageSize(widthPt, heightPt);
  const double w = page.width(), h = page.height();
  const double ratio = std::max(devicePixelRatio, 1.0);
  double s = std::max(logicalWidth * ratio * 1.2 / w, 5.0 / 3.0);
  // The cap takes the tighter limit. At logical width 3000 and ratio 2 the same page would need
  // about 9317 px of height, so s = 6144 / 792 and the result is 4747 × 6144.
  if (w * s > 6144 || h * s > 6144) s = std::min(6144 / w, 6144 / h);
  // Cut to whole pixels; the epsilon keeps 6144 / w * w from landing at 6143.
  const auto whole = [](double v) { return std::max(1, static_cast<int>(std::floor(v + 1e-6))); };
  return {whole(w * s), whole(h * s)};
}

}  // namespace pdf_raster_view_detail

using namespace pdf_raster_view_detail;

namespace {

QColor withAlpha(QRgb rgb, double alpha) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

}  // namespace

// ---- page list -------------------------------------------------------------------------------

PageListArea::PageListArea(PdfRasterView* view, PdfRasterViewState* state)
    : QAbstractScrollArea(view), view_(view), state_(state) {
  // The layout mode is read once, here; relayoutPass picks the layout function from this copy.
  mode_ = view->config().layoutMode;
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  horizontalScrollBar()->setSingleStep(40);
  verticalScrollBar()->setSingleStep(40);
}

// The list owns its frames until it drops them in placeFrames, so the frames still held are
// deleted here.
PageListArea::~PageListArea() {
  for (auto& [number, frame] : frames_) delete frame;
  frames_.clear();
}

QScrollBar* PageListArea::mainBar() const {
  return layout_.axis == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
}

PageFrame* PageListArea::frameFor(int pageNumber) const {
  const auto it = frames_.find(pageNumber);
  return it == frames_.end() ? nullptr : it->second;
}

// keepCrossCentred puts the cross scroll bar at the middle of its range after every pass.
void PageListArea::relayout(bool keepCrossCentred) {
  if (retired_) return;
  // Setting a range can show or hide a scroll bar, which resizes the viewport and asks for a
  // layout from inside this one: that request runs as another pass once this pass is done.
  if (inRelayout_) {
    relayoutAgain_ = true;
    return;
  }
  inRelayout_ = true;
  // placing_ tells scrollContentsBy that scroll changes made by a pass are not the reader's, so
  // they neither end a running jump nor report a scroll.
  placing_ = true;
  do {
    relayoutAgain_ = false;
    relayoutPass(keepCrossCentred);
  } while (relayoutAgain_);
  placing_ = false;
  inRelayout_ = false;
  // Runs once, after the last pass, so frames are built for the final layout only.
  placeFrames();
}

// Keeps the same offset into one page across a relayout, overriding the proportional rescale in
// relayoutPass. For example, page 5 at top 4000 with the bar at 4100 gives into = 100; if the page
// then starts at 8000, the bar goes to 8100.
void PageListArea::relayoutKeeping(int pageNumber) {
  const auto start = [this](int number) {
    const QRectF frame = layout_.frames.value(number - 1);
    return layout_.axis == Qt::Vertical ? frame.top() : frame.left();
  };
  const bool known = pageNumber >= 1 && pageNumber <= layout_.frames.size();
  const double into = known ? mainBar()->value() - start(pageNumber) : 0;
  relayout(false);
  // known was checked against the old layout; the new one may hold fewer pages.
  if (known && pageNumber <= layout_.frames.size()) {
    ownScroll_ = true;
    mainBar()->setValue(static_cast<int>(std::lround(start(pageNumber) + into)));
    ownScroll_ = false;
    placeFrames();
  }
}

// Builds the page list from the document (empty without one), lays it out for the current viewport
// and zoom, and sets both scroll bars to match.
void PageListArea::relayoutPass(bool keepCrossCentred) {
  const auto& document = state_->document();
  QList<QSizeF> sizes;
  if (document) {
    sizes.reserve(document->pageCount());
    for (const EnginePage& page : document->pages()) sizes.append(QSizeF(page.width(), page.height()));
  }
  const QSizeF viewportSize = viewport()->size();
  const PdfListLayout previous = layout_;
  switch (mode_) {
    case PageLayoutMode::horizontal:
      layout_ = layoutHorizontal(sizes, viewportSize, state_->zoom());
      break;
    case PageLayoutMode::facing:
      layout_ = layoutFacing(sizes, viewportSize, state_->zoom());
      break;
    default:
      layout_ = layoutContinuous(sizes, viewportSize, state_->zoom());
      break;
  }
  QScrollBar* main = mainBar();
  QScrollBar* cross = layout_.axis == Qt::Horizontal ? verticalScrollBar() : horizontalScrollBar();
  const bool vertical = layout_.axis == Qt::Vertical;
  const double oldMain = vertical ? previous.contentSize.height() : previous.contentSize.width();
  const double newMain = vertical ? layout_.contentSize.height() : layout_.contentSize.width();
  // Read before the ranges change, because a narrower range would clamp the value first.
  const int oldValue = main->value();
  const int maxW = std::max(0, static_cast<int>(std::ceil(layout_.contentSize.width() - viewportSize.width())));
  const int maxH = std::max(0, static_cast<int>(std::ceil(layout_.contentSize.height() - viewportSize.height())));
  // Ranges are set before the main value is rescaled, since setValue clamps to the range in force.
  // Content 1600 px wide in an 800 px viewport gives a range of 0 to 800.
  horizontalScrollBar()->setRange(0, maxW);
  verticalScrollBar()->setRange(0, maxH);
  horizontalScrollBar()->setPageStep(static_cast<int>(viewportSize.width()));
  verticalScrollBar()->setPageStep(static_cast<int>(viewportSize.height()));
  // A new zoom keeps the same share of the document in view along the list.
  if (oldMain > 0 && std::abs(oldMain - newMain) > 0.5)
    main->setValue(static_cast<int>(std::lround(oldValue * newMain / oldMain)));
  if (keepCrossCentred) cross->setValue((cross->maximum() + cross->minimum()) / 2);
}

// Leaves the list inert: later relayouts and scroll events return early, a running jump ends
// through the serial, read-ahead is cleared and the frames stop taking page updates.
void PageListArea::retire() {
  retired_ = true;
  ++scrollSerial_;
  state_->setReadAhead({}, 1);
  for (auto& [number, frame] : frames_) {
    state_->unregisterFrame(number, frame);
    frame->hide();
  }
  hide();
}

void PageListArea::refreshFrames() {
  for (auto& [number, frame] : frames_) frame->sync();
}

// Builds, moves or drops frames for the current scroll position, then plans read-ahead from the
// visible area.
void PageListArea::placeFrames() {
  const auto& document = state_->document();
  if (!document || retired_) return;
  const QPointF offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const QSizeF viewportSize = viewport()->size();
  // Frames are built for the visible area and one viewport either side of it along the list.
  QRectF near(offset, viewportSize);
  if (layout_.axis == Qt::Vertical)
    near.adjust(0, -viewportSize.height(), 0, viewportSize.height());
  else
    near.adjust(-viewportSize.width(), 0, viewportSize.width(), 0);
  const double ratio = devicePixelRatioF();
  const int mainValue = mainBar()->value();
  // The signed change of the main value since the last placement is passed on as the direction of
  // travel.
  if (mainValue != lastMainValue_) state_->setTravel(mainValue - lastMainValue_);
  lastMainValue_ = mainValue;
  std::map<int, PageFrame*> keep;
  for (int i = 0; i < layout_.frames.size() && i < document->pageCount(); ++i) {
    const QRectF rect = layout_.frames[i];
    if (!rect.intersects(near)) continue;
    const int number = i + 1;
    PageFrame* frame = frameFor(number);
    if (frame) {
      // A reused frame leaves frames_, so what stays in frames_ after the loop is exactly the set
      // of frames no longer near.
      frames_.erase(number);
    } else {
      frame = new PageFrame(view_, state_, document->page(number), viewport());
    }
    // Layout rectangles are in content coordinates; frames are children of the viewport, so they
    // are shifted by the scroll offset.
    const QRectF placed = rect.translated(-offset);
    frame->move(static_cast<int>(std::lround(placed.x())), static_cast<int>(std::lround(placed.y())));
    frame->configure(rect.size(), ratio);
    frame->show();
    keep[number] = frame;
  }
  // A frame may be gone while its own pointer event is still running: hide now, delete later.
  // It leaves the page keys at once, so its image may be evicted from now on.
  for (auto& [number, frame] : frames_) {
    state_->unregisterFrame(number, frame);
    frame->hide();
    frame->deleteLater();
  }
  frames_ = std::move(keep);
  readAhead(QRectF(offset, viewportSize), ratio);
}

void PageListArea::readAhead(QRectF visible, double ratio) {
  // The pages after the visible ones in the direction of travel, nearest first, as many as the
  // image budget holds beside the pages with a frame (at least the next two).
  const auto& document = state_->document();
  // first and last are 1-based page numbers of the visible frames; 0 means none are visible, and
  // then only an empty list is sent.
  const int n = std::min<int>(layout_.frames.size(), document->pageCount());
  int first = 0, last = 0;
  for (int i = 0; i < n; ++i) {
    if (!layout_.frames[i].intersects(visible)) continue;
    if (first == 0) first = i + 1;
    last = i + 1;
  }
  QList<PdfRasterViewState::AheadPage> ahead;
  if (first > 0) {
    const auto bytes = [&](int number) {
      const EnginePage& page = document->page(number);
      const QSize pixels = renderPixelSize(page.width(), page.height(), ratio, layout_.frames[number - 1].width());
      // Four bytes per pixel, so the 1785 × 2310 image of the example above costs 16,493,400
      // bytes.
      return qint64(pixels.width()) * pixels.height() * 4;
    };
    qint64 used = 0;
    // Pages that already have a frame count against the budget first.
    for (const auto& [number, frame] : frames_) used += bytes(number);
    const int step = state_->travel();
    // Facing pages are half as wide: as many rows as the other layouts have pages.
    const int most = mode_ == PageLayoutMode::facing ? 2 * kMaxReadAhead : kMaxReadAhead;
    // The walk starts just past the last visible page when travel is positive, otherwise just
    // before the first, and moves by travel() until it leaves 1…n.
    for (int number = step > 0 ? last + 1 : first - 1; number >= 1 && number <= n; number += step) {
      if (ahead.size() >= most) break;
      if (!frames_.count(number)) {
        const qint64 more = bytes(number);
        // The first two pages are admitted whatever they cost; each later page must fit in the
        // budget.
        if (ahead.size() >= 2 && used + more > state_->imageBudgetBytes()) break;
        used += more;
      }
      // Pages with a frame are listed without adding to used, since their cost was counted above.
      ahead.append({number, layout_.frames[number - 1].width()});
    }
  }
  state_->setReadAhead(ahead, ratio);
}

// Returns true when the target is reached or set directly, including for a page number outside the
// layout. It returns false when the list is destroyed or another scroll takes over during the
// animation.
QCoro::Task<bool> PageListArea::scrollToPage(int pageNumber, bool animate) {
  QPointer<PageListArea> self(this);
  if (pageNumber < 1 || pageNumber > layout_.frames.size()) co_return true;
  QScrollBar* bar = mainBar();
  const double extent = layout_.axis == Qt::Vertical ? viewport()->height() : viewport()->width();
  const int target = scrollValueFor(pageNumber);
  // Each jump gets a new serial, so an older animation sees the mismatch on its next tick and
  // stops.
  const quint64 serial = ++scrollSerial_;
  // Travel is set before moving so that read-ahead looks in the direction of the jump.
  if (target != bar->value()) state_->setTravel(target - bar->value());
  // A jump further than a few screens goes straight there: a scroll through every page between
  // would build and draw pages nobody reads.
  if (std::abs(target - bar->value()) > 3 * extent) animate = false;
  if (!animate || bar->value() == target) {
    bar->setValue(target);
    co_return true;
  }
  const int from = bar->value();
  const quint64 others = otherScrolls_;
  // headingFor reports this page while the animation runs. If the animation is cut short,
  // headingPage_ stays set, but the serial checks in headingFor then return 0.
  headingPage_ = pageNumber;
  headingSerial_ = serial;
  headingOthers_ = others;
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    co_await sleepFor(std::chrono::milliseconds(16));
    // Gone, or another scroll (a wheel turn, a later jump, the scroll bar dragged) took over.
    if (!self || serial != scrollSerial_ || others != otherScrolls_) co_return false;
    // Cubic ease-out over 180 ms in 16 ms steps: at 90 ms, f = 0.5 and eased = 0.875, so a scroll
    // from 0 to 1000 stands at 875.
    const double f = std::min(1.0, clock.elapsed() / 180.0);
    const double eased = 1 - std::pow(1 - f, 3);
    // ownScroll_ keeps the animation's own steps from counting as another scroll, which would end
    // the loop on its next tick.
    ownScroll_ = true;
    bar->setValue(static_cast<int>(std::lround(from + (target - from) * eased)));
    ownScroll_ = false;
    if (f >= 1) break;
  }
  headingPage_ = 0;
  co_return true;
}

// The page's leading edge sits 2% of the viewport in from the start: a page top at 1000 in a 600
// px tall viewport gives 988, then clamped to the bar's range.
int PageListArea::scrollValueFor(int pageNumber) const {
  const QScrollBar* bar = mainBar();
  const bool vertical = layout_.axis == Qt::Vertical;
  const QRectF rect = layout_.frames[pageNumber - 1];
  const double extent = vertical ? viewport()->height() : viewport()->width();
  const double lead = vertical ? rect.top() : rect.left();
  return std::clamp(static_cast<int>(std::lround(lead - 0.02 * extent)), bar->minimum(), bar->maximum());
}

// Nonzero only while the animated jump that set headingPage_ is still the latest scroll.
int PageListArea::headingFor() const {
  if (headingPage_ == 0 || headingSerial_ != scrollSerial_ || headingOthers_ != otherScrolls_) return 0;
  return headingPage_;
}

// True once every page that would be in view after scrollValueFor(pageNumber) has an image, is too
// complex, or has failed. Pages still missing are requested, unless a request is already pending.
bool PageListArea::drawnAt(int pageNumber) {
  if (pageNumber < 1 || pageNumber > layout_.frames.size()) return false;
  const bool vertical = layout_.axis == Qt::Vertical;
  const double from = scrollValueFor(pageNumber);
  const double to = from + (vertical ? viewport()->height() : viewport()->width());
  bool drawn = true;
  for (int i = 0; i < layout_.frames.size(); ++i) {
    const QRectF& rect = layout_.frames[i];
    const double lead = vertical ? rect.top() : rect.left();
    const double trail = vertical ? rect.bottom() : rect.right();
    // Frame leads never decrease along the list in any of the three layouts, so the first frame
    // starting past the window ends the scan.
    if (lead >= to) break;
    if (trail <= from) continue;
    // A page that failed to draw holds nothing up: it never will.
    const int number = i + 1;
    if (state_->pageImages_.count(number) || state_->tooComplex_.contains(number) || state_->failed_.contains(number))
      continue;
    drawn = false;
    // Asked for, so that a step waiting for it never waits for a page nobody draws.
    if (!state_->pendingImages_.contains(number) && state_->document())
      state_->requestImage(state_->document()->page(number), viewport()->devicePixelRatioF(), rect.width(),
                           PdfRasterViewState::RenderOrigin::asked);
  }
  return drawn;
}

// A press ends any running jump and starts a pan from this point.
void PageListArea::panPress(QPointF globalPos) {
  panLast_ = globalPos;
  ++scrollSerial_;
  state_->moved();
}

void PageListArea::panMove(QPointF globalPos) {
  if (!panLast_) return;
  const QPointF delta = globalPos - *panLast_;
  // While scrolling is locked the anchor follows the pointer, so an unlock does not jump by the
  // distance moved meanwhile.
  if (state_->scrollLocked()) {
    panLast_ = globalPos;
    return;
  }
  // Only whole pixels move the list, and the anchor advances by the same amount, so fractions
  // carry over: a delta of 0.6 scrolls 1 px and leaves −0.4 for the next move.
  const int dx = static_cast<int>(std::lround(delta.x()));
  const int dy = static_cast<int>(std::lround(delta.y()));
  *panLast_ += QPointF(dx, dy);
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - dx);
  verticalScrollBar()->setValue(verticalScrollBar()->value() - dy);
}

void PageListArea::panRelease() { panLast_.reset(); }

// Frames are children placed from the scroll values, not scrolled pixels, so dx and dy go unused
// and placeFrames repositions them.
void PageListArea::scrollContentsBy(int, int) {
  if (retired_) return;
  // Any scroll not made by a relayout pass or by the animation counts as another scroll and ends a
  // running animated jump.
  if (!placing_ && !ownScroll_) ++otherScrolls_;
  placeFrames();
  viewport()->update();
  if (!placing_) state_->scrolled();
}

// Only the background is painted here; pages are drawn by their frames.
void PageListArea::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), QColor::fromRgba(view_->backgroundColor()));
}

bool PageListArea::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize: {
      // The base class handles the resize first, then the layout is redone for the new viewport
      // size.
      const bool handled = QAbstractScrollArea::viewportEvent(event);
      relayout(false);
      return handled;
    }
    case QEvent::Wheel:
      ++scrollSerial_;  // the wheel always scrolls and ends a running jump
      state_->moved();
      break;
    default:
      break;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// ---- page frame ------------------------------------------------------------------------------

PageFrame::PageFrame(PdfRasterView* view, PdfRasterViewState* state, EnginePage page, QWidget* parent)
    : QWidget(parent), view_(view), state_(state), page_(std::move(page)) {
  // The frame registers with the state for its page on creation and leaves it in the destructor or
  // through setAttached.
  pointer_ = new PagePointerLayer(view, state, this);
  state_->registerFrame(page_.number(), this);
  // 30° every 80 ms turns the spinner once in 960 ms.
  spinner_.setInterval(80);
  QObject::connect(&spinner_, &QTimer::timeout, this, [this] {
    spinnerAngle_ = (spinnerAngle_ + 30) % 360;
    update();
  });
}

PageFrame::~PageFrame() {
  if (!state_) return;
  state_->unregisterFrame(page_.number(), this);
  state_->frameGone(page_.number());
}

// Registers or unregisters with the state only on a real change, so repeated calls are harmless.
void PageFrame::setAttached(bool attached) {
  if (attached == attached_ || !state_) return;
  attached_ = attached;
  if (attached)
    state_->registerFrame(page_.number(), this);
  else
    state_->unregisterFrame(page_.number(), this);
}

void PageFrame::setBookLeaf(std::optional<BookSpine> spine, double scale) {
  if (spine == spine_ && scale == spineScale_) return;
  spine_ = spine;
  spineScale_ = scale;
  update();
}

// The widget follows every size, but a new image is requested only on the first call, when the
// width moves by more than 6 px, or when the device ratio changes by more than 0.02. For example,
// 744 → 748 only rescales the shown image; 744 → 752 reloads.
void PageFrame::configure(QSizeF size, double devicePixelRatio) {
  const bool first = shownWidth_ <= 0;
  const bool reload = first || std::abs(size.width() - shownWidth_) > 6 || std::abs(devicePixelRatio - ratio_) > 0.02;
  const QSize pixels(static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height())));
  if (pixels != this->size()) resize(pixels);
  if (reload) {
    shownWidth_ = size.width();
    ratio_ = devicePixelRatio;
    load();
  }
}

QCoro::Task<> PageFrame::load() {
  QPointer<PageFrame> self(this);
  if (!state_) co_return;
  // Each load takes a generation; a result that arrives after a newer load started is dropped.
  const quint64 generation = ++loadGeneration_;
  // The spinner runs only when no image for the page is held yet.
  if (state_->pageImage(page_.number()).isNull()) spinner_.start();
  std::optional<QString> error;
  try {
    const QImage image =
        co_await state_->requestImage(page_, ratio_, shownWidth_, PdfRasterViewState::RenderOrigin::frame);
    if (!self || generation != loadGeneration_) co_return;
    // A null image without an exception still counts as a failure, shown with the text "empty".
    if (image.isNull()) error = QStringLiteral("empty");
  } catch (const std::exception& e) {
    if (!self || generation != loadGeneration_) co_return;
    error = QString::fromUtf8(e.what());
  }
  error_ = error;
  spinner_.stop();
  update();
  // Warms the text cache for the pointer layer once the page is drawn and no render waits, so
  // that frames passed on the way are never read and no text waits in front of a page's image.
  if (state_) state_->warmText(page_.number());
}

// Called when the page's image changes; once an image exists the spinner stops.
void PageFrame::imageChanged() {
  if (!state_) return;
  if (!state_->pageImage(page_.number()).isNull()) spinner_.stop();
  // A page's rotation becomes known when it is first rendered; overlays placed before follow.
  if (page_.rotation() != overlaysRotation_) syncOverlays();
  update();
}

void PageFrame::sync() {
  update();
  pointer_->sync();
  syncOverlays();
}

// Asks the configured callback for this frame's overlays at its current size. Old overlays missing
// from the new list are deleted later, and reused ones are kept. A throwing callback leaves no
// overlays.
void PageFrame::syncOverlays() {
  overlaysRotation_ = page_.rotation();
  const auto& make = view_->config().pageOverlays;
  QList<QWidget*> next;
  if (make) {
    try {
      next = make(QRectF(0, 0, width(), height()), page_);
    } catch (...) {
      next.clear();
    }
  }
  for (const QPointer<QWidget>& old : std::as_const(overlays_)) {
    if (old && !next.contains(old.data())) old->deleteLater();
  }
  overlays_.clear();
  for (QWidget* overlay : std::as_const(next)) {
    if (!overlay) continue;
    // Raising puts each overlay above its siblings, the pointer layer included.
    if (overlay->parentWidget() != this) overlay->setParent(this);
    overlay->show();
    overlay->raise();
    overlays_.append(overlay);
  }
}

void PageFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The pointer layer covers the whole frame, and overlays are rebuilt for the new size.
  pointer_->setGeometry(rect());
  syncOverlays();
}

void PageFrame::paintEvent(QPaintEvent* event) {
  if (!state_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = view_->isDark();
  const QRectF frame = rect();
  // The 0.5 px border sits around the page image.
  const QRectF inner = frame.adjusted(0.5, 0.5, -0.5, -0.5);
  painter.fillRect(frame, QColor::fromRgba(view_->pageBaseColor()));

  // 1. The page image, or what stands in for it.
  const QImage image = state_->shownImage(page_.number());
  // The error notice shows only when no image is available; an image held from before still wins
  // over a later error.
  if (error_ && image.isNull()) {
    painter.fillRect(inner, QColor::fromRgba(0xFFFFF3CD));
    painter.setFont(AppFonts::ui(12).font());
    painter.setPen(QColor::fromRgba(ThemeColor::ink));
    const QString text = state_->pageTooComplex(page_.number())
                             ? QString::fromLatin1(PdfPageTooComplexError::kText)
                             : QStringLiteral("Page %1 did not draw.\n").arg(page_.number()) + *error_;
    painter.drawText(inner.adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, text);
  } else if (!image.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(inner, image);
  } else {
    // Qt measures arcs in sixteenths of a degree, counter-clockwise; starting at −spinnerAngle_
    // makes the 270° arc turn clockwise as the angle grows.
    const QRectF ring(inner.center() - QPointF(14, 14), QSizeF(28, 28));
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring.adjusted(1.25, 1.25, -1.25, -1.25), -spinnerAngle_ * 16, 270 * 16);
  }

  // 2. Paper tint.
  QLinearGradient tint(inner.topLeft(), inner.bottomRight());
  tint.setColorAt(0, withAlpha(0xFFFFF7E6, 0.012));
  tint.setColorAt(0.52, QColor(0, 0, 0, 0));
  tint.setColorAt(1, withAlpha(0xFF000000, 0.006));
  painter.fillRect(inner, tint);

  // 3. Book leaves: the shade along the spine.
  if (spine_) {
    // The shade is 22 px wide at scale 1 and fades away from the spine side.
    const double w = 22 * spineScale_;
    const bool left = *spine_ == BookSpine::left;
    const double x0 = left ? inner.left() : inner.right();
    QLinearGradient shade(x0, 0, left ? x0 + w : x0 - w, 0);
    shade.setColorAt(0, withAlpha(0xFF000000, dark ? 0.14 : 0.055));
    shade.setColorAt(0.5, withAlpha(0xFF000000, dark ? 0.04 : 0.012));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRectF(left ? x0 : x0 - w, inner.top(), w, inner.height()), shade);
  }

  // 4. Edge line along the bottom.
  QLinearGradient edge(inner.left(), 0, inner.right(), 0);
  edge.setColorAt(0, withAlpha(0xFFB8A98E, 0.1));
  edge.setColorAt(0.5, withAlpha(0xFFFFFDF8, 0.22));
  edge.setColorAt(1, withAlpha(0xFF9D8E73, 0.08));
  painter.fillRect(QRectF(inner.left(), inner.bottom() - 1, inner.width(), 1), edge);

  // The border is drawn after the tints so they do not cover it.
  paintBorder(painter, dark);

  // 5. The reader's paint layer.
  if (const auto& paint = view_->config().paintPage) {
    // In Night the reader's layer is painted through paintNightLayer instead, and the normal path
    // is skipped.
    if (view_->nightPages()) {
      paintNightLayer(painter, event->rect(), paint);
      return;
    }
    // save and restore keep pen, brush or transform changes made by the callback from leaking; an
    // exception from the callback is swallowed.
    painter.save();
    try {
      paint(painter, QRectF(0, 0, width(), height()), page_);
    } catch (...) {
    }
    painter.restore();
  }
}

// In Night the reader's marks and edits pass through the same exchange as the page under them,
// so a patch of edited text keeps matching its page. Only the exposed part is painted.
void PageFrame::paintNightLayer(QPainter& painter, QRect exposed, const PdfRasterViewConfig::PaintPage& paint) {
  const double ratio = devicePixelRatioF();
  // The layer covers only the exposed rectangle, in device pixels; a null image (for example an
  // empty rectangle) paints nothing.
  QImage layer((QSizeF(exposed.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return;
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  {
    QPainter lp(&layer);
    lp.setRenderHints(painter.renderHints());
    // The shift lets the callback paint in frame coordinates while only the exposed part lands in
    // the layer.
    lp.translate(-exposed.topLeft());
    try {
      paint(lp, QRectF(0, 0, width(), height()), page_);
    } catch (...) {
    }
  }
  painter.drawImage(exposed.topLeft(), nightImage(layer));
}

void PageFrame::paintBorder(QPainter& painter, bool dark) {
  painter.setPen(QPen(QColor::fromRgba(dark ? ThemeColor::hairlineDark : ThemeColor::pageEdge), 0.5));
  painter.setBrush(Qt::NoBrush);
  // Inset by half the 0.5 px pen so the whole line stays inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  if (!spine_) {
    painter.drawRect(r);
    return;
  }
  // A book leaf joins the spine without a line.
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  if (*spine_ != BookSpine::left) painter.drawLine(r.topLeft(), r.bottomLeft());
  if (*spine_ != BookSpine::right) painter.drawLine(r.topRight(), r.bottomRight());
}

// ---- pointer layer ---------------------------------------------------------------------------

PagePointerLayer::PagePointerLayer(PdfRasterView* view, PdfRasterViewState* state, PageFrame* frame)
    : QWidget(frame), view_(view), state_(state), frame_(frame) {
  // Hover events arrive without a pressed button, so the cursor can follow text under the pointer.
  setMouseTracking(true);
  setAttribute(Qt::WA_NoSystemBackground);
  setGeometry(frame->rect());
  showCursor();
}

PdfInteractMode PagePointerLayer::mode() const { return view_->config().interactMode; }

// In hand mode the I-beam shows over text or while a selection drag runs; elsewhere the arrow.
const BitmapCursor& PagePointerLayer::cursorShape() const {
  switch (mode()) {
    case PdfInteractMode::hand:
      return overText_ || dragSelecting_ ? MacCursors::ibeam() : MacCursors::arrow();
    case PdfInteractMode::edit:
    case PdfInteractMode::write:
      return MacCursors::ibeam();
    case PdfInteractMode::sign:
      return MacCursors::precise();
  }
  return MacCursors::arrow();
}

void PagePointerLayer::showCursor() {
  const BitmapCursor& cursor = cursorShape();
  // Cursors are compared by address, so the same shape is not activated again.
  if (&cursor == shownCursor_) return;
  shownCursor_ = &cursor;
  cursor.createSession(this).activate();
}

void PagePointerLayer::sync() { showCursor(); }

PagePoint PagePointerLayer::toPdf(QPointF local) const { return localToPdf(local, size(), frame_->page()); }

void PagePointerLayer::mousePressEvent(QMouseEvent* event) {
  event->accept();
  const Qt::MouseButtons buttons = event->buttons();
  // Only a press of the left button alone starts a pointer; right or middle alone opens the
  // context path, and chords are ignored.
  if (event->button() == Qt::LeftButton && buttons == Qt::LeftButton) {
    // The serial identifies this press for the coroutines it starts, so a result arriving after a
    // newer press is dropped.
    const quint64 pointer = ++pointerSerial_;
    activePointer_ = pointer;
    downLocal_ = event->position();
    if (view_->list_) view_->list_->panPress(event->globalPosition());
    primaryPress(event->position(), pointer);
    if (view_->book_) view_->book_->pointerEvent(event);
  } else if (buttons == Qt::RightButton || buttons == Qt::MiddleButton) {
    contextPress(event->position(), event->globalPosition().toPoint());
  }
}

void PagePointerLayer::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // Moves with no button pressed are hover only.
  if (event->buttons() == Qt::NoButton) {
    hover(event->position());
    return;
  }
  if (activePointer_ && (event->buttons() & Qt::LeftButton)) {
    if (view_->list_) view_->list_->panMove(event->globalPosition());
    primaryMove(event->position(), *activePointer_);
    if (view_->book_) view_->book_->pointerEvent(event);
  }
}

void PagePointerLayer::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !activePointer_) return;
  if (view_->list_) view_->list_->panRelease();
  // The release ends the press's scroll lock first, so the book may take it as a click. The
  // reader's tap may have replaced the view by then.
  QPointer<PdfRasterView> view(view_);
  // The list's pan ends before primaryRelease runs; the QPointer guards the book call in case the
  // reader's tap replaced the view.
  primaryRelease(event->position());
  if (view && view->book_) view->book_->pointerEvent(event);
}

void PagePointerLayer::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A frame hidden mid-press (for example one dropped by placeFrames) ends its selection and pan
  // here.
  if (activePointer_) cancel();
}

void PagePointerLayer::cancel() {
  dragSelecting_ = false;
  startingDrag_ = false;
  activePointer_.reset();
  downLocal_.reset();
  downPoint_.reset();
  selectionEnd_.reset();
  state_->setSelecting(false);
  if (view_->list_) view_->list_->panRelease();
}

QCoro::Task<> PagePointerLayer::hover(QPointF local) {
  QPointer<PagePointerLayer> self(this);
  const std::shared_ptr<const PageText> text = co_await state_->textFor(frame_->page());
  if (!self || !text) co_return;
  // kHoverLimit sets how close to text the pointer must be for the I-beam.
  const bool over = charIndexAt(*text, toPdf(local), kHoverLimit).has_value();
  if (over != overText_) {
    overText_ = over;
    showCursor();
  }
}

QCoro::Task<> PagePointerLayer::primaryPress(QPointF local, quint64 pointer) {
  QPointer<PagePointerLayer> self(this);
  downPoint_ = toPdf(local);
  dragSelecting_ = false;
  startingDrag_ = false;
  selectionEnd_.reset();
  // Modes other than hand lock scrolling at once, without waiting for text.
  if (mode() != PdfInteractMode::hand) {
    state_->setScrollLocked(true);
    co_return;
  }
  // Over text a press selects rather than scrolls; elsewhere the drag pans the list.
  const std::shared_ptr<const PageText> text = co_await state_->textFor(frame_->page());
  // The text arrives later, so the press must still be the active one with a down point kept.
  if (!self || activePointer_ != pointer || !downPoint_) co_return;
  if (text && charIndexAt(*text, *downPoint_, kPressLimit)) state_->setScrollLocked(true);
}

QCoro::Task<> PagePointerLayer::primaryMove(QPointF local, quint64 pointer) {
  QPointer<PagePointerLayer> self(this);
  if (!downLocal_ || !downPoint_) co_return;
  // A drag starts only after the pointer moves more than 3 px from the press; sign mode never
  // selects.
  if (!dragSelecting_ && QLineF(*downLocal_, local).length() > 3) {
    // startingDrag_ stops moves that arrive while the text is awaited from starting a second
    // fetch.
    if (mode() == PdfInteractMode::sign || startingDrag_) co_return;
    startingDrag_ = true;
    const std::shared_ptr<const PageText> text = co_await state_->textFor(frame_->page());
    if (!self) co_return;
    startingDrag_ = false;
    if (activePointer_ != pointer || !downPoint_ || !text) co_return;
    // The anchor is the character under the press; a press away from text lets the drag pan
    // instead.
    const std::optional<int> anchor = charIndexAt(*text, *downPoint_, kPressLimit);
    if (!anchor) co_return;
    dragSelecting_ = true;
    selectionEnd_ = anchor;
    state_->setScrollLocked(true);
    state_->setSelecting(true);
    showCursor();
  }
  if (dragSelecting_) co_await updateSelection(local);
}

QCoro::Task<> PagePointerLayer::updateSelection(QPointF local) {
  QPointer<PagePointerLayer> self(this);
  const std::shared_ptr<const PageText> text = co_await state_->textFor(frame_->page());
  if (!self || !text || text->text.isEmpty() || !downPoint_) co_return;
  const std::optional<int> a = charIndexAt(*text, *downPoint_, kPressLimit);
  std::optional<int> b = charIndexAt(*text, toPdf(local), kPressLimit);
  // Off the text, the last character reached stays the end.
  if (!b) b = selectionEnd_;  // off the text the last reached character stays the end
  if (!a || !b) co_return;
  selectionEnd_ = b;
  if (const auto& onSelection = view_->config().onSelection) {
    // The end index is inclusive, so one is added: a = 10 and b = 4 give the range [4, 11).
    PageTextRange range = PageTextRange::of(*text, std::min(*a, *b), std::max(*a, *b) + 1);
    range.pageNumber = frame_->page().number();
    onSelection({range});
  }
}

QCoro::Task<> PagePointerLayer::primaryRelease(QPointF local) {
  QPointer<PagePointerLayer> self(this);
  const bool wasDragging = dragSelecting_;
  // If a new press arrives while onTap runs, the serial changes and that press's down state is
  // left alone.
  const quint64 serial = pointerSerial_;
  dragSelecting_ = false;
  startingDrag_ = false;
  state_->setSelecting(false);
  activePointer_.reset();
  if (wasDragging) {
    co_await updateSelection(local);
    if (!self) co_return;
    if (const auto onSelectionEnd = view_->config().onSelectionEnd) onSelectionEnd();
  } else {
    // A tap reports the press position; the release point is used only if no press position was
    // kept.
    const PageHit hit{frame_->page().number(), toPdf(downLocal_.value_or(local))};
    // A copy: the reader's coroutine must outlive a later change of the configuration.
    if (const auto onTap = view_->config().onTap) {
      try {
        co_await onTap(hit);
      } catch (...) {
      }
      if (!self) co_return;
    }
  }
  if (serial == pointerSerial_) {
    downLocal_.reset();
    downPoint_.reset();
    selectionEnd_.reset();
  }
  showCursor();
}

QCoro::Task<> PagePointerLayer::selectWordAt(QPointF local) {
  QPointer<PagePointerLayer> self(this);
  const std::shared_ptr<const PageText> text = co_await state_->textFor(frame_->page());
  if (!self || !text || text->text.isEmpty()) co_return;
  const std::optional<int> hit = charIndexAt(*text, toPdf(local), kPressLimit);
  // A hit past the end of the text is ignored, since charIndexAt returns indices into the boxes.
  if (!hit || *hit >= text->text.size()) co_return;
  const auto [start, end] = wordRangeAt(text->text, *hit);
  if (const auto& onSelection = view_->config().onSelection) {
    PageTextRange range = PageTextRange::of(*text, start, end);
    range.pageNumber = frame_->page().number();
    onSelection({range});
  }
}

QCoro::Task<> PagePointerLayer::contextPress(QPointF local, QPoint globalPos) {
  QPointer<PagePointerLayer> self(this);
  const auto& selectWord = view_->config().selectWordOnSecondary;
  // The word is selected first, so a context menu opened next sees it; sign mode skips selection.
  if (selectWord && selectWord() && mode() != PdfInteractMode::sign) {
    co_await selectWordAt(local);
    if (!self) co_return;
  }
  if (const auto onContextMenu = view_->config().onContextMenu)
    onContextMenu(globalPos, PageHit{frame_->page().number(), toPdf(local)});
}

}  // namespace tovrin
