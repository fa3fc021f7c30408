/*
 * Builds the reader's ribbon from a command table. groups() turns the current inputs (tab, modes,
 * reading and layout choice) into captioned groups of button specs, each enabled exactly when the
 * table reports its command enabled. rebuild() discards the old content and lays out a new top
 * row, tab strip and panel from those specs. A change in setInputs, crossing kRibbonNarrowWidth on
 * resize or show, and a theme change each trigger a full rebuild. Each press goes through the
 * table's trigger with the command id and its argument. ReaderPeekBar is a slim bar with back,
 * show-menus, the elided file name, a page pill and the read-mode eye.
 */
#include "screens/reader_ribbon.h"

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

// Glyphs of the icon font beyond the shared set.
constexpr Icon kUndo = Icon(0xe166);
constexpr Icon kRedo = Icon(0xe15a);
constexpr Icon kCopy = Icon(0xe14d);
constexpr Icon kEdit = Icon(0xe3c9);
constexpr Icon kWrite = Icon(0xe262);
constexpr Icon kSign = Icon(0xe155);
constexpr Icon kHand = Icon(0xe925);
constexpr Icon kLock = Icon(0xe897);
constexpr Icon kLockOpen = Icon(0xe898);
constexpr Icon kZoomIn = Icon(0xe8ff);
constexpr Icon kZoomOut = Icon(0xe900);
constexpr Icon kFit = Icon(0xe3c2);
constexpr Icon kGoTo = Icon(0xe890);
constexpr Icon kPages = Icon(0xe8ef);
constexpr Icon kSave = Icon(0xe161);
constexpr Icon kExport = Icon(0xe2c4);
constexpr Icon kFont = Icon(0xe165);
constexpr Icon kHighlight = Icon(0xe25f);
constexpr Icon kUnderline = Icon(0xe249);
constexpr Icon kStrike = Icon(0xe257);
constexpr Icon kNote = Icon(0xe0b9);
constexpr Icon kSun = Icon(0xe430);
constexpr Icon kSepia = Icon(0xe3a9);
constexpr Icon kNight = Icon(0xe3a8);
constexpr Icon kScroll = Icon(0xe8ed);
constexpr Icon kSideways = Icon(0xe8eb);
constexpr Icon kSpread = Icon(0xe0e0);
constexpr Icon kHide = Icon(0xe5ce);
constexpr Icon kShow = Icon(0xe5cf);
constexpr Icon kMerge = Icon(0xe0b3);
constexpr Icon kSplit = Icon(0xe0b6);
constexpr Icon kExtract = Icon(0xe14e);
constexpr Icon kOcr = Icon(0xe3f4);
constexpr Icon kImages = Icon(0xe3b6);
constexpr Icon kCompress = Icon(0xe433);
constexpr Icon kResize = Icon(0xe85b);
constexpr Icon kConvert = Icon(0xe428);
constexpr Icon kMarkup = Icon(0xe560);
constexpr Icon kPrint = Icon(0xe8ad);
constexpr Icon kShare = Icon(0xe80d);
constexpr Icon kEye = Icon(0xe8f4);

// Accent marks active buttons and the eye outside read preview; amber marks the eye while read
// preview is on.
const QColor kAccent(0xFF2F6FDE);
const QColor kAmber(0xFFE39B12);

// A command's runner; the table decides at the press whether it still runs.
std::function<void()> runner(const ReaderCommandTable& commands, ReaderCommandId id, QVariant argument = {}) {
  // The table is captured by reference and the id and argument by value. No enabled state is
  // captured.
  return [&commands, id, argument] { commands.trigger(id, argument); };
}

// A panel button of a command: enabled exactly when the command is.
RibbonButtonSpec commandButton(const QString& label, Icon icon, const ReaderCommandTable& commands,
                               const ReaderCommandState& state, ReaderCommandId id, bool active = false,
                               QVariant argument = {}) {
  // This one flag sets both the spec's enabled state and whether it gets an action. A disabled
  // command gets an empty function, so RibbonToolButton connects nothing to it.
  const bool on = commands.enabled(id, state);
  return RibbonButtonSpec{label, icon, on ? runner(commands, id, std::move(argument)) : std::function<void()>{}, id,
                          active, on};
}

