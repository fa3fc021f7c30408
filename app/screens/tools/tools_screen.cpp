/*
 * Builds the Tools hub, a scrolling column with a headline, an intro and two captioned groups of
 * tool cards. Each card is a SoftCard from toolCard that carries a painted Badge. A tap either
 * pushes a ToolWorkbenchScreen for a PdfToolKind, asks the shared conversion factory for a page,
 * or picks a PDF and opens it in the reader. The cards are kept in grids_ so that relayout can
 * move them between one and three columns as the window crosses kWideWidth. Tests find the cards
 * by the title stored as each card's object name.
 */
#include "screens/tools/tools_screen.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/page_stack.h"
#include "services/document/pdf_session.h"
#include "services/tools/pdf_tools.h"
#include "state/tovrin_controller.h"
#include "theme/app_theme.h"
#include "widgets/run_detached.h"
#include "widgets/icon.h"
#include "widgets/section_label.h"
#include "widgets/soft_card.h"

namespace tovrin {
namespace {

// A function-local static, so one factory is shared by every ToolsScreen and is built on first
// use. It stays empty until setConversionPageFactory assigns it.
ToolsScreen::PageFactory& conversionFactory() {
  static ToolsScreen::PageFactory factory;
  return factory;
}

constexpr Icon kMergeType = static_cast<Icon>(0xe252);
constexpr Icon kCallSplit = static_cast<Icon>(0xe0b6);
constexpr Icon kStackedPages = static_cast<Icon>(0xe02f);
constexpr Icon kTextSnippet = static_cast<Icon>(0xf1c6);
constexpr Icon kScanner = static_cast<Icon>(0xe5fa);
constexpr Icon kImage = static_cast<Icon>(0xe3f4);
constexpr Icon kCompress = static_cast<Icon>(0xe94d);
constexpr Icon kAspectRatio = static_cast<Icon>(0xe85b);
constexpr Icon kPrint = static_cast<Icon>(0xe8ad);
constexpr Icon kPen = static_cast<Icon>(0xe3c9);

// The round badge that carries a card's icon in its accent.
class Badge : public QWidget {
 public:
  Badge(Icon icon, QColor accent, QWidget* parent) : QWidget(parent), icon_(icon), accent_(accent) {
    setFixedSize(44, 44);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The fill is the accent at 24% opacity on a dark theme and 13% on a light one, and the theme
    // is read again on every paint.
    p.setBrush(withOpacity(accent_, AppTheme::current().isDark() ? 0.24 : 0.13));
    p.drawEllipse(QRectF(rect()));
    // The icon is inset 11 px on each side, so on the fixed 44 px badge it fills the central 22 px
    // square.
    Icons::paint(p, QRectF(rect()).adjusted(11, 11, -11, -11), icon_, accent_);
  }

 private:
  Icon icon_;
  QColor accent_;
};

// One tool: badge, title and description on a tappable card.
SoftCard* toolCard(Icon icon, QRgb accent, const QString& title, const QString& description,
                   std::function<void()> onTap) {
  const AppTheme& t = AppTheme::current();
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(new Badge(icon, QColor::fromRgba(accent), content));
  column->addSpacing(10);
  auto* heading = new QLabel(title, content);
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(t.text(TextRole::titleMedium).font());
  column->addWidget(heading);
  auto* text = new QLabel(description, content);
  text->setObjectName(QStringLiteral("description"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setFont(t.text(TextRole::bodyMedium).font());
  column->addWidget(text);
  column->addStretch(1);
  auto* card = new SoftCard(content, QMargins(18, 18, 18, 18), std::move(onTap));
  // The title doubles as the object name, and card() and cardTitles() look cards up by it. card()
  // returns the first match, so two cards with the same title would hide the second.
  card->setObjectName(title);
  card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return card;
}

// Only WindowText is changed, to onSurface at 70% opacity. The palette keeps a fixed colour rather
// than following the theme, which is why the theme-change handler below calls this again.
void setMuted(QLabel* label) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, withOpacity(AppTheme::current().onSurface, 0.7));
  label->setPalette(p);
}

}  // namespace

ToolsScreen::ToolsScreen(TovrinController* controller, QWidget* parent) : QWidget(parent), controller_(controller) {
  const AppTheme& t = AppTheme::current();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(t.scrollBarStyle());
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);
  auto* page = new QWidget(scroll);
  page->setAutoFillBackground(false);
  scroll->setWidget(page);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(28, 28, 28, 40);
  column->setSpacing(0);

