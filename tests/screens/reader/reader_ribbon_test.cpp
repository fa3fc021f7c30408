/*
 * Checks how the reader's ribbon is built and laid out. Static checks pass a hand-made
 * ReaderCommandState, with the fixture reader's command table, to the group builders. They read
 * captions, enabled flags, active flags and actions for each tab and mode. Live checks resize,
 * rebuild and settle the reader before inspecting widgets. These cover narrow mode below 720
 * pixels, the peek bar that replaces hidden menus, book layout's full-bleed page, label widths at
 * the default window, and the Night look going through the app settings.
 */
#include "screens/reader/reader_ribbon.h"

#include "reader_fixtures_support.h"
#include "theme/app_fonts.h"
#include "widgets/icon_button.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QScrollArea>

namespace tovrin {
namespace {

using test::ReaderFixture;
using test::waitUntil;

// Returns a pointer into the given list, valid only while that list lives, or null when no group
// and label match.
const RibbonButtonSpec* find(const QList<RibbonGroup>& groups, const QString& caption, const QString& label) {
  for (const RibbonGroup& g : groups) {
    if (g.caption != caption) continue;
    for (const RibbonButtonSpec& b : g.buttons) {
      if (b.label == label) return &b;
    }
  }
  return nullptr;
}

TEST_F(ReaderFixture, RibbonCaptionsPerTab) {
  open(1, 1);
  const ReaderCommandTable& commands = reader->commands();
  ReaderCommandState in;
  struct Case {
    ReaderMenuTab tab;
    QStringList captions;
  };
  for (const Case& c : {Case{ReaderMenuTab::home, {"Tools", "Protect", "Zoom", "Navigate"}},
                        Case{ReaderMenuTab::edit, {"Edit", "File"}},
                        Case{ReaderMenuTab::comment, {"Markup", "Color", "Write"}},
                        Case{ReaderMenuTab::view, {"Look", "Layout", "Window"}},
                        Case{ReaderMenuTab::tools, {"PDF tools", "Convert & optimize", "File"}}}) {
    in.menuTab = c.tab;
    // Naming the tab in the failure message shows which tab's captions differ.
    EXPECT_EQ(ReaderRibbon::groupLabels(in, commands), c.captions) << displayName(c.tab).toStdString();
  }
  in.menuTab = ReaderMenuTab::edit;
  // An active edit label adds a third "Font" group whose first button carries no action.
  in.activeEditLabel = QStringLiteral("Arial 12");
  const auto groups = ReaderRibbon::groups(in, commands);
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[2].caption, QStringLiteral("Font"));
  EXPECT_FALSE(groups[2].buttons[0].action);  // pressing it does nothing
}

TEST_F(ReaderFixture, RibbonEnabledAndActiveRules) {
  open(1, 1);
  const ReaderCommandTable& commands = reader->commands();
  ReaderCommandState in;
  // Empty history: Undo and Redo greyed and without effect; every other entry is live.
  for (ReaderMenuTab tab : {ReaderMenuTab::home, ReaderMenuTab::edit, ReaderMenuTab::comment, ReaderMenuTab::view,
                            ReaderMenuTab::tools}) {
    in.menuTab = tab;
    for (const RibbonGroup& g : ReaderRibbon::groups(in, commands)) {
      for (const RibbonButtonSpec& b : g.buttons) {
        // A default state has an empty history, so only Undo and Redo are disabled and inert.
        const bool history = b.label == QStringLiteral("Undo") || b.label == QStringLiteral("Redo");
        EXPECT_EQ(b.enabled, !history) << b.label.toStdString();
        EXPECT_EQ(static_cast<bool>(b.action), !history) << b.label.toStdString();
      }
    }
  }
  in.menuTab = ReaderMenuTab::home;
  auto g = ReaderRibbon::groups(in, commands);
  EXPECT_TRUE(find(g, "Tools", "Hand")->active);

  in.canUndo = true;
  in.mode = ReaderMode::readPreview;
  g = ReaderRibbon::groups(in, commands);
  EXPECT_TRUE(find(g, "Tools", "Undo")->enabled);
  // In read preview, Hand stays the active tool.
  EXPECT_TRUE(find(g, "Tools", "Hand")->active);  // read preview is no mode

  // One mode at a time.
  in.locked = true;
  in.mode = ReaderMode::edit;
  g = ReaderRibbon::groups(in, commands);
  EXPECT_FALSE(find(g, "Tools", "Hand")->active);
  // Edit mode on the Home tab keeps the "Edit text" label, while the Edit tab shows "Editing";
  // write mode shows "Writing" and sign mode "Placing".
  EXPECT_TRUE(find(g, "Tools", "Edit text")->active);  // Home keeps its label
  EXPECT_TRUE(find(g, "Protect", "Unlock")->active);
  in.mode = ReaderMode::write;
  EXPECT_TRUE(find(ReaderRibbon::groups(in, commands), "Tools", "Writing"));
  EXPECT_FALSE(find(ReaderRibbon::groups(in, commands), "Tools", "Hand")->active);
  in.mode = ReaderMode::sign;
  EXPECT_TRUE(find(ReaderRibbon::groups(in, commands), "Tools", "Placing"));
  in.mode = ReaderMode::edit;
  in.menuTab = ReaderMenuTab::edit;
  EXPECT_TRUE(find(ReaderRibbon::groups(in, commands), "Edit", "Editing"));

  in.menuTab = ReaderMenuTab::view;
  in.layoutMode = PageLayoutMode::book;
  in.readingMode = ReadingMode::night;
  g = ReaderRibbon::groups(in, commands);
  // In book layout, none of the three scrolling layout buttons is active.
  for (const char* l : {"Scroll", "Sideways", "Spread"}) EXPECT_FALSE(find(g, "Layout", l)->active) << l;
  EXPECT_TRUE(find(g, "Look", "Night")->active);
  EXPECT_FALSE(find(g, "Look", "White")->active);

  in.menuTab = ReaderMenuTab::tools;
  // Runs the button's action against the live reader, which switches its menu tab.
  find(ReaderRibbon::groups(in, commands), "File", "Markup")->action();
  EXPECT_EQ(reader->state().menuTab, ReaderMenuTab::comment);
}

TEST(ReaderRibbonGroups, PageLabel) {
  EXPECT_EQ(pageLabel(3, 12), QStringLiteral("3 / 12"));
  // A zero page count gives an em dash instead of a fraction.
  EXPECT_EQ(pageLabel(1, 0), QStringLiteral("\u2014"));
}

bool hasButtonTip(QWidget* root, const QString& tip) {
  for (auto* b : root->findChildren<IconButton*>()) {
    // Checks visibility relative to the root, so the result holds even while the root itself is
    // not shown.
    if (b->isVisibleTo(root) && b->toolTip() == tip) return true;
  }
  return false;
}

TEST_F(ReaderFixture, RibbonNarrowBelow720) {
  // A width of 719 is one pixel under the narrow threshold, opening page 3 of 12.
  open(12, 3, {}, 719);
  ASSERT_TRUE(ready());
  test::settle();
  ReaderRibbon* ribbon = reader->ribbon();
  EXPECT_TRUE(ribbon->isNarrow());
  EXPECT_FALSE(hasButtonTip(ribbon, QStringLiteral("Print")));
  // How far the tab strip sits below the Back button, once laid out.
  auto tabsDrop = [&] {
    ReaderRibbon* r = reader->ribbon();
    auto* tabs = r->findChild<QScrollArea*>(QStringLiteral("ribbonTabs"));
    auto* back = r->findChildren<IconButton*>().first();
    // Vertical distance from the first icon button, taken as Back, to the tab strip, both mapped
    // into the ribbon's coordinates.
    return tabs->mapTo(r, QPoint()).y() - back->mapTo(r, QPoint()).y();
  };
  // In narrow mode the tabs drop to their own row, more than 20 px below Back; at 720 px they
  // return to within 12 px.
  EXPECT_TRUE(waitUntil([&] { return tabsDrop() > 20; }));
  QAbstractButton* pill = reader->ribbon()->findChild<QAbstractButton*>(QStringLiteral("pagePill"));
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->text(), QStringLiteral("%1 / 12").arg(reader->state().currentPage));