// The eye is enabled whenever the table has the command at all, not by its current enabled state.
// Its glyph, colour and tooltip switch with read preview.
IconButton* eyeButton(bool readPreview, const ReaderCommandTable& commands, QWidget* parent) {
  auto* b = new IconButton(kEye, QString(), parent, 20);
  b->setGlyph(kEye, readPreview ? IconStyle::filled : IconStyle::outlined);
  b->setColor(readPreview ? kAmber : kAccent);
  b->setToolTip(readPreview ? QStringLiteral("Exit read mode") : QStringLiteral("Read mode \u2014 view edits"));
  b->setFocusPolicy(Qt::NoFocus);
  b->setEnabled(commands.has(ReaderCommandId::toggleReadPreview));
  QObject::connect(b, &QAbstractButton::clicked, b, runner(commands, ReaderCommandId::toggleReadPreview));
  return b;
}

// Enabled from the table's own snapshot at build time, not from the ribbon's inputs.
IconButton* quickIcon(Icon icon, const QString& label, const ReaderCommandTable& commands, ReaderCommandId id,
                      QWidget* parent) {
  auto* b = new IconButton(icon, label, parent, 20);
  b->setFocusPolicy(Qt::NoFocus);
  b->setEnabled(commands.enabled(id, commands.snapshot()));
  QObject::connect(b, &QAbstractButton::clicked, b, runner(commands, id));
  return b;
}

// A tab of the strip; paints its own filled background when selected.
class RibbonTab : public QAbstractButton {
 public:
  // Serves for the menu tabs, the Find PDF entry and the page pills. A pill passes selected as
  // true to get the filled background.
  RibbonTab(const QString& label, bool selected, QWidget* parent) : QAbstractButton(parent), selected_(selected) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }
  bool selected() const { return selected_; }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    // Text advance plus 24 of padding, 30 tall; a label 40 wide gives 64 x 30.
    return {fm.horizontalAdvance(text()) + 24, 30};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
      p.setPen(Qt::NoPen);
      // The tint is stronger on dark themes (16 % against 8 %) so the selected tab stays visible.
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

class PaletteDot : public QAbstractButton {
 public:
  // The accessible name is "#" and the value as eight zero-padded lowercase hex digits, alpha
  // first.
  PaletteDot(QRgb color, bool chosen, QWidget* parent) : QAbstractButton(parent), color_(color), chosen_(chosen) {
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("#%1").arg(color, 8, 16, QLatin1Char('0')));
  }
  bool chosen() const { return chosen_; }
  QRgb color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(color_));
    // A 12-pixel disc centred in the 18-pixel box; a chosen dot also gets a 16-pixel ring around
    // it.
    p.drawEllipse(QRectF(3, 3, 12, 12));
    if (chosen_) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(AppTheme::current().onSurface, 1.5));
      p.drawEllipse(QRectF(1, 1, 16, 16));
    }
  }

 private:
  QRgb color_;
  bool chosen_;
};

// A one-pixel vertical divider in the theme's divider colour, read when it is made. A theme change
// rebuilds the ribbon, which makes new dividers.
QWidget* rule(QWidget* parent) {
  auto* r = new QWidget(parent);
  r->setFixedWidth(1);
  r->setAutoFillBackground(true);
  QPalette pal = r->palette();
  pal.setColor(QPalette::Window, AppTheme::current().divider);
  r->setPalette(pal);
  return r;
}

// Labels change while the mode is on, so the button names the current state.
QString writeLabel(bool on) { return on ? QStringLiteral("Writing") : QStringLiteral("Write"); }
QString signLabel(bool on) { return on ? QStringLiteral("Placing") : QStringLiteral("Sign"); }

}  // namespace

