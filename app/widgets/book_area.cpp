/*
 * Shows a PDF as a book. BookArea owns a zoomable canvas that holds two leaf slots, a spine shadow
 * and a TurningLeaf, and sync() lays them out again from the view state (zoom, spread index, flip
 * progress) whenever asked. PageFrames are created per page number on demand, moved into whichever
 * slot shows that page, hidden when their slot moves on, and deleted once no turn is running.
 * Pointer input becomes a tap, a page drag with a release velocity, or a pan when zoomed in, and
 * each goes to the state. retire() detaches everything and turns later syncs into no-ops.
 */
#include "widgets/book_area.h"

#include "widgets/turning_leaf.h"
#include "theme/theme_colors.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovrin {

using namespace pdf_raster_view_detail;

namespace {

// A soft shadow of a filled rectangle: three box blurs on a quarter-size alpha mask.
QImage blurredRect(QSizeF rect, double sigma, double alpha) {
  // Blurring at quarter resolution costs far less per pass; the image's device pixel ratio of 0.25
  // then makes it draw at full size.
  const double scale = 0.25;
  // The margin holds three sigmas of spread at the reduced scale, plus one pixel: sigma 19 gives
  // ceil(14.25) + 1 = 16.
  const int margin = static_cast<int>(std::ceil(3 * sigma * scale)) + 1;
  const int w = std::max(1, static_cast<int>(std::lround(rect.width() * scale))) + 2 * margin;
  const int h = std::max(1, static_cast<int>(std::lround(rect.height() * scale))) + 2 * margin;
  // a holds the current mask and b receives each pass; they are swapped after every pass.
  std::vector<float> a(static_cast<size_t>(w) * h, 0.f), b(a.size(), 0.f);
  for (int y = margin; y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x) a[static_cast<size_t>(y) * w + x] = 1.f;
  // Three box passes of this radius come close to a gaussian of the given sigma.
  const int r = std::max(1, static_cast<int>(std::lround(sigma * scale * 0.9)));
  const auto pass = [&](bool across) {
    const int len = across ? w : h, lines = across ? h : w;
    for (int line = 0; line < lines; ++line) {
      const auto at = [&](int i) -> float& {
        // across walks one row; otherwise the pass walks one column.
        return across ? a[static_cast<size_t>(line) * w + i] : a[static_cast<size_t>(i) * w + line];
      };
      const auto out = [&](int i) -> float& {
        return across ? b[static_cast<size_t>(line) * w + i] : b[static_cast<size_t>(i) * w + line];
      };
      float sum = 0;
      // Seeds the running sum with the window centred on the first sample; samples outside the
      // line count as zero.
      for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < len) ? at(i) : 0.f;
      for (int i = 0; i < len; ++i) {
        // Each output is the window's mean; then the window slides by adding the sample that
        // enters and dropping the one that leaves, so every sample costs the same whatever r is.
        out(i) = sum / (2 * r + 1);
        const int add = i + r + 1, drop = i - r;
        if (add < len) sum += at(add);
        if (drop >= 0) sum -= at(drop);
      }
    }
    // After the swap, a holds this pass's result for the next pass.
    std::swap(a, b);
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Black with only alpha set is the same in premultiplied form.
    for (int x = 0; x < w; ++x) line[x] = qRgba(0, 0, 0, std::clamp(static_cast<int>(a[static_cast<size_t>(y) * w + x] * alpha * 255 + 0.5), 0, 255));
  }
  image.setDevicePixelRatio(scale);
  // The offset stores the margin in mask pixels; paintEvent divides it by the device pixel ratio
  // to get widget pixels back.
  image.setOffset(QPoint(margin, margin));
  return image;
}

}  // namespace

// The viewer's content: paints the book block under the spread.
class BookCanvas : public QWidget {
 public:
  explicit BookCanvas(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }

