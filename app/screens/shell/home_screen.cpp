/*
 * Builds the home page inside a scroll area: a header with the brand mark, headline, an open card
 * and a row of buttons, then a continue-reading card and a grid of recent cards that mirror the
 * controller's library. The controller's changed signal drives sync, which shows or hides the
 * parts, reuses cards by position and fills them. relayoutGrid places the cards in one or three
 * columns depending on the window width, and restyle recolours the labels when the theme changes.
 * Every click that opens or edits a document runs as a detached coroutine that rechecks a QPointer
 * to the screen before doing any work.
 */
#include "screens/shell/home_screen.h"

#include "services/document/pdf_session.h"
#include "widgets/run_detached.h"
#include "widgets/text_labels.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "services/system/date_text.h"
#include "services/tools/pdf_tools.h"
#include "state/tovrin_controller.h"
#include "theme/app_theme.h"
#include "widgets/brand_mark.h"
#include "widgets/empty_state.h"
#include "widgets/icon_button.h"
#include "widgets/section_label.h"
#include "widgets/soft_card.h"
#include "widgets/transient_bar.h"
#include "widgets/wrap_row.h"

namespace tovrin {
namespace {

// The RecentCard constructor fixes each card to this height, so every grid row is the same height.
constexpr int kRecentCardHeight = 92;


// Plain text format keeps document names from being read as rich text; the colour falls back to
// the theme's onSurface when the style has none.
QLabel* styledLabel(const QString& text, const TextStyle& style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(style.font());
  setTextColor(label, style.color.value_or(AppTheme::current().onSurface));
  return label;
}

// One line of document text, cut with an ellipsis.
class ElidedLabel : public QLabel {
 public:
  // The Ignored horizontal policy lets layouts make the label narrower than its text, which is
  // what lets paintEvent elide it.
  ElidedLabel(const TextStyle& style, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(style.font());
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  // Reports a 20 px minimum width so the label never collapses to nothing, while the height comes
  // from the full text's hint.
  QSize minimumSizeHint() const override { return {20, QLabel::sizeHint().height()}; }

 protected:
  // QLabel's own painting is replaced here, so text() keeps the full string, which name() and
  // detail() return, and only the painted copy is cut to the current width on each paint.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
};

// The amber progress bar of the continue card.
class ProgressBar : public QWidget {
 public:
  explicit ProgressBar(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }
  // The value is not clamped here; the continue card passes HomeTexts::progress, which already
  // limits it to [0.05, 1].
  void setValue(double v) {
    value_ = v;
    update();
  }

 protected:
  // Paints the faint full-width track first, then the amber fill over it at value_ times the
  // width; for example, a width of 300 and a value of 0.25 fills 75 px.
  void paintEvent(QPaintEvent*) override {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(t.onSurface, 0.10));
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    p.setBrush(t.secondary);
    p.drawRoundedRect(QRectF(0, 0, width() * value_, height()), 3, 3);
  }