// The last return gives an empty name only for a value outside the enum.
QString displayName(ReaderMenuTab tab) {
  switch (tab) {
    case ReaderMenuTab::home: return QStringLiteral("Home");
    case ReaderMenuTab::edit: return QStringLiteral("Edit");
    case ReaderMenuTab::comment: return QStringLiteral("Comment");
    case ReaderMenuTab::view: return QStringLiteral("View");
    case ReaderMenuTab::tools: return QStringLiteral("Tools");
  }
  return {};
}

// Ten colours, which rebuild lays out five to a row. A dot counts as chosen only when its value
// equals inputs_.markupColor exactly.
const QList<QRgb>& ribbonPalette() {
  static const QList<QRgb> colors{0xFFF4D35E, 0xFF8BD17C, 0xFF6EC6E8, 0xFFFF8FAB, 0xFFFFB347,
                                  0xFFC9A0DC, 0xFFE39B12, 0xFF2F6B4F, 0xFFC45C3A, 0xFF1C2320};
  return colors;
}

// pageLabel(3, 12) gives "3 / 12". A count of zero or less gives a dash; currentPage is not
// range-checked.
QString pageLabel(int currentPage, int pageCount) {
  if (pageCount <= 0) return QStringLiteral("\u2014");
  return QStringLiteral("%1 / %2").arg(currentPage).arg(pageCount);
}

