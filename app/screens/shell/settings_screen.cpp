/*
 * Builds the Settings section as one scrolling column of cards: three segmented choice groups, a
 * default-reader card with its action button, and an about card. Each segment button is stored in
 * choices_ with a Changes value that sets one field. A click calls choose, which asks the
 * controller to store the settings with that change applied. sync re-checks every button from the
 * controller's stored settings, and it runs whenever the controller emits changed. restyle
 * reapplies fonts and theme colours to every label it keeps, on each theme change.
 */
#include "screens/shell/settings_screen.h"
#include "widgets/text_labels.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/run_detached.h"
#include "services/system/error_text.h"
#include "services/system/host_channel.h"
#include "services/system/windows_file_association.h"
#include "state/tovrin_controller.h"
#include "theme/app_theme.h"
#include "widgets/icon_button.h"
#include "widgets/section_label.h"
#include "widgets/soft_card.h"
#include "widgets/transient_bar.h"

namespace tovrin {

namespace {

// The radius is half the segment height, so the rounded outer ends are close to semicircles.
constexpr int kSegmentHeight = 38;
constexpr double kSegmentRadius = 19;

// Only the first field that is set is compared, in the order theme, reading, layout, and a change
// with no field set never counts as current. For example, {readingMode = sepia} is current only
// while the stored reading mode is sepia.
bool isCurrent(const AppSettings& settings, const AppSettings::Changes& change) {
  if (change.themeMode) return *change.themeMode == settings.themeMode;
  if (change.readingMode) return *change.readingMode == settings.readingMode;
  if (change.layoutMode) return *change.layoutMode == settings.layoutMode;
  return false;
}



}  // namespace

SegmentButton::SegmentButton(const QString& label, Position position, QWidget* parent)
    : PaintedButton(parent), position_(position) {
  setText(label);
  setCheckable(true);
  // A fixed size policy keeps each segment at its sizeHint width, and the stretch after the row
  // takes the spare space.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(AppFonts::ui(13.5, {.weight = 600}).font());
}

QSize SegmentButton::sizeHint() const {
  // The text width gets 16 px of padding on each side, with 64 px as the minimum. A 40 px label
  // gives 72; a 20 px label gives 64.
  return {std::max(64, fontMetrics().horizontalAdvance(text()) + 32), kSegmentHeight};
}

void SegmentButton::paint(QPainter& p, const AppTheme& t) {
  // Round only the outer ends of the row; inner joins are straight.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool roundLeft = position_ == Position::first || position_ == Position::only;
  const bool roundRight = position_ == Position::last || position_ == Position::only;
  const double rad = kSegmentRadius;
  QPainterPath shape;
  // The path runs clockwise: top edge, right end, bottom edge, left end.
  shape.moveTo(r.left() + (roundLeft ? rad : 0), r.top());
  shape.lineTo(r.right() - (roundRight ? rad : 0), r.top());
  if (roundRight) {
    // Qt measures arc angles anticlockwise from three o'clock, so 90 with a sweep of -180 runs
    // from the top down the right half-circle to the bottom.
    shape.arcTo(QRectF(r.right() - 2 * rad, r.top(), 2 * rad, r.height()), 90, -180);
  } else {
    shape.lineTo(r.right(), r.bottom());
  }
  shape.lineTo(r.left() + (roundLeft ? rad : 0), r.bottom());
  if (roundLeft) {
    // From 270 (the bottom), a sweep of -180 runs up the left half-circle to the top.
    shape.arcTo(QRectF(r.left(), r.top(), 2 * rad, r.height()), 270, -180);
  } else {
    shape.lineTo(r.left(), r.top());
  }
  shape.closeSubpath();
  if (isChecked()) {
    // The checked tint is stronger on dark themes, and the hover tint is used only for unchecked
    // segments.
    p.fillPath(shape, withOpacity(t.primary, t.isDark() ? 0.34 : 0.16));
  } else if (isHovered()) {
    p.fillPath(shape, withOpacity(t.onSurface, 0.05));
  }
  p.setPen(QPen(t.outlinedBorder, 1));
  p.drawPath(shape);
  // The checked segment uses the selected-text colour, which stays readable on the primary tint.
  p.setPen(isChecked() ? t.selectedText : t.onSurface);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

// The scroll area resizes its content to its own width, and horizontal scrolling is turned off, so
// the cards wrap to the available width.
SettingsScreen::SettingsScreen(TovrinController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller), makeDefault_([] { return WindowsFileAssociation::makeDefault(); }) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  // Both the content and the viewport skip filling their background, so the surface behind them
  // shows through.
  scroll->viewport()->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content);
  column_->setSpacing(14);

