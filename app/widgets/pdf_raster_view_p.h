#pragma once
// Inner parts of the page view: the page list, the page frame with its layers and the pointer
// layer. Only the page view and its tests include this.

#include "widgets/mac_cursors.h"
#include "widgets/pdf_raster_view.h"
#include "widgets/pdf_raster_view_layout.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <coroutine>
#include <vector>

namespace tovrin {

namespace pdf_raster_view_detail {

// A result that several coroutines await; set once, then every waiter resumes.
template <typename T>
class SharedResult {
 public:
  bool done() const { return done_; }
  const T& value() const { return value_; }
  void set(T value) {
    if (done_) return;
    value_ = std::move(value);
    done_ = true;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto handle : waiters) handle.resume();
  }

  struct Awaiter {
    SharedResult* result;
    bool await_ready() const noexcept { return result->done_; }
    void await_suspend(std::coroutine_handle<> handle) { result->waiters_.push_back(handle); }
    T await_resume() const { return result->value_; }
  };
  Awaiter operator co_await() { return Awaiter{this}; }

 private:
  T value_{};
  bool done_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

inline constexpr double kHoverLimit = 2200;  // squared points, about 47 points
inline constexpr double kPressLimit = 6400;  // squared points, 80 points

// The character under a point: the first box grown by 3.5 points that contains it, else the
// nearest box (earliest on a tie) within the squared distance limit.
std::optional<int> charIndexAt(const PageText& text, PagePoint point, double limit = kHoverLimit);
// A frame position to page space, undoing the page's turn so it meets the engine's boxes.
PagePoint localToPdf(QPointF local, QSizeF frameSize, double pageWidth, double pageHeight, int rotation);
PagePoint localToPdf(QPointF local, QSizeF frameSize, const EnginePage& page);
// The word around a character: [start, end); the character itself always belongs to it.
std::pair<int, int> wordRangeAt(const QString& text, int index);

double relativeLuminance(QRgb color);

// Pixel width wanted for a page shown logicalWidth wide.
int targetImageWidth(double devicePixelRatio, double logicalWidth);
// Bitmap size of one render: at least 120 dpi, at most 6144 px a side.
QSize renderPixelSize(double widthPt, double heightPt, double devicePixelRatio, double logicalWidth);

}  // namespace pdf_raster_view_detail

class PagePointerLayer;

// The scrolling page list of the continuous, horizontal and facing layouts. Frames are built
// only near the visible area.
class PageListArea : public QAbstractScrollArea {
 public:
  PageListArea(PdfRasterView* view, PdfRasterViewState* state);
  ~PageListArea() override;

  PageLayoutMode mode() const { return mode_; }
  const PdfListLayout& layout() const { return layout_; }
  // Recomputes the layout for the current zoom and size and brings the frames up to date.
  void relayout(bool keepCrossCentred);
  // Lays out again with the same part of that page at the top of the view.
  void relayoutKeeping(int pageNumber);
  void refreshFrames();
  // Leaves the screen: frames unregistered and hidden, no more reports.
  void retire();
  QScrollBar* mainBar() const;
  PageFrame* frameFor(int pageNumber) const;
  bool hasFrame(int pageNumber) const { return frames_.count(pageNumber) > 0; }

  // Brings the frame of a page to 2 % of the visible extent; false when another scroll took over.
  QCoro::Task<bool> scrollToPage(int pageNumber, bool animate);
  // The page an animated scroll to a page is heading for while it runs and nothing took over;
  // else 0.
  int headingFor() const;
  // True when every page that will be in view once the page is scrolled to has an image (or
  // failed to get one); those still without are asked for.
  bool drawnAt(int pageNumber);

  // Drag-panning by the pointer layer; the lock stops it, the wheel and scroll bars never stop.
  void panPress(QPointF globalPos);
  void panMove(QPointF globalPos);
  void panRelease();

 protected:
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void relayoutPass(bool keepCrossCentred);
  void placeFrames();
  void readAhead(QRectF visible, double ratio);
  // The main scroll bar's value that brings a page's leading edge to 2 % of the visible extent.
  int scrollValueFor(int pageNumber) const;

  static constexpr int kMaxReadAhead = 6;