  column->addWidget(new SectionLabel(QStringLiteral("When reading is not enough"), page));
  column->addSpacing(8);
  headline_ = new QLabel(QStringLiteral("Basic and advanced tools, kept off the page."), page);
  headline_->setTextFormat(Qt::PlainText);
  headline_->setWordWrap(true);
  column->addWidget(headline_);
  column->addSpacing(10);
  auto* intro = new QLabel(QStringLiteral("Other readers pile these onto the page. Tovrin keeps the reading screen quiet, "
                                          "then opens a workshop when you need it."),
                           page);
  intro->setObjectName(QStringLiteral("intro"));
  intro->setTextFormat(Qt::PlainText);
  intro->setWordWrap(true);
  intro->setFont(t.text(TextRole::bodyLarge).font());
  column->addWidget(intro);

  // The tap handlers capture a QPointer and test it, so a tap that arrives after the screen is
  // destroyed does nothing.
  QPointer<ToolsScreen> self = this;
  // tool(kind) returns a separate handler for each card, and each one pushes that kind's workbench
  // over this screen.
  auto tool = [self](PdfToolKind kind) {
    return [self, kind] {
      if (self) open(self, kind);
    };
  };
  // Print and Markup share this handler. runDetached starts openInReader without this lambda
  // waiting for it, and self is tested again inside the coroutine before it is used.
  auto inReader = [self] {
    if (self) runDetached(self, [self]() -> QCoro::Task<> {
        if (self) co_await self->openInReader();
      });
  };
  std::vector<QWidget*> basic = {
      toolCard(Icon::swap, ThemeColor::accent, QStringLiteral("Convert files"), QStringLiteral("PDF, Word, text, HTML, JPG and PNG."),
               [self] { if (self) openConversion(self); }),
      toolCard(kMergeType, 0xFF5856D6, QStringLiteral("Merge"), QStringLiteral("Combine several PDFs into one file."),
               tool(PdfToolKind::merge)),
      toolCard(kCallSplit, ThemeColor::amber, QStringLiteral("Split"), QStringLiteral("Cut a PDF into page ranges."),
               tool(PdfToolKind::split)),
      toolCard(kStackedPages, 0xFF34A853, QStringLiteral("Extract pages"), QStringLiteral("Keep only the pages you need."),
               tool(PdfToolKind::extract)),
      toolCard(kTextSnippet, 0xFF30B0C7, QStringLiteral("Extract text"), QStringLiteral("Copy the words out of a PDF."),
               tool(PdfToolKind::text)),
      toolCard(kScanner, 0xFFAF52DE, QStringLiteral("OCR"), QStringLiteral("Read text from scans and photos of pages."),
               tool(PdfToolKind::ocr)),
  };
  std::vector<QWidget*> advanced = {
      toolCard(kImage, 0xFFFF9500, QStringLiteral("Export images"), QStringLiteral("Save each page as a PNG."),
               tool(PdfToolKind::images)),
      toolCard(kCompress, 0xFF34A853, QStringLiteral("Compress"), QStringLiteral("Shrink a heavy file for sharing."),
               tool(PdfToolKind::compress)),
      toolCard(kAspectRatio, ThemeColor::accent, QStringLiteral("Resize PDF"),
               QStringLiteral("Set page size, resolution and estimated output size."), tool(PdfToolKind::resize)),
      toolCard(kPrint, ThemeColor::muted, QStringLiteral("Print"), QStringLiteral("Open a PDF, then print from the reader."),
               inReader),
      toolCard(kPen, ThemeColor::red, QStringLiteral("Markup"), QStringLiteral("Highlight and notes live in the reader."),
               inReader),
  };
  column->addSpacing(30);
  column->addWidget(new SectionLabel(QStringLiteral("Basic"), page));
  column->addSpacing(12);
  // addGroup appends to grids_, so grids_.back() right after it is the group just made. Its
  // layout's parent widget is the host that goes into the column, which gives that host its
  // parent.
  addGroup(QStringLiteral("Basic"), std::move(basic));
  column->addWidget(grids_.back().layout->parentWidget());
  column->addSpacing(30);
  column->addWidget(new SectionLabel(QStringLiteral("Advanced"), page));
  column->addSpacing(12);
  addGroup(QStringLiteral("Advanced"), std::move(advanced));
  column->addWidget(grids_.back().layout->parentWidget());
  column->addStretch(1);

