/*
 * Shows the device's PDF catalogue as one scrolling page: a summary, the scan, stop and count
 * controls, a filter field, and either a list of cards or an empty state. FindPdfScreen::sync()
 * rebuilds everything shown from the controller's remembered catalogue or, while a scan runs, from
 * the scan's own running list, filtered by the field's text. scan() consumes the scanner's stream
 * of updates and hands the list to the controller every kSaveStep new items and at the end; stop()
 * cancels the job and saves what was found. FoundPdfListModel holds the filtered rows and serves
 * display texts through roles, which FoundPdfCardDelegate reads to paint each fixed-height card.
 */
#include "screens/shell/find_pdf_screen.h"
#include "widgets/soft_card.h"
#include "widgets/text_labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "services/document/pdf_session.h"
#include "widgets/run_detached.h"
#include "services/system/date_text.h"
#include "state/tovrin_controller.h"
#include "theme/app_theme.h"
#include "widgets/empty_state.h"
#include "widgets/icon.h"
#include "widgets/icon_button.h"
#include "widgets/section_label.h"
#include "widgets/wrap_row.h"

namespace tovrin {

namespace {

// Glyphs of the icon font that the shared set does not name.
constexpr Icon kRadarIcon = static_cast<Icon>(0xf04e);
constexpr Icon kStopIcon = static_cast<Icon>(0xe047);
constexpr Icon kSearchOffIcon = static_cast<Icon>(0xea76);


// Only a count of exactly one is singular: 0 gives "0 PDFs", 1 gives "1 PDF".
QString pdfCount(qsizetype count) {
  return QString::number(count) + (count == 1 ? QStringLiteral(" PDF") : QStringLiteral(" PDFs"));
}

// The disabled filled pill shown while a scan runs: a turning arc and "Scanning…".
class ScanningButton : public QWidget {
 public:
  // The arc turns 30 degrees every 50 ms, a full turn in 12 ticks, and the timer runs only while
  // the button is shown.
  explicit ScanningButton(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }
  QSize sizeHint() const override {
    const QFontMetricsF fm(AppFonts::ui(14, {.weight = 600}).font());
    // The width is the label's advance plus 16 for the arc, 8 of gap and 40 of padding, rounded
    // up; an advance of 90.3 gives 155 by 40.
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(text()) + 16 + 8 + 40)), 40};
  }
  static QString text() { return QStringLiteral("Scanning\u2026"); }

 protected:
  void showEvent(QShowEvent*) override { timer_->start(); }
  void hideEvent(QHideEvent*) override { timer_->stop(); }
  void paintEvent(QPaintEvent*) override {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased outline inside the widget, and a radius of half
    // the height makes the ends fully round.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(shape, withOpacity(t.onSurface, 0.12));
    const QColor fg = withOpacity(t.onSurface, 0.5);
    p.setPen(QPen(fg, 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF arc(20, (height() - 16) / 2.0, 16, 16);
    // Qt measures arc angles in sixteenths of a degree, counter-clockwise, so negating angle_
    // makes the 270-degree arc turn clockwise as the timer advances.
    p.drawArc(arc, -angle_ * 16, 270 * 16);
    p.setFont(AppFonts::ui(14, {.weight = 600}).font());
    p.setPen(fg);
    p.drawText(QRectF(arc.right() + 8, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  QTimer* timer_;
  int angle_ = 0;
};

}  // namespace

// ---- texts ----------------------------------------------------------------------------

namespace FindPdfTexts {

// The folder and PDF counts go on one line; a non-empty current item adds a second line, and an
// empty one adds nothing.
QString scanning(int folders, qsizetype count, const QString& current) {
  QString text = QStringLiteral("Looked in %1 folders \u00B7 ").arg(folders) + pdfCount(count);
  if (!current.isEmpty()) text += u'\n' + current;
  return text;
}

QString idle(const std::optional<QDateTime>& at, qsizetype count) {
  // Without a time there is no remembered scan; otherwise the time is given in local time together
  // with the count.
  if (!at) return QStringLiteral("Not scanned yet");
  return QStringLiteral("Remembered ") + dateTime(at->toLocalTime()) + QStringLiteral(" \u00B7 ") + pdfCount(count);
}

QString shown(qsizetype count) { return QString::number(count) + QStringLiteral(" shown"); }

// Below 1024 bytes the size is in B, from 1048576 in MB with one decimal, and in whole KB between.
// For example, 1572864 bytes is 15 tenths, giving "1.5 MB", and 1536 bytes is 1.5, which llround
// takes to "2 KB".
QString size(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes >= 1048576) {
    // std::round goes half away from zero; formatting alone would not say which way.
    const double tenths = std::round(static_cast<double>(bytes) * 10.0 / 1048576.0);
    return QString::number(tenths / 10.0, 'f', 1) + QStringLiteral(" MB");
  }
  return QString::number(std::llround(static_cast<double>(bytes) / 1024.0)) + QStringLiteral(" KB");
}

QString date(const QDateTime& when) {
  if (!when.isValid()) return QString();
  const QDate d = when.date();
  return QStringLiteral("%1 %2, %3").arg(DateText::shortMonth(d.month())).arg(d.day()).arg(d.year());
}

QString dateTime(const QDateTime& when) {
  if (!when.isValid()) return QString();
  const QTime t = when.time();
  // This is a 12-hour clock in which hours 0 and 12 both show as 12, so 00:05 reads 12:05 AM and
  // 13:07 reads 1:07 PM; minutes are padded to two digits.
  const int hour = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
  return date(when) + QStringLiteral(" %1:%2").arg(hour).arg(t.minute(), 2, 10, QLatin1Char('0')) +
         DateText::kNarrowNoBreakSpace + (t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QList<FoundPdf> filtered(const QList<FoundPdf>& items, const QString& filter) {
  // The match is a case-insensitive substring test on the name or the path; a filter that is blank
  // after trimming returns the list unchanged.
  const QString needle = filter.trimmed().toLower();
  if (needle.isEmpty()) return items;
  QList<FoundPdf> kept;
  for (const FoundPdf& item : items) {
    if (item.name.toLower().contains(needle) || item.path.toLower().contains(needle)) kept.append(item);
  }
  return kept;
}

}  // namespace FindPdfTexts

// ---- model and delegate ---------------------------------------------------------------

void FoundPdfListModel::setItems(QList<FoundPdf> items) {
  // A full reset makes attached views drop and re-query every row.
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

int FoundPdfListModel::rowCount(const QModelIndex& parent) const {
  // The model is a flat list: only the invisible root has children.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant FoundPdfListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const FoundPdf& item = items_[index.row()];
  switch (role) {
    // Display and tooltip fall through to the name and path roles, so a plain view shows them too.
    case Qt::DisplayRole:
    case NameRole: return item.name;
    case Qt::ToolTipRole:
    case PathRole: return item.path;
    case SizeTextRole: return FindPdfTexts::size(item.sizeBytes);
    case DateTextRole: return FindPdfTexts::date(item.modified.toLocalTime());
    default: return {};
  }
}

QSize FoundPdfCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Every row reports the same height, the card plus the gap under it, which the list's uniform
  // item sizes depend on.
  return {option.rect.width(), kCardHeight + kGap};
}

void FoundPdfCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const AppTheme& t = AppTheme::current();
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  // Room at the sides for the card's shadow.
  const QRectF card = QRectF(option.rect).adjusted(6, 1, -6, -1 - kGap);
  QPainterPath shape;
  shape.addRoundedRect(card, SoftCard::kRadius, SoftCard::kRadius);
  // Hover passes full strength to the card look; otherwise it passes none.
  SoftCard::paintLook(*p, card, option.state & QStyle::State_MouseOver ? 1.0 : 0.0);
  if (option.state & QStyle::State_HasFocus) {
    p->setPen(QPen(withOpacity(t.primary, 0.5), 1.2));
    p->drawPath(shape);
  }

  // The PDF tile.
  const QRectF tile(card.left() + 16, card.center().y() - 24, 44, 48);
  QPainterPath tileShape;
  tileShape.addRoundedRect(tile, 10, 10);
  p->fillPath(tileShape, withOpacity(t.secondary, t.isDark() ? 0.22 : 0.14));
  Icons::paint(*p, tile.adjusted(10, 12, -10, -12), Icon::pdf, t.secondary);

  // Size over date at the right.
  const QFont small = AppFonts::ui(12, {.weight = 500}).font();
  const QFontMetricsF smallFm(small);
  const QString sizeText = index.data(FoundPdfListModel::SizeTextRole).toString();
  const QString dateText = index.data(FoundPdfListModel::DateTextRole).toString();
  // The right column is as wide as the wider of the size and date texts and ends 16 inside the
  // card.
  const double rightW = std::max(smallFm.horizontalAdvance(sizeText), smallFm.horizontalAdvance(dateText));
  const QRectF right(card.right() - 16 - rightW, card.top(), rightW, card.height());
  p->setFont(small);
  p->setPen(t.onSurface);
  // The size sits just above the card's centre line and the date just below it, 1 pixel off on
  // each side.
  p->drawText(QRectF(right.left(), card.center().y() - smallFm.height() - 1, rightW, smallFm.height()),
              Qt::AlignRight | Qt::AlignVCenter, sizeText);
  p->setPen(t.mutedText);
  p->drawText(QRectF(right.left(), card.center().y() + 1, rightW, smallFm.height()),
              Qt::AlignRight | Qt::AlignVCenter, dateText);

  // Name (one line) over path (at most two), both cut with an ellipsis.
  const double textLeft = tile.right() + 14;
  // The text column runs from 14 past the tile to 16 before the right column, and is never
  // narrower than 10 pixels.
  const double textW = std::max(10.0, right.left() - 16 - textLeft);
  const QFont nameFont = AppFonts::ui(15, {.weight = 600}).font();
  const QFontMetricsF nameFm(nameFont);
  const QFont pathFont = AppFonts::ui(12, {.weight = 400}).font();
  const QFontMetricsF pathFm(pathFont);
  // The height of the name line, a 4-pixel gap and two path lines, centred on the card.
  const double blockH = nameFm.height() + 4 + 2 * pathFm.lineSpacing();
  double y = card.center().y() - blockH / 2;
  p->setFont(nameFont);
  p->setPen(t.onSurface);
  p->drawText(QRectF(textLeft, y, textW, nameFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
              nameFm.elidedText(index.data(FoundPdfListModel::NameRole).toString(), Qt::ElideRight, textW));
  y += nameFm.height() + 4;
  p->setFont(pathFont);
  p->setPen(t.mutedText);
  // Paths break anywhere: fill the first line, cut the second.
  const QString path = index.data(FoundPdfListModel::PathRole).toString();
  int fit = 0;
  while (fit < path.size() && pathFm.horizontalAdvance(path.left(fit + 1)) <= textW) ++fit;
  const QString first = path.left(fit);
  const QString rest = path.mid(fit);
  p->drawText(QRectF(textLeft, y, textW, pathFm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, first);
  // Only the rest is elided, so a long path shows its start in full and loses its tail.
  if (!rest.isEmpty()) {
    p->drawText(QRectF(textLeft, y + pathFm.lineSpacing(), textW, pathFm.lineSpacing()),
                Qt::AlignLeft | Qt::AlignVCenter, pathFm.elidedText(rest, Qt::ElideRight, textW));
  }
  p->restore();
}

// ---- screen ---------------------------------------------------------------------------

FindPdfScreen::FindPdfScreen(TovrinController* controller, QWidget* parent, Scanner scanner, Opener opener)
    : QWidget(parent), controller_(controller), scanner_(std::move(scanner)), opener_(std::move(opener)) {
  // An empty scanner or opener falls back to the device scan and to PdfSession::openPdf.
  if (!scanner_) scanner_ = [](std::shared_ptr<PdfScanJob> job) { return PdfFinder::scanDevice(std::move(job)); };
  if (!opener_) opener_ = [](QWidget* context, QString path) { return PdfSession::openPdf(context, std::move(path)); };

  // The whole page scrolls, the list of results with it: the list never scrolls on its own.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("findPdfScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* page = new QWidget(scroll_);
  page->setAutoFillBackground(false);
  outer->addWidget(scroll_);
  column_ = new QVBoxLayout(page);
  column_->setSpacing(12);
  column_->addWidget(new SectionLabel(QStringLiteral("Find PDF"), this));
  headline_ = new QLabel(QStringLiteral("Scan this device.\nKeep the list."), this);
  headline_->setTextFormat(Qt::PlainText);
  column_->addWidget(headline_);
  summary_ = new QLabel(this);
  summary_->setTextFormat(Qt::PlainText);
  summary_->setWordWrap(true);
  summary_->setMinimumWidth(1);
  column_->addWidget(summary_);

  auto* controls = new WrapRow(12, this);
  scanButton_ = new PillButton(PillButton::Kind::filled, QStringLiteral("Scan device"), kRadarIcon);
  // A click starts a detached scan; scan() itself returns at once if one is already running.
  connect(scanButton_, &QAbstractButton::clicked, this, [this] { runDetached(this, scan()); });
  controls->add(scanButton_);
  scanningButton_ = new ScanningButton(nullptr);
  controls->add(scanningButton_);
  stopButton_ = new PillButton(PillButton::Kind::outlined, QStringLiteral("Stop and keep"), kStopIcon);
  connect(stopButton_, &QAbstractButton::clicked, this, &FindPdfScreen::stop);
  controls->add(stopButton_);
  shown_ = new QLabel();
  shown_->setTextFormat(Qt::PlainText);
  // As tall as the buttons: its text stands centred on their line.
  shown_->setMinimumHeight(40);
  controls->add(shown_);
  column_->addWidget(controls);

  filter_ = new QLineEdit(this);
  filter_->setPlaceholderText(QStringLiteral("Filter by name or folder"));
  filter_->setClearButtonEnabled(true);
  filter_->setMinimumHeight(44);
  filter_->addAction(Icons::icon(Icon::search, AppTheme::current().mutedText, 20), QLineEdit::LeadingPosition);
  // Each edit of the filter re-filters and refits the list through sync().
  connect(filter_, &QLineEdit::textChanged, this, &FindPdfScreen::sync);
  column_->addWidget(filter_);

  results_ = new QStackedWidget(this);
  noCatalogue_ = new EmptyState(Icon::findInPage, QStringLiteral("No catalog yet"),
                                QStringLiteral("Scan the device once. Tovrin remembers the PDFs it finds so you can "
                                               "open them later."),
                                results_);
  noMatch_ = new EmptyState(kSearchOffIcon, QStringLiteral("Nothing matches"),
                            QStringLiteral("Try another name, or scan again after moving files."), results_);
  list_ = new QListView(results_);
  model_ = new FoundPdfListModel(list_);
  list_->setModel(model_);
  list_->setItemDelegate(new FoundPdfCardDelegate(list_));
  // Fixed-height rows: the view lays out 10,000 entries without asking each one.
  list_->setUniformItemSizes(true);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setMouseTracking(true);
  list_->viewport()->setAutoFillBackground(false);
  list_->setCursor(Qt::PointingHandCursor);
  // A click and an activation both open the row; rows index the filtered items in the model, not
  // the whole catalogue.
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { openAt(index.row()); });
  connect(list_, &QListView::activated, this, [this](const QModelIndex& index) { openAt(index.row()); });
  results_->addWidget(noCatalogue_);
  results_->addWidget(noMatch_);
  results_->addWidget(list_);
  column_->addWidget(results_);
  column_->addStretch(1);
  scroll_->setWidget(page);
  scroll_->verticalScrollBar()->setSingleStep(24);

  restyle();
  // The theme's change restyles the screen; the controller's change re-syncs it, so a catalogue
  // saved elsewhere shows up.
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &FindPdfScreen::restyle);
  if (controller_) connect(controller_, &TovrinController::changed, this, &FindPdfScreen::sync);
  sync();
  // After the first frame: an empty catalogue starts a scan by itself.
  QTimer::singleShot(0, this, [this] {
    // With no controller there is no catalogue, so nothing starts.
    if (controller_ && controller_->foundPdfs().isEmpty()) runDetached(this, scan());
  });
}

FindPdfScreen::~FindPdfScreen() {
  // Leaving the section stops the scan; what was saved at the last threshold stays.
  if (job_) job_->cancelled = true;
}

// During a scan this is the screen's own running list, otherwise the controller's remembered one.
// With no controller it is a static empty list, so a reference can still be returned.
const QList<FoundPdf>& FindPdfScreen::shownCatalogue() const {
  static const QList<FoundPdf> none;
  if (scanning_) return items_;
  return controller_ ? controller_->foundPdfs() : none;
}

QString FindPdfScreen::summaryText() const {
  if (scanning_) return FindPdfTexts::scanning(folders_, items_.size(), current_);
  if (!controller_) return FindPdfTexts::idle(std::nullopt, 0);
  return FindPdfTexts::idle(controller_->foundPdfsAt(), controller_->foundPdfs().size());
}

// This is empty while the label is hidden, so callers never read a stale count.
QString FindPdfScreen::shownText() const { return shown_->isHidden() ? QString() : shown_->text(); }

EmptyState* FindPdfScreen::shownEmptyState() const {
  // This is null while the list shows; otherwise the stack's page is one of the two empty states.
  return results_->currentWidget() == list_ ? nullptr : static_cast<EmptyState*>(results_->currentWidget());
}

void FindPdfScreen::sync() {
  const QList<FoundPdf>& catalogue = shownCatalogue();
  QList<FoundPdf> shownItems = FindPdfTexts::filtered(catalogue, filter_->text());
  summary_->setText(summaryText());
  scanButton_->setVisible(!scanning_);
  scanningButton_->setVisible(scanning_);
  stopButton_->setVisible(scanning_);
  // The count is hidden during a scan and when there is no catalogue.
  shown_->setVisible(!scanning_ && !catalogue.isEmpty());
  shown_->setText(FindPdfTexts::shown(shownItems.size()));
  // The buttons live in the WrapRow built in the constructor, which is laid out again after their
  // visibility changes.
  static_cast<WrapRow*>(scanButton_->parentWidget())->relayout();

  // With no catalogue and no scan the screen shows "No catalog yet". A scan that has found nothing
  // yet, or a filter that keeps nothing, shows "Nothing matches". Otherwise it shows the list.
  if (catalogue.isEmpty() && !scanning_) {
    results_->setCurrentWidget(noCatalogue_);
  } else if (shownItems.isEmpty()) {
    results_->setCurrentWidget(noMatch_);
  } else {
    results_->setCurrentWidget(list_);
  }
  // The place on the page is kept while the list grows under a running scan: it grows below.
  model_->setItems(std::move(shownItems));
  fitList();
}

// The list as tall as all its cards, so that the page scrolls over them; nothing when hidden.
void FindPdfScreen::fitList() {
  const int rows = model_->rowCount();
  const bool shown = results_->currentWidget() == list_ && rows > 0;
  // The list's height is the row count times the first row's hint, plus the frame; for example,
  // 250 rows with a hint of 92 give 23000. An empty or hidden list gets height 0.
  const int height = shown ? rows * std::max(list_->sizeHintForRow(0), 1) + 2 * list_->frameWidth() : 0;
  list_->setFixedHeight(height);
  // A hidden page of the stack does not tell the layout itself.
  results_->layout()->invalidate();
  results_->updateGeometry();
}

QCoro::Task<> FindPdfScreen::scan() {
  // The scan needs a controller and no running scan; a job left from a stopped scan is cancelled
  // so that its loop ends.
  if (scanning_ || !controller_) co_return;
  if (job_) job_->cancelled = true;
  auto job = std::make_shared<PdfScanJob>();
  job_ = job;
  scanning_ = true;
  folders_ = 0;
  current_ = QStringLiteral("Starting\u2026");
  // The scan starts from the remembered catalogue, so the list is not empty while the first update
  // is on its way.
  items_ = controller_->foundPdfs();
  // The counter starts at 0, so the first save comes once kSaveStep items are known.
  lastSaved_ = 0;
  sync();

  // The screen and the controller can both be destroyed across a co_await, so they are held by
  // guarded pointers.
  QPointer<FindPdfScreen> self = this;
  QPointer<TovrinController> controller = controller_;
  try {
    auto stream = scanner_(job);
    QCORO_FOREACH(const PdfScanUpdate& update, stream) {
      // Reading stops when the screen is gone or this job was cancelled, whether by stop(), the
      // destructor or a newer scan.
      if (!self || job->cancelled) break;
      items_ = update.items;
      folders_ = update.folders;
      current_ = update.current;
      scanning_ = !update.done;
      std::optional<QCoro::Task<>> saving;
      // Saves happen each time the list has grown by kSaveStep since the last save, and at the
      // end; with a step of 500, that is at 500, 1000 and so on.
      if (update.items.size() >= lastSaved_ + kSaveStep || update.done) {
        lastSaved_ = update.items.size();
        if (!controller) break;
        // Started before the rebuild: the controller takes the list at once, so the final
        // rebuild already shows it rather than the previous catalogue.
        saving.emplace(controller->rememberFoundPdfs(update.items, update.done));
      }
      sync();
      // The save is awaited after the view is updated, so the next update is taken only once this
      // save has finished.
      if (saving) co_await std::move(*saving);
    }
  } catch (...) {
    // A failed scan or save ends the scan quietly.
  }
  // A newer scan, started after a stop, owns the screen's state now.
  if (self && job_ == job) {
    scanning_ = false;
    sync();
  }
}

void FindPdfScreen::stop() {
  // The stopped state shows at once; the running loop sees the cancel at its next update.
  if (job_) job_->cancelled = true;
  scanning_ = false;
  const QList<FoundPdf> found = items_;
  sync();
  // A copy of the scan's list is saved as complete; an empty list saves nothing and leaves the
  // remembered catalogue as it was.
  if (!found.isEmpty() && controller_) runDetached(this, controller_->rememberFoundPdfs(found, true));
}

void FindPdfScreen::openAt(int row) {
  // Rows out of range are ignored; the row indexes the filtered items in the model.
  if (row < 0 || row >= model_->items().size()) return;
  runDetached(this, opener_(this, model_->items()[row].path));
}

void FindPdfScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // At kWideWidth and above the page gets 48-pixel side margins and a 40-point headline; below
  // that, 20 and 30.
  const bool wide = width() >= kWideWidth;
  const int side = wide ? 48 : 20;
  column_->setContentsMargins(side, 28, side, 16);
  headline_->setFont(AppFonts::display(wide ? 40 : 30).font());
  fitList();
}

void FindPdfScreen::restyle() {
  const AppTheme& t = AppTheme::current();
  // The headline size is worked out again from the current width, so a change of theme keeps the
  // wide or narrow size.
  headline_->setFont(AppFonts::display(width() >= kWideWidth ? 40 : 30).font());
  setTextColor(headline_, t.onSurface);
  summary_->setFont(AppFonts::ui(14, {.height = 1.35, .weight = 400}).font());
  setTextColor(summary_, t.mutedText);
  shown_->setFont(AppFonts::ui(13.5, {.weight = 500}).font());
  setTextColor(shown_, t.mutedText);
  filter_->setFont(AppFonts::ui(14, {.weight = 400}).font());
  filter_->setStyleSheet(t.textFieldStyle());
  scroll_->setStyleSheet(t.scrollBarStyle());
  // The delegate reads the theme at paint time, so repainting the viewport is enough to recolour
  // the cards.
  list_->viewport()->update();
}

}  // namespace tovrin