  PdfRasterView* view_;
  PdfRasterViewState* state_;
  PageLayoutMode mode_ = PageLayoutMode::continuous;
  PdfListLayout layout_;
  std::map<int, PageFrame*> frames_;
  std::optional<QPointF> panLast_;
  quint64 scrollSerial_ = 0;
  // Scrolls made by something else than the list's own layout and jumps (the scroll bar dragged):
  // an animated jump gives way to them.
  quint64 otherScrolls_ = 0;
  bool ownScroll_ = false;
  // The animated scroll under way: its page, its serial and the other scrolls seen when it began.
  int headingPage_ = 0;
  quint64 headingSerial_ = 0;
  quint64 headingOthers_ = 0;
  int lastMainValue_ = 0;
  bool placing_ = false;
  bool retired_ = false;
  bool inRelayout_ = false;
  bool relayoutAgain_ = false;
};

// One page with its layers: image, paper tint, edge line, the reader's paint layer, the pointer
// layer and the reader's overlays.
class PageFrame : public QWidget {
 public:
  PageFrame(PdfRasterView* view, PdfRasterViewState* state, EnginePage page, QWidget* parent);
  ~PageFrame() override;

  const EnginePage& page() const { return page_; }
  PagePointerLayer* pointerLayer() const { return pointer_; }
  const std::optional<QString>& error() const { return error_; }
  // New size or pixel ratio: reloads past 6 px of width or 0.02 of ratio.
  void configure(QSizeF size, double devicePixelRatio);
  void sync();
  void imageChanged();
  // A leaf of a book: no border on the spine side, which carries the spine shade (scale is the
  // book zoom).
  void setBookLeaf(std::optional<BookSpine> spine, double scale);
  std::optional<BookSpine> bookSpine() const { return spine_; }
  // Whether the frame is registered under its page number (it is from the start).
  void setAttached(bool attached);
  bool attached() const { return attached_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> load();
  void syncOverlays();
  void paintBorder(QPainter& painter, bool dark);
  void paintNightLayer(QPainter& painter, QRect exposed, const PdfRasterViewConfig::PaintPage& paint);

  PdfRasterView* view_;
  QPointer<PdfRasterViewState> state_;  // a retired frame may outlive the state briefly
  EnginePage page_;
  double shownWidth_ = 0;
  double ratio_ = 1;
  std::optional<QString> error_;
  quint64 loadGeneration_ = 0;
  PagePointerLayer* pointer_ = nullptr;
  std::optional<BookSpine> spine_;
  double spineScale_ = 1;
  bool attached_ = true;
  QList<QPointer<QWidget>> overlays_;
  int overlaysRotation_ = 0;  // the page rotation the overlays were placed for
  QTimer spinner_;
  int spinnerAngle_ = 0;
};

// Pointer input of one page: cursor, hover over text, taps, selection drags, context presses.
class PagePointerLayer : public QWidget {
 public:
  PagePointerLayer(PdfRasterView* view, PdfRasterViewState* state, PageFrame* frame);

  bool overText() const { return overText_; }
  bool dragSelecting() const { return dragSelecting_; }
  const BitmapCursor& cursorShape() const;
  void sync();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QCoro::Task<> hover(QPointF local);
  QCoro::Task<> primaryPress(QPointF local, quint64 pointer);
  QCoro::Task<> primaryMove(QPointF local, quint64 pointer);
  QCoro::Task<> primaryRelease(QPointF local);
  QCoro::Task<> updateSelection(QPointF local);
  QCoro::Task<> selectWordAt(QPointF local);
  QCoro::Task<> contextPress(QPointF local, QPoint globalPos);
  void cancel();
  void showCursor();
  PagePoint toPdf(QPointF local) const;
  PdfInteractMode mode() const;

  PdfRasterView* view_;
  PdfRasterViewState* state_;
  PageFrame* frame_;
  bool overText_ = false;
  bool dragSelecting_ = false;
  bool startingDrag_ = false;
  std::optional<QPointF> downLocal_;
  std::optional<PagePoint> downPoint_;
  std::optional<quint64> activePointer_;
  quint64 pointerSerial_ = 0;
  std::optional<int> selectionEnd_;
  const BitmapCursor* shownCursor_ = nullptr;
};

}  // namespace tovrin