  // The block is of the pages' paper: white, or in Night as dark as the pages.
  void setBlock(std::optional<QRectF> block, double zoom, bool dark, QRgb paper) {
    // Unchanged input keeps the cached shadow and skips the repaint.
    if (block == block_ && zoom == zoom_ && dark == dark_ && paper == paper_) return;
    block_ = block;
    zoom_ = zoom;
    dark_ = dark;
    paper_ = paper;
    // The cached shadow depends on the block's size and the zoom, so it is dropped here and
    // rebuilt at the next paint.
    shadow_ = QImage();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!block_) return;
    QPainter painter(this);
    // Shadow: black, 9 px down, blur 32, drawn 8 px inside the block on every side.
    const QRectF body = block_->adjusted(8 * zoom_, 8 * zoom_, -8 * zoom_, -8 * zoom_).translated(0, 9 * zoom_);
    const double sigma = 32 * zoom_ * 0.57735 + 0.5;
    // Built lazily at the first paint after a change, darker on dark backgrounds.
    if (shadow_.isNull()) shadow_ = blurredRect(body.size(), sigma, dark_ ? 0.28 : 0.11);
    // Converts the mask margin back to widget pixels: 16 mask pixels at a ratio of 0.25 give 64.
    const QPointF margin = QPointF(shadow_.offset()) / shadow_.devicePixelRatio();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The shadow image reaches past the body by the margin on every side.
    painter.drawImage(QRectF(body.topLeft() - margin, body.size() + QSizeF(2 * margin.x(), 2 * margin.y())), shadow_);
    // The block is painted over the shadow, so only the blurred rim around and below it shows.
    painter.fillRect(*block_, QColor::fromRgba(paper_));
  }

 private:
  std::optional<QRectF> block_;
  double zoom_ = 1;
  bool dark_ = false;
  QRgb paper_ = 0xFFFFFFFF;
  QImage shadow_;
};

// One leaf's place in the spread: clips its page frame, or shows a blank leaf.
class BookSlot : public QWidget {
 public:
  explicit BookSlot(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }

  void setBlank(bool blank, QSize leafSize, bool dark) {
    if (blank == blank_ && leafSize == leafSize_ && dark == dark_) return;
    blank_ = blank;
    leafSize_ = leafSize;
    dark_ = dark;
    update();
  }
  bool blank() const { return blank_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // A slot that shows a page draws nothing itself; its PageFrame child paints the page.
    if (!blank_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF leaf(QPointF(0, 0), QSizeF(leafSize_));
    painter.fillRect(leaf, QColor::fromRgba(leafPaperColor(dark_)));
    // A 0.5 px outline inset by a quarter pixel, so the stroke stays inside the leaf.
    painter.setPen(QPen(QColor::fromRgba(dark_ ? ThemeColor::hairlineDark : ThemeColor::pageEdge), 0.5));
    painter.drawRect(leaf.adjusted(0.25, 0.25, -0.25, -0.25));
  }

 private:
  bool blank_ = false;
  QSize leafSize_;
  bool dark_ = false;
};

// The shadow down the middle of a spread; takes no pointer input.
class SpineShadow : public QWidget {
 public:
  explicit SpineShadow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  void setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, QColor(0, 0, 0, 0));
    // Darkest at the centre line (alpha 71 dark, 26 light) and clear at both edges.
    g.setColorAt(0.5, QColor(0, 0, 0, static_cast<int>(std::lround((dark_ ? 0.28 : 0.1) * 255))));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(rect(), g);
  }

 private:
  bool dark_ = false;
};

// ---- area ----------------------------------------------------------------------------------

BookArea::BookArea(PdfRasterView* view, PdfRasterViewState* state)
    : QWidget(view), view_(view), state_(state), twoPages_(view->config().layoutMode == PageLayoutMode::book) {
  // The slots, the turning leaf and the spine are children of the canvas, so panning moves them
  // all by moving only the canvas; twoPages_ is fixed at construction from the layout mode.
  canvas_ = new BookCanvas(this);
  slots_[0] = new BookSlot(canvas_);
  slots_[1] = new BookSlot(canvas_);
  leafView_ = new TurningLeaf(state, canvas_);
  spine_ = new SpineShadow(canvas_);
  // The clock supplies times for mouse events that carry no timestamp.
  clock_.start();
}

BookArea::~BookArea() {
  // Runs before QWidget deletes its children; deleting a frame also removes it from its slot, so
  // no frame is deleted twice.
  for (auto& [number, frame] : frames_) delete frame;
  frames_.clear();
}

bool BookArea::twoPages() const { return twoPages_; }