  column_->addWidget(new SectionLabel(QStringLiteral("Tovrin"), content));
  headline_ = plainTextLabel(QStringLiteral("Simple by default."), content);
  column_->addWidget(headline_);
  column_->addSpacing(6);

  // The three settings groups.
  auto* groups = new QWidget(content);
  auto* groupsColumn = new QVBoxLayout(groups);
  groupsColumn->setContentsMargins(0, 0, 0, 0);
  groupsColumn->setSpacing(18);
  using C = AppSettings::Changes;
  groupsColumn->addWidget(buildChoiceGroup(QStringLiteral("Appearance"),
                                           {{QStringLiteral("System"), C{.themeMode = ThemeModeName::system}},
                                            {QStringLiteral("Light"), C{.themeMode = ThemeModeName::light}},
                                            {QStringLiteral("Dark"), C{.themeMode = ThemeModeName::dark}}}));
  groupsColumn->addWidget(buildChoiceGroup(QStringLiteral("Reading paper"),
                                           {{QStringLiteral("White"), C{.readingMode = ReadingMode::paper}},
                                            {QStringLiteral("Sepia"), C{.readingMode = ReadingMode::sepia}},
                                            {QStringLiteral("Night"), C{.readingMode = ReadingMode::night}}}));
  groupsColumn->addWidget(
      buildChoiceGroup(QStringLiteral("Page layout"),
                       {{QStringLiteral("Scroll"), C{.layoutMode = PageLayoutMode::continuous}},
                        {QStringLiteral("Sideways"), C{.layoutMode = PageLayoutMode::horizontal}},
                        {QStringLiteral("Spread"), C{.layoutMode = PageLayoutMode::facing}},
                        {QStringLiteral("Book 1"), C{.layoutMode = PageLayoutMode::bookSingle}},
                        {QStringLiteral("Book 2"), C{.layoutMode = PageLayoutMode::book}}}));
  // All three groups share one card.
  column_->addWidget(new SoftCard(groups, QMargins(20, 18, 20, 20), {}, content));

  // Default PDF reader.
  QVBoxLayout* reader =
      addTextCard(content, QStringLiteral("Default PDF reader"), WindowsFileAssociation::defaultReaderNote());
  // The button is created without a parent; adding it to the reader column reparents it into that
  // card's body.
  useForPdf_ = new PillButton(PillButton::Kind::filled, QStringLiteral("Use for PDF files"), Icon::pdf);
  // Stays enabled while it runs: each press runs the whole action.
  connect(useForPdf_, &QAbstractButton::clicked, this, [this] { runDetached(this, useForPdfFiles()); });
  reader->addSpacing(4);
  reader->addWidget(useForPdf_, 0, Qt::AlignLeft);

  // About.
  QVBoxLayout* about = addTextCard(content, QStringLiteral("About"),
                                   QStringLiteral("Tovrin PDF Reader is a calm PDF app for Windows, Android, iPhone, "
                                                  "iPad, and Mac. Reading stays front and center. Tools stay in the "
                                                  "workshop."));
  // The label has no parent until the about column adopts it.
  version_ = plainTextLabel(QStringLiteral("Version 1.0.0"), nullptr);
  about->addWidget(version_);
  // The stretch keeps the cards at the top when they are shorter than the viewport.
  column_->addStretch(1);

  restyle();
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &SettingsScreen::restyle);
  // No connection is made without a controller, and sync then returns at once.
  if (controller_) connect(controller_, &TovrinController::changed, this, &SettingsScreen::sync);
  // sync runs last, after choices_ is filled, so the buttons show the stored settings from the
  // start.
  sync();
}

// The caption and body labels are added to captions_ and bodies_ so that restyle styles them. Each
// call appends one card to column_, so the order of calls sets the order of the cards.
QVBoxLayout* SettingsScreen::addTextCard(QWidget* content, const QString& caption, const QString& text) {
  auto* body = new QWidget(content);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  captions_.push_back(plainTextLabel(caption, body));
  column->addWidget(captions_.back());
  bodies_.push_back(plainTextLabel(text, body));
  column->addWidget(bodies_.back());
  column_->addWidget(new SoftCard(body, QMargins(20, 18, 20, 20), {}, content));
  return column;
}

