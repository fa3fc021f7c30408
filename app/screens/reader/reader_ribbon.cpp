/*
 * Builds the reader's ribbon and its slim peek bar as widgets generated from a command table and a
 * snapshot of command state. Every button asks the table for its look (label, icon, active,
 * hidden) and whether it is enabled. Each click calls back into the table through a runner, and
 * the table decides again at the press. setInputs rebuilds everything when the snapshot changes,
 * except on a page turn, which only relabels the page pill. rebuild swaps in a whole new content
 * widget and defers deleting the old one, because it may run inside a click of one of the old
 * buttons.
 */
#include "screens/reader/reader_ribbon.h"

#include "theme/app_fonts.h"
#include "theme/app_theme.h"
#include "widgets/icon_button.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tovrin {
namespace {

// The eye glyph of the read-preview button, drawn filled or outlined according to the command's
// active look.
constexpr Icon kEye = Icon(0xe8f4);

// The ribbon's own blue, a shade apart from the theme's accent.
const QColor kAccent(0xFF2F6FDE);

using C = ReaderCommandId;
using S = ReaderSurface;

// A command's runner; the table decides at the press whether it still runs.
std::function<void()> runner(const ReaderCommandTable& commands, C id, S surface, QVariant argument = {}) {
  // The table is captured by reference, so it must outlive every widget holding a runner; the id,
  // surface and argument are copied into the closure.
  return [&commands, id, surface, argument] { commands.trigger(id, surface, argument); };
}

// A panel button of a command as the one rule has it; none when it hides.
std::optional<RibbonButtonSpec> commandButton(const ReaderCommandTable& commands, const ReaderCommandState& state, C id,
                                              QVariant argument = {}) {
  const CommandLook look = commands.look(id, state, S::ribbonPanel, argument);
  // A hidden command gives no spec, so the group simply leaves it out.
  if (look.availability == Availability::hide) return std::nullopt;
  const bool live = commands.enabled(id, state, S::ribbonPanel, argument);
  // A disabled command still shows but gets an empty action, which RibbonToolButton leaves
  // unconnected. The last value is true only for Availability::show.
  return RibbonButtonSpec{look.label,
                          look.icon.value_or(Icon::description),
                          live ? runner(commands, id, S::ribbonPanel, std::move(argument)) : std::function<void()>{},
                          id,
                          look.active,
                          look.availability == Availability::show};
}

// Unlike quickIcon, this ignores the look's availability and always builds the button. It is amber
// and filled while active, and outlined in the ribbon blue otherwise.
IconButton* eyeButton(const ReaderCommandTable& commands, const ReaderCommandState& state, S surface, QWidget* parent) {
  const CommandLook look = commands.look(C::toggleReadPreview, state, surface);
  auto* b = new IconButton(kEye, QString(), parent, 20);
  b->setGlyph(kEye, look.active ? IconStyle::filled : IconStyle::outlined);
  b->setColor(look.active ? QColor::fromRgba(ThemeColor::amber) : kAccent);
  b->setToolTip(look.label);
  b->setFocusPolicy(Qt::NoFocus);
  b->setEnabled(commands.enabled(C::toggleReadPreview, state, surface));
  QObject::connect(b, &QAbstractButton::clicked, b, runner(commands, C::toggleReadPreview, surface));
  return b;
}

// An icon of the bar; none when the command hides there.
IconButton* quickIcon(const ReaderCommandTable& commands, const ReaderCommandState& state, C id, S surface,
                      QWidget* parent) {
  const CommandLook look = commands.look(id, state, surface);
  // Callers must skip the null result; a button that is built is owned by parent.
  if (look.availability == Availability::hide) return nullptr;
  auto* b = new IconButton(look.icon.value_or(Icon::description), look.label, parent, 20);
  b->setFocusPolicy(Qt::NoFocus);
  b->setEnabled(commands.enabled(id, state, surface));
  QObject::connect(b, &QAbstractButton::clicked, b, runner(commands, id, surface));
  return b;
}

// A tab of the strip; paints its own filled background when selected.
class RibbonTab : public PaintedButton {
 public:
  RibbonTab(const QString& label, bool selected, QWidget* parent)
      : PaintedButton(parent, Qt::NoFocus), selected_(selected) {
    setText(label);
  }
  bool selected() const { return selected_; }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    // Label width plus 12 pixels on each side, and always 30 high: a 40-pixel label gives 64 x 30.
    return {fm.horizontalAdvance(text()) + 24, 30};
  }

