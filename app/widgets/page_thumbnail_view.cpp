/*
 * Shows one page scaled to fit the widget and centred. Show and resize events schedule a single
 * render per event-loop turn, and renderNow asks the engine for a bitmap at the fitted width in
 * device pixels, capped at 300 dpi. A generation counter drops replies that a later render has
 * overtaken. The Night copy is made lazily at paint time and cleared whenever a new picture lands.
 */
#include "widgets/page_thumbnail_view.h"

#include "widgets/night_pages.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr double kMaxDpi = 300;

// The page view's rule for pages that report no size.
QSizeF pageSizeOf(const EnginePage& page) {
  // Each side is replaced on its own, so a page reporting 0 × 500 is treated as 612 × 500.
  return {page.width() < 1 ? 612.0 : page.width(), page.height() < 1 ? 792.0 : page.height()};
}

}  // namespace

PageThumbnailView::PageThumbnailView(EngineDocument document, int pageNumber, QWidget* parent)
    : QWidget(parent), document_(std::move(document)), pageNumber_(pageNumber) {
  // Out of range, page_ stays invalid, so pageRect is empty and no render is ever scheduled.
  if (pageNumber >= 1 && pageNumber <= document_.pageCount()) page_ = document_.page(pageNumber);
}

QRectF PageThumbnailView::pageRect() const {
  if (!page_.isValid() || width() <= 0 || height() <= 0) return {};
  const QSizeF page = pageSizeOf(page_);
  // For a 120 × 160 widget and a 612 × 792 page, scale is min(0.196, 0.202) = 0.196, giving 120 ×
  // 155.3 placed 2.35 px from the top.
  const double scale = std::min(width() / page.width(), height() / page.height());
  const QSizeF fitted = page * scale;
  return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void PageThumbnailView::setNight(bool night) {
  if (night == night_) return;
  night_ = night;
  update();
}

void PageThumbnailView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  // Built at most once per picture; renderNow clears it when a new image arrives.
  if (night_ && nightImage_.isNull()) nightImage_ = nightImage(image_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(pageRect(), night_ ? nightImage_ : image_);
}

void PageThumbnailView::resizeEvent(QResizeEvent*) { scheduleRender(); }

void PageThumbnailView::showEvent(QShowEvent*) { scheduleRender(); }

// Resizes come in bursts: render once the burst is over.
void PageThumbnailView::scheduleRender() {
  // Several resizes in one turn share a single timer, and the flag is cleared just before the
  // render runs.
  if (scheduled_ || !page_.isValid()) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    renderNow();
  });
}

QCoro::Task<> PageThumbnailView::renderNow() {
  const QRectF target = pageRect();
  if (target.isEmpty()) co_return;
  const QSizeF page = pageSizeOf(page_);
  const double cap = kMaxDpi / 72.0;
  // With the cap at 300 / 72 ≈ 4.17, a 120 px target at ratio 2 gives 240 / 612 = 0.392, so the
  // render is 240 × 310 after truncation.
  const double scale = std::min(target.width() * devicePixelRatioF() / page.width(), cap);
  const QSize pixels(std::max(1, static_cast<int>(page.width() * scale)),
                     std::max(1, static_cast<int>(page.height() * scale)));
  // A render already at this pixel size is not repeated.
  if (pixels == renderedSize_ && !image_.isNull()) co_return;
  const int generation = ++generation_;
  PageRenderArgs args;
  args.fullWidth = pixels.width();
  args.fullHeight = pixels.height();
  // The widget can be deleted while the render is awaited, so members are reached only through
  // self after the co_await.
  QPointer<PageThumbnailView> self(this);
  const EnginePage page_handle = page_;
  QImage picture;
  try {
    auto job = page_handle.render(args);
    PageBitmap bitmap = co_await job;
    picture = bitmap.takeImage();
  } catch (const std::exception&) {
    co_return;  // a page that cannot render stays blank
  }
  // Only the newest render may land; older replies are dropped.
  if (!self || generation != self->generation_) co_return;
  self->image_ = picture;
  self->nightImage_ = QImage();
  self->renderedSize_ = pixels;
  self->update();
  Q_EMIT self->rendered();
}

}  // namespace tovrin
