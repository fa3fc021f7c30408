/*
 * Runs one PDF tool on a screen: the user picks files, sets the options that tool has, presses
 * Run, and reads a status line plus, for the text tools, the extracted text. The screen's state
 * lives in its members (files, page count, quality, DPI, page size, busy flag, status, result).
 * Each setter stores a value and calls sync, which pushes all of that state into the widgets. A
 * run copies the state into RunInputs, and work passes it to one step per tool. Each step calls
 * PdfTools and the save dialogs, then returns a RunOutcome that run shows. StepSlider is a
 * snapping slider that shows a value bubble while it is pressed, and the page count of the first
 * file is read in the background under a ticket.
 */
#include "screens/tools/tool_workbench_screen.h"
#include "widgets/drop_down_list.h"
#include "widgets/text_labels.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

#include "widgets/page_stack.h"
#include "widgets/run_detached.h"
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools.h"
#include "theme/app_theme.h"
#include "widgets/icon.h"
#include "widgets/soft_card.h"
#include "widgets/transient_bar.h"

namespace tovrin {
namespace {

constexpr Icon kAddCircle = static_cast<Icon>(0xe148);
constexpr Icon kDataUsage = static_cast<Icon>(0xe1af);
constexpr Icon kCopy = static_cast<Icon>(0xe14d);
constexpr Icon kSave = static_cast<Icon>(0xe161);
constexpr Icon kArrowDropDown = static_cast<Icon>(0xe5c5);
// Caps the body column; on wide windows the centring margins keep the content within this width.
constexpr int kMaxColumnWidth = 760;

// Each choice pairs the value kept in pageSize_ and passed to the resize tool with the text shown
// in the drop-down. The values must match the names estimatedResizeSize compares against.
struct PageSizeEntry {
  const char* value;
  const char* shown;
};
constexpr PageSizeEntry kPageSizes[] = {
    {"Original", "Original proportions"},
    {"A4", "A4 \u2014 210 \u00D7 297 mm"},
    {"A5", "A5 \u2014 148 \u00D7 210 mm"},
    {"Letter", "Letter \u2014 8.5 \u00D7 11 in"},
    {"Legal", "Legal \u2014 8.5 \u00D7 14 in"},
};

// Rounds half away from zero, so 72.5 becomes 73. It is used wherever a double option turns into a
// whole number, for display or for the tools.
int rounded(double v) { return static_cast<int>(std::lround(v)); }

// Adds an "s" for every count except 1: plural(0, "file") is "0 files" and plural(1, "file") is "1
// file".
QString plural(int n, const QString& word) {
  return QString::number(n) + u' ' + word + (n == 1 ? QString() : QStringLiteral("s"));
}

// Labels are plain text, so a file name or an error containing angle brackets is never read as
// rich text. They wrap unless a caller turns wrapping off.
QLabel* plainLabel(const QString& text, TextRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(AppTheme::current().text(role).font());
  return label;
}


// A file name on one line, cut with an ellipsis to the width it gets.
class ElidedName : public QLabel {
 public:
  ElidedName(const QString& full, QWidget* parent) : QLabel(parent), full_(full) {
    setTextFormat(Qt::PlainText);
    setFont(AppTheme::current().text(TextRole::titleSmall).font());
    // The ignored width lets the row shrink below the full name instead of widening the column;
    // the text is cut again on every resize.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setToolTip(full);
    setText(full);
  }
  // The uncut name, kept apart from the shown text, which may end in an ellipsis.
  const QString& full() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Always elides from the stored full name, so widening the label brings back characters that
    // an earlier, narrower width had cut.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

// An outlined frame around a field or a drop-down, its label set into the top edge.
class OutlinedBox : public QWidget {
 public:
  OutlinedBox(const QString& label, QWidget* inner, QWidget* parent) : QWidget(parent), label_(label), inner_(inner) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 8, 4);
    inner->setParent(this);
    layout->addWidget(inner);
    // The box watches its inner widget because focus and enabled changes happen there, not on the
    // box, and the outline colour depends on them.
    inner->installEventFilter(this);
    setMinimumHeight(60);
    // Repaints on a theme change; paintEvent reads the colours fresh from AppTheme each time.
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
  }
  const QString& label() const { return label_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // Returning the base result means the inner widget still gets every event; the filter only
    // schedules a repaint.
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut || e->type() == QEvent::EnabledChange) update();
    return QWidget::eventFilter(watched, e);
  }
  void paintEvent(QPaintEvent*) override {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = AppFonts::ui(12, {.weight = 500}).font();
    const QFontMetricsF fm(font);
    // Focus may sit in a child of the inner widget, so the widget and its descendants both count
    // as focused.
    const bool focused = inner_->hasFocus() || inner_->isAncestorOf(QApplication::focusWidget());
    QColor line = focused ? t.fieldFocusBorder : (t.isDark() ? withOpacity(t.onSurface, 0.3) : t.outlinedBorder);
    QColor text = focused ? t.fieldFocusBorder : t.mutedText;
    if (!isEnabled()) {
      line = withOpacity(line, 0.38);
      text = withOpacity(text, 0.38);
    }
    // The frame starts half a label height down, so the top edge of the outline runs through the
    // middle of the label text.
    const double top = fm.height() / 2;
    const QRectF frame = QRectF(rect()).adjusted(0.5, top, -0.5, -0.5);
    const double labelW = fm.horizontalAdvance(label_);
    // The outline, open where the label sits.
    QPainterPath outline;
    outline.addRoundedRect(frame, 8, 8);
    p.save();
    QPainterPath clip;
    clip.addRect(QRectF(rect()));
    QPainterPath gap;
    gap.addRect(QRectF(10, 0, labelW + 8, fm.height()));
    // Everything is painted except a strip from x 10 to 18 px past the label's width. The line
    // therefore stops 4 px either side of the label text, which is drawn from x 14.
    p.setClipPath(clip.subtracted(gap));
    p.setPen(QPen(line, focused ? t.fieldFocusWidth : 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    // Restoring drops the clip, so the label and the arrow are drawn unclipped.
    p.restore();
    p.setFont(font);
    p.setPen(text);
    p.drawText(QRectF(14, 0, labelW + 2, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
    // Only a combo box gets an arrow. Its own arrow is hidden by the style sheet set in build, so
    // without this it would show none.
    if (qobject_cast<QComboBox*>(inner_)) {
      const QColor arrow = isEnabled() ? t.onSurface : withOpacity(t.onSurface, 0.38);
      Icons::paint(p, QRectF(width() - 36, frame.center().y() - 12, 24, 24), kArrowDropDown, arrow);
    }
  }

 private:
  QString label_;
  QWidget* inner_;
};

// Label for the page-list field. Only split, extract and OCR build that field, so the empty
// default is never shown.
QString fieldLabel(PdfToolKind kind) {
  switch (kind) {
    case PdfToolKind::split: return QStringLiteral("Ranges (1-3, 4-8)");
    case PdfToolKind::extract: return QStringLiteral("Pages (1, 3, 5-7)");
    case PdfToolKind::ocr: return QStringLiteral("Pages (optional, e.g. 1, 3, 5-7)");
    default: return {};
  }
}

// What a run works from, copied when it starts: the page may close while it goes on.
struct RunInputs {
  PdfToolKind kind;
  QStringList files;
  QString text;
  int pageCount;
  double quality;
  double dpi;
  QString pageSize;
};

// status is always shown; result is filled only by the text tools and holds the text behind the
// Copy and Save buttons.
struct RunOutcome {
  QString status;
  std::optional<QString> result;
};


// Asks where to save the new PDF; "Saved " and its name, with the note in brackets when there is
// one, or the cancel text.
QCoro::Task<RunOutcome> savePdf(QByteArray bytes, QString suggested, QString cancelled, QString note = {}) {
  // A cancelled dialog comes back empty; then the cancel text is used and the note is dropped. For
  // example, saving to a path ending in out.pdf with the note "1.2 MB" gives "Saved out.pdf (1.2
  // MB)".
  auto saving = PdfTools::saveBytes(std::move(bytes), std::move(suggested));
  const std::optional<QString> saved = co_await saving;
  RunOutcome outcome;
  outcome.status = saved ? QStringLiteral("Saved ") + QFileInfo(*saved).fileName() : cancelled;
  if (saved && !note.isEmpty()) outcome.status += QStringLiteral(" (") + note + u')';
  co_return outcome;
}

// A page left out is said after the outcome.
void withLeftOut(RunOutcome& outcome, const QString& verb, int pageCount, const QList<int>& leftOut) {
  if (leftOut.isEmpty()) return;
  // pageCount may be 0 when the count could not be read. Taking the larger number keeps the done
  // count from going negative: pageCount 10 with two pages left out gives 8 of 10, and pageCount 0
  // with two left out gives 0 of 2.
  const int total = std::max(pageCount, static_cast<int>(leftOut.size()));
  outcome.status += QStringLiteral(". ") + PdfTools::leftOutText(verb, total - static_cast<int>(leftOut.size()), total, leftOut);
}

// The tools' work, one step each. Failures are thrown, the checks of the inputs as bare texts.
QCoro::Task<RunOutcome> mergeFiles(RunInputs in) {
  // Checked before any engine call, so a single file stops the run with this text.
  if (in.files.size() < 2) throw std::runtime_error("Pick at least two PDFs.");
  auto merging = PdfTools::merge(in.files);
  QByteArray bytes = co_await merging;
  auto saving = savePdf(std::move(bytes), QStringLiteral("tovrin-merged.pdf"), QStringLiteral("Merge cancelled."));
  co_return co_await saving;
}

QCoro::Task<RunOutcome> splitFile(RunInputs in) {
  // The whole text is parsed first only to give the hint when nothing in it is usable. The ranges
  // themselves come from rangesFromInput, which parses each comma part on its own.
  if (PdfTools::parsePages(in.text, in.pageCount).isEmpty())
    throw std::runtime_error("Enter page ranges such as 1-3, 4-10.");
  const QList<QList<int>> ranges = ToolWorkbenchScreen::rangesFromInput(in.text, in.pageCount);
  auto splitting = PdfTools::splitByRanges(in.files.first(), ranges);
  const QList<NamedBytes> parts = co_await splitting;
  int saved = 0;
  // Each part gets its own save dialog in turn. Cancelled parts are not counted, so cancelling all
  // three of three gives "Created 0 files."
  for (const NamedBytes& part : parts) {
    auto saving = PdfTools::saveBytes(part.bytes(), QStringLiteral("tovrin-") + part.name());
    const std::optional<QString> path = co_await saving;
    if (path) ++saved;
  }
  RunOutcome outcome;
  outcome.status = QStringLiteral("Created ") + plural(saved, QStringLiteral("file")) + u'.';
  co_return outcome;
}

QCoro::Task<RunOutcome> extractFromFile(RunInputs in) {
  // parsePages gets the known page count. An empty result, from blank or unusable text, stops the
  // run with the hint.
  const QList<int> pages = PdfTools::parsePages(in.text, in.pageCount);
  if (pages.isEmpty()) throw std::runtime_error("Enter pages such as 1, 2, 5-8.");
  auto extracting = PdfTools::extractPages(in.files.first(), pages);
  QByteArray bytes = co_await extracting;
  auto saving = savePdf(std::move(bytes), QStringLiteral("tovrin-extract.pdf"), QStringLiteral("Extract cancelled."));
  co_return co_await saving;
}

QCoro::Task<RunOutcome> readText(RunInputs in, PdfTools::OcrProgress onProgress) {
  RunOutcome outcome;
  if (in.kind == PdfToolKind::ocr) {
    std::optional<QList<int>> pages;
    // Blank text leaves pages empty, so the whole file is read. Text that parses to nothing passes
    // an empty list instead.
    if (!in.text.trimmed().isEmpty()) pages = PdfTools::parsePages(in.text, in.pageCount);
    QList<int> leftOut;
    auto reading = PdfTools::ocr(in.files.first(), std::move(onProgress), pages, &leftOut);
    outcome.result = co_await reading;
    if (!leftOut.isEmpty()) {
      // The total is the number of pages asked for when a non-empty list was given, otherwise the
      // file's count. For example, "1, 3, 5-7" asks for five pages, and one left out gives 4 of 5
      // read.
      const int total = pages && !pages->isEmpty() ? int(pages->size()) : in.pageCount;
      outcome.status = QStringLiteral("Text ready. ") +
                       PdfTools::leftOutText(QStringLiteral("Read"), total - int(leftOut.size()), total, leftOut);
      // Returns early so the left-out note replaces the usual hint set below.
      co_return outcome;
    }
  } else {
    auto extracting = PdfTools::extractText(in.files.first(), std::move(onProgress));
    outcome.result = co_await extracting;
  }
  outcome.status = QStringLiteral("Text ready. Copy or save it.");
  co_return outcome;
}

QCoro::Task<RunOutcome> exportPageImages(RunInputs in, PdfTools::PageProgress onProgress) {
  QList<int> leftOut;
  // Every page is rendered before the folder is asked for, so a cancel there throws away the
  // finished images and writes nothing.
  auto rendering = PdfTools::exportImages(in.files.first(), std::move(onProgress), &leftOut);
  const QList<NamedBytes> images = co_await rendering;
  auto choosing = PdfTools::pickOutputDirectory();
  const std::optional<QString> folder = co_await choosing;
  RunOutcome outcome;
  if (!folder) {
    outcome.status = QStringLiteral("Export cancelled.");
    co_return outcome;
  }
  QList<NamedBytes> named;
  // Puts "tovrin-" in front of each name the engine gave before writing.
  for (const NamedBytes& image : images) named.append(image.withName(QStringLiteral("tovrin-") + image.name()));
  auto writing = PdfTools::saveBatchToFolder(*folder, std::move(named));
  // n is the count saveBatchToFolder reports, and it is what the status shows.
  const int n = co_await writing;
  outcome.status = QStringLiteral("Exported ") + plural(n, QStringLiteral("image")) + QStringLiteral(" to ") + *folder;
  if (!leftOut.isEmpty()) {
    // Here the total is images rendered plus pages left out: 9 images with 1 left out gives 9 of
    // 10.
    outcome.status += QStringLiteral(". ") + PdfTools::leftOutText(QStringLiteral("Exported"), int(images.size()),
                                                                   int(images.size() + leftOut.size()), leftOut);
  }
  co_return outcome;
}

QCoro::Task<RunOutcome> rebuildPages(RunInputs in) {
  if (in.kind == PdfToolKind::resize) {
    QList<int> leftOut;
    // DPI and quality are rounded for the engine, so 149.6 DPI is sent as 150.
    auto resizing = PdfTools::resizePdf(in.files.first(), rounded(in.dpi), in.pageSize, rounded(in.quality), &leftOut);
    QByteArray bytes = co_await resizing;
    // The size is taken before the bytes are moved into the save step.
    const QString size = ToolWorkbenchScreen::formatBytes(bytes.size());
    auto saving = savePdf(std::move(bytes), QStringLiteral("tovrin-resized.pdf"), QStringLiteral("Resize cancelled."), size);
    RunOutcome outcome = co_await saving;
    withLeftOut(outcome, QStringLiteral("Resized"), in.pageCount, leftOut);
    co_return outcome;
  }
  // The size of the file on disk before compressing, compared with the new byte count below.
  const qint64 before = QFileInfo(in.files.first()).size();
  QList<int> leftOut;
  auto compressing = PdfTools::compress(in.files.first(), rounded(in.quality), &leftOut);
  QByteArray bytes = co_await compressing;
  const qint64 after = bytes.size();
  const QString sizes = ToolWorkbenchScreen::formatBytes(after) + QStringLiteral(" from ") +
                        ToolWorkbenchScreen::formatBytes(before);
  // Pages of text grow when they become pictures: such a copy is no use, so nobody is asked to save it.
  if (after >= before) {
    RunOutcome outcome;
    // Equal sizes give "no smaller". A growth from 2.4 MB to 2.6 MB gives "The compressed copy
    // would be larger (2.6 MB from 2.4 MB); nothing was saved."
    outcome.status = (after > before ? QStringLiteral("The compressed copy would be larger (")
                                     : QStringLiteral("The compressed copy would be no smaller (")) +
                     sizes + QStringLiteral("); nothing was saved.");
    co_return outcome;
  }
  auto saving = savePdf(std::move(bytes), QStringLiteral("tovrin-compressed.pdf"), QStringLiteral("Compress cancelled."), sizes);
  RunOutcome outcome = co_await saving;
  withLeftOut(outcome, QStringLiteral("Compressed"), in.pageCount, leftOut);
  co_return outcome;
}

// onProgress reports pages read (text and OCR), onRendering pages rendered (page images).
QCoro::Task<RunOutcome> work(RunInputs in, PdfTools::PageProgress onProgress, PdfTools::PageProgress onRendering) {
  // Returns the chosen tool's task without awaiting it. A throw inside any step reaches run when
  // it awaits this task.
  switch (in.kind) {
    case PdfToolKind::merge: return mergeFiles(std::move(in));
    case PdfToolKind::split: return splitFile(std::move(in));
    case PdfToolKind::extract: return extractFromFile(std::move(in));
    case PdfToolKind::text:
    case PdfToolKind::ocr: return readText(std::move(in), std::move(onProgress));
    case PdfToolKind::images: return exportPageImages(std::move(in), std::move(onRendering));
    case PdfToolKind::compress:
    case PdfToolKind::resize: return rebuildPages(std::move(in));
  }
  // Reached only for a kind outside the listed ones.
  return mergeFiles(std::move(in));
}


}  // namespace

// ---- slider -----------------------------------------------------------------------------

StepSlider::StepSlider(double min, double max, int divisions, std::function<QString(double)> valueLabel,
                       QWidget* parent)
    : QWidget(parent), min_(min), max_(max), divisions_(divisions), valueLabel_(std::move(valueLabel)), value_(min) {
  // Strong focus lets the arrow keys step the value after a click or a Tab.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The height is fixed to the size hint, so layouts never stretch the slider vertically.
  setFixedHeight(sizeHint().height());
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

// The value label lives on the window, above everything; it goes with the slider.
StepSlider::~StepSlider() { delete bubble_.data(); }

void StepSlider::setValue(double value) {
  // Clamps but does not emit valueChanged. This lets sync set the sliders from state without
  // calling the setters back.
  value_ = std::clamp(value, min_, max_);
  update();
}

double StepSlider::snapped(double value) const {
  // Counts whole steps from min_ after clamping. If step() is 5 with min 30, then 47 gives k =
  // round(3.4) = 3, so the value becomes 45.
  const double k = std::round((std::clamp(value, min_, max_) - min_) / step());
  return min_ + k * step();
}

// The track keeps 12 px on each side for the thumb and is never narrower than 1 px, so valueAt
// never divides by zero.
QRectF StepSlider::track() const { return QRectF(12, height() / 2.0 - 2, std::max(1, width() - 24), 4); }

double StepSlider::valueAt(double x) const {
  const QRectF t = track();
  // Maps x linearly along the track onto the range and then snaps. Points beyond either end are
  // clamped to min_ or max_ inside snapped.
  return snapped(min_ + (x - t.left()) / t.width() * (max_ - min_));
}

double StepSlider::thumbX() const {
  const QRectF t = track();
  // The inverse of valueAt, without snapping, so a value set between stops is drawn where it lies.
  return t.left() + (value_ - min_) / (max_ - min_) * t.width();
}

void StepSlider::moveTo(double value) {
  // Skips equal values, so a drag within one stop neither repaints nor emits valueChanged again.
  if (value == value_) return;
  value_ = value;
  update();
  placeBubble();
  Q_EMIT valueChanged(value_);
}

void StepSlider::paintEvent(QPaintEvent*) {
  const AppTheme& t = AppTheme::current();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor active = isEnabled() ? t.primary : withOpacity(t.onSurface, 0.38);
  const QColor rest = isEnabled() ? withOpacity(t.primary, 0.24) : withOpacity(t.onSurface, 0.12);
  const QRectF tr = track();
  const double x = thumbX();
  p.setPen(Qt::NoPen);
  p.setBrush(rest);
  p.drawRoundedRect(tr, 2, 2);
  p.setBrush(active);
  // The filled part runs from the left end of the track to the thumb.
  p.drawRoundedRect(QRectF(tr.left(), tr.top(), x - tr.left(), tr.height()), 2, 2);
  // The stops, light on the filled part and tinted on the rest.
  for (int i = 0; i <= divisions_; ++i) {
    // Draws divisions_ + 1 stops with both ends included; the double width keeps the fractional
    // positions.
    const double sx = tr.left() + tr.width() * i / divisions_;
    p.setBrush(sx <= x ? withOpacity(Qt::white, 0.6) : withOpacity(active, 0.5));
    p.drawEllipse(QPointF(sx, tr.center().y()), 1, 1);
  }
  // A larger, faint halo behind the thumb marks keyboard focus.
  if (hasFocus()) {
    p.setBrush(withOpacity(active, 0.14));
    p.drawEllipse(QPointF(x, tr.center().y()), 16, 16);
  }
  p.setBrush(active);
  p.drawEllipse(QPointF(x, tr.center().y()), 9, 9);
}

void StepSlider::placeBubble() {
  if (!bubble_) return;
  bubble_->setText(valueLabel());
  bubble_->adjustSize();
  // The bubble's parent is the window, so the thumb position is mapped into the window's
  // coordinates. The bubble is centred on the thumb and sits 2 px above the slider's top edge.
  const QPoint at = mapTo(bubble_->parentWidget(), QPoint(static_cast<int>(thumbX()), 0));
  bubble_->move(at.x() - bubble_->width() / 2, at.y() - bubble_->height() - 2);
  // Raising keeps the bubble above siblings added to the window later.
  bubble_->raise();
}

void StepSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Created on the first press and reused afterwards. It belongs to the window so it can draw
  // outside the slider's bounds.
  if (!bubble_) {
    const AppTheme& t = AppTheme::current();
    bubble_ = new QLabel(window());
    bubble_->setTextFormat(Qt::PlainText);
    bubble_->setFont(AppFonts::ui(12, {.weight = 600}).font());
    // Transparent to the mouse, so the bubble never catches a drag that passes over it.
    bubble_->setAttribute(Qt::WA_TransparentForMouseEvents);
    bubble_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 11px; padding: 3px 9px; }")
                               .arg(t.primary.name()));
  }
  bubble_->show();
  // moveTo places the bubble only when the value changes. The call below positions it on a press
  // that leaves the value where it was.
  moveTo(valueAt(e->position().x()));
  placeBubble();
}

void StepSlider::mouseMoveEvent(QMouseEvent* e) {
  // buttons() holds the buttons still held down, so moves without the left button do nothing.
  if (e->buttons() & Qt::LeftButton) moveTo(valueAt(e->position().x()));
}

void StepSlider::mouseReleaseEvent(QMouseEvent*) {
  // The bubble shows only while pressing; releasing any button hides it.
  if (bubble_) bubble_->hide();
}

void StepSlider::keyPressEvent(QKeyEvent* e) {
  // From between two stops a key goes to the neighbouring stop on its side.
  double k = (value_ - min_) / step();
  // Division can leave k a hair off a whole number when the value sits on a stop. Rounding first
  // means Left from 45 (min 30, step 5) goes to 40, instead of ceil(3.0000001) - 1 = 3 keeping it
  // at 45.
  if (std::abs(k - std::round(k)) < 1e-9) k = std::round(k);
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
      // From 47 with min 30 and step 5, k is 3.4. Left goes to stop ceil(3.4) - 1 = 3, which is
      // 45, and Right to floor(3.4) + 1 = 4, which is 50. The clamp keeps the stop between 0 and
      // divisions_.
      moveTo(min_ + std::clamp(std::ceil(k) - 1, 0.0, double(divisions_)) * step());
      break;
    case Qt::Key_Right:
    case Qt::Key_Up:
      moveTo(min_ + std::clamp(std::floor(k) + 1, 0.0, double(divisions_)) * step());
      break;
    // Other keys go to the base class, so Tab and shortcuts keep working.
    default: QWidget::keyPressEvent(e);
  }
}

