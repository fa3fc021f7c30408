/*
 * Builds the tab strip for open PDFs: a bar with a brand mark, a sideways-scrolling row of
 * fixed-size chips and a new-tab button. Each chip reports clicks, closes and drags back to the
 * bar. The bar holds no tab data of its own: setTabs adds or drops chips to match the list it is
 * given and re-indexes them, and the bar's callbacks carry those indexes outward. A chip drag
 * starts only after a long press. The chip then feeds global pointer positions to dragMoved, which
 * moves a pixmap copy over the window and outlines the chip beneath. dragEnded reports a reorder
 * from the source index to the target index.
 */
#include "widgets/pdf_tab_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "theme/app_theme.h"
#include "widgets/brand_mark.h"
#include "widgets/icon_button.h"

namespace tovrin {
namespace {
// Chips are 32 px tall inside a 44 px bar, and the strip's top and bottom margins in the
// constructor split the 12 px difference, 6 px each.
constexpr int kChipHeight = 32;
constexpr int kBarHeight = 44;
}  // namespace

// The close button reports index_ as read at click time, so after setTabs renumbers the chips it
// closes the tab now shown. The single-shot timer runs startDrag once per press, kLongPressMs
// after it.
PdfTabChip::PdfTabChip(PdfTabBar* bar, QWidget* parent) : QWidget(parent), bar_(bar) {
  setFixedSize(kWidth, kChipHeight);
  setAttribute(Qt::WA_Hover);
  close_ = new IconButton(Icon::close, QStringLiteral("Close tab"), this, 14);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (bar_->onClose) bar_->onClose(index_);
  });
  longPress_.setSingleShot(true);
  longPress_.setInterval(kLongPressMs);
  connect(&longPress_, &QTimer::timeout, this, &PdfTabChip::startDrag);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

// The close button stays dimmed only on a chip that is neither active nor hovered. The path
// doubles as the tooltip, and setTabs compares it to tell whether the chip still shows the same
// tab.
void PdfTabChip::setTab(int index, const QString& label, const QString& path, bool active) {
  index_ = index;
  label_ = label;
  path_ = path;
  active_ = active;
  setToolTip(path);
  close_->setDimmed(!active_ && !hovered_);
  update();
}

void PdfTabChip::setDropTarget(bool on) {
  if (dropTarget_ == on) return;
  dropTarget_ = on;
  update();
}

// Clears the press even when no drag began, so a pending long press cannot turn into a drag. It
// repaints only when the faded dragging look has to go.
void PdfTabChip::cancelDrag() {
  pressed_ = false;
  longPress_.stop();
  if (!dragging_) return;
  dragging_ = false;
  update();
}

// Keeps the close button 3 px from the right edge and centred vertically; paintEvent reads its x
// to bound the label.
void PdfTabChip::resizeEvent(QResizeEvent*) {
  const QSize s = close_->sizeHint();
  close_->setGeometry(width() - s.width() - 3, (height() - s.height()) / 2, s.width(), s.height());
}

void PdfTabChip::paintEvent(QPaintEvent*) {
  const AppTheme& t = AppTheme::current();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The chip left in place fades to 30 % while its copy follows the pointer.
  if (dragging_) p.setOpacity(0.3);
  // Inset by 1 px so that the 1 px and 2 px outlines stay inside the widget.
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPainterPath shape;
  shape.addRoundedRect(r, 10, 10);
  if (active_) {
    p.fillPath(shape, t.cardFill);
    p.setPen(QPen(withOpacity(t.onSurface, 0.10), 1));
    p.drawPath(shape);
  } else if (hovered_) {
    p.fillPath(shape, withOpacity(t.onSurface, 0.05));
  }
  if (dropTarget_) {
    p.setPen(QPen(t.secondary, 2));
    p.drawPath(shape);
  }
  Icons::paint(p, QRectF(10, (height() - 16) / 2.0, 16, 16), Icon::pdf,
               active_ ? t.secondary : withOpacity(t.onSurface, 0.55));
  const QFont font = AppFonts::ui(12.5, {.weight = active_ ? 700 : 500}).font();
  p.setFont(font);
  p.setPen(active_ ? t.onSurface : withOpacity(t.onSurface, 0.75));
  // The label runs from past the 16 px icon at x 10 to 2 px before the close button. With the 188
  // px chip and, say, a 20 px button at x 165, it is 131 px wide, and longer names end in an
  // ellipsis.
  const QRectF textRect(32, 0, close_->x() - 34, height());
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(font).elidedText(label_, Qt::ElideRight, static_cast<int>(textRect.width())));
}

