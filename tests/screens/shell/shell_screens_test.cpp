/*
 * Tests the app shell, its Home screen, the title bar's tab chips and the contrast of themed
 * texts, each against a real TovrinController loaded from a temporary folder. SetUp builds and
 * loads the controller, and each test then drives it directly by adding, activating and closing
 * tabs or remembering recents, checking that widgets built on it follow its notifications in
 * place. The free helpers contrast and over compute relative-luminance contrast ratios and
 * alpha-blended colours, so tests can assert readability on declared theme colours and on grabbed
 * pixels. Tests that switch the current theme set it back to light when they finish.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QAbstractButton>
#include <QLabel>

#include <cmath>
#include <QFile>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>

#include "../../widgets/ui_events_support.h"
#include "screens/shell/home_screen.h"
#include "screens/shell/shell_screen.h"
#include "state/tovrin_controller.h"
#include "state/tovrin_scope.h"
#include "test_support.h"
#include "theme/app_theme.h"
#include "widgets/empty_state.h"
#include "widgets/icon.h"
#include "widgets/section_label.h"
#include "widgets/pdf_tab_bar.h"
#include "widgets/tovrin_title_bar.h"

namespace tovrin {
namespace {

using test::await;

// Each test gets a fresh temporary folder; the controller stores its data under its "app"
// subfolder, and doc() builds document paths beside it in the same folder.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp ends the test before a controller is built on an unusable folder.
    ASSERT_TRUE(dir.isValid());
    controller = std::make_unique<TovrinController>(dir.filePath(QStringLiteral("app")));
    // Loading is awaited so every test starts from a loaded controller with nothing remembered
    // yet.
    await(controller->load());
  }
  QString doc(const QString& name) const { return dir.filePath(name); }
  // Opens t1.pdf up to t<count>.pdf at page 1. A second call with a larger count focuses the names
  // already open instead of adding them again, so openTabs(1) then openTabs(3) leaves three tabs,
  // not four.
  void openTabs(int count) {
    for (int i = 0; i < count; ++i) controller->addOrFocusTab(doc(QStringLiteral("t%1.pdf").arg(i + 1)), 1);
  }

  QTemporaryDir dir;
  std::unique_ptr<TovrinController> controller;
};

// 980 is the narrowest width that keeps the rail; one pixel less swaps it for the bottom bar. The
// back control only appears once a tab is open, and its text counts tabs with a singular and a
// plural form.
TEST_F(ShellTest, RailFromNineHundredEightyAndBackControlsWithTabs) {
  ShellScreen shell(controller.get());
  shell.resize(980, 700);
  shell.show();
  EXPECT_TRUE(shell.showsRail());
  EXPECT_FALSE(shell.showsBottomBar());
  shell.resize(979, 700);
  EXPECT_FALSE(shell.showsRail());
  EXPECT_TRUE(shell.showsBottomBar());

  EXPECT_FALSE(shell.showsBackControls());
  openTabs(1);
  EXPECT_TRUE(shell.showsBackControls());
  EXPECT_EQ(shell.backText(), QStringLiteral("Back to 1 tab"));
  openTabs(3);  // t1 is focused again, t2 and t3 are new
  EXPECT_EQ(shell.backText(), QStringLiteral("Back to 3 tabs"));
}

// Choosing a section writes it through to the controller, and the open button shows only on
// section 0. Unrelated notifications must not reset the section, and openLibrary moves the shell
// to section 1.
TEST_F(ShellTest, SectionsFollowTheControllerAndTheOpenButtonIsOnHomeOnly) {
  ShellScreen shell(controller.get());
  shell.resize(1100, 700);
  shell.show();
  EXPECT_TRUE(qobject_cast<HomeScreen*>(shell.sectionView()));
  EXPECT_TRUE(shell.showsOpenButton());
  shell.selectSection(1);
  EXPECT_EQ(controller->homeSection(), 1);
  EXPECT_FALSE(shell.showsOpenButton());
  await(controller->toggleFavorite(doc(QStringLiteral("none.pdf"))));  // any notification
  controller->addOrFocusTab(doc(QStringLiteral("a.pdf")), 1);
  EXPECT_EQ(shell.section(), 1);
  // The home section is set back to 0 first, so the final check shows that openLibrary itself
  // moved the shell to section 1.
  controller->setHomeSection(0);
  controller->openLibrary();  // lands on Find PDF
  EXPECT_EQ(shell.section(), 1);
}

// pdfPaths keeps, in input order, only paths whose file name ends in ".pdf" in any case and has a
// name before it: a.PDF and c.pdf stay, while ".pdf" alone, a file inside a folder named x.pdf and
// d.pdf.png are dropped.
TEST_F(ShellTest, DropOpensOnlyThePdfsInOrder) {
  EXPECT_EQ(ShellScreen::pdfPaths({QStringLiteral("/x/a.PDF"), QStringLiteral("/x/b.txt"), QStringLiteral("/x/c.pdf"),
                                   QStringLiteral("/x/.pdf"), QStringLiteral("/x.pdf/readme"), QStringLiteral("/x/d.pdf.png")}),
            QStringList({QStringLiteral("/x/a.PDF"), QStringLiteral("/x/c.pdf")}));

  // Under the app's scope, as in the program: documents open through the one open path.
  TovrinScope scope(controller.get());
  auto* shellView = new ShellScreen(controller.get());
  scope.setContent(shellView);
  ShellScreen& shell = *shellView;
  scope.resize(1000, 700);
  scope.show();
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(doc(QStringLiteral("a.PDF"))), QUrl::fromLocalFile(doc(QStringLiteral("b.txt"))),
                 QUrl::fromLocalFile(doc(QStringLiteral("c.pdf")))});
  // The drag enter must be accepted for the shell to take the drop; both events are sent straight
  // to the shell, not through a real drag.
  QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&shell, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(500, 400), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&shell, &drop);
  // Opening runs asynchronously, so the test polls. It expects two tabs because b.txt is filtered
  // out, and on failure it prints the tab and library counts.
  ASSERT_TRUE(test::waitFor([&] { return controller->tabs().size() == 2; })) << controller->tabs().size() << " " << controller->library().size();
  EXPECT_EQ(controller->tabs().at(0).path, doc(QStringLiteral("a.PDF")));
  EXPECT_EQ(controller->tabs().at(1).path, doc(QStringLiteral("c.pdf")));
  // The mime data is deleted only after both events, since each event refers to it.
  delete mime;

  // None of these paths ends in .pdf, so nothing opens; the short wait gives any asynchronous open
  // time to show before the count is checked.
  shell.dropPaths({doc(QStringLiteral("p.png")), doc(QStringLiteral("q.jpg"))});
  test::wait(50);
  EXPECT_EQ(controller->tabs().size(), 2);
}

// Each row pins progress and status. With no page count the status is a generic prompt; the page
// text is not clamped ("Page 12 of 10") while progress stops at 1.0; 7 of 10 gives 0.7; 1 of 40
// gives 0.05 rather than 0.025; and 1 of 1 gives 0.08.
TEST(HomeTextsTest, ProgressStatusAndDetail) {
  struct Row {
    int page;
    int pageCount;
    double progress;
    const char* status;
  };
  const Row rows[] = {{1, 0, 0.08, "Pick up where you left off"},
                      {1, 1, 0.08, "Page 1 of 1"},
                      {7, 10, 0.7, "Page 7 of 10"},
                      {12, 10, 1.0, "Page 12 of 10"},
                      {1, 40, 0.05, "Page 1 of 40"}};
  for (const Row& row : rows) {
    LibraryItem item;
    item.page = row.page;
    item.pageCount = row.pageCount;
    EXPECT_DOUBLE_EQ(HomeTexts::progress(item), row.progress) << row.status;
    EXPECT_EQ(HomeTexts::status(item), QString::fromUtf8(row.status));
  }
  LibraryItem item;
  // The detail line shows the month abbreviation, day and 12-hour time, with a narrow no-break
  // space (U+202F) before PM, so 15:04 reads 3:04 PM. With a page count it is prefixed by "N pages
  // · ", which stays plural for 1, while recentCount uses the singular.
  item.lastOpened = QDateTime(QDate(2026, 12, 14), QTime(15, 4));
  const QString when = QStringLiteral("Dec 14 3:04") + QChar(0x202F) + QStringLiteral("PM");
  EXPECT_EQ(HomeTexts::detail(item), when);
  item.pageCount = 1;
  EXPECT_EQ(HomeTexts::detail(item), QStringLiteral("1 pages \u00B7 ") + when);
  EXPECT_EQ(HomeTexts::recentCount(1), QStringLiteral("1 file"));
}

// Home starts on its empty state. Each remembered file then updates the count, the continue card
// (the newest file) and the recent cards without rebuilding them.
TEST_F(ShellTest, HomeEmptyThenRecentsUpdateInPlace) {
  HomeScreen home(controller.get(), {}, {});
  home.resize(900, 800);
  home.show();
  EXPECT_FALSE(home.showsContinueCard());
  EXPECT_TRUE(home.countText().isEmpty());
  EXPECT_TRUE(home.emptyState()->isVisibleTo(&home));
  EXPECT_EQ(home.emptyState()->title(), QStringLiteral("No PDFs yet"));
  EXPECT_EQ(home.emptyState()->message(),
            QStringLiteral("Open a file from this device. Tovrin keeps recents here so you can jump back in."));

  await(controller->rememberOpened(doc(QStringLiteral("old.pdf"))));
  EXPECT_EQ(home.countText(), QStringLiteral("1 file"));
  await(controller->rememberOpened(doc(QStringLiteral("new.pdf"))));
  EXPECT_EQ(home.countText(), QStringLiteral("2 files"));
  EXPECT_TRUE(home.showsContinueCard());
  EXPECT_EQ(home.continueCard()->name(), QStringLiteral("new.pdf"));
  EXPECT_EQ(home.continueCard()->status(), QStringLiteral("Pick up where you left off"));
  ASSERT_EQ(home.recentCards().size(), 2u);
  RecentCard* first = home.recentCards()[0];
  EXPECT_EQ(first->name(), QStringLiteral("new.pdf"));
  // At 900 pixels wide the recents grid has three columns; at 899 it falls to one.
  EXPECT_EQ(home.gridColumns(), 3);
  home.resize(899, 800);
  EXPECT_EQ(home.gridColumns(), 1);

  // Favourite: only the star and its tooltip change, the order stays.
  test::click(home.recentCards()[1]->favoriteButton());
  // The favourite is written asynchronously, so the test polls the card's tooltip instead of
  // checking at once.
  ASSERT_TRUE(test::waitFor(
      [&] { return home.recentCards()[1]->favoriteButton()->toolTip() == QStringLiteral("Remove favorite"); }));
  // Library index 1 is the same document as the second card, old.pdf, since both list the newest
  // file first.
  EXPECT_TRUE(controller->library().at(1).favorite);
  EXPECT_EQ(home.recentCards()[0]->name(), QStringLiteral("new.pdf"));
  EXPECT_EQ(home.recentCards()[0], first);  // the same card, updated in place

  // Removing the first makes the next the continue card.
  test::click(first->removeButton());
  // Removing new.pdf, the newest file, makes old.pdf the continue card and leaves one recent card.
  ASSERT_TRUE(test::waitFor([&] { return home.recentCards().size() == 1; }));
  EXPECT_EQ(home.continueCard()->name(), QStringLiteral("old.pdf"));
  EXPECT_EQ(home.recentCards().size(), 1u);
}

// HOME and XDG_CONFIG_HOME point into the temporary folder so the guide is written there. Both are
// restored as soon as quickTour finishes and before any ASSERT, so a failing check cannot leave
// them changed; XDG_CONFIG_HOME is unset again if it was empty before.
TEST_F(ShellTest, QuickTourWritesTheGuideAndOpensIt) {
  const QByteArray home = qgetenv("HOME");
  const QByteArray config = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("home/.config")).toUtf8());
  TovrinScope scope(controller.get());
  auto* screen = new HomeScreen(controller.get(), {}, {});
  scope.setContent(screen);
  await(screen->quickTour());
  qputenv("HOME", home);
  if (config.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", config);
  // The guide lands in Documents under the redirected HOME and becomes the only open tab.
  const QString guide = dir.filePath(QStringLiteral("home/Documents/Tovrin Welcome.pdf"));
  ASSERT_TRUE(QFile::exists(guide));
  ASSERT_EQ(controller->tabs().size(), 1);
  EXPECT_EQ(controller->tabs().first().path, guide);
}

// The title bar has zero height with no tabs. A chip uses a fixed width, shows the text after the
// last backslash of the path and the full path as its tooltip, and a middle click closes its tab.
TEST_F(ShellTest, TitleBarTakesNoHeightWithoutTabs) {
  TovrinTitleBar bar(controller.get());
  bar.resize(1000, 60);
  bar.show();
  EXPECT_EQ(bar.height(), 0);
  controller->addOrFocusTab(QStringLiteral("C:\\Users\\me\\Report.pdf"), 1);
  EXPECT_GT(bar.height(), 0);
  ASSERT_EQ(bar.tabBar()->chips().size(), 1u);
  PdfTabChip* chip = bar.tabBar()->chips()[0];
  EXPECT_EQ(chip->width(), PdfTabChip::kWidth);
  EXPECT_EQ(chip->label(), QStringLiteral("Report.pdf"));
  EXPECT_EQ(chip->toolTip(), QStringLiteral("C:\\Users\\me\\Report.pdf"));
  test::click(chip, chip->rect().center(), Qt::MiddleButton);
  EXPECT_TRUE(controller->tabs().isEmpty());
  EXPECT_EQ(bar.height(), 0);

  // Many tabs scroll sideways at their one width.
  for (int i = 0; i < 12; ++i)
    controller->addOrFocusTab(doc(QStringLiteral("A rather long document name number %1.pdf").arg(i)), 1);
  // Events are processed so the tab bar lays out all twelve chips before widths and the scroll
  // range are read; twelve chips at the fixed width do not fit in 1000 pixels, so the bar scrolls
  // sideways.
  QApplication::processEvents();
  ASSERT_EQ(bar.tabBar()->chips().size(), 12u);
  for (PdfTabChip* c : bar.tabBar()->chips()) EXPECT_EQ(c->width(), PdfTabChip::kWidth);
  EXPECT_GT(bar.tabBar()->scrollArea()->horizontalScrollBar()->maximum(), 0);
}

// A press released before PdfTabChip::kLongPressMs activates the chip's tab; a press held longer
// starts a drag, and releasing it over another chip moves the dragged tab there.
TEST_F(ShellTest, ChipsActivateOnShortPressAndReorderOnLongPress) {
  TovrinTitleBar bar(controller.get());
  bar.resize(1000, 60);
  bar.show();
  openTabs(3);
  controller->activateTab(1);
  // The active path is kept so the test can check after the move that the same document is still
  // active, even though its index changes.
  const QString active = controller->tabs().at(1).path;
  auto chips = bar.tabBar()->chips();
  ASSERT_EQ(chips.size(), 3u);

  // Short press: activates, no drag. Released with no wait: on a busy machine any wait can
  // outlast the hold.
  test::press(chips[0], QPoint(60, 16));
  QApplication::processEvents();
  EXPECT_FALSE(chips[0]->isDragging());
  test::release(chips[0], QPoint(60, 16));
  EXPECT_EQ(controller->activeTabIndex(), 0);
  controller->activateTab(1);

  // Long press on the first, dropped on the third.
  test::press(chips[0], QPoint(60, 16));
  // The wait runs 60 ms past the long-press time so the hold has surely fired before isDragging is
  // checked.
  test::wait(PdfTabChip::kLongPressMs + 60);
  ASSERT_TRUE(chips[0]->isDragging());
  // The centre of the third chip is mapped into the first chip's coordinates, because move and
  // release events go to the chip being dragged.
  const QPoint overThird = chips[0]->mapFromGlobal(chips[2]->mapToGlobal(chips[2]->rect().center()));
  test::moveTo(chips[0], overThird);
  EXPECT_TRUE(chips[2]->showsDropOutline());
  EXPECT_FALSE(chips[0]->showsDropOutline());
  test::release(chips[0], overThird);
  QStringList order;
  for (const PdfTab& tab : controller->tabs()) order << tab.name();
  // t1 goes to the end, and t2, the active tab, moves from index 1 to 0 while staying active.
  EXPECT_EQ(order, QStringList({QStringLiteral("t2.pdf"), QStringLiteral("t3.pdf"), QStringLiteral("t1.pdf")}));
  EXPECT_EQ(controller->tabs().at(controller->activeTabIndex()).path, active);

  // Dropped on itself: nothing changes.
  test::press(chips[1], QPoint(60, 16));
  test::wait(PdfTabChip::kLongPressMs + 60);
  test::moveTo(chips[1], QPoint(70, 16));
  EXPECT_FALSE(chips[1]->showsDropOutline());
  test::release(chips[1], QPoint(70, 16));
  EXPECT_EQ(controller->tabs().at(1).name(), QStringLiteral("t3.pdf"));

  // The dragged chip's tab closed mid-drag (Ctrl+W): its floating copy goes with it.
  test::press(chips[2], QPoint(60, 16));
  test::wait(PdfTabChip::kLongPressMs + 60);
  test::moveTo(chips[2], QPoint(20, 16));
  // The floating ghost exists only once the pointer has moved after the long press.
  ASSERT_TRUE(bar.tabBar()->dragGhost());
  EXPECT_TRUE(bar.tabBar()->dragGhost()->isVisible());
  // Closing the dragged tab removes the ghost and clears every chip's drag and outline state.
  controller->closeTab(2);
  EXPECT_FALSE(bar.tabBar()->dragGhost());
  for (PdfTabChip* c : bar.tabBar()->chips()) EXPECT_FALSE(c->isDragging() || c->showsDropOutline());
  // The window may hold no widget named tabDragGhost, or only a hidden one.
  EXPECT_TRUE(bar.window()->findChildren<QWidget*>(QStringLiteral("tabDragGhost")).isEmpty() ||
              !bar.window()->findChild<QWidget*>(QStringLiteral("tabDragGhost"))->isVisible());
}

// Screenshots for a look by eye: TOVRIN_SCREENSHOTS=<folder> build/tests/tests_screens --gtest_filter=*Screenshots*
double contrast(QColor a, QColor b) {
  // Relative luminance: each sRGB channel is linearised (values up to 0.04045 divided by 12.92,
  // larger ones raised to 2.4 after offsetting) and weighted 0.2126, 0.7152 and 0.0722.
  auto luminance = [](QColor c) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // The ratio runs from 1 for equal colours to 21 for white on black: (1.0 + 0.05) / (0.0 + 0.05)
  // = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour text or an icon shows over a background once its opacity is applied.
QColor over(QColor fg, QColor bg) {
  // The result is opaque: alpha 1 gives the foreground, alpha 0 the background, and 50% black over
  // white gives 0.5 in each channel.
  const double a = fg.alphaF();
  return QColor::fromRgbF(fg.redF() * a + bg.redF() * (1 - a), fg.greenF() * a + bg.greenF() * (1 - a),
                          fg.blueF() * a + bg.blueF() * (1 - a));
}

// Built in one theme and shown in the other, as at start-up: the open card's texts and chevron
// and the captions read at 4.5:1 or more on their card and surface, in both themes.
TEST_F(ShellTest, HomeTextsReadInBothThemesWhateverThemeTheyWereBuiltIn) {
  // Each pair builds the shell in one theme and then makes the other current, so widgets must
  // restyle themselves on the switch; the 50 ms wait lets the change arrive. Text must reach 4.5:1
  // and chevrons, as graphics, 3:1.
  for (const auto& [built, shown] : {std::pair{AppTheme::light(), AppTheme::dark()}, std::pair{AppTheme::dark(), AppTheme::light()}}) {
    AppTheme::setCurrent(built);
    ShellScreen shell(controller.get());
    shell.resize(1280, 800);
    shell.show();
    AppTheme::setCurrent(shown);
    test::wait(50);
    auto* hint = shell.findChild<QLabel*>(QStringLiteral("openCardHint"));
    ASSERT_TRUE(hint);
    const QColor card = shown.cardFill;
    EXPECT_GE(contrast(over(hint->palette().color(QPalette::WindowText), card), card), 4.5);
    int chevrons = 0;
    for (IconView* icon : shell.findChildren<IconView*>()) {
      // Chevron icons are picked out by a dynamic "chevron" property; at least one must be found,
      // so the loop cannot pass with nothing checked.
      if (!icon->property("chevron").toBool()) continue;
      ++chevrons;
      EXPECT_GE(contrast(over(icon->color(), card), card), 3.0);
    }
    EXPECT_GE(chevrons, 1);
    // The pixels too: the hint's text and the captions stand out of what they are drawn on.
    auto strongest = [](QWidget* w, QColor background) {
      const QImage pixels = w->grab().toImage();
      double best = 1;
      for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) best = std::max(best, contrast(pixels.pixelColor(x, y), background));
      return best;
    };
    EXPECT_GE(strongest(hint, card), 4.5);
    int captions = 0;
    for (SectionLabel* caption : shell.findChildren<SectionLabel*>()) {
      // Hidden captions are skipped, and at least one visible caption must be checked.
      if (!caption->isVisible()) continue;
      ++captions;
      EXPECT_GE(strongest(caption, shown.surface), 4.5) << caption->text().toStdString();
    }
    EXPECT_GE(captions, 1);
    EXPECT_GE(contrast(shown.accentText, card), 4.5);
    EXPECT_GE(contrast(shown.accentText, shown.surface), 4.5);
    EXPECT_GE(contrast(shown.mutedText, card), 4.5);
    EXPECT_GE(contrast(shown.mutedText, shown.surface), 4.5);
  }
  // Restores the light theme so later tests start from it.
  AppTheme::setCurrent(AppTheme::light());
}

// Where new users met a fault, with the shell and its title bar as one fixture: the active
// chip is always shown, the floating button covers nothing a user must press on Home at
// 1280 x 720, and in the dark theme the blue texts and the scroll-bar thumbs stand out.
TEST_F(ShellTest, WhereNewUsersTrippedOnTheShell) {
  // A widget counts as fully shown when the bounding box of its visible region matches its own
  // size, so a chip clipped by the scrolling tab bar fails.
  const auto fullyShown = [](QWidget* w) { return w->visibleRegion().boundingRect().size() == w->size(); };
  {
    SCOPED_TRACE("seven tabs");
    TovrinTitleBar bar(controller.get());
    bar.resize(900, 60);
    bar.show();
    openTabs(7);
    QApplication::processEvents();
    // The active index jumps between the ends and the middle of seven tabs; each chip must scroll
    // fully into view within 5 seconds.
    for (int active : {6, 0, 4, 6, 1}) {
      SCOPED_TRACE(active);
      controller->activateTab(active);
      ASSERT_TRUE(test::waitFor([&] { return fullyShown(bar.tabBar()->chips()[size_t(active)]); }, 5000));
    }
    // Tabs are closed from the last to the first so each index is still valid when it is used.
    for (int i = 6; i >= 0; --i) controller->closeTab(i);
  }
  {
    SCOPED_TRACE("Home at 1280 x 720");
    for (const char* name : {"first.pdf", "second.pdf", "third.pdf", "fourth.pdf"})
      await(controller->rememberOpened(doc(QString::fromUtf8(name))));
    ShellScreen shell(controller.get());
    shell.resize(1280, 720);
    shell.show();
    auto* home = qobject_cast<HomeScreen*>(shell.sectionView());
    ASSERT_TRUE(home);
    QWidget* fab = shell.floatingOpenButton();
    // The test waits until the floating button is visible and all four recent cards exist before
    // checking overlap.
    ASSERT_TRUE(test::waitFor([&] { return fab->isVisible() && home->recentCards().size() == 4; }, 5000));
    test::wait(50);
    auto* scroll = home->findChild<QScrollArea*>();
    for (int position : {0, 1}) {
      // Position 0 checks the top of the scroll area and position 1 its bottom.
      scroll->verticalScrollBar()->setValue(position ? scroll->verticalScrollBar()->maximum() : 0);
      QApplication::processEvents();
      // The floating button's rectangle in global coordinates, to compare with each widget's
      // visible region.
      const QRect covered(fab->mapToGlobal(QPoint(0, 0)), fab->size());
      int checked = 0;
      for (QWidget* w : home->findChildren<QWidget*>()) {
        // Pressable means any button, the continue card, the recentCount label or a recent card.
        const bool pressable = qobject_cast<QAbstractButton*>(w) || w == home->continueCard() ||
                               w->objectName() == QStringLiteral("recentCount") || qobject_cast<RecentCard*>(w);
        if (!pressable || !w->isVisible()) continue;
        // Visible regions are mapped to global coordinates; widgets scrolled fully out of view
        // have empty regions and are skipped.
        const QRegion shown = w->visibleRegion().translated(w->mapToGlobal(QPoint(0, 0)));
        if (shown.isEmpty()) continue;
        ++checked;
        EXPECT_FALSE(shown.intersects(covered)) << w->metaObject()->className() << " at scroll " << position;
      }
      // At least eight widgets must be checked at each scroll position, so the overlap check
      // cannot pass with nothing tested.
      EXPECT_GE(checked, 8);
    }
  }
  {
    SCOPED_TRACE("dark theme");
    AppTheme::setCurrent(AppTheme::dark());
    const AppTheme& t = AppTheme::current();
    auto strongest = [](const QImage& pixels, QColor background) {
      double best = 1;
      for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) best = std::max(best, contrast(pixels.pixelColor(x, y), background));
      return best;
    };
    // One open tab makes the title bar take height and the shell show its "Back to 1 tab" control.
    openTabs(1);
    TovrinTitleBar bar(controller.get());
    bar.resize(900, 60);
    bar.show();
    ShellScreen shell(controller.get());
    shell.resize(1280, 720);
    shell.show();
    QAbstractButton* back = nullptr;
    for (auto* b : shell.findChildren<QAbstractButton*>())
      if (b->text() == QStringLiteral("Back to 1 tab")) back = b;
    ASSERT_TRUE(back);
    // A page of a scroll area over the dark surface, styled as the app's are, and one the toolkit
    // draws: each thumb at the top of a long track.
    QWidget host;
    host.setAutoFillBackground(true);
    host.setPalette(t.palette());
    host.resize(200, 300);
    auto* styled = new QScrollArea(&host);
    styled->setStyleSheet(t.scrollBarStyle());
    auto* plain = new QScrollArea(&host);
    for (QScrollArea* area : {styled, plain}) {
      auto* tall = new QWidget;
      tall->resize(80, 3000);
      area->setWidget(tall);
      // The two areas sit side by side, 100 x 300 each, over 3000-pixel-tall content, so each
      // thumb is short and sits at the top of a long track.
      area->setGeometry(area == styled ? 0 : 100, 0, 100, 300);
      area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    host.show();
    test::wait(30);
    const auto thumb = [&](QScrollArea* area) {
      QScrollBar* bar = area->verticalScrollBar();
      const QImage shown = host.grab(QRect(bar->mapTo(&host, QPoint(0, 0)), bar->size())).toImage();
      // The track colour is sampled from the middle column 20 pixels above the bottom, below the
      // thumb that sits at the top.
      const QColor track = shown.pixelColor(shown.width() / 2, shown.height() - 20);
      return strongest(shown, track);
    };
    // Each case grabs a widget, measures its strongest pixel contrast against the surface or
    // track, and must reach at least the case's least value.
    struct Case {
      const char* name;
      std::function<double()> measure;
      double least;
    } cases[] = {
        {"New tab", [&] { return strongest(bar.tabBar()->newTabButton()->grab().toImage(), t.surface); }, 4.5},
        {"Back to 1 tab", [&] { return strongest(back->grab().toImage(), t.surface); }, 4.5},
        {"styled scroll-bar thumb", [&] { return thumb(styled); }, 4.5},
        {"the toolkit's scroll-bar thumb", [&] { return thumb(plain); }, 4.5},
    };
    for (const Case& c : cases) EXPECT_GE(c.measure(), c.least) << c.name;
    AppTheme::setCurrent(AppTheme::light());
  }
}

// Runs only when TOVRIN_SCREENSHOTS names a folder. It fills four recents, one with progress and
// one favourite, opens two tabs, then saves shell_<theme>_<width>.png for both themes at 1280 and
// 760 wide; the 400 ms wait lets layout settle before each grab.
TEST_F(ShellTest, Screenshots) {
  const QString out = qEnvironmentVariable("TOVRIN_SCREENSHOTS");
  if (out.isEmpty()) GTEST_SKIP() << "TOVRIN_SCREENSHOTS not set";
  QDir().mkpath(out);
  for (const char* name : {"Quarterly report 2026 - final.pdf", "Lease agreement.pdf", "Notes.pdf", "Thesis draft.pdf"})
    await(controller->rememberOpened(doc(QString::fromUtf8(name))));
  await(controller->updateProgress(doc(QStringLiteral("Thesis draft.pdf")), 7, 10));
  await(controller->toggleFavorite(doc(QStringLiteral("Notes.pdf"))));
  openTabs(2);
  for (const auto& [themeName, theme] : {std::pair{"light", AppTheme::light()}, std::pair{"dark", AppTheme::dark()}}) {
    AppTheme::setCurrent(theme);
    for (int width : {1280, 760}) {
      QWidget window;
      auto* layout = new QVBoxLayout(&window);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(0);
      layout->addWidget(new TovrinTitleBar(controller.get()));
      layout->addWidget(new ShellScreen(controller.get()), 1);
      window.resize(width, 800);
      window.show();
      test::wait(400);
      window.grab().save(QStringLiteral("%1/shell_%2_%3.png").arg(out, QString::fromLatin1(themeName)).arg(width));
    }
  }
  AppTheme::setCurrent(AppTheme::light());
}

}  // namespace
}  // namespace tovrin