// Undo, redo, copy, write, sign and lock are built once and reused in several tabs. Each spec's
// enabled state comes from st, the command state inside the inputs.
QList<RibbonGroup> ReaderRibbon::groups(const ReaderRibbonInputs& in, const ReaderCommandTable& commands) {
  using C = ReaderCommandId;
  const ReaderCommandState& st = in.commands;
  const auto button = [&](const QString& label, Icon icon, C id, bool active = false, QVariant argument = {}) {
    return commandButton(label, icon, commands, st, id, active, std::move(argument));
  };
  // Hand shows as active exactly when none of edit, sign or write mode is on.
  const bool anyMode = st.editMode || st.signMode || st.writeMode;
  const auto undo = button(QStringLiteral("Undo"), kUndo, C::undo);
  const auto redo = button(QStringLiteral("Redo"), kRedo, C::redo);
  const auto copy = button(QStringLiteral("Copy"), kCopy, C::copy);
  const auto write = button(writeLabel(st.writeMode), kWrite, C::write, st.writeMode);
  const auto sign = button(signLabel(st.signMode), kSign, C::sign, st.signMode);
  const auto lock = st.locked ? button(QStringLiteral("Unlock"), kLockOpen, C::lock, true)
                              : button(QStringLiteral("Lock"), kLock, C::lock);
  const auto look = [&](const QString& label, Icon icon, ReadingMode mode) {
    // Reading and layout buttons pass their enum value as an int argument. Each is active when it
    // equals the current choice, so exactly one per group lights up.
    return button(label, icon, C::readingMode, in.readingMode == mode, static_cast<int>(mode));
  };
  const auto layout = [&](const QString& label, Icon icon, PageLayoutMode mode) {
    return button(label, icon, C::layoutMode, in.layoutMode == mode, static_cast<int>(mode));
  };
  switch (in.menuTab) {
    case ReaderMenuTab::home:
      return {
          {QStringLiteral("Tools"),
           {button(QStringLiteral("Hand"), kHand, C::hand, !anyMode), undo, redo, copy,
            button(QStringLiteral("Edit text"), kEdit, C::editText, st.editMode), write, sign}},
          {QStringLiteral("Protect"), {lock}},
          {QStringLiteral("Zoom"),
           {button(QStringLiteral("Out"), kZoomOut, C::zoomOut), button(QStringLiteral("In"), kZoomIn, C::zoomIn),
            button(QStringLiteral("Fit"), kFit, C::fit)}},
          {QStringLiteral("Navigate"),
           {button(QStringLiteral("Go to"), kGoTo, C::goToPage), button(QStringLiteral("Pages"), kPages, C::togglePane)}},
      };
    // The Font group is added only while an edit is active. Its spec has no action and no id but
    // is enabled, so it is drawn at full colour and a press does nothing.
    case ReaderMenuTab::edit: {
      QList<RibbonGroup> g{
          {QStringLiteral("Edit"),
           {undo, redo,
            button(st.editMode ? QStringLiteral("Editing") : QStringLiteral("Edit text"), kEdit, C::editText,
                   st.editMode),
            write, sign}},
          {QStringLiteral("File"),
           {button(QStringLiteral("Save"), kSave, C::saveEdited), button(QStringLiteral("Export copy"), kExport, C::exportCopy),
            lock}},
      };
      // The label only: pressing it does nothing.
      if (in.activeEditLabel)
        g.append({QStringLiteral("Font"), {RibbonButtonSpec{*in.activeEditLabel, kFont, {}, std::nullopt, false, true}}});
      return g;
    }
    // The Color group has no buttons; its third field sets it as a palette, and rebuild draws
    // colour dots in its place.
    case ReaderMenuTab::comment:
      return {
          {QStringLiteral("Markup"),
           {undo, redo, copy, button(QStringLiteral("Highlight"), kHighlight, C::highlight),
            button(QStringLiteral("Underline"), kUnderline, C::underline),
            button(QStringLiteral("Strike"), kStrike, C::strike), button(QStringLiteral("Note"), kNote, C::note)}},
          {QStringLiteral("Color"), {}, true},
          {QStringLiteral("Write"), {write, sign}},
      };
    case ReaderMenuTab::view:
      return {
          {QStringLiteral("Look"),
           {look(QStringLiteral("White"), kSun, ReadingMode::paper), look(QStringLiteral("Sepia"), kSepia, ReadingMode::sepia),
            look(QStringLiteral("Night"), kNight, ReadingMode::night)}},
          {QStringLiteral("Layout"),
           {layout(QStringLiteral("Scroll"), kScroll, PageLayoutMode::continuous),
            layout(QStringLiteral("Sideways"), kSideways, PageLayoutMode::horizontal),
            layout(QStringLiteral("Spread"), kSpread, PageLayoutMode::facing)}},
          {QStringLiteral("Window"), {button(QStringLiteral("Hide"), kHide, C::hideMenus)}},
      };
    // The Markup button runs menuTab with the comment tab's value, so it switches tabs instead of
    // running a tool.
    case ReaderMenuTab::tools:
      return {
          {QStringLiteral("PDF tools"),
           {button(QStringLiteral("Find PDF"), Icon::findInPage, C::findPdf), button(QStringLiteral("Merge"), kMerge, C::merge),
            button(QStringLiteral("Split"), kSplit, C::split), button(QStringLiteral("Extract"), kExtract, C::extract),
            button(QStringLiteral("OCR"), kOcr, C::ocr), button(QStringLiteral("Text"), Icon::description, C::text)}},
          {QStringLiteral("Convert & optimize"),
           {button(QStringLiteral("Convert"), kConvert, C::convert), button(QStringLiteral("Images"), kImages, C::images),
            button(QStringLiteral("Compress"), kCompress, C::compress), button(QStringLiteral("Resize"), kResize, C::resize)}},
          {QStringLiteral("File"),
           {button(QStringLiteral("Markup"), kMarkup, C::menuTab, false, static_cast<int>(ReaderMenuTab::comment)),
            button(QStringLiteral("Print"), kPrint, C::print), button(QStringLiteral("Share"), kShare, C::share)}},
      };
  }
  // Reached only for a tab value outside the enum, which gives an empty panel.
  return {};
}

// Builds the full groups, then keeps only their captions in panel order.
QStringList ReaderRibbon::groupLabels(const ReaderRibbonInputs& inputs, const ReaderCommandTable& commands) {
  QStringList labels;
  for (const RibbonGroup& g : groups(inputs, commands)) labels << g.caption;
  return labels;
}

// Builds once at construction with default inputs. A theme change rebuilds so every colour read at
// build time follows the new theme.
ReaderRibbon::ReaderRibbon(const ReaderCommandTable& commands, QWidget* parent)
    : QWidget(parent), commands_(commands) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // The vertical policy is fixed because rebuild sets an exact height from the new content.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &ReaderRibbon::rebuild);
  rebuild();
}

