/*
 * Draws and drives the page scrubber: a track with a thumb, previous and next chevrons, and a
 * "page / count" pill. ReaderScrubber keeps the committed value, the page count, an optional
 * resting page and, during a drag, a drag value; refresh derives the shown page and a 0..1
 * progress from them and animates the painted thumb toward it. The track and chevrons turn mouse,
 * wheel and click input into seekTo, wheelStep, previous and next. These report through onSeek and
 * never change value_ themselves, so the thumb only comes to rest where the owner's setValue puts
 * it.
 */
#include "screens/reader/reader_scrubber.h"

#include "theme/app_fonts.h"
#include "widgets/painted_button.h"
#include "theme/theme_colors.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr int kAnimMs = 90;

// A soft shadow: the circle drawn a few times, growing and fading, near a gaussian of sigma 2.
void paintShadow(QPainter& p, QPointF centre, double radius) {
  // Circles go from the widest inward so the tighter, darker rings land on top: at i = 6 the
  // spread is 4 px and alpha about 0.0045 (byte 1), at i = 1 about 0.67 px and 0.0315 (byte 8),
  // and the closing disc adds byte 20.
  p.setPen(Qt::NoPen);
  constexpr int kSteps = 6;
  for (int i = kSteps; i >= 1; --i) {
    const double spread = 2.0 * 2.0 * i / kSteps;  // out to 2 sigma
    const double alpha = 0.08 * std::exp(-(spread * spread) / (2 * 2.0 * 2.0)) / kSteps * 2.5;
    p.setBrush(QColor(0, 0, 0, static_cast<int>(std::round(255 * alpha))));
    p.drawEllipse(centre, radius + spread, radius + spread);
  }
  p.setBrush(QColor(0, 0, 0, static_cast<int>(std::round(255 * 0.08))));
  p.drawEllipse(centre, radius, radius);
}

}  // namespace

void ReaderScrubberPainter::paint(QPainter& p, QSizeF size) const {
  const double w = size.width();
  const double h = size.height();
  // Dragging thickens the line from 2 to 3 px and, below, grows the thumb from radius 7 to 8.
  const double thickness = dragging ? 3 : 2;
  const double cy = h / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(dark ? QColor::fromRgba(0xFF3A3A3C) : QColor::fromRgba(0xFFD8D8DC));
  p.drawRoundedRect(QRectF(6, cy - thickness / 2, std::max(w - 12, 0.0), thickness), thickness, thickness);
  // The track is inset 6 px at each end, so the thumb's centre spans 6 to w - 6; with w = 212 and
  // progress 0.25, xt = 6 + 200 × 0.25 = 56.
  const double xt = 6 + (w - 12) * std::clamp(progress, 0.0, 1.0);
  // The filled part is drawn only once it is over half a pixel long, so at progress 0 nothing
  // shows.
  if (xt > 6.5) {
    p.setBrush(dark ? QColor(Qt::white) : QColor::fromRgba(ThemeColor::ink));
    p.drawRoundedRect(QRectF(6, cy - thickness / 2, xt - 6, thickness), thickness, thickness);
  }
  const double radius = dragging ? 8 : 7;
  const QPointF centre(xt, cy);
  paintShadow(p, centre, radius + 0.5);
  p.setBrush(dark ? QColor::fromRgba(ThemeColor::raisedDark) : QColor(Qt::white));
  p.setPen(QPen(QColor::fromRgba(dark ? ThemeColor::hairlineDark : ThemeColor::hairline), 0.5));
  p.drawEllipse(centre, radius, radius);
  p.restore();
}

class ReaderScrubberTrack : public QWidget {
 public:
  explicit ReaderScrubberTrack(ReaderScrubber* owner) : QWidget(owner), owner_(owner) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The thumb follows the animated painted progress rather than the target, and takes its
    // dragging size whenever a drag value is held.
    ReaderScrubberPainter{owner_->paintedProgress(), dark(), owner_->dragValue().has_value()}.paint(p, size());
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    owner_->seekTo(false, e->position().x(), width());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;
    owner_->seekTo(false, e->position().x(), width());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    owner_->seekTo(true, e->position().x(), width());
  }
  void wheelEvent(QWheelEvent* e) override {
    owner_->wheelStep(e->angleDelta().y());
    e->accept();
  }
  bool event(QEvent* e) override {
    // A grab taken away mid-drag cancels the drag.
    if (e->type() == QEvent::UngrabMouse && owner_->dragValue()) owner_->cancelDrag();
    return QWidget::event(e);
  }

 private:
  bool dark() const;
  ReaderScrubber* owner_;
};