  reader->resize(720, 700);
  ASSERT_TRUE(waitUntil([&] { return !reader->ribbon()->isNarrow(); }));
  test::settle();
  EXPECT_TRUE(hasButtonTip(reader->ribbon(), QStringLiteral("Print")));
  EXPECT_TRUE(waitUntil([&] { return std::abs(tabsDrop()) < 12; }));
}

TEST_F(ReaderFixture, PeekBarAndRibbonShowADashWithoutPageCount) {
  // A document that never opens has no page count; the pill still opens the go-to dialog.
  {
    // Even a file that fails to open reaches loaded(), and its pill still opens the page dialog.
    ReaderScreen missing(*app, dir.filePath(QStringLiteral("missing.pdf")), 1);
    missing.resize(1000, 700);
    missing.show();
    ASSERT_TRUE(waitUntil([&] { return missing.loaded(); }));
    auto* barePill = missing.ribbon()->findChild<QAbstractButton*>(QStringLiteral("pagePill"));
    EXPECT_EQ(barePill->text(), QStringLiteral("\u2014"));
    barePill->click();
    QDialog* ask = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (ask = test::shownDialog(QStringLiteral("Go to page"))) != nullptr; }));
    ask->reject();
    test::settle();
  }

  open(3, 1);
  ASSERT_TRUE(ready());
  // Hiding the menus hides the ribbon and shows the peek bar with its own page pill.
  reader->commands().trigger(ReaderCommandId::toggleMenus);
  EXPECT_FALSE(reader->ribbon()->isVisible());
  ASSERT_TRUE(reader->peekBar()->isVisible());
  EXPECT_EQ(reader->peekBar()->findChild<QAbstractButton*>(QStringLiteral("pagePill"))->text(), QStringLiteral("1 / 3"));
  // In the scrolling layouts the peek bar has its own row above the page view.
  EXPECT_LE(reader->peekBar()->geometry().bottom(), reader->pageView()->mapTo(reader.get(), QPoint()).y());
}