// Each edge is rounded rather than the size, so neighbouring rects meet without a gap: at zoom
// 1.5, leaves spanning 0..100.3 and 100.3..200 become 0..150 and 150..300.
QRect BookArea::zoomed(QRectF rect) const {
  const double z = state_->zoom();
  const int x0 = static_cast<int>(std::lround(rect.left() * z));
  const int y0 = static_cast<int>(std::lround(rect.top() * z));
  const int x1 = static_cast<int>(std::lround(rect.right() * z));
  const int y1 = static_cast<int>(std::lround(rect.bottom() * z));
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

QRectF BookArea::gestureRect() const {
  const double z = state_->zoom();
  // The gesture box in area coordinates: its origin zoomed, then shifted by the pan.
  return QRectF(gestureOrigin_ * z - pan_, gestureSize_ * z);
}

QPointF BookArea::toGesture(QPointF globalPos) const {
  const QPointF local = canvas_->mapFromGlobal(globalPos);
  // Back to unzoomed coordinates relative to the gesture box; the zoom is floored at 0.01 so it
  // never divides by zero.
  return local / std::max(state_->zoom(), 0.01) - gestureOrigin_;
}

void BookArea::resetPan() { pan_ = QPointF(); }

void BookArea::clampPan() {
  const double z = state_->zoom();
  // The canvas is width × zoom wide, so the pan runs from 0 to (zoom - 1) × width: 800 px at zoom
  // 1.5 allows 0..400, and zoom 1 or less allows none.
  const double maxX = std::max(0.0, width() * z - width());
  const double maxY = std::max(0.0, height() * z - height());
  pan_ = QPointF(std::clamp(pan_.x(), 0.0, maxX), std::clamp(pan_.y(), 0.0, maxY));
}

PageFrame* BookArea::frameFor(int pageNumber) const {
  const auto it = frames_.find(pageNumber);
  return it == frames_.end() ? nullptr : it->second;
}

void BookArea::retire() {
  // retired_ turns later syncs into no-ops; a grab held by a drag is released so other widgets get
  // the mouse again.
  retired_ = true;
  if (dragging_) releaseMouse();
  dragging_ = pressed_ = false;
  for (auto& [number, frame] : frames_) {
    frame->setAttached(false);
    frame->hide();
  }
  hide();
}

void BookArea::sync(bool full) {
  const auto& document = state_->document();
  if (retired_ || !document) return;
  const int n = document->pageCount();
  const bool two = twoPages();
  const bool fullBleed = view_->config().bookFullBleed;
  // Night pages stand on a dark background: their blank and turning leaves are dark too.
  const bool dark = view_->isDark() || view_->nightPages();
  const double z = state_->zoom();
  // The leaf size comes from the first page; a document without pages passes an empty size.
  const QSizeF first = n > 0 ? QSizeF(document->page(1).width(), document->page(1).height()) : QSizeF();
  leaf_ = bookLeafSize(size(), first, two, fullBleed);
  const double lw = leaf_.width(), lh = leaf_.height();
  // Example: leaves of 300 × 400, two pages, not full bleed, give a 600 × 416 gesture box.
  gestureSize_ = two ? QSizeF(2 * lw, fullBleed ? lh : lh + 16) : QSizeF(fullBleed ? lw : lw + 8, fullBleed ? lh : lh + 16);
  // The box is centred in the area at unzoomed scale, and the leaves are centred in the box: a
  // 1000 px wide area puts the box at x 200, and the leaves 8 px below its top.
  gestureOrigin_ = QPointF((width() - gestureSize_.width()) / 2, (height() - gestureSize_.height()) / 2);
  spreadOrigin_ = QPointF((gestureSize_.width() - (two ? 2 * lw : lw)) / 2, (gestureSize_.height() - lh) / 2);
  clampPan();
  // The canvas covers the whole zoomed area, shifted by the pan, so the area shows the window the
  // pan selects.
  const QRect canvasRect(QPoint(static_cast<int>(std::lround(-pan_.x())), static_cast<int>(std::lround(-pan_.y()))),
                         QSize(static_cast<int>(std::ceil(width() * z)), static_cast<int>(std::ceil(height() * z))));
  if (canvas_->geometry() != canvasRect) canvas_->setGeometry(canvasRect);
  leafView_->setGeometry(QRect(QPoint(0, 0), canvasRect.size()));

  const double progress = state_->flipProgress();
  const bool turning = bookTurnRunning(progress);
  // The sign of the progress gives the direction; zero counts as forward.
  const bool forward = progress >= 0;
  const int k = state_->spreadIndex();
  const QPointF spread = gestureOrigin_ + spreadOrigin_;
  const QRectF leftRect(spread, leaf_);
  const QRectF rightRect(spread + QPointF(lw, 0), leaf_);

  if (two) {
    const BookSlotPages pages = bookSlotPages(k, n, progress);
    const QRectF gesture(gestureOrigin_, gestureSize_);
    // The paper block is inset 3 px at the sides and 4 px at the top, and 12 px at the bottom
    // unless full bleed.
    canvas_->setBlock(QRectF(zoomed(gesture.adjusted(3, 4, -3, fullBleed ? 0 : -12))), z, dark, view_->pageBaseColor());
    // Frames are attached only while no turn runs; the left leaf's spine side is its right edge,
    // and the right leaf's is its left edge.
    placeLeaf(slots_[0], pages.left, zoomed(leftRect), BookSpine::right, !turning, full);
    placeLeaf(slots_[1], pages.right, zoomed(rightRect), BookSpine::left, !turning, full);
    // A strip 28 px wide that starts 10 px left of the gutter, 8 px below the top of the box and
    // 24 px shorter than the box.
    spine_->setGeometry(zoomed(QRectF(spread.x() + lw - 10, gestureOrigin_.y() + 8, 28, gestureSize_.height() - 24)));
    spine_->setDark(dark);
    spine_->show();
  } else {
    // A single page gets no paper block and therefore no shadow.
    canvas_->setBlock(std::nullopt, z, dark, view_->pageBaseColor());
    placeLeaf(slots_[0], bookSingleRestingPage(k, n, progress), zoomed(leftRect), BookSpine::left, !turning, full);
    slots_[1]->hide();
    spine_->hide();
  }

  if (turning) {
    HingedLeaf leaf;
    const BookLeafPages pages = bookTurningPages(two, k, n, forward);
    leaf.front = pages.front;
    leaf.back = pages.back;
    leaf.forward = forward;
    // The leaf's lift is the magnitude of the progress, clamped to 0..1.
    leaf.amount = std::clamp(std::abs(progress), 0.0, 1.0);
    leaf.leaf = leaf_;
    leaf.grab = state_->grabCorner();
    leaf.dark = dark;
    // Only a single-page turn is clipped to its box.
    leaf.clipToBox = !two;
    // A forward turn in a spread hinges at the right leaf; every other turn uses the left leaf's
    // corner, scaled into canvas pixels.
    const QPointF box = two && forward ? rightRect.topLeft() : leftRect.topLeft();
    leafView_->setLeaf(leaf, box * z, z);
  } else {
    leafView_->setLeaf(std::nullopt, QPointF(), z);
  }
  // Bottom to top: slots, the spine shadow, the turning leaf: a lifted leaf is not shaded by
  // the crease it has left.
  spine_->raise();
  leafView_->raise();

  // Frames of pages no longer in a slot: kept hidden during a turn, gone once it is over.
  for (auto it = frames_.begin(); it != frames_.end();) {
    PageFrame* frame = it->second;
    // A frame counts as used only while it sits in a slot and is visible; placeLeaf hides the
    // frames that left their slot.
    const bool used = frame->parentWidget() && !frame->isHidden();
    if (used) {
      ++it;
      continue;
    }
    if (turning) {
      ++it;
      continue;
    }
    frame->setAttached(false);
    // deleteLater defers the deletion to the event loop; erase returns the next iterator, so the
    // loop goes on safely.
    frame->deleteLater();
    it = frames_.erase(it);
  }
  // The flag is true only during a two-page turn.
  state_->prefetchBook(two && turning);
  update();
}

void BookArea::placeLeaf(BookSlot* slot, int pageNumber, QRect rect, BookSpine spine, bool attach, bool full) {
  // Night pages stand on a dark background: their blank and turning leaves are dark too.
  const bool dark = view_->isDark() || view_->nightPages();
  const double z = state_->zoom();
  slot->setGeometry(rect);
  slot->show();
  // The frame is at least 80 px tall at rest size, scaled by zoom (160 at zoom 2), even when the
  // slot is shorter.
  const QSize frameSize(rect.width(), std::max(rect.height(), static_cast<int>(std::lround(80 * z))));
  // The frame that showed in this slot before leaves unless it still shows the same page.
  for (auto& [number, frame] : frames_) {
    // Hidden frames stay in frames_; sync() deletes them once no turn runs, or they come back if
    // their page returns to a slot.
    if (frame->parentWidget() == slot && number != pageNumber && !frame->isHidden()) {
      frame->setAttached(false);
      frame->hide();
    }
  }
  // Page number 0 stands for a blank leaf, which the slot paints itself.
  slot->setBlank(pageNumber == 0, frameSize, dark);
  if (pageNumber == 0) return;
  PageFrame* frame = frameFor(pageNumber);
  bool fresh = false;
  if (!frame) {
    frame = new PageFrame(view_, state_, state_->document()->page(pageNumber), slot);
    frames_[pageNumber] = frame;
    fresh = true;
  } else if (frame->parentWidget() != slot) {
    frame->setParent(slot);
    fresh = true;
  } else if (frame->isHidden()) {
    fresh = true;
  }
  frame->move(0, 0);
  frame->configure(QSizeF(frameSize), devicePixelRatioF());
  frame->setBookLeaf(spine, z);
  frame->setAttached(attach);
  frame->show();
  // A frame that was already showing is synced again only on a full sync.
  if (fresh || full) frame->sync();
}

void BookArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(view_->backgroundColor()));
}

void BookArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new size changes the leaf size, so every frame is synced in full.
  sync(true);
}

// ---- pointer -------------------------------------------------------------------------------

void BookArea::mousePressEvent(QMouseEvent* event) {
  // Accepted so the event does not reach the parent widgets.
  event->accept();
  handlePress(event);
}

void BookArea::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  handleMove(event);
}

void BookArea::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  handleRelease(event);
}

// For mouse events that reach the area from elsewhere; unlike the handlers above, it does not
// accept them, and any other event type is ignored.
void BookArea::pointerEvent(QMouseEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      handlePress(event);
      break;
    case QEvent::MouseMove:
      handleMove(event);
      break;
    case QEvent::MouseButtonRelease:
      handleRelease(event);
      break;
    default:
      break;
  }
}

void BookArea::handlePress(QMouseEvent* event) {
  // Only a plain left press with no other button held starts a gesture.
  if (event->button() != Qt::LeftButton || event->buttons() != Qt::LeftButton) return;
  pressed_ = true;
  moved_ = dragging_ = panning_ = false;
  pressGlobal_ = lastGlobal_ = event->globalPosition();
  samples_.clear();
  // A timestamp of 0 counts as missing and falls back to the area's own clock.
  const qint64 time = event->timestamp() ? static_cast<qint64>(event->timestamp()) : clock_.elapsed();
  samples_.push_back({time, pressGlobal_.x()});
}