// ---- the screen ---------------------------------------------------------------------------

QString ToolWorkbenchScreen::title(PdfToolKind kind) {
  switch (kind) {
    case PdfToolKind::merge: return QStringLiteral("Merge PDFs");
    case PdfToolKind::split: return QStringLiteral("Split PDF");
    case PdfToolKind::extract: return QStringLiteral("Extract pages");
    case PdfToolKind::text: return QStringLiteral("Extract text");
    case PdfToolKind::ocr: return QStringLiteral("OCR");
    case PdfToolKind::images: return QStringLiteral("Export images");
    case PdfToolKind::compress: return QStringLiteral("Compress PDF");
    case PdfToolKind::resize: return QStringLiteral("Resize PDF");
  }
  // Reached only for a kind outside the listed ones.
  return {};
}

QString ToolWorkbenchScreen::blurb(PdfToolKind kind) {
  switch (kind) {
    case PdfToolKind::merge: return QStringLiteral("Pick two or more files. Drag the order, then merge.");
    case PdfToolKind::split: return QStringLiteral("Enter ranges like 1-3, 4-8. Each range becomes its own PDF.");
    case PdfToolKind::extract: return QStringLiteral("Enter pages like 1, 3, 5-7. Tovrin keeps only those.");
    case PdfToolKind::text: return QStringLiteral("Pull selectable text from every page.");
    case PdfToolKind::ocr:
      return QStringLiteral(
          "Read words from scans and photos of pages. Leave pages blank to read the whole file. This can take a "
          "moment on long documents.");
    case PdfToolKind::images: return QStringLiteral("Turn each page into a PNG you can save or share.");
    case PdfToolKind::compress: return QStringLiteral("Rebuild pages as lighter JPEGs. Good for email and chat.");
    case PdfToolKind::resize:
      return QStringLiteral("Change the PDF page size and resolution. See the estimated output size before saving.");
  }
  return {};
}

