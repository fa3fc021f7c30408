/*
 * Hosts the four library sections under a top bar. Navigation is a rail on wide windows and a
 * bottom bar on narrow ones, there is a floating Open PDF button on Home, and PDF files can be
 * dropped onto the shell. section_ follows the controller's home section. selectSection writes the
 * chosen index to the controller, and sync rebuilds the view when the controller reports a
 * different one. Each time, buildSection replaces the section view: Home is built here, other
 * indices come from factories registered with registerSection, and any index without a factory
 * gets a caption view. The back controls appear only while tabs are open, and their text counts
 * those tabs.
 */
#include "screens/shell/shell_screen.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "screens/shell/home_screen.h"
#include "services/document/pdf_session.h"
#include "state/tovrin_controller.h"
#include "theme/app_theme.h"
#include "widgets/run_detached.h"
#include "widgets/brand_mark.h"
#include "widgets/icon_button.h"
#include "widgets/section_label.h"

namespace tovrin {
namespace {

constexpr int kTopBarHeight = 60;
constexpr int kRailWidth = 92;

// A function-local static is initialised on first use, so registrations made before any shell
// exists still find the map. All shells share it.
QHash<int, ShellScreen::SectionFactory>& factories() {
  static QHash<int, ShellScreen::SectionFactory> map;
  return map;
}

struct Destination {
  Icon icon;
  const char* label;
};
// The array order fixes the section indices 0 to 3, which selectSection, the navigation painting
// and sectionNames all use. Home is 0.
constexpr Destination kDestinations[] = {
    {Icon::home, "Home"}, {Icon::findInPage, "Find PDF"}, {Icon::build, "Tools"}, {Icon::tune, "Settings"}};

// The extension of the last path segment, from its last dot; a leading dot starts none.
QString extensionOf(const QString& path) {
  // Both '/' and '\\' count as separators. When neither is found, the slash index is -1 and the
  // whole path is the segment.
  const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  const QString segment = path.mid(slash + 1);
  const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
  // A name with no dot, or with only a leading dot, has no extension. "C:\\docs\\a.b.PDF" gives
  // ".PDF", and "dir.v2/readme" gives nothing.
  if (dot <= 0) return {};
  return segment.mid(dot);
}

// A section that has no view yet: its caption.
QWidget* captionSection(int index, QWidget* parent) {
  auto* view = new QWidget(parent);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(28, 28, 28, 28);
  // The index must be 0 to 3, because it indexes kDestinations.
  layout->addWidget(new SectionLabel(QString::fromLatin1(kDestinations[index].label), view));
  layout->addStretch(1);
  return view;
}

}  // namespace

NavDestinations::NavDestinations(Qt::Orientation orientation, std::function<void(int)> onSelect, QWidget* parent)
    : QWidget(parent), orientation_(orientation), onSelect_(std::move(onSelect)) {
  setCursor(Qt::PointingHandCursor);
  if (orientation_ == Qt::Vertical) {
    // The rail has a fixed width. The bottom bar's height is read from the theme once, here; a
    // theme change only repaints.
    setFixedWidth(kRailWidth);
  } else {
    setFixedHeight(AppTheme::current().bottomBarHeight);
  }
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

void NavDestinations::setSelected(int index) {
  // Setting the same index again causes no repaint.
  if (selected_ == index) return;
  selected_ = index;
  update();
}

QSize NavDestinations::sizeHint() const {
  // The vertical hint is four 72 px items plus 16 px of margin, which is 304 px.
  return orientation_ == Qt::Vertical ? QSize(kRailWidth, 4 * 72 + 16) : QSize(400, AppTheme::current().bottomBarHeight);
}

QRect NavDestinations::itemRect(int index) const {
  // Rail items start 12 px down and are 72 px tall, so item 2 covers y 156 to 227.
  if (orientation_ == Qt::Vertical) return QRect(0, 12 + index * 72, width(), 72);
  // The bar splits its width into four equal items, and any remainder is left unassigned. At 402
  // px wide, items are 100 px, and x 400 and 401 hit no item.
  const int w = width() / 4;
  return QRect(index * w, 0, w, height());
}

void NavDestinations::paintEvent(QPaintEvent*) {
  const AppTheme& t = AppTheme::current();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), t.navBackground);
  if (orientation_ == Qt::Horizontal) p.fillRect(QRectF(0, 0, width(), t.dividerThickness), t.divider);
  const QFont labelFont = AppFonts::ui(12, {.weight = 600}).font();
  for (int i = 0; i < 4; ++i) {
    const QRect r = itemRect(i);
    const bool on = i == selected_;
    const bool vertical = orientation_ == Qt::Vertical;
    // The indicator pill is 56 by 30, centred on the item and 8 px below its top. The 24 px icon
    // is centred in the pill, and the label sits 4 px below it.
    const QRectF pill(r.center().x() - 28, r.top() + (vertical ? 8 : 8), 56, 30);
    if (on) {
      p.setPen(Qt::NoPen);
      p.setBrush(t.navIndicator);
      p.drawRoundedRect(pill, 15, 15);
    }
    const QColor c = on ? t.navSelected : t.navUnselected;
    Icons::paint(p, QRectF(pill.center().x() - 12, pill.center().y() - 12, 24, 24), kDestinations[i].icon, c,
                 on ? IconStyle::filled : IconStyle::outlined);
    p.setFont(labelFont);
    p.setPen(on ? t.onSurface : withOpacity(t.onSurface, 0.7));
    p.drawText(QRectF(r.left(), pill.bottom() + 4, r.width(), 18), Qt::AlignHCenter | Qt::AlignTop,
               QString::fromLatin1(kDestinations[i].label));
  }
}