void ReaderRibbon::setInputs(const ReaderRibbonInputs& inputs) {
  // Equal inputs skip the rebuild, so repeated updates with the same state cost nothing.
  if (built_ && inputs == inputs_) return;
  inputs_ = inputs;
  rebuild();
}

// Judged by the top-level window's width, not the ribbon's own.
bool ReaderRibbon::windowNarrow() const { return window()->width() < kRibbonNarrowWidth; }

void ReaderRibbon::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Rebuilds only when the width crosses the threshold, not on every resize.
  if (windowNarrow() != narrow_) rebuild();
}

void ReaderRibbon::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window may have a different width by the time it is shown than when the ribbon was built.
  if (windowNarrow() != narrow_) rebuild();
}

void ReaderRibbon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::current().surface);
  // A half-pixel divider along the bottom edge.
  p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), AppTheme::current().divider);
}

void ReaderRibbon::rebuild() {
  built_ = true;
  // Stored before building, so the resize and show checks compare against the layout actually
  // built.
  narrow_ = windowNarrow();
  // The old content goes later: this may run inside one of its buttons' click. The keyboard
  // stays with the reader rather than leaving with it.
  if (content_ && content_->isAncestorOf(QApplication::focusWidget()) && parentWidget())
    parentWidget()->setFocus(Qt::OtherFocusReason);
  if (content_) {
    // The old content is hidden and detached at once, so the new content takes its place in this
    // same pass. Only the deletion waits.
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
  auto* top = new QHBoxLayout;
  top->setSpacing(2);
  using C = ReaderCommandId;
  top->addWidget(quickIcon(Icon::arrowBack, QStringLiteral("Back"), commands_, C::back, content));
  auto* divider = rule(content);
  divider->setFixedHeight(20);
  top->addWidget(divider);
  top->addWidget(quickIcon(Icon::folderOpen, QStringLiteral("Open"), commands_, C::open, content));
  top->addWidget(quickIcon(kExport, QStringLiteral("Save PDF"), commands_, C::save, content));
  // Print appears in the top row only in the wide layout.
  if (!narrow_) top->addWidget(quickIcon(kPrint, QStringLiteral("Print"), commands_, C::print, content));
  top->addWidget(quickIcon(kShare, QStringLiteral("Share"), commands_, C::share, content));

  auto* tabsArea = new QScrollArea(content);
  tabsArea->setObjectName(QStringLiteral("ribbonTabs"));
  tabsArea->setFocusPolicy(Qt::NoFocus);
  tabsArea->setFrameShape(QFrame::NoFrame);
  tabsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabsArea->setWidgetResizable(true);
  tabsArea->setFixedHeight(32);
  tabsArea->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent }"));
  // Made without a parent; setWidget gives the scroll area ownership of it.
  auto* tabs = new QWidget;
  auto* tabRow = new QHBoxLayout(tabs);
  tabRow->setContentsMargins(0, 0, 0, 0);
  tabRow->setSpacing(2);
  for (ReaderMenuTab tab : {ReaderMenuTab::home, ReaderMenuTab::edit, ReaderMenuTab::comment, ReaderMenuTab::view,
                            ReaderMenuTab::tools}) {
    auto* b = new RibbonTab(displayName(tab), tab == inputs_.menuTab, tabs);
    // Every tab shares the menuTab command's enabled state. Each passes its own tab value as the
    // argument.
    b->setEnabled(commands_.enabled(C::menuTab, inputs_.commands));
    connect(b, &QAbstractButton::clicked, b, runner(commands_, C::menuTab, static_cast<int>(tab)));
    tabRow->addWidget(b);
  }
  // Find PDF sits in the strip as a tab that is never selected; a press runs findPdf instead of
  // switching tabs.
  auto* find = new RibbonTab(QStringLiteral("Find PDF"), false, tabs);
  find->setEnabled(commands_.enabled(C::findPdf, inputs_.commands));
  connect(find, &QAbstractButton::clicked, find, runner(commands_, C::findPdf));
  tabRow->addWidget(find);
  tabRow->addStretch(1);
  tabsArea->setWidget(tabs);
  // When narrow, a stretch fills the middle of the top row and the tab strip gets its own row
  // below it; when wide, the strip takes the middle with stretch 1.
  if (narrow_) top->addStretch(1);
  else top->addWidget(tabsArea, 1);

  // Drawn as a selected tab so the page count has a filled background.
  auto* pagePill = new RibbonTab(pageLabel(inputs_.currentPage, inputs_.pageCount), true, content);
  pagePill->setObjectName(QStringLiteral("pagePill"));
  pagePill->setToolTip(QStringLiteral("Go to page"));
  pagePill->setEnabled(commands_.enabled(C::goToPage, inputs_.commands));
  connect(pagePill, &QAbstractButton::clicked, pagePill, runner(commands_, C::goToPage));
  top->addWidget(pagePill);
  top->addWidget(eyeButton(inputs_.commands.readPreview, commands_, content));
  auto* chevron = quickIcon(kHide, QStringLiteral("Hide menus (F8)"), commands_, C::hideMenus, content);
  top->addWidget(chevron);
  column->addLayout(top);
  if (narrow_) column->addWidget(tabsArea);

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
  for (const RibbonGroup& g : groups(inputs_, commands_)) {
    // A divider goes between groups, never before the first.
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
        auto* dot = new PaletteDot(c, c == inputs_.markupColor, dots);
        dot->setEnabled(commands_.enabled(C::markupColor, inputs_.commands));
        // The colour travels as a uint argument of the markupColor command.
        connect(dot, &QAbstractButton::clicked, dot, runner(commands_, C::markupColor, static_cast<uint>(c)));
        // Five columns: the tenth colour, index 9, lands in row 1, column 4, so the ten colours
        // fill two rows.
        grid->addWidget(dot, i / 5, i % 5);
        ++i;
      }
      buttons->addWidget(dots);
    } else {
      for (const RibbonButtonSpec& spec : g.buttons) buttons->addWidget(new RibbonToolButton(spec, box));
    }
    boxColumn->addLayout(buttons);
    // The caption is shown in capitals as plain text, so markup characters in it are not parsed.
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
  // The panel area's height is fixed to the panel's hint plus 14, so it never grows or shrinks
  // vertically with the window.
  panelArea->setFixedHeight(panel->sizeHint().height() + 14);
  column->addWidget(panelArea);
  layout_->addWidget(content);
  // The ribbon's own height follows the new content, so it changes when a tab with taller groups
  // is chosen.
  setFixedHeight(content->sizeHint().height());
}