 protected:
  void paint(QPainter& p, const AppTheme& t) override {
    if (selected_) {
      p.setPen(Qt::NoPen);
      // The selected fill is inset 1 pixel sideways and 2 vertically. It is stronger on dark
      // themes (0.16) than on light ones (0.08), so it reads similarly on both.
      p.setBrush(withOpacity(t.onSurface, t.isDark() ? 0.16 : 0.08));
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, -2), 12, 12);
    }
    p.setFont(AppFonts::ui(13, {.weight = selected_ ? 700 : 500}).font());
    p.setPen(selected_ ? t.onSurface : withOpacity(t.onSurface, 0.7));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool selected_;
};

// A swatch of the markup palette: a 12-pixel dot centred in an 18-pixel square, ringed when
// chosen.
class PaletteDot : public PaintedButton {
 public:
  PaletteDot(QRgb color, bool chosen, QWidget* parent)
      : PaintedButton(parent, Qt::NoFocus), color_(color), chosen_(chosen) {
    setFixedSize(18, 18);
    // The accessible name is the colour as eight lowercase hex digits, zero-padded: 0xFF8BD17C
    // gives "#ff8bd17c".
    setAccessibleName(QStringLiteral("#%1").arg(color, 8, 16, QLatin1Char('0')));
  }
  bool chosen() const { return chosen_; }
  QRgb color() const { return color_; }

 protected:
  void paint(QPainter& p, const AppTheme& t) override {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(color_));
    p.drawEllipse(QRectF(3, 3, 12, 12));
    if (chosen_) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(t.onSurface, 1.5));
      // The ring runs from 1 to 17, just outside the dot's 3 to 15, in the theme's text colour.
      p.drawEllipse(QRectF(1, 1, 16, 16));
    }
  }

 private:
  QRgb color_;
  bool chosen_;
};

// Whether two snapshots differ only in the page and the page count, which only the page pill
// shows: a page turn, and the count that comes once the document has opened.
bool onlyPageDiffers(ReaderCommandState a, const ReaderCommandState& b) {
  // a is a copy, so overwriting its page fields with b's leaves the equality test comparing
  // everything else.
  a.currentPage = b.currentPage;
  a.pageCount = b.pageCount;
  return a == b;
}

// A one-pixel vertical separator whose divider colour is fixed when it is made; a theme change
// rebuilds the ribbon and so makes new ones.
QWidget* rule(QWidget* parent) {
  auto* r = new QWidget(parent);
  r->setFixedWidth(1);
  r->setAutoFillBackground(true);
  QPalette pal = r->palette();
  pal.setColor(QPalette::Window, AppTheme::current().divider);
  r->setPalette(pal);
  return r;
}

}  // namespace

const QList<QRgb>& ribbonPalette() {
  // Ten colours; rebuild lays them out five per row, giving two rows of dots.
  static const QList<QRgb> colors{0xFFF4D35E, 0xFF8BD17C, 0xFF6EC6E8, 0xFFFF8FAB,
                                  0xFFFFB347, 0xFFC9A0DC, ThemeColor::amber, ThemeColor::brandGreen,
                                  0xFFC45C3A, ThemeColor::brandInk};
  return colors;
}


