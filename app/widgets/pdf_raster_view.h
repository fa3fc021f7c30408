#pragma once
// The page view of one open document: opens it through the engine, lays its pages out, renders
// and caches their images, reports the current page and turns pointer input into taps,
// selections and context requests in page coordinates.

#include "models/app_settings.h"
#include "services/engine/program/pdf_engine.h"
#include "widgets/book_layout.h"
#include "widgets/night_pages.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QPainter;

namespace tovrin {

// The page Page Down (direction 1) or Page Up (-1) goes to from the current page: the next or
// previous page, and in the two-page layouts the first page of the next or previous spread, so
// that every press shows something new. Clamped to 1..pageCount.
int pageAfterStep(PageLayoutMode mode, int current, int pageCount, int direction);

// Pointer mode of the page view; the reader derives it from its own mode flags.
enum class PdfInteractMode { hand, edit, write, sign };

// What the reader gives the view. Every callback is optional and runs on the GUI thread.
struct PdfRasterViewConfig {
  QString path;
  QRgb paperColor = 0xFFFFFFFF;
  PasswordCallback passwordProvider;
  int initialPage = 1;
  PageLayoutMode layoutMode = PageLayoutMode::continuous;
  PdfInteractMode interactMode = PdfInteractMode::hand;
  bool bookFullBleed = false;
  // Night: pages shown with light and dark exchanged, on a dark background.
  bool nightPages = false;
  std::function<void(int pageCount)> onPageCount;
  std::function<void(int page)> onPageChanged;
  std::function<void(double position)> onScrollPosition;
  std::function<QCoro::Task<>(PageHit hit)> onTap;
  std::function<void(const QList<PageTextRange>& ranges)> onSelection;
  std::function<void()> onSelectionEnd;
  // The press position in global (screen) coordinates, ready for QMenu::exec.
  std::function<void(QPoint globalPos, PageHit hit)> onContextMenu;
  std::function<bool()> selectWordOnSecondary;
  // Paints over the page image; pageRect has origin 0, 0 and the frame's size.
  using PaintPage = std::function<void(QPainter& painter, QRectF pageRect, const EnginePage& page)>;
  PaintPage paintPage;
  // Views stacked over the page, in order. The frame takes them as children; a widget returned
  // again on a later rebuild is kept as it is, one no longer returned is deleted. A frame that
  // scrolls far out of view is destroyed with its overlays.
  std::function<QList<QWidget*>(QRectF pageRect, const EnginePage& page)> pageOverlays;
};

class PdfRasterView;
class PageListArea;
class PageFrame;
class PagePointerLayer;
class BookArea;

namespace pdf_raster_view_detail {
template <typename T>
class SharedResult;
}

class PdfRasterViewState : public QObject {
  Q_OBJECT

 public:
  explicit PdfRasterViewState(PdfRasterView* view);
  ~PdfRasterViewState() override;

  const std::optional<EngineDocument>& document() const { return document_; }
  // The error's own text when the last open failed (for a file the engine could not open, its
  // plain reason).
  const std::optional<QString>& openError() const { return openError_; }
  // What the view shows for a failed open.
  QString openMessage() const;
  const QString& statusText() const { return statusText_; }
  double zoom() const { return zoom_; }
  bool scrollLocked() const { return scrollLocked_; }
  bool selecting() const { return selecting_; }
  int currentPage() const { return currentPage_; }
  int spreadIndex() const { return spreadIndex_; }
  int pageCount() const { return document_ ? document_->pageCount() : 0; }
  int spreadCount() const;
  // Book turn: signed progress (positive forward), the grab zone and whether the flip animation runs.
  double flipProgress() const { return flipProgress_; }
  BookCorner grabCorner() const { return grabCorner_; }
  bool flipRunning() const { return flipRunning_; }
  bool bookDragging() const { return dragForward_.has_value(); }

  QCoro::Task<> goToPage(int page, bool animate = true);
  // Page Down (direction 1) and Page Up (-1), animated. A press while a page move runs goes on
  // from that move's target once all that will be in view there is drawn, and waits till then;
  // so does a repeat of a held key at rest: a held key moves as fast as pages are drawn, never
  // onto blank ones.
  QCoro::Task<> stepPage(int direction, bool repeated = false);
  void fit();
  void zoomIn();
  void zoomOut();
  std::optional<EnginePage> pageAt(int pageNumber) const;

  void setSelecting(bool selecting);
  void setScrollLocked(bool locked);