void BookArea::handleMove(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPointF global = event->globalPosition();
  const qint64 time = event->timestamp() ? static_cast<qint64>(event->timestamp()) : clock_.elapsed();
  samples_.push_back({time, global.x()});
  while (samples_.size() > 2 && time - samples_.front().first > 100) samples_.pop_front();
  // Movement of up to 3 px still counts as a tap at release.
  if (!moved_ && QLineF(pressGlobal_, global).length() > 3) {
    moved_ = true;
    // Zoomed in, a drag pans the viewer; at rest size it may take hold of a page.
    if (state_->zoom() > 1.02) {
      panning_ = true;
    } else if (state_->bookDragStart(toGesture(pressGlobal_))) {
      dragging_ = true;
      // The pressed leaf may leave its slot as the turn begins: the area keeps the pointer.
      grabMouse();
    }
  }
  if (panning_) {
    const QPointF delta = global - lastGlobal_;
    if (!state_->scrollLocked()) {
      // The pan moves opposite to the pointer, so the content follows the drag; a locked scroll
      // ignores the movement.
      pan_ -= delta;
      clampPan();
      // A partial sync: existing frames are not synced again.
      sync(false);
    }
  } else if (dragging_) {
    state_->bookDragUpdate(toGesture(global));
  }
  lastGlobal_ = global;
}

double BookArea::releaseVelocityX() const {
  if (samples_.size() < 2) return 0;
  const auto& [t0, x0] = samples_.front();
  const auto& [t1, x1] = samples_.back();
  if (t1 <= t0) return 0;
  // Pixels per second between the first and last kept samples: 120 px over 80 ms gives 1500.
  return (x1 - x0) / (t1 - t0) * 1000.0;
}

void BookArea::handleRelease(QMouseEvent* event) {
  // A release without a press this area tracked is ignored.
  if (!pressed_ || event->button() != Qt::LeftButton) return;
  pressed_ = false;
  const qint64 time = event->timestamp() ? static_cast<qint64>(event->timestamp()) : clock_.elapsed();
  samples_.push_back({time, event->globalPosition().x()});
  while (samples_.size() > 2 && time - samples_.front().first > 100) samples_.pop_front();
  if (dragging_) {
    dragging_ = false;
    releaseMouse();
    // The velocity includes the release sample just added.
    state_->bookDragEnd(releaseVelocityX());
  } else if (!moved_) {
    // A tap only when the pointer stayed within 3 px; a pan or a refused drag gives no tap.
    state_->bookTap(toGesture(event->globalPosition()));
  }
  moved_ = panning_ = false;
}

}  // namespace tovrin