void PdfTabChip::enterEvent(QEnterEvent*) {
  hovered_ = true;
  close_->setDimmed(false);
  update();
}

// On leaving, the close button stays bright only on the active chip, the same rule setTab applies.
void PdfTabChip::leaveEvent(QEvent*) {
  hovered_ = false;
  close_->setDimmed(!active_);
  update();
}

// A middle press closes the tab at once, without waiting for the release. A left press only starts
// the long-press timer and records where the chip was grabbed; that point later offsets the ghost.
void PdfTabChip::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::MiddleButton) {
    if (bar_->onClose) bar_->onClose(index_);
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  grabOffset_ = e->position().toPoint();
  longPress_.start();
}

// Runs from the timer. A release or cancelDrag before the timer fires clears pressed_, so a late
// timeout does nothing. The first position reported is the grab point itself, so the ghost appears
// exactly over the chip.
void PdfTabChip::startDrag() {
  if (!pressed_) return;
  bar_->dragMoved(this, mapToGlobal(grabOffset_));  // the copy is taken at full opacity
  dragging_ = true;
  update();
}

// Moves before the long press fires are ignored, so a short press that moves a little can still
// end as a click.
void PdfTabChip::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) bar_->dragMoved(this, e->globalPosition().toPoint());
}

// A release after a drag drops the chip rather than activating it. A plain release activates only
// while the pointer is still over the chip, so pressing and sliding off does nothing.
void PdfTabChip::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  longPress_.stop();
  if (dragging_) {
    dragging_ = false;
    update();
    bar_->dragEnded(this, e->globalPosition().toPoint());
    return;
  }
  if (rect().contains(e->position().toPoint()) && bar_->onActivate) bar_->onActivate(index_);
}

// The scroll area takes all the stretch between the brand mark and the new-tab button. The scroll
// area does not resize the strip; the strip's fixed-size layout makes it exactly as wide as its
// chips, so the horizontal scroll bar appears once they overflow.
PdfTabBar::PdfTabBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kBarHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 8, 0);
  row->setSpacing(10);
  row->addWidget(new BrandMark(22, this), 0, Qt::AlignVCenter);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setStyleSheet(AppTheme::current().scrollBarStyle());
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setAutoFillBackground(false);
  strip_ = new QWidget;
  stripLayout_ = new QHBoxLayout(strip_);
  stripLayout_->setContentsMargins(0, (kBarHeight - kChipHeight) / 2, 0, (kBarHeight - kChipHeight) / 2);
  stripLayout_->setSpacing(4);
  stripLayout_->setSizeConstraint(QLayout::SetFixedSize);
  scroll_->setWidget(strip_);
  // The scroll area fills what it holds with the palette's window colour, which under its
  // style sheet is not the theme's; the bar paints the page colour behind the chips instead.
  strip_->setAutoFillBackground(false);
  row->addWidget(scroll_, 1);
  auto* newTab = new PillButton(PillButton::Kind::text, QStringLiteral("New tab"), Icon::add, this);
  newTab->setCompact(true);
  newTab->setToolTip(QStringLiteral("Open another PDF in a new tab"));
  connect(newTab, &QAbstractButton::clicked, this, [this] {
    if (onNewTab) onNewTab();
  });
  newTab_ = newTab;
  row->addWidget(newTab_, 0, Qt::AlignVCenter);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