class ReaderScrubberChevron : public PaintedButton {
 public:
  ReaderScrubberChevron(bool forward, QWidget* parent) : PaintedButton(parent, Qt::StrongFocus), forward_(forward) {
    setFixedSize(28, 28);
    setToolTip(forward ? QStringLiteral("Next page") : QStringLiteral("Previous page"));
  }
  QColor color = Qt::black;

 protected:
  void paint(QPainter& p, const AppTheme&) override {
    QColor c = color;
    if (!isEnabled()) c.setAlphaF(0.22f);
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF m = QRectF(rect()).center();
    // d mirrors the horizontal offsets, pointing right for next and left for previous, 6 px above
    // and below the centre.
    const double d = forward_ ? 1 : -1;
    QPainterPath path;
    path.moveTo(m.x() - 3 * d, m.y() - 6);
    path.lineTo(m.x() + 3 * d, m.y());
    path.lineTo(m.x() - 3 * d, m.y() + 6);
    p.drawPath(path);
  }

 private:
  bool forward_;
};

bool ReaderScrubberTrack::dark() const { return owner_->property("dark").toBool(); }

ReaderScrubber::ReaderScrubber(QWidget* parent)
    : QWidget(parent),
      track_(new ReaderScrubberTrack(this)),
      prev_(new ReaderScrubberChevron(false, this)),
      next_(new ReaderScrubberChevron(true, this)),
      label_(new QLabel(this)),
      anim_(new QVariantAnimation(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 12, 4);
  row->setSpacing(0);
  row->addWidget(track_, 1);
  row->addSpacing(10);
  row->addWidget(prev_);
  row->addSpacing(4);
  row->addWidget(label_);
  row->addSpacing(4);
  row->addWidget(next_);
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(AppFonts::ui(12, {.weight = 600}).font());
  label_->setObjectName(QStringLiteral("scrubberPagePill"));
  anim_->setDuration(kAnimMs);
  anim_->setEasingCurve(QEasingCurve::OutCubic);
  // Each animation frame moves the painted progress and repaints only the track.
  connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    painted_ = v.toDouble();
    track_->update();
  });
  connect(prev_, &QAbstractButton::clicked, this, [this] { previous(); });
  connect(next_, &QAbstractButton::clicked, this, [this] { next(); });
  setDark(false);
  refresh();
}

QWidget* ReaderScrubber::track() const { return track_; }
QWidget* ReaderScrubber::previousButton() const { return prev_; }
QWidget* ReaderScrubber::nextButton() const { return next_; }

void ReaderScrubber::setValue(double value) {
  if (value_ == value) return;
  value_ = value;
  refresh();
}

void ReaderScrubber::setCount(int count) {
  if (count_ == count) return;
  count_ = count;
  refresh();
}

void ReaderScrubber::setDark(bool dark) {
  // Returns early only when the mode is unchanged and no style sheet is pending, so a pending flag
  // forces the colours and style sheet to be applied.
  if (dark_ == dark && !styleSheetPending_) return;
  styleSheetPending_ = false;
  dark_ = dark;
  setProperty("dark", dark);
  const QColor fg = dark ? QColor(Qt::white) : QColor::fromRgba(ThemeColor::ink);
  prev_->color = fg;
  next_->color = fg;
  const QString pill = dark ? QColor::fromRgba(ThemeColor::raisedDark).name() : QStringLiteral("#F2F2F4");
  label_->setStyleSheet(QStringLiteral("QLabel#scrubberPagePill { color: %1; background: %2; border-radius: 11px;"
                                       " padding: 3px 10px; }")
                            .arg(fg.name(), pill));
  update();
  track_->update();
  prev_->update();
  next_->update();
}