QList<QList<int>> ToolWorkbenchScreen::rangesFromInput(const QString& text, int pageCount) {
  QList<QList<int>> lists;
  // Each comma-separated part is parsed alone and becomes its own list: "1-3, 4-8" yields two
  // lists and "1, 2" yields two one-page lists. Parts that parse to nothing are dropped.
  for (const QString& part : text.split(u',')) {
    QList<int> pages = PdfTools::parsePages(part, pageCount);
    if (!pages.isEmpty()) lists.append(std::move(pages));
  }
  return lists;
}

QString ToolWorkbenchScreen::formatBytes(qint64 n) {
  // Below 1,048,576 bytes the size is whole kilobytes of 1024 bytes, rounded half away from zero:
  // 512 bytes is "1 KB" and 1,048,575 bytes is "1024 KB". From there up it is megabytes to one
  // decimal: 1,572,864 bytes is "1.5 MB".
  if (n < 1048576) return QString::number(std::llround(static_cast<double>(n) / 1024.0)) + QStringLiteral(" KB");
  return QString::number(std::round(static_cast<double>(n) / 1048576.0 * 10.0) / 10.0, 'f', 1) + QStringLiteral(" MB");
}

QString ToolWorkbenchScreen::estimatedResizeSize() const {
  // A page count of 0 means no file is chosen or its count is not known yet, so there is nothing
  // to multiply.
  if (pageCount_ == 0) return QStringLiteral("Choose a PDF to calculate");
  // The first pair serves A4 and Original alike; only A5, Letter and Legal replace it.
  double w = 11.69, h = 8.27;
  if (pageSize_ == QLatin1String("A5")) {
    w = 8.27;
    h = 5.83;
  } else if (pageSize_ == QLatin1String("Letter")) {
    w = 11;
    h = 8.5;
  } else if (pageSize_ == QLatin1String("Legal")) {
    w = 14;
    h = 8.5;
  }
  // Area times DPI squared gives pixels per page; this is multiplied by the page count and by a
  // per-pixel factor that rises with quality. Letter at 150 DPI, quality 80, 2 pages: 11 × 8.5 ×
  // 150² × 2 × (80/2200 + 0.055) ≈ 384,413 bytes, shown as "375 KB approximate • 2 pages".
  const double bytes = std::round(w * h * dpi_ * dpi_ * pageCount_ * (quality_ / 2200 + 0.055));
  return formatBytes(static_cast<qint64>(bytes)) + QStringLiteral(" approximate \u2022 ") + QString::number(pageCount_) +
         QStringLiteral(" pages");
}