void NavDestinations::mouseReleaseEvent(QMouseEvent* e) {
  for (int i = 0; i < 4; ++i) {
    // Only the release position counts; a release outside every item does nothing.
    if (itemRect(i).contains(e->position().toPoint())) {
      if (onSelect_) onSelect_(i);
      return;
    }
  }
}

ShellScreen::ShellScreen(TovrinController* controller, QWidget* parent) : QWidget(parent), controller_(controller) {
  // Drops are accepted on the whole shell, and dropEvent passes only PDF paths on.
  setAcceptDrops(true);
  setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Top bar.
  auto* top = new QWidget(this);
  top->setFixedHeight(kTopBarHeight);
  auto* topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(12, 0, 14, 0);
  topRow->setSpacing(10);
  back_ = new IconButton(Icon::arrowBack, QStringLiteral("Back to PDFs"), top);
  // The icon and the text back control both return to the reader.
  connect(back_, &QAbstractButton::clicked, this, [this] {
    if (controller_) controller_->returnToReader();
  });
  topRow->addWidget(back_);
  brand_ = new BrandMark(34, top);
  topRow->addWidget(brand_);
  title_ = new QLabel(top);
  title_->setTextFormat(Qt::PlainText);
  topRow->addWidget(title_);
  topRow->addStretch(1);
  backText_ = new PillButton(PillButton::Kind::text, QString(), std::nullopt, top);
  connect(backText_, &QAbstractButton::clicked, this, [this] {
    if (controller_) controller_->returnToReader();
  });
  topRow->addWidget(backText_);
  open_ = new IconButton(Icon::folderOpen, QStringLiteral("Open PDF"), top);
  connect(open_, &QAbstractButton::clicked, this, [this] {
    // The guard skips opening if the shell is gone by the time the task runs.
    runDetached(this, [self = QPointer<ShellScreen>(this)]() -> QCoro::Task<> {
      if (self) co_await PdfSession::pickAndOpen(self);
    });
  });
  topRow->addWidget(open_);
  outer->addWidget(top);
  auto* topDivider = new QWidget(this);
  // The object name lets restyle find every divider.
  topDivider->setObjectName(QStringLiteral("divider"));
  topDivider->setFixedHeight(1);
  outer->addWidget(topDivider);

  // Body: rail, divider, section.
  body_ = new QWidget(this);
  auto* bodyRow = new QHBoxLayout(body_);
  bodyRow->setContentsMargins(0, 0, 0, 0);
  bodyRow->setSpacing(0);
  // The rail and the bottom bar both route through selectSection.
  rail_ = new NavDestinations(Qt::Vertical, [this](int i) { selectSection(i); }, body_);
  bodyRow->addWidget(rail_);
  railDivider_ = new QWidget(body_);
  railDivider_->setObjectName(QStringLiteral("divider"));
  railDivider_->setFixedWidth(1);
  bodyRow->addWidget(railDivider_);
  sectionHost_ = new QWidget(body_);
  auto* sectionLayout = new QVBoxLayout(sectionHost_);
  sectionLayout->setContentsMargins(0, 0, 0, 0);
  bodyRow->addWidget(sectionHost_, 1);
  outer->addWidget(body_, 1);

  bar_ = new NavDestinations(Qt::Horizontal, [this](int i) { selectSection(i); }, this);
  outer->addWidget(bar_);

  // The floating button is a child of body_ and not in any layout, so placeFab positions it over
  // the section view. A click on it clicks open_, so both buttons take one path.
  fab_ = new PillButton(PillButton::Kind::fab, QStringLiteral("Open PDF"), Icon::folderOpen, body_);
  connect(fab_, &QAbstractButton::clicked, open_, &QAbstractButton::click);

  // restyle needs title_ and the dividers, so it runs after they exist.
  restyle();
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &ShellScreen::restyle);
  if (controller_) {
    // The section comes from the controller before the first build, so the first view is the
    // stored section.
    section_ = controller_->homeSection();
    connect(controller_, &TovrinController::changed, this, &ShellScreen::sync);
  }
  buildSection();
  applyLayout();
  sync();
}