// Turns the chosen menu tab into captioned groups, each entry resolved through commandButton. The
// Color group carries no buttons and is kept by its palette flag; rebuild fills it with palette
// dots.
QList<RibbonGroup> ReaderRibbon::groups(const ReaderCommandState& in, const ReaderCommandTable& commands) {
  struct Entry {
    C id;
    QVariant argument{};
  };
  const auto group = [&](const QString& caption, std::initializer_list<Entry> entries) {
    RibbonGroup g{caption, {}, false};
    for (const Entry& e : entries) {
      if (auto b = commandButton(commands, in, e.id, e.argument)) g.buttons << *b;
    }
    return g;
  };
  // Mode entries pass the mode as an int argument, so one command id yields one button per mode.
  const auto look = [](ReadingMode mode) { return Entry{C::readingMode, static_cast<int>(mode)}; };
  const auto layout = [](PageLayoutMode mode) { return Entry{C::layoutMode, static_cast<int>(mode)}; };
  QList<RibbonGroup> out;
  switch (in.menuTab) {
    case ReaderMenuTab::home:
      out = {group(QStringLiteral("Tools"), {{C::hand}, {C::undo}, {C::redo}, {C::copy}, {C::editText}, {C::write}, {C::sign}}),
             group(QStringLiteral("Protect"), {{C::lock}}),
             group(QStringLiteral("Zoom"), {{C::zoomOut}, {C::zoomIn}, {C::fit}}),
             group(QStringLiteral("Navigate"), {{C::goToPage}, {C::togglePane}})};
      break;
    case ReaderMenuTab::edit:
      out = {group(QStringLiteral("Edit"), {{C::undo}, {C::redo}, {C::editText}, {C::write}, {C::sign}}),
             group(QStringLiteral("File"), {{C::save}, {C::exportCopy}, {C::lock}}),
             group(QStringLiteral("Font"), {{C::activeFont}})};
      break;
    case ReaderMenuTab::comment:
      out = {group(QStringLiteral("Markup"),
                   {{C::undo}, {C::redo}, {C::copy}, {C::highlight}, {C::underline}, {C::strike}, {C::note}}),
             RibbonGroup{QStringLiteral("Color"), {}, true},
             group(QStringLiteral("Write"), {{C::write}, {C::sign}})};
      break;
    case ReaderMenuTab::view:
      out = {group(QStringLiteral("Look"), {look(ReadingMode::paper), look(ReadingMode::sepia), look(ReadingMode::night)}),
             group(QStringLiteral("Layout"), {layout(PageLayoutMode::continuous), layout(PageLayoutMode::horizontal),
                                              layout(PageLayoutMode::facing)}),
             group(QStringLiteral("Window"), {{C::hideMenus}})};
      break;
    case ReaderMenuTab::tools:
      out = {group(QStringLiteral("PDF tools"), {{C::findPdf}, {C::merge}, {C::split}, {C::extract}, {C::ocr}, {C::text}}),
             group(QStringLiteral("Convert & optimize"), {{C::convert}, {C::images}, {C::compress}, {C::resize}}),
             group(QStringLiteral("File"),
                   {{C::menuTab, static_cast<int>(ReaderMenuTab::comment)}, {C::print}, {C::share}})};
      break;
  }
  // A group whose every entry hides goes with them.
  out.erase(std::remove_if(out.begin(), out.end(), [](const RibbonGroup& g) { return !g.palette && g.buttons.isEmpty(); }),
            out.end());
  return out;
}

// Captions in the order rebuild lays the groups out, with fully hidden groups already dropped.
QStringList ReaderRibbon::groupLabels(const ReaderCommandState& inputs, const ReaderCommandTable& commands) {
  QStringList labels;
  for (const RibbonGroup& g : groups(inputs, commands)) labels << g.caption;
  return labels;
}

ReaderRibbon::ReaderRibbon(const ReaderCommandTable& commands, QWidget* parent)
    : QWidget(parent), commands_(commands) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Colours and fonts are read while building, so a theme change needs a full rebuild.
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &ReaderRibbon::rebuild);
  // Built by the first inputs, which the reader hands over as it is made: built here as well,
  // the ribbon would be made twice before the first page.
}

void ReaderRibbon::setInputs(const ReaderCommandState& inputs) {
  // Before the first build even an equal snapshot builds; after it, an unchanged snapshot does
  // nothing.
  if (built_ && inputs == inputs_) return;
  // The rest of the ribbon stays as it was built.
  const bool pageTurn = built_ && pagePill_ && onlyPageDiffers(inputs, inputs_);
  // Stored before rebuild, which builds from inputs_.
  inputs_ = inputs;
  if (!pageTurn) {
    rebuild();
    return;
  }
  // Only the pill's label changes; updateGeometry lets the row make room for a longer label such
  // as a new page count.
  pagePill_->setText(commands_.look(C::goToPage, inputs_, S::ribbonBar).label);
  pagePill_->updateGeometry();
}

void ReaderRibbon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::current().surface);
  // A half-pixel divider line along the bottom edge.
  p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), AppTheme::current().divider);
}