// Chips match tabs by position: surplus chips at the end are removed, missing ones are appended,
// and every chip gets its new index, name, path and active flag. For example, closing tab 1 of
// three relabels chips 0 and 1 with tabs 0 and 2 and deletes chip 2. The loop below cancels any
// press on chips 1 and 2, whose paths no longer match.
void PdfTabBar::setTabs(const QList<PdfTab>& tabs, int activeIndex) {
  // A drag whose tab was closed or moved meanwhile has nothing left to drop.
  for (size_t i = 0; i < chips_.size(); ++i) {
    PdfTabChip* chip = chips_[i];
    const auto at = static_cast<qsizetype>(i);
    if (at < tabs.size() && tabs.at(at).path == chip->path()) continue;
    // The ghost goes before the chip's drag state is cleared, and with it every drop outline.
    if (chip->isDragging()) dropGhost();
    chip->cancelDrag();
  }
  while (chips_.size() > static_cast<size_t>(tabs.size())) {
    PdfTabChip* chip = chips_.back();
    chips_.pop_back();
    stripLayout_->removeWidget(chip);
    chip->hide();
    // Taken out of the layout and hidden now; the chip is deleted once control returns to the
    // event loop.
    chip->deleteLater();
  }
  while (chips_.size() < static_cast<size_t>(tabs.size())) {
    auto* chip = new PdfTabChip(this, strip_);
    stripLayout_->addWidget(chip);
    chip->show();
    chips_.push_back(chip);
  }
  for (size_t i = 0; i < chips_.size(); ++i) {
    const PdfTab& tab = tabs.at(static_cast<qsizetype>(i));
    chips_[i]->setTab(static_cast<int>(i), tab.name(), tab.path, static_cast<int>(i) == activeIndex);
  }
  // Applies the fixed-size constraint so the strip takes the width of the new row of chips.
  strip_->adjustSize();
  // The strip is scrolled only when the active index changes, so a call that merely renames tabs
  // leaves the scroll position alone.
  const bool newlyActive = activeIndex != activeIndex_;
  activeIndex_ = activeIndex;
  if (newlyActive) {
    revealActive();
    // The scroll area learns the strip's new width once the layouts have run.
    QTimer::singleShot(0, this, [this] { revealActive(); });
  }
}

// activate() runs the strip's layout now so that chip geometry is current for ensureWidgetVisible.
// The 4 px horizontal margin keeps a little space beside the chip. An index outside the chips,
// including the initial -1, does nothing.
void PdfTabBar::revealActive() {
  if (activeIndex_ < 0 || activeIndex_ >= static_cast<int>(chips_.size())) return;
  stripLayout_->activate();
  scroll_->ensureWidgetVisible(chips_[static_cast<size_t>(activeIndex_)], 4, 0);
}

void PdfTabBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The reveal is queued until after this event has been handled, by which time the new viewport
  // width applies.
  QTimer::singleShot(0, this, [this] { revealActive(); });
}

// Tests each chip in its own coordinates, so the result holds however far the strip is scrolled.
// Returns the first hit, or null when the point is off every chip.
PdfTabChip* PdfTabBar::chipAt(QPoint globalPos) const {
  for (PdfTabChip* chip : chips_)
    if (chip->rect().contains(chip->mapFromGlobal(globalPos))) return chip;
  return nullptr;
}

// The ghost is a QLabel child of the top-level window, so it can float over the whole window
// rather than inside the scroll area, and it lets mouse events pass through. Each move keeps the
// grab point under the pointer and raises the ghost above its siblings. Only a chip other than the
// source gets the drop outline.
void PdfTabBar::dragMoved(PdfTabChip* source, QPoint globalPos) {
  QWidget* top = window();
  if (!ghost_) {
    auto* ghost = new QLabel(top);
    ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
    ghost->setPixmap(source->grab());
    ghost->resize(source->size());
    ghost->setObjectName(QStringLiteral("tabDragGhost"));
    ghost->show();
    ghost_ = ghost;
  }
  ghost_->move(top->mapFromGlobal(globalPos) - source->grabOffset());
  ghost_->raise();
  PdfTabChip* over = chipAt(globalPos);
  for (PdfTabChip* chip : chips_) chip->setDropTarget(chip == over && chip != source);
}

// Also works when no ghost exists, and in every case clears the drop outlines.
void PdfTabBar::dropGhost() {
  if (ghost_) {
    ghost_->hide();
    ghost_->deleteLater();
  }
  ghost_ = nullptr;
  for (PdfTabChip* chip : chips_) chip->setDropTarget(false);
}

// The drop position is tested against the chips, not the ghost. Releasing over the source or away
// from every chip reorders nothing.
void PdfTabBar::dragEnded(PdfTabChip* source, QPoint globalPos) {
  dropGhost();
  PdfTabChip* target = chipAt(globalPos);
  if (target && target != source && onReorder) onReorder(source->index(), target->index());
}

// Paints the surface colour behind the chips and a divider along the bottom edge, drawn at 25 %
// opacity in a dark theme.
void PdfTabBar::paintEvent(QPaintEvent*) {
  const AppTheme& t = AppTheme::current();
  QPainter p(this);
  p.fillRect(rect(), t.surface);
  p.fillRect(QRectF(0, height() - t.dividerThickness, width(), t.dividerThickness),
             withOpacity(t.divider, t.isDark() ? 0.25 : 1.0));
}

}  // namespace tovrin