double ReaderScrubber::shownValue() const {
  // A held drag value overrides the committed value; either is clamped to 1..count, with a count
  // of 0 treated as 1.
  return std::clamp(dragValue_.value_or(value_), 1.0, static_cast<double>(std::max(count_, 1)));
}

int ReaderScrubber::shownPage() const {
  // A resting page wins over the rounded value except during a drag, so a drag shows the pointer's
  // page rather than the resting one.
  if (restingPage_ && !dragValue_) return std::clamp(*restingPage_, 1, std::max(count_, 1));
  return static_cast<int>(std::round(shownValue()));
}

void ReaderScrubber::setRestingPage(std::optional<int> page) {
  if (restingPage_ == page) return;
  restingPage_ = page;
  refresh();
}

// With one page or none there is nowhere to move, so progress stays 0; with 11 pages, 3.5 gives
// 2.5 / 10 = 0.25.
double ReaderScrubber::progress() const { return count_ > 1 ? (shownValue() - 1) / (count_ - 1) : 0.0; }

void ReaderScrubber::refresh() {
  const int p = shownPage();
  prev_->setEnabled(p > 1);
  next_->setEnabled(p < count_);
  // No pages (none yet, or a file that did not open): no page to name, as in the ribbon.
  label_->setText(count_ > 0 ? QStringLiteral("%1 / %2").arg(p).arg(count_) : QStringLiteral("\u2014"));
  const double target = progress();
  // While dragging, the thumb snaps to the pointer; when visible it animates over kAnimMs from
  // where it is painted; when hidden it jumps, so it is not seen sliding when shown again.
  if (dragValue_) {
    anim_->stop();
    painted_ = target;
  } else if (target != painted_ && isVisible()) {
    anim_->stop();
    anim_->setStartValue(painted_);
    anim_->setEndValue(target);
    anim_->start();
  } else if (!isVisible()) {
    painted_ = target;
  }
  track_->update();
}

void ReaderScrubber::send(double value, bool scrubbing) {
  // The callback may rebuild or delete us; keep a guard for nothing after it.
  if (onSeek) {
    auto seek = onSeek;
    seek(value, scrubbing);
  }
}

void ReaderScrubber::seekTo(bool final, double x, double w) {
  if (count_ <= 1 || w <= 0) return;
  // With 11 pages, x = 50 and w = 200: e = 0.25 × 10 + 1 = 3.5 and q rounds to 4; a move sends 4
  // as scrubbing, a release sends the unrounded 3.5.
  const double e = std::clamp(x / w, 0.0, 1.0) * (count_ - 1) + 1;
  const int q = std::clamp(static_cast<int>(std::round(e)), 1, count_);
  if (final) {
    dragValue_.reset();
  } else {
    dragValue_ = e;
  }
  refresh();
  if (final) {
    lastSentPage_.reset();
    send(e, false);
    return;
  }
  // Moves within the same page send nothing, so the owner hears once per page crossed.
  if (lastSentPage_ == q) return;
  lastSentPage_ = q;
  send(q, true);
}

void ReaderScrubber::cancelDrag() {
  // Read before the reset, since afterwards shownValue falls back to the committed value; the
  // drag's last position is sent as a final seek.
  const double v = shownValue();
  dragValue_.reset();
  lastSentPage_.reset();
  refresh();
  send(v, false);
}

void ReaderScrubber::wheelStep(int deltaY) {
  if (deltaY == 0) return;
  // A negative vertical delta steps forward and a positive one back; the result is clamped and
  // sent even when it equals the shown page.
  const int step = deltaY < 0 ? 1 : -1;
  send(std::clamp(shownPage() + step, 1, std::max(count_, 1)), false);
}

void ReaderScrubber::previous() {
  const int p = shownPage();
  if (p > 1) send(p - 1, false);
}

void ReaderScrubber::next() {
  // With no pages shownPage is still 1, so 1 < 0 fails and nothing is sent.
  const int p = shownPage();
  if (p < count_) send(p + 1, false);
}

void ReaderScrubber::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), dark_ ? QColor(Qt::black) : QColor(Qt::white));
}

}  // namespace tovrin