  // Descriptions are muted once here by object name. The lambda below repeats the muting for the
  // descriptions and the intro on every theme change.
  for (QLabel* description : findChildren<QLabel*>(QStringLiteral("description"))) setMuted(description);
  setMuted(intro);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
    for (QLabel* label : findChildren<QLabel*>()) {
      if (label->objectName() == QLatin1String("description") || label->objectName() == QLatin1String("intro"))
        setMuted(label);
    }
  });
  // columns_ starts at 0, so this first call always places the cards. Later calls from resizeEvent
  // rebuild the grid only when the column count changes.
  relayout();
}

void ToolsScreen::setConversionPageFactory(PageFactory factory) { conversionFactory() = std::move(factory); }

void ToolsScreen::addGroup(const QString& caption, std::vector<QWidget*> cards) {
  auto* host = new QWidget;
  host->setObjectName(caption);
  auto* grid = new QGridLayout(host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(14);
  for (QWidget* card : cards) card->setParent(host);
  grids_.push_back({grid, std::move(cards)});
}

void ToolsScreen::relayout() {
  // Wide and narrow follow the window, as the shell's rail takes part of it.
  const bool wide = window()->width() >= kWideWidth;
  // The headline font is set before the early return, so it follows the width even when the column
  // count stays the same.
  headline_->setFont(AppTheme::current().text(wide ? TextRole::displaySmall : TextRole::headlineLarge).font());
  // For example, a window of 1200 px gives 3 columns and a window of 800 px gives 1.
  const int columns = wide ? 3 : 1;
  if (columns == columns_) return;
  columns_ = columns;
  for (Grid& g : grids_) {
    for (QWidget* card : g.cards) g.layout->removeWidget(card);
    // All three columns are set each time, so the stretch left from a wide layout is cleared when
    // narrowing to one column.
    for (int c = 0; c < 3; ++c) g.layout->setColumnStretch(c, c < columns ? 1 : 0);
    for (size_t i = 0; i < g.cards.size(); ++i) {
      // Cards fill the grid row by row. With three columns, index 4 lands at row 1, column 1, and
      // the five Advanced cards leave the last cell of row 1 empty.
      g.layout->addWidget(g.cards[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
      g.cards[i]->show();
    }
  }
}

void ToolsScreen::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  relayout();
}

// A new workbench is built on every call, so tapping a card again never reuses an earlier one.
void ToolsScreen::open(QWidget* from, PdfToolKind kind) { PageStack::push(from, new ToolWorkbenchScreen(kind)); }

void ToolsScreen::openConversion(QWidget* from) {
  // With no factory set, the Convert files card does nothing, and a factory that returns null
  // pushes nothing either.
  if (!conversionFactory()) return;
  if (QWidget* page = conversionFactory()()) PageStack::push(from, page);
}

// The QPointer is taken before the dialog, because the screen can be destroyed while the dialog is
// open.
QCoro::Task<> ToolsScreen::openInReader() {
  QPointer<ToolsScreen> self = this;
  auto picking = PdfTools::pickPdfs();
  const QStringList paths = co_await picking;
  // No paths, or a screen that is gone, ends the task. Otherwise only the first picked path is
  // opened.
  if (paths.isEmpty() || !self) co_return;
  auto opening = PdfSession::openPdf(self, paths.first());
  co_await opening;
}

// This is a linear search over the groups in insertion order. The static_cast holds because every
// entry in grids_ came from toolCard.
SoftCard* ToolsScreen::card(const QString& title) const {
  for (const Grid& g : grids_)
    for (QWidget* c : g.cards)
      if (c->objectName() == title) return static_cast<SoftCard*>(c);
  return nullptr;
}

// Titles come in screen order: the Basic group first, then Advanced, each in the order the
// constructor lists them.
QStringList ToolsScreen::cardTitles() const {
  QStringList titles;
  for (const Grid& g : grids_)
    for (QWidget* c : g.cards) titles << c->objectName();
  return titles;
}

}  // namespace tovrin
