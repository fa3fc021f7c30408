/*
 * Checks the shared widgets by showing them and reading back what they paint or where they sit. A
 * section label and a fallback brand mark are drawn into images and checked for set colours. A
 * soft card is clicked to see which presses become taps. The dialog placement function and a
 * drop-down list's popup style are checked under each theme. The transient bar host is checked for
 * queueing, dismissal, timing and how it stays clear of docks.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>

#include <QAbstractItemView>

#include <QComboBox>

#include <QLabel>
#include <QTemporaryDir>

#include "theme/app_assets.h"
#include "theme/app_theme.h"
#include "widgets/brand_mark.h"
#include "widgets/dialog_sheet.h"
#include "widgets/drop_down_list.h"
#include "widgets/empty_state.h"
#include "widgets/section_label.h"
#include "widgets/soft_card.h"
#include "widgets/transient_bar.h"
#include "ui_events_support.h"

namespace tovrin {
namespace {

TEST(SectionLabelTest, ShowsCapitalsInTheAccentTextColourOfTheTheme) {
  // The label is built before either theme is set, so the accent colour can only pass both rounds
  // if it is looked up from the current theme when painting.
  SectionLabel label(QStringLiteral("Continue reading"));
  EXPECT_EQ(label.text(), QStringLiteral("CONTINUE READING"));
  EXPECT_EQ(label.font().weight(), QFont::Bold);
  label.resize(label.sizeHint());
  for (const AppTheme& theme : {AppTheme::dark(), AppTheme::light()}) {
    AppTheme::setCurrent(theme);
    // Filling with the theme's surface first means any exact accentText pixel found must have been
    // painted by the label.
    QImage pixels(label.size(), QImage::Format_ARGB32);
    pixels.fill(theme.surface);
    label.render(&pixels, QPoint(), QRegion(), QWidget::DrawChildren);
    bool accent = false;
    for (int y = 0; y < pixels.height() && !accent; ++y)
      for (int x = 0; x < pixels.width() && !accent; ++x) accent = pixels.pixel(x, y) == theme.accentText.rgb();
    EXPECT_TRUE(accent) << (theme.isDark() ? "dark" : "light");
  }
}

TEST(SoftCardTest, TapsOnlyWithAnActionAndInsideTheRoundedArea) {
  QWidget parent;
  int parentPresses = 0;
  // Counts presses that reach the parent, which shows whether a card let a press through or took
  // it.
  struct Catcher : QObject {
    int* count;
    explicit Catcher(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonPress) ++*count;
      return false;
    }
  } catcher(&parentPresses);
  parent.installEventFilter(&catcher);

  // Built with an empty action, so it is expected to report itself as not tappable and to pass
  // clicks on.
  auto* plain = new SoftCard(new QLabel(QStringLiteral("x")), QMargins(16, 16, 16, 16), {}, &parent);
  int taps = 0;
  auto* tappable = new SoftCard(new QLabel(QStringLiteral("y")), QMargins(16, 16, 16, 16), [&] { ++taps; }, &parent);
  plain->setGeometry(0, 0, 200, 100);
  tappable->setGeometry(0, 120, 200, 100);
  parent.resize(220, 240);
  parent.show();

  EXPECT_FALSE(plain->isTappable());
  test::click(plain, QPoint(100, 50));
  EXPECT_EQ(parentPresses, 1);  // passed on, not taken

  test::click(tappable, QPoint(100, 50));
  test::click(tappable, QPoint(190, 90));  // near a corner, still inside
  // Taps are counted only after the event loop runs, so the action may be delivered later rather
  // than inside the click.
  QCoreApplication::processEvents();
  EXPECT_EQ(taps, 2);
  // The point (1, 1) lies inside the 200×100 rectangle but outside the rounded corner, so it must
  // not count as a tap.
  test::click(tappable, QPoint(1, 1));  // outside the rounded corner
  QCoreApplication::processEvents();
  EXPECT_EQ(taps, 2);
}

TEST(BrandMarkTest, FallsBackToTheAmberLeafWithoutTheLogo) {
  // Built before the asset root is overridden, so it uses the normal assets and is expected to
  // find the logo.
  BrandMark withLogo(58);
  EXPECT_FALSE(withLogo.showsFallback());

  QTemporaryDir empty;
  // An empty temporary directory as the asset root leaves no logo to load, which forces the
  // fallback.
  AppAssets::setRootOverride(empty.path());
  for (int size : {22, 34, 54, 58}) {
    BrandMark mark(size);
    EXPECT_TRUE(mark.showsFallback());
    EXPECT_EQ(mark.size(), QSize(size, size));
    mark.setGraphicsEffect(nullptr);  // the glow would tint the grab
    const QImage img = mark.grab().toImage();
    // A corner pixel just inside the rounding is amber; the centre holds the white leaf.
    EXPECT_EQ(QColor(img.pixel(size / 2, size / 8)).rgb(), QColor::fromRgba(0xFFE39B12).rgb()) << size;
    int white = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) white += QColor(img.pixel(x, y)).lightness() > 240;
    // Over 5% of pixels must be near-white: for size 22 that is more than 484 / 20 = 24 pixels.
    EXPECT_GT(white, size * size / 20) << size;
  }
  // Clears the override so later tests load assets from the normal root again.
  AppAssets::setRootOverride(QString());
}

TEST(DialogSheet, PlacedBesideTheAnchorInsideTheRoom) {
  const QRect room(0, 0, 1000, 700);
  const QSize size(300, 200);
  struct Case {
    const char* name;
    QRect anchor;
    QPoint at;
  } cases[] = {
      {"right of it", {100, 300, 200, 20}, {316, 209}},
      {"left of it at the right edge", {700, 300, 250, 20}, {384, 209}},
      {"below a full-width anchor", {0, 100, 1000, 20}, {349, 136}},
      {"above a full-width anchor low down", {0, 600, 1000, 20}, {349, 384}},
      {"kept inside at the top", {100, 0, 200, 10}, {316, 0}},
  };
  // The expected corners fit a 16-pixel gap from the anchor, centred on its QRect centre: the
  // first anchor ends at x 300, plus 16 gives 316, and centre y 309 minus 100 gives 209. The top
  // case would give y -96, so it is clamped to 0.
  for (const Case& c : cases) EXPECT_EQ(placeBeside(size, c.anchor, room).topLeft(), c.at) << c.name;
}

// A box with a style sheet of its own still opens the shared list: the highlighted entry white
// on the accent, in the theme of the moment.
TEST(DropDownList, OpensWithTheThemesHighlight) {
  for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
    AppTheme::setCurrent(theme);
    QComboBox box;
    // The box's own style sheet must not stop the shared list style from reaching the popup view.
    box.setStyleSheet(QStringLiteral("QComboBox { border: none; background: transparent; }"));
    box.addItems({QStringLiteral("Original proportions"), QStringLiteral("A4 — 210 × 297 mm")});
    useDropDownList(&box);
    box.resize(200, 30);
    box.show();
    // A left press on the box opens its popup, which is where the shared list applies its style
    // sheet.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), box.mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &press);
    const QString style = box.view()->styleSheet();
    const QColor accent = theme.primary;
    EXPECT_TRUE(style.contains(QStringLiteral("::item:selected { background: rgba(%1,%2,%3,255); color: white; }")
                                   .arg(accent.red())
                                   .arg(accent.green())
                                   .arg(accent.blue())))
        << style.toStdString();
    // Closes the popup before the box goes out of scope at the end of this round.
    box.hidePopup();
  }
  // Resets the current theme to light so later tests do not inherit the dark one.
  AppTheme::setCurrent(AppTheme::light());
}

TEST(EmptyStateTest, ShowsTitleAndMessage) {
  EmptyState state(Icon::pdf, QStringLiteral("No PDFs yet"), QStringLiteral("Open a file."));
  EXPECT_EQ(state.title(), QStringLiteral("No PDFs yet"));
  EXPECT_EQ(state.message(), QStringLiteral("Open a file."));
}

TEST(TransientBarTest, OneAtATimeQueuedAndDismissable) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  auto* child = new QWidget(&window);
  TransientBars::show(child, QStringLiteral("first"));
  TransientBars::show(&window, QStringLiteral("second"), 50);
  // The child and the window must resolve to one host, so bars shown from any widget in a window
  // share one queue.
  TransientBarHost* host = TransientBars::hostFor(child);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host, TransientBars::hostFor(&window));
  EXPECT_EQ(host->currentText(), QStringLiteral("first"));
  EXPECT_EQ(host->queuedCount(), 1);
  EXPECT_GE(host->geometry().bottom(), window.height() - 80);  // at the bottom

  host->dismiss();
  EXPECT_EQ(host->currentText(), QStringLiteral("second"));
  // The 50 ms duration given to the second bar is expected to time out on its own well within the
  // 2000 ms limit.
  EXPECT_TRUE(test::waitFor([&] { return !host->isShowing(); }, 2000));  // its own 50 ms

  TransientBars::show(&window, QStringLiteral("a"));
  TransientBars::show(&window, QStringLiteral("b"));
  // With dismissShowing the urgent bar is expected to replace "a" at once while "b" stays queued,
  // which the next dismiss then shows.
  TransientBars::show(&window, QStringLiteral("urgent"), TransientBarOptions{.dismissShowing = true});
  EXPECT_EQ(host->currentText(), QStringLiteral("urgent"));
  host->dismiss();
  EXPECT_EQ(host->currentText(), QStringLiteral("b"));
}

TEST(TransientBarTest, StandsAboveTheDocksItKeepsClearOf) {
  QWidget window;
  window.resize(800, 600);
  auto* dock = new QWidget(&window);
  dock->setGeometry(0, 480, 800, 120);
  TransientBars::keepClearOf(dock);
  // Sits at the top left, away from the bar's place at the bottom, so it must not push the bar up.
  auto* aside = new QWidget(&window);  // not in the bar's way
  aside->setGeometry(0, 0, 100, 100);
  TransientBars::keepClearOf(aside);
  window.show();
  TransientBars::show(&window, QStringLiteral("placed"));
  TransientBarHost* host = TransientBars::hostFor(&window);
  // The dock covers y 480 to 599, so the bar's bottom must stay above 480 but within 80 pixels of
  // it.
  EXPECT_LT(host->geometry().bottom(), 480);
  EXPECT_GE(host->geometry().bottom(), 400);
  // The dock goes: the bar returns to the bottom; it comes back while the bar shows: the bar moves up.
  dock->hide();
  // Hiding the dock is expected to move the showing bar at once, with no new call to show.
  EXPECT_GE(host->geometry().bottom(), window.height() - 80);
  dock->show();
  EXPECT_LT(host->geometry().bottom(), 480);
}

TEST(TransientBarTest, StaysForFourSecondsByDefault) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  TransientBars::show(&window, QStringLiteral("saved"));
  TransientBarHost* host = TransientBars::hostFor(&window);
  // At 3.5 s the bar must still be up, and it must go within the next 1.5 s, which brackets a
  // four-second default.
  test::wait(3500);
  EXPECT_TRUE(host->isShowing());
  EXPECT_TRUE(test::waitFor([&] { return !host->isShowing(); }, 1500));
}

}  // namespace
}  // namespace tovrin