// active_ comes from the spec. The fixed size is taken after setText, because sizeHint measures
// the label.
RibbonToolButton::RibbonToolButton(const RibbonButtonSpec& spec, QWidget* parent)
    : QAbstractButton(parent), icon_(spec.icon), active_(spec.active) {
  setText(spec.label);
  setAccessibleName(spec.label);
  setToolTip(spec.label);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setEnabled(spec.enabled);
  setFixedSize(sizeHint());
  // Connected only when the spec is enabled and has an action. The function is copied into the
  // lambda, so the spec need not outlive the button.
  if (spec.enabled && spec.action) connect(this, &QAbstractButton::clicked, this, [f = spec.action] { f(); });
}

// Wide enough for its whole label in the weight it takes when active: labels are never cut.
QSize RibbonToolButton::sizeHint() const {
  // At least 62 wide; otherwise the text advance at 11 pt and weight 600 plus 12. An advance of 70
  // gives 82 x 50.
  const QFontMetrics metrics(AppFonts::ui(11, {.weight = 600}).font());
  return {std::max(62, metrics.horizontalAdvance(text()) + 12), 50};
}

void RibbonToolButton::enterEvent(QEnterEvent*) {
  // The hover flag only changes painting; it is ignored while the button is active or disabled.
  hovered_ = true;
  update();
}

void RibbonToolButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void RibbonToolButton::paintEvent(QPaintEvent*) {
  const AppTheme& t = AppTheme::current();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(2, 1, -2, -1);
  // The active fill takes precedence, and a hover fill is drawn only on an enabled, inactive
  // button.
  if (active_) {
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(kAccent, 0.12));
    p.drawRoundedRect(box, 8, 8);
  } else if (hovered_ && isEnabled()) {
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(t.onSurface, 0.06));
    p.drawRoundedRect(box, 8, 8);
  }
  QColor c = active_ ? kAccent : t.onSurface;
  // Disabled buttons draw both the icon and the label at 35 % opacity of their colour.
  if (!isEnabled()) c = withOpacity(c, 0.35);
  // A 22-pixel icon centred across the top, starting 5 pixels down; the label band runs from 30 to
  // 46.
  Icons::paint(p, QRectF((width() - 22) / 2.0, 5, 22, 22), icon_, c);
  p.setFont(AppFonts::ui(11, {.weight = active_ ? 600 : 500}).font());
  p.setPen(c);
  const QRectF textBox(3, 30, width() - 6, 16);
  p.drawText(textBox, Qt::AlignHCenter | Qt::AlignVCenter,
             p.fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(textBox.width())));
}

// Starts with an empty name and a page count of 0, so the pill shows a dash until the first
// setInputs.
ReaderPeekBar::ReaderPeekBar(const ReaderCommandTable& commands, QWidget* parent) : QWidget(parent), commands_(commands) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 8, 2);
  row->setSpacing(4);
  row->addWidget(quickIcon(Icon::arrowBack, QStringLiteral("Back"), commands_, ReaderCommandId::back, this));
  row->addWidget(quickIcon(kShow, QStringLiteral("Show menus (F8)"), commands_, ReaderCommandId::showMenus, this));
  name_ = new QLabel(this);
  name_->setTextFormat(Qt::PlainText);
  name_->setFont(AppFonts::ui(13, {.weight = 700}).font());
  // An ignored horizontal policy keeps long names from widening the bar; elideName cuts them
  // instead.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(name_, 1);
  page_ = new RibbonTab(QString(), false, this);
  page_->setObjectName(QStringLiteral("pagePill"));
  page_->setToolTip(QStringLiteral("Go to page"));
  // Like the eye, the pill is enabled whenever the table has goToPage at all.
  page_->setEnabled(commands_.has(ReaderCommandId::goToPage));
  connect(page_, &QAbstractButton::clicked, this, runner(commands_, ReaderCommandId::goToPage));
  row->addWidget(page_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setInputs(QString(), 1, 0, false);
}

void ReaderPeekBar::setInputs(const QString& fileName, int currentPage, int pageCount, bool readPreview) {
  fileName_ = fileName;
  elideName();
  name_->setToolTip(fileName);
  page_->setText(pageLabel(currentPage, pageCount));
  page_->updateGeometry();
  // The pill's fixed size is recomputed from its new text on every call.
  page_->setFixedSize(page_->sizeHint());
  if (eye_) {
    // The old eye is replaced on each call and the new one is appended at the end of the row. Its
    // glyph and tooltip depend on readPreview.
    eye_->hide();
    eye_->deleteLater();
  }
  eye_ = eyeButton(readPreview, commands_, this);
  static_cast<QHBoxLayout*>(layout())->addWidget(eye_);
  QPalette pal = name_->palette();
  // The name's colour is set from the current theme on every call.
  pal.setColor(QPalette::WindowText, AppTheme::current().onSurface);
  name_->setPalette(pal);
}

void ReaderPeekBar::elideName() {
  // Uses at least 40 pixels, because the label may still have no width before its first layout.
  name_->setText(name_->fontMetrics().elidedText(fileName_, Qt::ElideRight, qMax(40, name_->width())));
}

void ReaderPeekBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The label has its width only now.
  QTimer::singleShot(0, this, [this] { elideName(); });
}

void ReaderPeekBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The surface is drawn at 94 % opacity, so the page behind shows faintly through the bar.
  p.fillRect(rect(), withOpacity(AppTheme::current().surface, 0.94));
  p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), AppTheme::current().divider);
}

}  // namespace tovrin