void ReaderRibbon::rebuild() {
  // Set first, so the next setInputs compares snapshots instead of always rebuilding.
  built_ = true;
  // The old content goes later: this may run inside one of its buttons' click. The keyboard
  // stays with the reader rather than leaving with it.
  if (content_ && content_->isAncestorOf(QApplication::focusWidget()) && parentWidget())
    parentWidget()->setFocus(Qt::OtherFocusReason);
  if (content_) {
    // Hidden and detached at once so the new content takes its place straight away. deleteLater
    // waits for the event loop, past any click handler still running on an old button.
    content_->hide();
    layout_->removeWidget(content_);
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  const AppTheme& t = AppTheme::current();
  auto* content = new QWidget(this);
  content_ = content;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(8, 4, 8, 4);
  column->setSpacing(2);

  // Top row: file cluster, tabs (wide only), page pill, read-mode eye, hide chevron.
  const ReaderCommandState st = inputs_;
  auto* top = new QHBoxLayout;
  top->setSpacing(2);
  const auto barIcon = [&](C id) {
    if (IconButton* b = quickIcon(commands_, st, id, S::ribbonBar, content)) top->addWidget(b);
  };
  barIcon(C::back);
  auto* divider = rule(content);
  divider->setFixedHeight(20);
  top->addWidget(divider);
  for (C id : {C::open, C::save, C::print, C::share}) barIcon(id);

  // The tabs sit in a scroll area without scroll bars, so a row too long for the width is clipped
  // rather than widening the ribbon.
  auto* tabsArea = new QScrollArea(content);
  tabsArea->setObjectName(QStringLiteral("ribbonTabs"));
  tabsArea->setFocusPolicy(Qt::NoFocus);
  tabsArea->setFrameShape(QFrame::NoFrame);
  tabsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabsArea->setWidgetResizable(true);
  tabsArea->setFixedHeight(32);
  tabsArea->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent }"));
  auto* tabs = new QWidget;
  auto* tabRow = new QHBoxLayout(tabs);
  tabRow->setContentsMargins(0, 0, 0, 0);
  tabRow->setSpacing(2);
  for (ReaderMenuTab tab : {ReaderMenuTab::home, ReaderMenuTab::edit, ReaderMenuTab::comment, ReaderMenuTab::view,
                            ReaderMenuTab::tools}) {
    // Each tab is the menuTab command with the tab as argument; its active look is what marks the
    // selected tab.
    const CommandLook look = commands_.look(C::menuTab, st, S::ribbonBar, static_cast<int>(tab));
    auto* b = new RibbonTab(look.label, look.active, tabs);
    b->setEnabled(commands_.enabled(C::menuTab, st, S::ribbonBar, static_cast<int>(tab)));
    connect(b, &QAbstractButton::clicked, b, runner(commands_, C::menuTab, S::ribbonBar, static_cast<int>(tab)));
    tabRow->addWidget(b);
  }
  // Find looks like a tab but is never drawn selected; it runs the PDF search command.
  auto* find = new RibbonTab(commands_.look(C::findPdf, st, S::ribbonBar).label, false, tabs);
  find->setEnabled(commands_.enabled(C::findPdf, st, S::ribbonBar));
  connect(find, &QAbstractButton::clicked, find, runner(commands_, C::findPdf, S::ribbonBar));
  tabRow->addWidget(find);
  tabRow->addStretch(1);
  tabsArea->setWidget(tabs);
  // When narrow, the tabs leave the top row for a row of their own below it, and a stretch keeps
  // the pill and icons to the right.
  if (st.narrow) top->addStretch(1);
  else top->addWidget(tabsArea, 1);

  // Always drawn selected to look like a pill. pagePill_ keeps it so that a page turn can relabel
  // it without a rebuild.
  auto* pagePill = new RibbonTab(commands_.look(C::goToPage, st, S::ribbonBar).label, true, content);
  pagePill->setObjectName(QStringLiteral("pagePill"));
  pagePill->setToolTip(QStringLiteral("Go to page"));
  pagePill->setEnabled(commands_.enabled(C::goToPage, st, S::ribbonBar));
  connect(pagePill, &QAbstractButton::clicked, pagePill, runner(commands_, C::goToPage, S::ribbonBar));
  top->addWidget(pagePill);
  pagePill_ = pagePill;
  top->addWidget(eyeButton(commands_, st, S::ribbonBar, content));
  barIcon(C::hideMenus);
  column->addLayout(top);
  if (st.narrow) column->addWidget(tabsArea);

  // The panel: the chosen tab's groups side by side, scrolling sideways when too wide.
  auto* panelArea = new QScrollArea(content);
  panelArea->setObjectName(QStringLiteral("ribbonPanel"));
  panelArea->setFocusPolicy(Qt::NoFocus);
  panelArea->setFrameShape(QFrame::NoFrame);
  panelArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  panelArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  panelArea->setWidgetResizable(true);
  panelArea->setStyleSheet(QStringLiteral(
      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent }"
      "QScrollBar:horizontal { height: 4px; background: transparent; margin: 0 }"
      "QScrollBar::handle:horizontal { background: rgba(128, 128, 128, 110); border-radius: 2px; min-width: 24px }"
      "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0 }"));
  auto* panel = new QWidget;
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  bool first = true;
  for (const RibbonGroup& g : groups(st, commands_)) {
    // Separators go between groups only, never before the first.
    if (!first) row->addWidget(rule(panel));
    first = false;
    auto* box = new QWidget(panel);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(0);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    if (g.palette) {
      auto* dots = new QWidget(box);
      auto* grid = new QGridLayout(dots);
      grid->setContentsMargins(0, 4, 0, 4);
      grid->setSpacing(2);
      int i = 0;
      for (QRgb c : ribbonPalette()) {
        // The colour travels as a uint argument, so look marks the current markup colour as active
        // and the click sets it.
        const QVariant colour = static_cast<uint>(c);
        auto* dot = new PaletteDot(c, commands_.look(C::markupColor, st, S::ribbonPanel, colour).active, dots);
        dot->setEnabled(commands_.enabled(C::markupColor, st, S::ribbonPanel, colour));
        connect(dot, &QAbstractButton::clicked, dot, runner(commands_, C::markupColor, S::ribbonPanel, colour));
        // Five per row: the eighth colour, at index 7, goes to row 1, column 2.
        grid->addWidget(dot, i / 5, i % 5);
        ++i;
      }
      buttons->addWidget(dots);
    } else {
      for (const RibbonButtonSpec& spec : g.buttons) buttons->addWidget(new RibbonToolButton(spec, box));
    }
    boxColumn->addLayout(buttons);
    auto* caption = new QLabel(g.caption.toUpper(), box);
    caption->setTextFormat(Qt::PlainText);
    caption->setAlignment(Qt::AlignHCenter);
    caption->setFont(AppFonts::ui(9.5, {.letterSpacing = 0.6, .weight = 600}).font());
    QPalette pal = caption->palette();
    pal.setColor(QPalette::WindowText, t.mutedText);
    caption->setPalette(pal);
    boxColumn->addWidget(caption);
    row->addWidget(box);
  }
  row->addStretch(1);
  panelArea->setWidget(panel);
  // The panel's height is fixed to its content plus 14 pixels, leaving room for the 4-pixel
  // horizontal scroll bar.
  panelArea->setFixedHeight(panel->sizeHint().height() + 14);
  column->addWidget(panelArea);
  layout_->addWidget(content);
  // At once, not on the layout's deferred show: the ribbon is never without its buttons.
  if (isVisible()) content->show();
  // The ribbon's height follows the new content, since its vertical size policy is fixed.
  setFixedHeight(content->sizeHint().height());
}