 private:
  double value_ = 0;
};

// The small document tile of a recent card.
class DocumentTile : public QWidget {
 public:
  // The 24 px icon drawn at (11, 15) sits centred in this 46 × 54 tile, because (46 − 24) / 2 = 11
  // and (54 − 24) / 2 = 15.
  explicit DocumentTile(QWidget* parent) : QWidget(parent) { setFixedSize(46, 54); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // The tint is stronger in a dark theme so the tile still stands out from the card.
    p.fillPath(shape, withOpacity(t.secondary, t.isDark() ? 0.22 : 0.14));
    Icons::paint(p, QRectF(11, 15, 24, 24), Icon::pdf, t.secondary);
  }
};

}  // namespace

namespace HomeTexts {

// Uses page / pageCount only when there is more than one page; otherwise it uses 0.08. The result
// is clamped, so page 3 of 10 gives 0.3, page 0 of 40 is raised to 0.05, and a page past the end
// is capped at 1.0.
double progress(const LibraryItem& item) {
  const double value = item.pageCount > 1 ? static_cast<double>(item.page) / item.pageCount : 0.08;
  return std::clamp(value, 0.05, 1.0);
}

// A one-page document still reads "Page 1 of 1", even though progress treats it as 0.08; the
// fallback text is used only when the page count is zero or negative.
QString status(const LibraryItem& item) {
  if (item.pageCount >= 1)
    return QStringLiteral("Page %1 of %2").arg(item.page).arg(item.pageCount);
  return QStringLiteral("Pick up where you left off");
}

// Either part may be missing, so the result can be "12 pages", the time alone, both joined by a
// middle dot, or an empty string.
QString detail(const LibraryItem& item) {
  QStringList parts;
  if (item.pageCount > 0) parts << QStringLiteral("%1 pages").arg(item.pageCount);
  const QString when = DateText::monthDayTime(item.lastOpened.toLocalTime());
  if (!when.isEmpty()) parts << when;
  return parts.join(QStringLiteral(" \u00B7 "));
}

QString recentCount(int count) {
  return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

}  // namespace HomeTexts

// --- cards -------------------------------------------------------------------------------

ContinueCard::ContinueCard(std::function<void()> onOpen, QWidget* parent) : QWidget(parent) {
  // The content row is wrapped in a SoftCard that receives onOpen as its click handler; the outer
  // layout has zero margins, so the card fills this widget.
  const AppTheme& t = AppTheme::current();
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  row->addWidget(new BrandMark(54, content), 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  column->addWidget(new SectionLabel(QStringLiteral("Continue reading"), content));
  name_ = new ElidedLabel(t.text(TextRole::titleLarge), content);
  setTextColor(name_, t.onSurface);
  column->addWidget(name_);
  bar_ = new ProgressBar(content);
  column->addSpacing(2);
  column->addWidget(bar_);
  status_ = styledLabel(QString(), t.text(TextRole::bodySmall), content);
  // HomeScreen::restyle reads the muted property and gives this label the theme's muted colour.
  status_->setProperty("muted", true);
  column->addWidget(status_);
  row->addLayout(column, 1);
  auto* chevron = new IconView(Icon::chevronRight, 24, withOpacity(t.onSurface, 0.55), content);
  // HomeScreen::restyle reads the chevron property to recolour this icon when the theme changes.
  chevron->setProperty("chevron", true);
  row->addWidget(chevron, 0, Qt::AlignVCenter);
  auto* card = new SoftCard(content, QMargins(20, 18, 20, 18), std::move(onOpen), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(card);
}

void ContinueCard::setItem(const LibraryItem& item) {
  name_->setText(item.name);
  name_->setToolTip(item.path);
  status_->setText(HomeTexts::status(item));
  progress_ = HomeTexts::progress(item);
  // The cast holds because the constructor always creates bar_ as a ProgressBar.
  static_cast<ProgressBar*>(bar_)->setValue(progress_);
}

QString ContinueCard::name() const { return name_->text(); }
QString ContinueCard::status() const { return status_->text(); }

// Every callback reads path_ when it is clicked, not when the card is built, so a card that sync
// reuses for another item acts on the item it currently shows.
RecentCard::RecentCard(std::function<void(const QString&)> onOpen, std::function<void(const QString&)> onFavorite,
                       std::function<void(const QString&)> onRemove, QWidget* parent)
    : QWidget(parent) {
  const AppTheme& t = AppTheme::current();
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(new DocumentTile(content), 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  column->addStretch(1);
  name_ = new ElidedLabel(t.text(TextRole::titleMedium), content);
  setTextColor(name_, t.onSurface);
  column->addWidget(name_);
  detail_ = new ElidedLabel(t.text(TextRole::bodySmall), content);
  detail_->setProperty("muted", true);
  setTextColor(detail_, t.mutedText);
  column->addWidget(detail_);
  column->addStretch(1);
  row->addLayout(column, 1);
  auto* favorite = new IconButton(Icon::starBorder, QStringLiteral("Favorite"), content, 20);
  connect(favorite, &QAbstractButton::clicked, this, [this, onFavorite] { onFavorite(path_); });
  favorite_ = favorite;
  row->addWidget(favorite_, 0, Qt::AlignVCenter);
  auto* remove = new IconButton(Icon::close, QStringLiteral("Remove"), content, 20);
  remove->setDimmed(true);
  connect(remove, &QAbstractButton::clicked, this, [this, onRemove] { onRemove(path_); });
  remove_ = remove;
  row->addWidget(remove_, 0, Qt::AlignVCenter);
  auto* card = new SoftCard(content, QMargins(16, 14, 10, 14), [this, onOpen] { onOpen(path_); }, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(card);
  // The fixed height comes from kRecentCardHeight so grid rows stay even.
  setFixedHeight(kRecentCardHeight);
}

void RecentCard::setItem(const LibraryItem& item) {
  path_ = item.path;
  name_->setText(item.name);
  name_->setToolTip(item.path);
  detail_->setText(HomeTexts::detail(item));
  // The cast holds because the constructor always stores an IconButton in favorite_; clearing the
  // colour with nullopt returns the star to the button's default colour.
  auto* favorite = static_cast<IconButton*>(favorite_);
  favorite->setGlyph(item.favorite ? Icon::star : Icon::starBorder);
  favorite->setColor(item.favorite ? std::optional<QColor>(AppTheme::current().secondary) : std::nullopt);
  favorite->setToolTip(item.favorite ? QStringLiteral("Remove favorite") : QStringLiteral("Favorite"));
  name_->update();
  detail_->update();
}

QString RecentCard::name() const { return name_->text(); }
QString RecentCard::detail() const { return detail_->text(); }

// --- the screen --------------------------------------------------------------------------

HomeScreen::HomeScreen(TovrinController* controller, std::function<void()> onFindPdf,
                       std::function<void()> onOpenTools, QWidget* parent)
    : QWidget(parent), controller_(controller), onFindPdf_(std::move(onFindPdf)), onOpenTools_(std::move(onOpenTools)) {
  // The outer layout holds only the scroll area; setFloatingButtonRoom later changes its bottom
  // margin, while the page keeps its own 96 px bottom margin.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll_);

  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(28, 28, 28, 96);
  column->setSpacing(0);
  buildHeader(column);
  column->addSpacing(26);

  // The handler asks the controller for continueReading again when clicked, so it opens whatever
  // item and page is current at that moment; the QPointer stops the coroutine if the screen has
  // been destroyed.
  continue_ = new ContinueCard([this] {
    if (!controller_) return;
    if (const auto item = controller_->continueReading()) {
      const QString path = item->path;
      const int pageNo = item->page;
      runAction([self = QPointer<HomeScreen>(this), path, pageNo]() -> QCoro::Task<> {
        if (self) co_await PdfSession::openPdf(self, path, pageNo);
      });
    }
  }, page);
  column->addWidget(continue_);
  column->addSpacing(26);

  auto* header = new QHBoxLayout;
  const AppTheme& t = AppTheme::current();
  recentTitle_ = styledLabel(QStringLiteral("Recent"), t.text(TextRole::headlineSmall), page);
  header->addWidget(recentTitle_);
  header->addStretch(1);
  count_ = styledLabel(QString(), t.text(TextRole::bodySmall), page);
  count_->setProperty("muted", true);
  count_->setObjectName(QStringLiteral("recentCount"));
  header->addWidget(count_);
  column->addLayout(header);
  column->addSpacing(12);

  empty_ = new EmptyState(Icon::pdf, QStringLiteral("No PDFs yet"),
                          QStringLiteral("Open a file from this device. Tovrin keeps recents here so you can jump back in."),
                          page);
  column->addWidget(empty_);
  gridHost_ = new QWidget(page);
  grid_ = new QGridLayout(gridHost_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(14);
  grid_->setVerticalSpacing(14);
  column->addWidget(gridHost_);
  column->addStretch(1);
  scroll_->setWidget(page);

  // Without a controller there is no connection, and sync then shows the empty state with no
  // continue card.
  if (controller_) connect(controller_, &TovrinController::changed, this, &HomeScreen::sync);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &HomeScreen::restyle);
  scroll_->setStyleSheet(AppTheme::current().scrollBarStyle());
  // The first sync fills the page before it is ever shown.
  sync();
}

// Negative heights count as 0, and the margins are set only when the value changes, which avoids a
// needless relayout.
void HomeScreen::setFloatingButtonRoom(int height) {
  const QMargins now = layout()->contentsMargins();
  if (now.bottom() != std::max(height, 0)) layout()->setContentsMargins(0, 0, 0, std::max(height, 0));
}

// column was created on the page widget, so its parentWidget is the page that owns every header
// widget built here.
void HomeScreen::buildHeader(QVBoxLayout* column) {
  QWidget* page = column->parentWidget();
  const AppTheme& t = AppTheme::current();
  column->addWidget(new BrandMark(58, page));
  column->addSpacing(18);
  column->addWidget(new SectionLabel(QStringLiteral("Read without the clutter"), page));
  column->addSpacing(8);
  headline_ = styledLabel(QStringLiteral("Open a PDF.\nNothing else in the way."), t.text(TextRole::displaySmall), page);
  column->addWidget(headline_);
  column->addSpacing(22);

  auto* open = new QWidget;
  auto* row = new QHBoxLayout(open);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(new IconView(Icon::folderOpen, 28, t.primary, open), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = styledLabel(QStringLiteral("Open PDF"), t.text(TextRole::titleMedium), open);
  title->setObjectName(QStringLiteral("openCardTitle"));
  texts->addWidget(title);
  auto* hint = styledLabel(QStringLiteral("Click here, or use the folder icon at the top right."),
                          t.text(TextRole::bodyMedium).withColor(withOpacity(t.onSurface, 0.7)), open);
  hint->setObjectName(QStringLiteral("openCardHint"));
  // restyle gives labels with the hint property 70% onSurface, matching the colour set here.
  hint->setProperty("hint", true);
  texts->addWidget(hint);
  row->addLayout(texts, 1);
  auto* chevron = new IconView(Icon::chevronRight, 24, withOpacity(t.onSurface, 0.55), open);
  chevron->setProperty("chevron", true);
  row->addWidget(chevron, 0, Qt::AlignVCenter);
  auto* openCard = new SoftCard(open, QMargins(20, 16, 16, 16), [this] {
    runAction([self = QPointer<HomeScreen>(this)]() -> QCoro::Task<> {
      if (self) co_await PdfSession::pickAndOpen(self);
    });
  }, page);
  openCard->setObjectName(QStringLiteral("openCard"));
  openCard->setMaximumWidth(560);
  column->addWidget(openCard);
  column->addSpacing(16);

  auto* buttons = new WrapRow(10, page);
  auto* openButton = new PillButton(PillButton::Kind::filled, QStringLiteral("Open PDF"), Icon::folderOpen);
  connect(openButton, &QAbstractButton::clicked, this, [this] {
    runAction([self = QPointer<HomeScreen>(this)]() -> QCoro::Task<> {
      if (self) co_await PdfSession::pickAndOpen(self);
    });
  });
  auto* tour = new PillButton(PillButton::Kind::outlined, QStringLiteral("Quick tour"), Icon::play);
  tour->setObjectName(QStringLiteral("quickTour"));
  connect(tour, &QAbstractButton::clicked, this, [this] { quickTour(); });
  auto* find = new PillButton(PillButton::Kind::outlined, QStringLiteral("Find PDF"), Icon::findInPage);
  connect(find, &QAbstractButton::clicked, this, [this] {
    if (onFindPdf_) onFindPdf_();
  });
  auto* tools = new PillButton(PillButton::Kind::outlined, QStringLiteral("Tools"), Icon::build);
  connect(tools, &QAbstractButton::clicked, this, [this] {
    if (onOpenTools_) onOpenTools_();
  });
  // Each button is cast to QWidget so the braced list has a single element type.
  for (QWidget* b : {static_cast<QWidget*>(openButton), static_cast<QWidget*>(tour), static_cast<QWidget*>(find),
                     static_cast<QWidget*>(tools)})
    buttons->add(b);
  column->addWidget(buttons);
}

void HomeScreen::runAction(std::function<QCoro::Task<>()> action) { runDetached(this, std::move(action)); }

// A failure to prepare the welcome file ends the tour silently. After each await, the screen and
// its controller are checked again, since either may be gone by then, and an error from opening
// the file is shown in a transient bar.
QCoro::Task<> HomeScreen::quickTour() {
  QPointer<HomeScreen> self = this;
  QString path;
  try {
    path = co_await PdfTools::ensureWelcomeFile();
  } catch (...) {
    co_return;  // the tour just does not start
  }
  if (!self || !self->controller_) co_return;
  try {
    co_await PdfSession::openPdf(self, path);
  } catch (const std::exception& e) {
    if (self) TransientBars::show(self, QString::fromUtf8(e.what()));
  }
}

bool HomeScreen::showsContinueCard() const { return !continue_->isHidden(); }
// Returns an empty string while the count is hidden, which happens when the library is empty.
QString HomeScreen::countText() const { return count_->isHidden() ? QString() : count_->text(); }

void HomeScreen::sync() {
  // This local empty list gives the reference something to bind to when there is no controller.
  const QList<LibraryItem> empty;
  const QList<LibraryItem>& library = controller_ ? controller_->library() : empty;
  const auto next = controller_ ? controller_->continueReading() : std::nullopt;
  continue_->setVisible(next.has_value());
  if (next) continue_->setItem(*next);
  count_->setVisible(!library.isEmpty());
  count_->setText(HomeTexts::recentCount(static_cast<int>(library.size())));
  empty_->setVisible(library.isEmpty());
  gridHost_->setVisible(!library.isEmpty());

  // Cards are reused by position; only the surplus goes.
  while (cards_.size() > static_cast<size_t>(library.size())) {
    // The card is taken out of the grid and hidden at once, while deleteLater defers its deletion
    // until control returns to the event loop.
    RecentCard* card = cards_.back();
    cards_.pop_back();
    grid_->removeWidget(card);
    card->hide();
    card->deleteLater();
  }
  while (cards_.size() < static_cast<size_t>(library.size())) {
    QPointer<HomeScreen> self = this;
    auto* card = new RecentCard(
        [self](const QString& path) {
          if (!self || !self->controller_) return;
          int page = 1;
          for (const LibraryItem& item : self->controller_->library())
            if (item.path == path) page = item.page;
          self->runAction([self, path, page]() -> QCoro::Task<> {
            if (self) co_await PdfSession::openPdf(self, path, page);
          });
        },
        [self](const QString& path) {
          // The lambda copies the controller pointer into the coroutine, so the coroutine awaits
          // on the controller itself rather than going through the screen.
          if (self && self->controller_)
            self->runAction([c = self->controller_, path]() -> QCoro::Task<> { co_await c->toggleFavorite(path); });
        },
        [self](const QString& path) {
          if (self && self->controller_)
            self->runAction([c = self->controller_, path]() -> QCoro::Task<> { co_await c->remove(path); });
        },
        gridHost_);
    cards_.push_back(card);
  }
  // Cards are filled by index, so card i always shows library item i after the loop.
  for (size_t i = 0; i < cards_.size(); ++i) cards_[i]->setItem(library.at(static_cast<qsizetype>(i)));
  // Resetting columns_ stops relayoutGrid from returning early, so new cards get placed and
  // removed ones leave no gaps, even when the column count stays the same.
  columns_ = 0;  // force a re-layout
  relayoutGrid();
}

// The headline font is updated on every call, even when the column count has not changed. Card i
// goes to row i / columns and column i % columns; with 3 columns, card 4 lands at row 1, column 1.
void HomeScreen::relayoutGrid() {
  // Wide and narrow follow the window, as the shell's rail takes part of it.
  const bool wide = window()->width() >= kWideWidth;
  const int columns = wide ? 3 : 1;
  headline_->setFont(AppTheme::current().text(wide ? TextRole::displayMedium : TextRole::displaySmall).font());
  if (columns == columns_) return;
  columns_ = columns;
  for (RecentCard* card : cards_) grid_->removeWidget(card);
  // Columns at or past the current count get zero stretch, so a column left over from an earlier
  // three-column layout takes no width.
  for (int c = 0; c < 3; ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
  for (size_t i = 0; i < cards_.size(); ++i) {
    grid_->addWidget(cards_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    cards_[i]->show();
  }
}

// Every resize calls relayoutGrid, which only rebuilds the grid when the window crosses the wide
// threshold.
void HomeScreen::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  relayoutGrid();
}

void HomeScreen::restyle() {
  const AppTheme& t = AppTheme::current();
  scroll_->setStyleSheet(t.scrollBarStyle());
  // Everything built in the other theme takes this one's colours: texts, hints, grey details
  // and the chevrons.
  for (QLabel* label : findChildren<QLabel*>()) {
    // Section labels and anything inside the empty state are left untouched. For other labels, the
    // hint property wins over muted, and any other label gets onSurface.
    if (qobject_cast<SectionLabel*>(label) || empty_->isAncestorOf(label)) continue;
    if (label->property("hint").toBool()) {
      setTextColor(label, withOpacity(t.onSurface, 0.7));
    } else if (label->property("muted").toBool()) {
      setTextColor(label, t.mutedText);
    } else {
      setTextColor(label, t.onSurface);
    }
  }
  for (IconView* icon : findChildren<IconView*>())
    if (icon->property("chevron").toBool()) icon->setColor(withOpacity(t.onSurface, 0.55));
  // The cards are asked to repaint because their elided labels draw themselves in paintEvent.
  for (RecentCard* card : cards_) card->update();
  update();
}

}  // namespace tovrin