// build comes first because restyle and sync use the widgets it makes. sync then fills every text
// from the starting state.
ToolWorkbenchScreen::ToolWorkbenchScreen(PdfToolKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  setAutoFillBackground(true);
  build();
  restyle();
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &ToolWorkbenchScreen::restyle);
  sync();
}

ToolWorkbenchScreen::~ToolWorkbenchScreen() = default;

void ToolWorkbenchScreen::build() {
  const AppTheme& t = AppTheme::current();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // App bar: back and the tool's title.
  auto* bar = new QWidget(this);
  bar->setFixedHeight(56);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 0, 16, 0);
  barRow->setSpacing(8);
  auto* back = new IconButton(Icon::arrowBack, QStringLiteral("Back"), bar);
  back->setObjectName(QStringLiteral("back"));
  // Back pops this screen off the page stack, as close does.
  connect(back, &QAbstractButton::clicked, this, &ToolWorkbenchScreen::close);
  barRow->addWidget(back);
  title_ = plainLabel(title(kind_), TextRole::titleLarge, bar);
  title_->setWordWrap(false);
  barRow->addWidget(title_, 1);
  outer->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Horizontal scrolling is off: the column is width-limited and its labels wrap instead.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(t.scrollBarStyle());
  outer->addWidget(scroll, 1);
  auto* page = new QWidget(scroll);
  scroll->setWidget(page);
  auto* centre = new QHBoxLayout(page);
  centre->setContentsMargins(20, 8, 20, 32);
  auto* body = new QWidget(page);
  body->setMaximumWidth(kMaxColumnWidth);
  centre->addWidget(body);
  column_ = new QVBoxLayout(body);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(14);

  // 1. Blurb.
  auto* blurbText = plainLabel(blurb(kind_), TextRole::bodyLarge, body);
  blurbText->setObjectName(QStringLiteral("blurb"));
  column_->addWidget(blurbText);

  // 2. The add card.
  auto* addContent = new QWidget;
  auto* addRow = new QHBoxLayout(addContent);
  addRow->setContentsMargins(0, 0, 0, 0);
  addRow->setSpacing(12);
  addRow->addWidget(new IconView(kAddCircle, 26, t.primary, addContent), 0, Qt::AlignVCenter);
  addText_ = plainLabel(QString(), TextRole::titleMedium, addContent);
  addText_->setWordWrap(false);
  addRow->addWidget(addText_, 1);
  // The lambdas hold a QPointer rather than this, so a click delivered after the screen is gone
  // does nothing. A click while a run is busy is dropped as well.
  QPointer<ToolWorkbenchScreen> self = this;
  addCard_ = new SoftCard(addContent, QMargins(18, 16, 18, 16), [self] {
    // Hands the addFiles task to runDetached without waiting for it here.
    if (self && !self->busy_) runDetached(self, self->addFiles());
  }, body);
  column_->addWidget(addCard_);

  // 3. The file rows.
  rowsHost_ = new QWidget(body);
  rows_ = new QVBoxLayout(rowsHost_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(2);
  column_->addWidget(rowsHost_);

  // 4. The page-list field.
  if (kind_ == PdfToolKind::split || kind_ == PdfToolKind::extract || kind_ == PdfToolKind::ocr) {
    pages_ = new QLineEdit;
    pages_->setFrame(false);
    pages_->setFont(t.text(TextRole::bodyLarge).font());
    pages_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    pages_->setMinimumHeight(32);
    column_->addWidget(new OutlinedBox(fieldLabel(kind_), pages_, body));
  }

  // Each slider gets a text label above it. valueChanged goes to apply, which stores the value and
  // calls sync, and sync rewrites the label.
  auto addSlider = [&](QLabel*& text, StepSlider*& slider, double min, double max, int divisions,
                       std::function<QString(double)> label, std::function<void(double)> apply) {
    text = plainLabel(QString(), TextRole::bodyMedium, body);
    column_->addWidget(text);
    slider = new StepSlider(min, max, divisions, std::move(label), body);
    connect(slider, &StepSlider::valueChanged, this, std::move(apply));
    column_->addWidget(slider);
  };
  // 5. Compress quality.
  if (kind_ == PdfToolKind::compress) {
    // Quality runs from 30 to 85 over 11 divisions.
    addSlider(qualityText_, compressSlider_, 30, 85, 11, [](double v) { return QString::number(rounded(v)); },
              [this](double v) { setQuality(v); });
  }
  // 6. Resize options and estimate.
  if (kind_ == PdfToolKind::resize) {
    pageSizeBox_ = new QComboBox;
    pageSizeBox_->setFrame(false);
    // The outline and the arrow are the box's own.
    pageSizeBox_->setStyleSheet(QStringLiteral(
        "QComboBox { border: none; background: transparent; padding: 4px 0; }"
        "QComboBox::drop-down { border: none; width: 28px; } QComboBox::down-arrow { image: none; }"));
    pageSizeBox_->setFont(t.text(TextRole::bodyLarge).font());
    useDropDownList(pageSizeBox_);
    // The shown text becomes the item text and the value becomes the item data, which findData
    // looks up in sync.
    for (const PageSizeEntry& e : kPageSizes) pageSizeBox_->addItem(QString::fromUtf8(e.shown), QString::fromLatin1(e.value));
    // activated fires only on a user's pick, not on the setCurrentIndex call in sync, so syncing
    // never feeds back into setPageSize.
    connect(pageSizeBox_, &QComboBox::activated, this, [this](int index) {
      const QVariant value = pageSizeBox_->itemData(index);
      setPageSize(value.isValid() ? value.toString() : QStringLiteral("Original"));
    });
    column_->addWidget(new OutlinedBox(QStringLiteral("Page size"), pageSizeBox_, body));
    // Resolution runs from 72 to 300 over 19 divisions.
    addSlider(dpiText_, dpiSlider_, 72, 300, 19, [](double v) { return QString::number(rounded(v)) + QStringLiteral(" DPI"); },
              [this](double v) { setDpi(v); });
    // Shares quality_ and setQuality with the compress slider; a screen has only one of the two
    // sliders.
    addSlider(resizeQualityText_, resizeQualitySlider_, 35, 95, 12,
              [](double v) { return QString::number(rounded(v)) + u'%'; }, [this](double v) { setQuality(v); });

    auto* estimateContent = new QWidget;
    auto* estimateRow = new QHBoxLayout(estimateContent);
    estimateRow->setContentsMargins(0, 0, 0, 0);
    estimateRow->setSpacing(14);
    estimateRow->addWidget(new IconView(kDataUsage, 24, t.primary, estimateContent), 0, Qt::AlignVCenter);
    auto* estimateTexts = new QVBoxLayout;
    estimateTexts->setSpacing(2);
    estimateTexts->addWidget(plainLabel(QStringLiteral("Estimated output size"), TextRole::titleMedium, estimateContent));
    estimate_ = plainLabel(QString(), TextRole::bodyMedium, estimateContent);
    estimate_->setObjectName(QStringLiteral("estimate"));
    estimateTexts->addWidget(estimate_);
    estimateRow->addLayout(estimateTexts, 1);
    // The estimate card is given an empty click action.
    column_->addWidget(new SoftCard(estimateContent, QMargins(18, 14, 18, 14), {}, body));
  }

  // 7. Run.
  column_->addSpacing(4);
  run_ = new PillButton(PillButton::Kind::filled, QStringLiteral("Run"), Icon::play, body);
  // Same guard as the add card: a press during a run is dropped, and run checks busy_ again
  // itself.
  connect(run_, &QAbstractButton::clicked, this, [self] {
    if (self && !self->busy_) runDetached(self, self->run());
  });
  column_->addWidget(run_, 0, Qt::AlignLeft);

  // 8. Status.
  statusText_ = plainLabel(QString(), TextRole::bodyMedium, body);
  statusText_->setObjectName(QStringLiteral("status"));
  // Selectable so that an error text can be copied.
  statusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column_->addWidget(statusText_);

  // 9. Result.
  resultBox_ = new QWidget(body);
  auto* resultColumn = new QVBoxLayout(resultBox_);
  resultColumn->setContentsMargins(0, 4, 0, 0);
  resultColumn->setSpacing(12);
  auto* resultButtons = new QHBoxLayout;
  resultButtons->setSpacing(10);
  auto* copy = new PillButton(PillButton::Kind::tonal, QStringLiteral("Copy"), kCopy, resultBox_);
  copy->setObjectName(QStringLiteral("copy"));
  connect(copy, &QAbstractButton::clicked, this, &ToolWorkbenchScreen::copyResult);
  resultButtons->addWidget(copy);
  auto* saveText = new PillButton(PillButton::Kind::outlined, QStringLiteral("Save .txt"), kSave, resultBox_);
  saveText->setObjectName(QStringLiteral("saveText"));
  // Saving is a coroutine handed to runDetached; copying runs at once.
  connect(saveText, &QAbstractButton::clicked, this, [self] {
    if (self) runDetached(self, self->saveResult());
  });
  resultButtons->addWidget(saveText);
  resultButtons->addStretch(1);
  resultColumn->addLayout(resultButtons);
  resultText_ = plainLabel(QString(), TextRole::bodyMedium, resultBox_);
  resultText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  resultText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  resultColumn->addWidget(resultText_);
  column_->addWidget(resultBox_);
  // The stretch keeps the items at the top when the page is taller than its content.
  column_->addStretch(1);
}