// A later registration for the same index replaces the earlier one. It is used the next time that
// section is built.
void ShellScreen::registerSection(int index, SectionFactory factory) { factories()[index] = std::move(factory); }

QStringList ShellScreen::sectionNames() {
  QStringList names;
  for (const Destination& d : kDestinations) names << QString::fromLatin1(d.label);
  return names;
}

QStringList ShellScreen::pdfPaths(const QStringList& paths) {
  QStringList pdfs;
  for (const QString& path : paths)
    if (extensionOf(path).toLower() == QLatin1String(".pdf")) pdfs << path;
  return pdfs;
}

void ShellScreen::selectSection(int index) {
  // Out-of-range indices are ignored.
  if (index < 0 || index > 3) return;
  // The controller is told even when the index is unchanged. If its notification already reached
  // sync, section_ now equals index and the view is not built twice.
  if (controller_) controller_->setHomeSection(index);
  if (index == section_) return;
  section_ = index;
  buildSection();
}

void ShellScreen::buildSection() {
  // deleteLater, not delete, because this can run from inside the old view's own handler, such as
  // Home's Find PDF callback.
  if (sectionView_) {
    sectionView_->hide();
    sectionView_->deleteLater();
  }
  if (section_ == 0) {
    QPointer<ShellScreen> self = this;
    // Home's two callbacks switch to Find PDF (1) and Tools (2). The QPointer keeps them from
    // touching a destroyed shell.
    sectionView_ = new HomeScreen(
        controller_, [self] { if (self) self->selectSection(1); }, [self] { if (self) self->selectSection(2); },
        sectionHost_);
  } else if (factories().contains(section_)) {
    sectionView_ = factories()[section_](controller_, sectionHost_);
  } else {
    sectionView_ = captionSection(section_, sectionHost_);
  }
  sectionHost_->layout()->addWidget(sectionView_);
  sectionView_->show();
  rail_->setSelected(section_);
  bar_->setSelected(section_);
  // The floating button shows on Home only.
  fab_->setVisible(section_ == 0);
  placeFab();
}

void ShellScreen::sync() {
  if (!controller_) return;
  if (controller_->homeSection() != section_) {
    section_ = controller_->homeSection();
    buildSection();
  }
  const int tabs = static_cast<int>(controller_->tabs().size());
  back_->setVisible(tabs > 0);
  backText_->setVisible(tabs > 0);
  // One tab gives "Back to 1 tab"; three give "Back to 3 tabs".
  backText_->setText(QStringLiteral("Back to %1 tab%2").arg(tabs).arg(tabs == 1 ? QString() : QStringLiteral("s")));
  // The top row is laid out again to fit the new text width.
  backText_->updateGeometry();
}

void ShellScreen::applyLayout() {
  // Wide windows show the rail and hide the bottom bar and brand mark; narrow windows do the
  // reverse.
  wide_ = width() >= kWideWidth;
  rail_->setVisible(wide_);
  railDivider_->setVisible(wide_);
  bar_->setVisible(!wide_);
  brand_->setVisible(!wide_);
  title_->setText(wide_ ? QStringLiteral("Library") : QStringLiteral("Tovrin PDF Reader"));
  title_->setFont(AppTheme::current().text(TextRole::titleLarge).font());
  placeFab();
}