  // An image at least nearly wide enough for logicalWidth at that pixel ratio; null when the
  // page cannot be rendered.
  QCoro::Task<QImage> ensurePageImage(EnginePage page, double devicePixelRatio, double logicalWidth);
  // Renders wait in a queue and go to the engine a few at a time, the pages on screen first, then
  // the pages read ahead in the direction of travel: a page the view has passed by the time the
  // engine could take it is never handed over.
  bool rendersIdle() const { return queued_.empty() && inFlight_ == 0; }
  // True while a goToPage runs (its scroll may be animated).
  bool jumping() const { return jumps_ > 0; }
  int rendersInFlight() const { return inFlight_; }
  // Pages rendered ahead of the view in its direction of travel, nearest first.
  const QList<int>& readAheadPages() const { return readAhead_; }
  // The page's structured text, loaded once per open document and shared; null when it failed.
  QCoro::Task<std::shared_ptr<const PageText>> textFor(EnginePage page);

  // The image shown for a page right now (null when none), marked as recently used.
  QImage pageImage(int pageNumber);
  // The same image as the screen shows it: in Night, its copy with light and dark exchanged.
  QImage shownImage(int pageNumber);
  // True when the page's render worked past the engine's bound: it is not tried again while
  // this document stays open.
  bool pageTooComplex(int pageNumber) const { return tooComplex_.contains(pageNumber); }
  // The page frame registered for a page while it is built, else null.
  QWidget* pageFrame(int pageNumber) const;

  // Budget of the image cache; the least recently used images of pages without a built frame
  // go first once it is exceeded.
  qint64 imageBudgetBytes() const { return imageBudget_; }
  void setImageBudgetBytes(qint64 bytes);
  qint64 cachedImageBytes() const { return cachedBytes_; }
  QList<int> cachedImagePages() const;

 Q_SIGNALS:
  // A render of a page was handed to the engine.
  void renderStarted(int pageNumber);
  // A page got a new image.
  void pageImageChanged(int pageNumber);

 private:
  friend class PdfRasterView;
  friend class PageListArea;
  friend class PageFrame;
  friend class BookArea;

  using ImageResult = pdf_raster_view_detail::SharedResult<QImage>;
  using TextResult = pdf_raster_view_detail::SharedResult<std::shared_ptr<const PageText>>;
  struct CachedImage {
    QImage image;
    quint64 lastUse = 0;
  };
  // Who asked for a render: a page frame, the read-ahead, or a caller who awaits it. Only the
  // last keeps its render when no frame or read-ahead wants the page any more.
  enum class RenderOrigin { frame, ahead, asked };
  struct QueuedRender {
    EnginePage page;
    double ratio = 1;
    double logicalWidth = 0;
    quint64 generation = 0;
    std::shared_ptr<ImageResult> result;
    quint64 order = 0;
  };
  struct AheadPage {
    int number = 0;
    double logicalWidth = 0;
  };

  QCoro::Task<> open();
  QCoro::Task<> layOutAgainOnceSizesAreRead(EngineDocument document, quint64 serial);
  QCoro::Task<QImage> requestImage(EnginePage page, double devicePixelRatio, double logicalWidth, RenderOrigin origin);
  QCoro::Task<> render(EnginePage page, double ratio, double logicalWidth, quint64 generation,
                       std::shared_ptr<ImageResult> result, qint64 reserved);
  void schedulePump();
  void pumpRenders();
  void warmText(int pageNumber);
  bool renderWanted(int pageNumber) const;
  bool frameOnScreen(int pageNumber) const;
  // The pages the list is heading to (nearest first) at the widths they will be shown.
  void setReadAhead(const QList<AheadPage>& pages, double devicePixelRatio);
  void setTravel(int direction) { travel_ = direction < 0 ? -1 : 1; }
  int travel() const { return travel_; }
  QCoro::Task<> loadText(EnginePage page, quint64 generation, std::shared_ptr<TextResult> result);
  void storeImage(int pageNumber, QImage image);
  // Down to the budget, with `coming` bytes of a render about to start counted in; room for a
  // render is never made from the pages read ahead, which are about to be shown.
  void evictImages(int keepPage, qint64 coming = 0);
  void dropFarImages(int around);
  void evictTexts(int keepPage);
  void disposePageImages();
  void setZoom(double zoom);
  void scrolled();
  // A jump or a scroll the user (or the view's owner) asked for.
  void moved() {
    ++moveSerial_;
    holdPageReports_ = false;
    heldStep_ = 0;
  }
  // A step pressed during a page move whose pages were not drawn yet: taken once they are.
  void takeHeldStep();
  void registerFrame(int pageNumber, PageFrame* frame);
  void unregisterFrame(int pageNumber, PageFrame* frame);
  void frameGone(int pageNumber);
  void rebuild();

  // Book layouts (pdf_raster_view_book.cpp); positions are in the gesture area, unzoomed.
  bool isBookLayout() const;
  bool canFlipBook() const;
  QSizeF bookLeaf() const;
  BookCorner cornerAt(QPointF pos) const;
  void setBookZoom(double zoom);
  void resetBookFlip();
  void bookTap(QPointF pos);
  bool bookDragStart(QPointF pos);
  void bookDragUpdate(QPointF pos);
  void bookDragEnd(double velocityX);
  QCoro::Task<> animateFlip(bool forward);
  QCoro::Task<> snapFlipBack();
  QCoro::Task<bool> runFlip(double to, double durationMs, double (*curve)(double));
  void applyFlipValue(double value);
  void prefetchBook(bool turnNeighbours);
  void rebuildTurn();