void ToolWorkbenchScreen::restyle() {
  const AppTheme& t = AppTheme::current();
  // The estimate label exists only on the resize screen, hence the null check.
  for (QLabel* muted : {estimate_, statusText_})
    if (muted) setTextColor(muted, withOpacity(t.onSurface, 0.72));
  update();
}

QString ToolWorkbenchScreen::addCardText() const { return addText_->text(); }

// Pushes the whole state into the widgets. Every setter, every progress report and the end of
// every run go through here, so it must stay safe to call any number of times.
void ToolWorkbenchScreen::sync() {
  const int n = static_cast<int>(files_.size());
  if (n > 0) {
    addText_->setText(plural(n, QStringLiteral("file")) + QStringLiteral(" selected"));
  } else {
    addText_->setText(kind_ == PdfToolKind::merge ? QStringLiteral("Add PDFs") : QStringLiteral("Choose a PDF"));
  }
  addCard_->setEnabled(!busy_);
  // The rows are rebuilt only when what they show changes, not on every slider move.
  if (shownRows_ != files_ || shownRowsPageCount_ != pageCount_ || shownRowsBusy_ != busy_) rebuildFileRows();

  if (compressSlider_) {
    compressSlider_->setValue(quality_);
    compressSlider_->setEnabled(!busy_);
    qualityText_->setText(QStringLiteral("Quality ") + QString::number(rounded(quality_)));
  }
  if (pageSizeBox_) {
    const int index = pageSizeBox_->findData(pageSize_);
    // A pageSize_ missing from the list gives -1 from findData and is shown as the first entry,
    // Original.
    pageSizeBox_->setCurrentIndex(std::max(index, 0));
    pageSizeBox_->setEnabled(!busy_);
    dpiSlider_->setValue(dpi_);
    dpiSlider_->setEnabled(!busy_);
    dpiText_->setText(QStringLiteral("Resolution: ") + QString::number(rounded(dpi_)) + QStringLiteral(" DPI"));
    resizeQualitySlider_->setValue(quality_);
    resizeQualitySlider_->setEnabled(!busy_);
    resizeQualityText_->setText(QStringLiteral("Image quality: ") + QString::number(rounded(quality_)) + u'%');
    estimate_->setText(estimatedResizeSize());
  }
  run_->setText(busy_ ? QStringLiteral("Working") : QStringLiteral("Run"));
  run_->setBusy(busy_);
  // The button's text changes width between Run and Working, so the layout is asked to measure it
  // again.
  run_->updateGeometry();
  statusText_->setText(status_);
  // An empty status hides the label so no blank gap remains.
  statusText_->setVisible(!status_.isEmpty());
  resultBox_->setVisible(result_.has_value());
  // The text is set only when it differs, so sync does not reset the selectable text each time.
  if (result_ && resultText_->text() != *result_) resultText_->setText(*result_);
}