RibbonToolButton::RibbonToolButton(const RibbonButtonSpec& spec, QWidget* parent)
    : PaintedButton(parent, Qt::NoFocus), icon_(spec.icon), active_(spec.active) {
  setText(spec.label);
  setAccessibleName(spec.label);
  setToolTip(spec.label);
  setEnabled(spec.enabled);
  // The size is fixed from sizeHint once, so later label or state changes need a new button, which
  // rebuild provides.
  setFixedSize(sizeHint());
  // Connected only when enabled and given an action; the action is copied into the lambda.
  if (spec.enabled && spec.action) connect(this, &QAbstractButton::clicked, this, [f = spec.action] { f(); });
}

// Wide enough for its whole label in the weight it takes when active: labels are never cut.
QSize RibbonToolButton::sizeHint() const {
  const QFontMetrics metrics(AppFonts::ui(11, {.weight = 600}).font());
  // Measured at weight 600 even when inactive, so becoming active never widens the button. The
  // width is at least 62: a 30-pixel label gives 62, a 70-pixel label gives 82.
  return {std::max(62, metrics.horizontalAdvance(text()) + 12), 50};
}

void RibbonToolButton::paint(QPainter& p, const AppTheme& t) {
  const QRectF box = QRectF(rect()).adjusted(2, 1, -2, -1);
  // Active buttons get an accent tint; hover shading shows only on enabled, inactive buttons.
  if (active_) {
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(kAccent, 0.12));
    p.drawRoundedRect(box, 8, 8);
  } else if (isHovered() && isEnabled()) {
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(t.onSurface, 0.06));
    p.drawRoundedRect(box, 8, 8);
  }
  QColor c = active_ ? kAccent : t.onSurface;
  // Disabled buttons draw both icon and label at 35% opacity of their colour.
  if (!isEnabled()) c = withOpacity(c, 0.35);
  Icons::paint(p, QRectF((width() - 22) / 2.0, 5, 22, 22), icon_, c);
  p.setFont(AppFonts::ui(11, {.weight = active_ ? 600 : 500}).font());
  p.setPen(c);
  // The label sits under the 22-pixel icon and is elided if it still overflows the 6-pixel inset.
  const QRectF textBox(3, 30, width() - 6, 16);
  p.drawText(textBox, Qt::AlignHCenter | Qt::AlignVCenter,
             p.fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(textBox.width())));
}