  QPointer<PdfRasterView> view_;
  std::optional<EngineDocument> document_;
  std::optional<QString> openError_;
  QString statusText_ = QStringLiteral("Opening PDF…");
  double zoom_ = 1.0;
  bool scrollLocked_ = false;
  bool selecting_ = false;
  int currentPage_ = 1;
  int spreadIndex_ = 0;
  double flipProgress_ = 0;
  double flipValue_ = 0;  // the flip animation's value, 0..1
  bool flipForward_ = true;
  bool flipRunning_ = false;
  quint64 flipSerial_ = 0;
  std::optional<bool> dragForward_;
  std::optional<QPointF> dragStart_;
  BookCorner grabCorner_ = BookCorner::none;

  // Bumped by every open and close: work begun for an earlier document is dropped.
  quint64 generation_ = 0;
  quint64 openSerial_ = 0;
  quint64 moveSerial_ = 0;
  // From the layout of a document until a jump ends or the user moves: the page at the top is
  // the layout's first or one passed on the way to the opening page, not where the reader is,
  // and is not reported.
  bool holdPageReports_ = false;
  quint64 useClock_ = 0;
  qint64 imageBudget_ = 32ll * 1024 * 1024;  // about eight pages at window width
  static constexpr int kNearPages = 6;  // a jump keeps the images of pages this near
  static constexpr int kPassedKept = 2;  // renders of pages this near a built frame run on
  qint64 cachedBytes_ = 0;
  std::map<int, CachedImage> pageImages_;
  QHash<int, std::shared_ptr<ImageResult>> pendingImages_;
  QHash<int, RenderCancel> pendingCancels_;  // of the renders in pendingImages_
  QHash<int, RenderOrigin> pendingOrigins_;  // of the renders in pendingImages_
  std::map<int, QueuedRender> queued_;       // in pendingImages_, not handed to the engine yet
  int inFlight_ = 0;                         // handed to the engine, for this document
  qint64 inFlightBytes_ = 0;                 // the images those renders will give
  bool pumpScheduled_ = false;
  quint64 queueOrder_ = 0;
  // Two renders at the engine keep it busy between one reply and the next request; a page that
  // came on screen may take a third.
  static constexpr int kRendersAtOnce = 2;
  QList<int> readAhead_;
  QSet<int> failed_;  // pages whose last render failed
  int heldStep_ = 0;  // +1 or -1 while a step waits, else 0
  int heldFrom_ = 0;  // the target of the move it was pressed during
  int travel_ = 1;  // +1 towards the end of the document, -1 towards its start
  int jumps_ = 0;   // goToPage calls running
  QSet<int> textToWarm_;  // drawn pages whose text is read once the renders are done
  QSet<int> tooComplex_;
  NightImages night_;
  static constexpr qsizetype kKeptTexts = 8;
  // Memory let go since the heaps were last trimmed (texts and the like are read on other
  // threads, whose heaps keep what they are given back).
  qint64 letGoBytes_ = 0;
  void letGo(qint64 bytes);
  QHash<int, std::shared_ptr<TextResult>> pageTexts_;
  QHash<int, quint64> textUse_;
  QHash<int, QPointer<PageFrame>> pageKeys_;
};

class PdfRasterView : public QWidget {
  Q_OBJECT

 public:
  explicit PdfRasterView(PdfRasterViewConfig config, QWidget* parent = nullptr);
  ~PdfRasterView() override;

  const PdfRasterViewConfig& config() const { return config_; }
  // Applies a new configuration: a new path opens again, a new layout resets the zoom and shows
  // the current page again, everything else rebuilds.
  void setConfig(PdfRasterViewConfig config);
  PdfRasterViewState* state() const { return state_; }

  // Brings every frame up to date: layout, page images, paint layers and overlays.
  void rebuild();

  // Background behind the pages: the paper colour unless it is too dark to read pages on; in
  // Night a dark one, since the pages are dark too.
  QRgb backgroundColor() const;
  // What a page frame shows where its image is not drawn yet.
  QRgb pageBaseColor() const;
  bool nightPages() const { return config_.nightPages; }
  bool isDark() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class PdfRasterViewState;
  friend class PageListArea;
  friend class PageFrame;
  friend class PagePointerLayer;
  friend class BookArea;

  void syncContent();
  void retireList();
  void afterNextFrame(std::function<void()> step);

  PdfRasterViewConfig config_;
  PdfRasterViewState* state_ = nullptr;
  PageListArea* list_ = nullptr;
  BookArea* book_ = nullptr;
  class QTimer* spinner_ = nullptr;
  int spinnerAngle_ = 0;
};

}  // namespace tovrin