void ToolWorkbenchScreen::rebuildFileRows() {
  // Records what is being built, so sync can compare against it next time.
  shownRows_ = files_;
  shownRowsPageCount_ = pageCount_;
  shownRowsBusy_ = busy_;
  // Rows hold nothing of their own; they are made anew from the list.
  for (QWidget* old : rowsHost_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    rows_->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  const AppTheme& t = AppTheme::current();
  for (int i = 0; i < files_.size(); ++i) {
    auto* row = new QWidget(rowsHost_);
    row->setObjectName(QStringLiteral("fileRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 6, 4, 6);
    line->setSpacing(14);
    line->addWidget(new IconView(Icon::pdf, 24, t.secondary, row), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new ElidedName(QFileInfo(files_[i]).fileName(), row);
    name->setObjectName(QStringLiteral("name"));
    texts->addWidget(name);
    // Only the first row shows a page count, because pageCount_ is read from the first file. A
    // count of 0 (unknown) shows nothing.
    if (i == 0 && pageCount_ >= 1) {
      auto* pages = plainLabel(pageCount_ == 1 ? QStringLiteral("1 page") : QString::number(pageCount_) + QStringLiteral(" pages"),
                               TextRole::bodySmall, row);
      pages->setObjectName(QStringLiteral("subtitle"));
      setTextColor(pages, t.mutedText);
      texts->addWidget(pages);
    }
    line->addLayout(texts, 1);
    auto* remove = new IconButton(Icon::close, QStringLiteral("Remove"), row, 20);
    remove->setObjectName(QStringLiteral("remove"));
    // Remove buttons are disabled during a run, and removeFile checks busy_ as well.
    remove->setEnabled(!busy_);
    QPointer<ToolWorkbenchScreen> self = this;
    // Deferred: the button goes with its row.
    connect(remove, &QAbstractButton::clicked, this, [self, i] {
      // Queued so the row, and this button with it, is torn down only after the click handler has
      // returned. i is the row's index at build time, which stays right because any change to
      // files_ rebuilds every row.
      QMetaObject::invokeMethod(self, [self, i] { if (self) self->removeFile(i); }, Qt::QueuedConnection);
    });
    line->addWidget(remove, 0, Qt::AlignVCenter);
    rows_->addWidget(row);
    row->show();
  }
  // An empty list hides the host, so no spacing gap is left in the column.
  rowsHost_->setVisible(!files_.isEmpty());
}

QList<QPair<QString, QString>> ToolWorkbenchScreen::fileRows() const {
  QList<QPair<QString, QString>> shown;
  for (QWidget* row : rowsHost_->findChildren<QWidget*>(QStringLiteral("fileRow"), Qt::FindDirectChildrenOnly)) {
    if (row->isHidden()) continue;
    auto* name = row->findChild<ElidedName*>(QStringLiteral("name"));
    auto* subtitle = row->findChild<QLabel*>(QStringLiteral("subtitle"));
    // Gives the full name, not the elided one, with an empty subtitle for every row but the first.
    shown.append({name ? name->full() : QString(), subtitle ? subtitle->text() : QString()});
  }
  return shown;
}

QList<QWidget*> ToolWorkbenchScreen::removeButtons() const {
  QList<QWidget*> buttons;
  for (QWidget* row : rowsHost_->findChildren<QWidget*>(QStringLiteral("fileRow"), Qt::FindDirectChildrenOnly))
    if (!row->isHidden()) buttons.append(row->findChild<QWidget*>(QStringLiteral("remove")));
  return buttons;
}

StepSlider* ToolWorkbenchScreen::qualitySlider() const {
  // A screen has at most one quality slider; both pointers are null for kinds with neither.
  return compressSlider_ ? compressSlider_ : resizeQualitySlider_;
}

QStringList ToolWorkbenchScreen::optionTexts() const {
  QStringList texts;
  // Lists only the labels this kind built, in this fixed order.
  for (QLabel* label : {qualityText_, dpiText_, resizeQualityText_, estimate_})
    if (label) texts << label->text();
  return texts;
}

void ToolWorkbenchScreen::setQuality(double quality) {
  // Each setter stores its value and leaves it to sync to update every text that depends on it,
  // the resize estimate included.
  quality_ = quality;
  sync();
}

void ToolWorkbenchScreen::setDpi(double dpi) {
  dpi_ = dpi;
  sync();
}

void ToolWorkbenchScreen::setPageSize(const QString& name) {
  pageSize_ = name;
  sync();
}

QCoro::Task<> ToolWorkbenchScreen::addFiles() {
  QPointer<ToolWorkbenchScreen> self = this;
  // Merge picks several files and appends them, keeping earlier picks and allowing the same file
  // twice. Every other tool keeps only the first file chosen and replaces any earlier one.
  const bool merge = kind_ == PdfToolKind::merge;
  auto picking = PdfTools::pickPdfs(merge);
  const QStringList chosen = co_await picking;
  // The dialog may outlast the screen, so members are reached through self after it. An empty pick
  // changes nothing.
  if (!self || chosen.isEmpty()) co_return;
  if (merge) {
    self->files_ += chosen;
  } else {
    self->files_ = QStringList{chosen.first()};
  }
  self->sync();
  // The count is read for the first file even when merge appends, so it stays that of the file at
  // the top.
  auto reading = self->readPageCount();
  co_await reading;
}

void ToolWorkbenchScreen::removeFile(int index) {
  // Ignored during a run and for an index out of range, such as a queued click that arrives after
  // the list shrank.
  if (busy_ || index < 0 || index >= files_.size()) return;
  files_.removeAt(index);
  // The subtitle and the estimate speak of the first file: follow the one that is first now.
  if (index == 0) {
    pageCount_ = 0;
    // Bumping the counter makes any read still running for the old first file drop its result when
    // it ends.
    ++pageCountRead_;
    if (!files_.isEmpty()) runDetached(this, readPageCount());
  }
  sync();
}

QCoro::Task<> ToolWorkbenchScreen::readPageCount() {
  if (files_.isEmpty()) co_return;
  QPointer<ToolWorkbenchScreen> self = this;
  // Each read takes a new ticket, and only the newest may store its count. This stops a slow read
  // of a removed file from overwriting the count of the file that is now first.
  const int ticket = ++pageCountRead_;
  // The path is copied before the first await because files_ may change while the engine works.
  const QString first = files_.first();
  int count = -1;
  try {
    auto opening = EngineDocument::open(first);
    EngineDocument doc = co_await opening;
    count = doc.pageCount();
    auto closing = doc.close();
    co_await closing;
  } catch (...) {
    // Stays listed; a run reports why it cannot be opened.
    co_return;
  }
  // Drops the count if the screen has closed or a newer read has started since this one.
  if (!self || ticket != self->pageCountRead_) co_return;
  self->pageCount_ = count;
  self->sync();
}

QCoro::Task<> ToolWorkbenchScreen::run() {
  // The callers also guard on busy_; this check stops a second call from starting a parallel run.
  if (busy_) co_return;
  if (files_.isEmpty()) {
    status_ = QStringLiteral("Choose a PDF first.");
    sync();
    co_return;
  }
  // busy_ is set before the first sync, so every control is disabled for the whole run.
  busy_ = true;
  status_ = QStringLiteral("Working\u2026");
  result_.reset();
  sync();
  QPointer<ToolWorkbenchScreen> self = this;
  // The values are copied now, so edits to the field or the sliders during the run do not reach
  // it.
  RunInputs inputs{kind_, files_, pages_ ? pages_->text() : QString(), pageCount_, quality_, dpi_, pageSize_};
  // Builds a progress callback from a format with %1 and %2: k = 3 and n = 10 give "Reading page 3
  // of 10…". Each report goes through sync and is skipped once the screen is gone.
  const auto progressShowing = [self](const char* form) {
    return [self, form](int k, int n) {
      if (!self) return;
      self->status_ = QString::fromUtf8(form).arg(k).arg(n);
      self->sync();
    };
  };
  PdfTools::PageProgress progress = progressShowing("Reading page %1 of %2\u2026");
  PdfTools::PageProgress rendering = progressShowing("Rendering page %1 of %2\u2026");
  RunOutcome outcome;
  try {
    auto working = work(std::move(inputs), std::move(progress), std::move(rendering));
    outcome = co_await working;
  } catch (...) {
    // Any throw, whether an input check's text or an engine failure, becomes the status through
    // errorText, and no result is kept.
    outcome = RunOutcome{errorText(std::current_exception()), std::nullopt};
  }
  if (!self) co_return;  // closed meanwhile: what was written stays
  self->status_ = outcome.status;
  // A run without text leaves result_ empty, as it was reset at the start, so the result box stays
  // hidden.
  if (outcome.result) self->result_ = std::move(outcome.result);
  // busy_ is cleared only here, so the controls come back together with the final status in a
  // single sync.
  self->busy_ = false;
  self->sync();
}

void ToolWorkbenchScreen::copyResult() {
  if (!result_) return;
  // Puts the whole result on the clipboard and confirms it with a short bar instead of the status
  // line.
  QGuiApplication::clipboard()->setText(*result_);
  TransientBars::show(this, QStringLiteral("Copied"), 4000);
}

QCoro::Task<> ToolWorkbenchScreen::saveResult() {
  if (!result_) co_return;
  QPointer<ToolWorkbenchScreen> self = this;
  // The suggested name depends on the tool, and "txt" is passed along with it.
  const QString name = kind_ == PdfToolKind::ocr ? QStringLiteral("tovrin-ocr.txt") : QStringLiteral("tovrin-text.txt");
  try {
    auto saving = PdfTools::saveBytes(result_->toUtf8(), name, QStringLiteral("txt"));
    // A successful or cancelled save leaves the status as it was; only a thrown failure is shown.
    co_await saving;
  } catch (...) {
    // A failed write says why where every other outcome shows.
    const QString text = errorText(std::current_exception());
    if (!self) co_return;
    self->status_ = text;
    self->sync();
  }
}

// Pops this screen off the page stack; the Back button is wired here.
void ToolWorkbenchScreen::close() { PageStack::pop(this); }

}  // namespace tovrin