ReaderPeekBar::ReaderPeekBar(const ReaderCommandTable& commands, QWidget* parent) : QWidget(parent), commands_(commands) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 8, 2);
  row->setSpacing(4);
  name_ = new QLabel(this);
  name_->setTextFormat(Qt::PlainText);
  name_->setFont(AppFonts::ui(13, {.weight = 700}).font());
  // The Ignored policy keeps a long file name from widening the bar; the name is elided to the
  // width it gets instead.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(name_, 1);
  page_ = new RibbonTab(QString(), false, this);
  page_->setObjectName(QStringLiteral("pagePill"));
  page_->setToolTip(QStringLiteral("Go to page"));
  // The pill's click is connected once here, unlike the icons, which setInputs replaces.
  connect(page_, &QAbstractButton::clicked, this, runner(commands_, C::goToPage, S::peekBar));
  row->addWidget(page_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Builds once from a default snapshot, so the bar has its icons and pill before the reader sends
  // any state.
  setInputs(ReaderCommandState{});
}

void ReaderPeekBar::setInputs(const ReaderCommandState& inputs) {
  if (built_ && inputs == inputs_) return;
  // Unlike the ribbon, no pill check is needed, since page_ exists from construction.
  const bool pageTurn = built_ && onlyPageDiffers(inputs, inputs_);
  built_ = true;
  inputs_ = inputs;
  if (pageTurn) {
    showPage();
    return;
  }
  // The icons come anew from the one rule: back and show menus before the name, the eye last.
  for (QWidget* w : std::as_const(icons_)) {
    // Only the icons are replaced; the name label and page pill persist across rebuilds.
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  icons_.clear();
  auto* row = static_cast<QHBoxLayout*>(layout());
  int at = 0;
  for (C id : {C::back, C::showMenus}) {
    if (IconButton* b = quickIcon(commands_, inputs_, id, S::peekBar, this)) {
      // Inserted from the front in order, so back comes first, then show menus, both before the
      // name.
      row->insertWidget(at++, b);
      icons_ << b;
    }
  }
  IconButton* eye = eyeButton(commands_, inputs_, S::peekBar, this);
  // The eye is appended after the pill, so it always ends the row.
  row->addWidget(eye);
  icons_ << eye;
  fileName_ = inputs_.fileName;
  elideName();
  name_->setToolTip(fileName_);
  QPalette pal = name_->palette();
  pal.setColor(QPalette::WindowText, AppTheme::current().onSurface);
  name_->setPalette(pal);
  showPage();
}

void ReaderPeekBar::showPage() {
  page_->setText(commands_.look(C::goToPage, inputs_, S::peekBar).label);
  page_->setEnabled(commands_.enabled(C::goToPage, inputs_, S::peekBar));
  page_->updateGeometry();
  // The pill's size is fixed again after its label changes, so it fits the new text exactly.
  page_->setFixedSize(page_->sizeHint());
}

void ReaderPeekBar::elideName() {
  // Elides to the label's current width, but never below 40 pixels, which also covers the zero
  // width it has before layout.
  name_->setText(name_->fontMetrics().elidedText(fileName_, Qt::ElideRight, qMax(40, name_->width())));
}

void ReaderPeekBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The label has its width only now.
  QTimer::singleShot(0, this, [this] { elideName(); });
}

void ReaderPeekBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The surface is drawn at 94% opacity, so the page beneath shows faintly through the bar.
  p.fillRect(rect(), withOpacity(AppTheme::current().surface, 0.94));
  p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), AppTheme::current().divider);
}

}  // namespace tovrin