void ShellScreen::placeFab() {
  const QSize s = fab_->sizeHint();
  // The button sits 24 px in from body_'s bottom-right corner. raise keeps it above section views
  // added later.
  fab_->setGeometry(body_->width() - s.width() - 24, body_->height() - s.height() - 24, s.width(), s.height());
  fab_->raise();
  if (auto* home = qobject_cast<HomeScreen*>(sectionView_)) {
    // Home's content stops 12 px above the button.
    const int top = home->mapFromGlobal(fab_->mapToGlobal(QPoint(0, 0))).y();
    home->setFloatingButtonRoom(fab_->isHidden() ? 0 : home->height() - top + 12);
  }
}

void ShellScreen::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  applyLayout();
  // The body's geometry settles after the layout runs.
  QMetaObject::invokeMethod(this, [this] { placeFab(); }, Qt::QueuedConnection);
}

void ShellScreen::restyle() {
  const AppTheme& t = AppTheme::current();
  QPalette p = palette();
  p.setColor(QPalette::Window, t.surface);
  p.setColor(QPalette::WindowText, t.onSurface);
  setPalette(p);
  for (QWidget* divider : findChildren<QWidget*>(QStringLiteral("divider"))) {
    QPalette dp = divider->palette();
    // Dividers are drawn at 25% opacity on dark themes.
    dp.setColor(QPalette::Window, withOpacity(t.divider, t.isDark() ? 0.25 : 1.0));
    divider->setPalette(dp);
    // Without autofill, the palette's Window colour would not be painted for the plain divider
    // widgets.
    divider->setAutoFillBackground(true);
  }
  QPalette tp = title_->palette();
  tp.setColor(QPalette::WindowText, t.appBarForeground);
  title_->setPalette(tp);
  update();
}

void ShellScreen::paintEvent(QPaintEvent*) {
  const AppTheme& t = AppTheme::current();
  QPainter p(this);
  p.fillRect(rect(), t.surface);
  if (dropHover_) {
    p.setRenderHint(QPainter::Antialiasing);
    // During a hover, the body area, inset 6 px, gets a light tint and a dashed rounded border.
    const QRect area = body_->geometry().adjusted(6, 6, -6, -6);
    p.fillRect(area, withOpacity(t.secondary, 0.08));
    p.setPen(QPen(t.secondary, 2, Qt::DashLine));
    p.drawRoundedRect(area, 18, 18);
  }
}

void ShellScreen::dragEnterEvent(QDragEnterEvent* e) {
  // Only drags that carry URLs are accepted. Any URL turns on the highlight, and non-PDF paths are
  // filtered out only at the drop.
  if (!e->mimeData()->hasUrls()) return;
  e->acceptProposedAction();
  dropHover_ = true;
  update();
}

void ShellScreen::dragLeaveEvent(QDragLeaveEvent*) {
  dropHover_ = false;
  update();
}

void ShellScreen::dropEvent(QDropEvent* e) {
  // The highlight clears first. Only local files are collected, and the drop is accepted even when
  // none of them are PDFs.
  dropHover_ = false;
  update();
  QStringList paths;
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  e->acceptProposedAction();
  dropPaths(paths);
}

void ShellScreen::dropPaths(const QStringList& paths) {
  const QStringList pdfs = pdfPaths(paths);
  // Without at least one PDF, nothing is opened.
  if (pdfs.isEmpty()) return;
  runDetached(this, [self = QPointer<ShellScreen>(this), pdfs]() -> QCoro::Task<> {
    if (self) co_await PdfSession::openPdfs(self, pdfs);
  });
}

// isHidden, not isVisible, so the answer does not depend on the window being shown.
bool ShellScreen::showsBackControls() const { return !back_->isHidden() && !backText_->isHidden(); }
// Returns an empty text while the control is hidden.
QString ShellScreen::backText() const { return backText_->isHidden() ? QString() : backText_->text(); }
bool ShellScreen::showsRail() const { return !rail_->isHidden(); }
bool ShellScreen::showsBottomBar() const { return !bar_->isHidden(); }
bool ShellScreen::showsOpenButton() const { return !fab_->isHidden(); }
QWidget* ShellScreen::openPdfButton() const { return open_; }

QWidget* ShellScreen::floatingOpenButton() const { return fab_; }

}  // namespace tovrin