TEST_F(ReaderFixture, BookLayoutFloatsThePeekBarOverTheFullBleedPage) {
  // The setting is changed before opening, so the reader starts in book layout.
  test::await(app->updateSettings(app->settings().copyWith({.layoutMode = PageLayoutMode::book})));
  open(4, 1);
  ASSERT_TRUE(ready());
  // Full bleed is off while the ribbon shows and turns on only once the menus are hidden.
  EXPECT_FALSE(reader->pageView()->config().bookFullBleed);
  reader->commands().trigger(ReaderCommandId::toggleMenus);
  test::settle();
  EXPECT_TRUE(reader->pageView()->config().bookFullBleed);
  ASSERT_TRUE(reader->peekBar()->isVisible());
  EXPECT_EQ(reader->peekBar()->parentWidget(), reader->pageView()->parentWidget());
  EXPECT_EQ(reader->peekBar()->y(), 0);
  EXPECT_EQ(reader->pageView()->mapTo(reader.get(), QPoint()).y(), 0);
  const QString keep = qEnvironmentVariable("TOVRIN_READER_SHOTS");
  if (!keep.isEmpty()) reader->grab().save(keep + QStringLiteral("/reader_book_peek.png"));
  // Showing the menus again puts the ribbon back above the page view.
  reader->peekBar()->findChildren<IconButton*>().at(1)->click();
  test::settle();
  EXPECT_FALSE(reader->state().menusHidden);
  EXPECT_TRUE(reader->ribbon()->isVisible());
  EXPECT_FALSE(reader->peekBar()->isVisible());
}

// At the default 1280-pixel window every tab's buttons show their whole labels ("Export copy"
// of the Edit tab among them).
TEST_F(ReaderFixture, RibbonLabelsAreNeverCutAtTheDefaultWindow) {
  open(2, 1);
  ASSERT_TRUE(ready());
  reader->window()->resize(1280, 800);
  // The ribbon labels are measured in the 11-point, weight-600 UI font, allowing 6 px for margins.
  const QFontMetrics metrics(AppFonts::ui(11, {.weight = 600}).font());
  int checked = 0;
  for (ReaderMenuTab tab : {ReaderMenuTab::home, ReaderMenuTab::edit, ReaderMenuTab::comment, ReaderMenuTab::view,
                            ReaderMenuTab::tools}) {
    reader->state().menuTab = tab;
    reader->rebuild();
    test::settle();
    for (auto* b : reader->ribbon()->findChildren<RibbonToolButton*>()) {
      if (!b->isVisible()) continue;
      ++checked;
      EXPECT_GE(b->width() - 6, metrics.horizontalAdvance(b->text())) << b->text().toStdString();
    }
  }
  // Ensures enough visible buttons were actually measured for the check to mean something.
  EXPECT_GT(checked, 10);
}

TEST_F(ReaderFixture, LookButtonsGoThroughTheSettings) {
  open(2, 1);
  ASSERT_TRUE(ready());
  reader->state().menuTab = ReaderMenuTab::view;
  reader->rebuild();
  test::settle();
  QAbstractButton* night = nullptr;
  for (auto* b : reader->ribbon()->findChildren<RibbonToolButton*>()) {
    if (b->text() == QStringLiteral("Night")) night = b;
  }
  ASSERT_TRUE(night);
  night->click();
  // Night sets the paper to opaque black, stores the reading mode in the settings and turns the
  // window palette black too.
  ASSERT_TRUE(waitUntil([&] { return reader->pageView()->config().paperColor == 0xFF000000u; }));
  EXPECT_EQ(app->settings().readingMode, ReadingMode::night);
  EXPECT_EQ(reader->palette().color(QPalette::Window).rgba(), 0xFF000000u);
}

}  // namespace
}  // namespace tovrin
