/*
 * Shows short messages one at a time in a rounded bar near the bottom of a window and queues the
 * rest. post enqueues a bar and either starts showNext or, with dismissShowing, moves the new bar
 * to the front and dismisses the current one. dismiss clears the showing bar, emits barGone and
 * chains into showNext; the single-shot timer calls dismiss when a bar's duration runs out. An
 * event filter on the window re-places the bar on resize and raises it over newly added children.
 * TransientBars::hostFor finds or creates the one host per window.
 */
#include "widgets/transient_bar.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "theme/app_theme.h"
#include "widgets/icon_button.h"

namespace tovrin {
namespace {
constexpr int kMaxWidth = 560;
constexpr int kBottomGap = 20;
}  // namespace

TransientBarHost::TransientBarHost(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("TransientBarHost"));
  setAttribute(Qt::WA_StyledBackground, false);
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &TransientBarHost::dismiss);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(18, 8, 8, 8);
  layout->setSpacing(8);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setFont(AppFonts::ui(13).font());
  layout->addWidget(label_, 1);
  auto* action = new PillButton(PillButton::Kind::text, QString(), std::nullopt, this);
  action->setCompact(true);
  // The callback is copied before dismiss because dismiss resets showing_, which owns
  // options.onAction. It therefore runs after the next queued bar may already be showing.
  connect(action, &QAbstractButton::clicked, this, [this] {
    if (!showing_) return;
    auto callback = showing_->options.onAction;
    dismiss();
    if (callback) callback();
  });
  action_ = action;
  layout->addWidget(action_);
  auto* close = new IconButton(Icon::close, QStringLiteral("Dismiss"), this, 18);
  close->setColor(Qt::white);
  connect(close, &QAbstractButton::clicked, this, &TransientBarHost::dismiss);
  close_ = close;
  layout->addWidget(close_);
  QPalette p = label_->palette();
  p.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(p);

  // The host watches its parent window so that eventFilter can follow resizes and new children.
  window->installEventFilter(this);
  hide();
}

void TransientBarHost::post(const QString& text, TransientBarOptions options) {
  const bool dismissFirst = options.dismissShowing;
  queue_.enqueue(Bar{text, std::move(options)});
  // With no bar showing, dismissShowing has no effect; the bar waits its turn like any other.
  if (showing_ && dismissFirst) {
    // The new bar goes next, before others already waiting.
    queue_.move(queue_.size() - 1, 0);
    dismiss();
    return;
  }
  if (!showing_) showNext();
}

void TransientBarHost::dismiss() {
  if (!showing_) return;
  timer_->stop();
  // The text is copied first because barGone reports it after showing_ has been reset.
  const QString gone = showing_->text;
  showing_.reset();
  hide();
  Q_EMIT barGone(gone);
  showNext();
}

QString TransientBarHost::currentText() const { return showing_ ? showing_->text : QString(); }

void TransientBarHost::showNext() {
  // This returns early while a bar is up or nothing is queued, so post and dismiss can both call
  // it unconditionally.
  if (showing_ || queue_.isEmpty()) return;
  showing_ = queue_.dequeue();
  label_->setText(showing_->text);
  auto* action = static_cast<PillButton*>(action_);
  action->setText(showing_->options.actionLabel);
  action->setVisible(!showing_->options.actionLabel.isEmpty());
  action->updateGeometry();
  place();
  QWidget::show();
  raise();
  // A zero or negative duration still starts a 1 ms timer, so every bar dismisses itself; for
  // example, durationMs 0 becomes 1.
  timer_->start(std::max(1, showing_->options.durationMs));
  Q_EMIT barShown(showing_->text);
}

void TransientBarHost::place() {
  QWidget* window = parentWidget();
  if (!window) return;
  // The width is the window width less 32, kept between 120 and kMaxWidth. A 400-wide window gives
  // 368, and a 1000-wide window gives 560.
  const int width = std::min(kMaxWidth, std::max(120, window->width() - 32));
  // The layout is activated before heightForWidth so the label text and action visibility just set
  // in showNext are measured. The height falls back to sizeHint when heightForWidth is not
  // positive, and is never below 48.
  layout()->activate();
  const int height = std::max(48, layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width)
                                                                    : sizeHint().height());
  setGeometry((window->width() - width) / 2, window->height() - height - kBottomGap, width, height);
}

bool TransientBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && showing_) {
    place();
    raise();
  }
  // A widget added to the window later would otherwise stack above the showing bar.
  if (watched == parentWidget() && event->type() == QEvent::ChildAdded && showing_) raise();
  return QWidget::eventFilter(watched, event);
}

void TransientBarHost::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  const bool dark = AppTheme::current().isDark();
  p.fillPath(shape, QColor::fromRgba(dark ? ThemeColor::raisedDark : ThemeColor::ink));
}

namespace TransientBars {

// If no widget is given, the active window is used; failing that, the first visible top-level
// widget. Only direct children are searched, so each window has at most one host, created parented
// to that window. The function returns nullptr when no window is found.
TransientBarHost* hostFor(QWidget* anyWidget) {
  QWidget* window = anyWidget ? anyWidget->window() : QApplication::activeWindow();
  if (!window) {
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops)
      if (w->isVisible()) {
        window = w;
        break;
      }
  }
  if (!window) return nullptr;
  if (auto* host = window->findChild<TransientBarHost*>(QString(), Qt::FindDirectChildrenOnly)) return host;
  return new TransientBarHost(window);
}

void show(QWidget* anyWidget, const QString& text, TransientBarOptions options) {
  if (TransientBarHost* host = hostFor(anyWidget)) host->post(text, std::move(options));
}

void show(QWidget* anyWidget, const QString& text, int durationMs) {
  show(anyWidget, text, TransientBarOptions{.durationMs = durationMs});
}

}  // namespace TransientBars
}  // namespace tovrin