QWidget* SettingsScreen::buildChoiceGroup(const QString& caption,
                                          const std::vector<std::pair<QString, AppSettings::Changes>>& options) {
  auto* group = new QWidget(this);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* label = plainTextLabel(caption, group);
  captions_.push_back(label);
  column->addWidget(label);
  // Spacing 0 joins the segments edge to edge.
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  auto* buttons = new QButtonGroup(group);
  // In an exclusive group, checking one segment unchecks the others, and a click on the checked
  // segment leaves it checked.
  buttons->setExclusive(true);
  for (std::size_t i = 0; i < options.size(); ++i) {
    using P = SegmentButton::Position;
    // One option gets only. Otherwise the first is first, the last is last and the rest are
    // middle. With five options that gives first, middle, middle, middle, last.
    const P position = options.size() == 1 ? P::only : i == 0 ? P::first : i + 1 == options.size() ? P::last : P::middle;
    auto* button = new SegmentButton(options[i].first, position, group);
    buttons->addButton(button);
    row->addWidget(button);
    const AppSettings::Changes change = options[i].second;
    choices_.push_back({button, change});
    // clicked comes after the group has already moved the check to this button; the sync inside
    // choose then moves it back to the stored value.
    connect(button, &QAbstractButton::clicked, this, [this, change] { choose(change); });
  }
  row->addStretch(1);
  column->addLayout(row);
  return group;
}

void SettingsScreen::choose(const AppSettings::Changes& change) {
  // Nothing happens without a controller, or when the change is already the stored value.
  if (!controller_) return;
  const AppSettings& current = controller_->settings();
  if (isCurrent(current, change)) return;
  // The update task is started and not awaited.
  runDetached(this, controller_->updateSettings(current.copyWith(change)));
  // The controller notifies once stored; until then the selection stays on the stored value.
  sync();
}

// Each button is checked when its change matches the stored settings. Setting the matching button
// checked clears the previous one, because the group is exclusive.
void SettingsScreen::sync() {
  if (!controller_) return;
  const AppSettings& settings = controller_->settings();
  for (const Choice& choice : choices_) {
    choice.button->setChecked(isCurrent(settings, choice.change));
  }
}

// Returns the first button whose text equals the label, or nullptr if none does. All eleven labels
// across the three groups differ.
QAbstractButton* SettingsScreen::choiceButton(const QString& label) const {
  for (const Choice& choice : choices_) {
    if (choice.button->text() == label) return choice.button;
  }
  return nullptr;
}

QCoro::Task<> SettingsScreen::useForPdfFiles() {
  // self becomes null if the screen is destroyed during an await. The local copy keeps the
  // callable alive even if makeDefault_ is replaced or destroyed meanwhile.
  QPointer<SettingsScreen> self = this;
  const std::function<QCoro::Task<>()> makeDefault = makeDefault_;
  // A failure ends the action with its reason, and nothing is refreshed.
  try {
    co_await makeDefault();
  } catch (...) {
    const QString reason = errorText(std::current_exception());
    if (self) TransientBars::show(self, QStringLiteral("Could not register for PDF files: ") + reason, kBarMs);
    co_return;
  }
  try {
    // This asks the host end of the named channel to refresh its file associations.
    co_await HostChannel::named(QString::fromLatin1(kOpenFilesChannel))
        .invokeMethod(ChannelEnd::host, QStringLiteral("refreshAssociations"));
  } catch (...) {
    // Also a host without the handler: the refresh is optional.
  }
  // If the screen was destroyed while waiting, no bar is shown.
  if (!self) co_return;
  TransientBars::show(self, WindowsFileAssociation::madeDefaultText(), kBarMs);
}

void SettingsScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Side margins are 48 px from kWideWidth up and 20 px below it; for example, 900 px wide gives
  // 48 and 899 gives 20.
  const int side = width() >= kWideWidth ? 48 : 20;
  column_->setContentsMargins(side, 28, side, 32);
}

void SettingsScreen::restyle() {
  // Fonts and colours are read again from the current theme on each call, so one method serves
  // both the first styling and every theme change.
  const AppTheme& t = AppTheme::current();
  headline_->setFont(AppFonts::display(30).font());
  setTextColor(headline_, t.onSurface);
  for (QLabel* caption : captions_) {
    caption->setFont(AppFonts::ui(15, {.weight = 650}).font());
    setTextColor(caption, t.onSurface);
  }
  for (QLabel* body : bodies_) {
    body->setFont(AppFonts::ui(13.5, {.height = 1.4, .weight = 400}).font());
    setTextColor(body, t.mutedText);
  }
  version_->setFont(AppFonts::ui(12, {.weight = 400}).font());
  // The version line uses the muted colour at 70% opacity.
  setTextColor(version_, withOpacity(t.mutedText, 0.7));
}

}  // namespace tovrin
