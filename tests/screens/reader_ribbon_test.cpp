/*
 * Checks that the reader's ribbon builds the right groups and buttons for each menu tab, and that
 * the live ribbon lays itself out by width. The plain tests pass a ReaderRibbonInputs and a
 * ReaderRibbonActions straight to ReaderRibbon::groups or groupLabels, then look buttons up by
 * group caption and label. Each build is a snapshot, so a test changes the inputs and builds
 * again. The fixture tests open a document and reach the widgets by object name and tooltip.
 * Callbacks that append names to a log show which action a button ran.
 */
#include "screens/reader_ribbon.h"

#include "reader_fixtures_support.h"
#include "widgets/icon_button.h"

#include <gtest/gtest.h>

#include <QScrollArea>

namespace tovrin {
namespace {

using test::ReaderFixture;
using test::waitUntil;

// Each callback appends its name to log, and the tab callback appends "tab:" with the tab's
// display name; log must outlive the returned actions, since every callback holds the pointer.
ReaderRibbonActions everyAction(QStringList* log) {
  ReaderRibbonActions a;
  // A factory: given a name, it returns a callback that holds log and that literal's pointer.
  auto note = [log](const char* name) { return [log, name] { log->append(QString::fromLatin1(name)); }; };
  a.onTab = [log](ReaderMenuTab t) { log->append(QStringLiteral("tab:") + displayName(t)); };
  a.onHand = note("hand");
  a.onUndo = note("undo");
  a.onRedo = note("redo");
  a.onEditText = note("edit");
  a.onWrite = note("write");
  a.onSign = note("sign");
  a.onLock = note("lock");
  return a;
}

// The first button in a group with this caption whose label matches, or null; the pointer lives
// only as long as groups does.
const RibbonButtonSpec* find(const QList<RibbonGroup>& groups, const QString& caption, const QString& label) {
  for (const RibbonGroup& g : groups) {
    if (g.caption != caption) continue;
    for (const RibbonButtonSpec& b : g.buttons) {
      if (b.label == label) return &b;
    }
  }
  return nullptr;
}

// Each tab's captions must match exactly and in order, and the edit tab gains a group once an edit
// is active.
TEST(ReaderRibbonGroups, CaptionsPerTab) {
  ReaderRibbonInputs in;
  const ReaderRibbonActions none;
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
    EXPECT_EQ(ReaderRibbon::groupLabels(in, none), c.captions) << displayName(c.tab).toStdString();
  }
  // A label for the active edit adds a Font group after Edit and File, three groups in all.
  in.menuTab = ReaderMenuTab::edit;
  in.activeEditLabel = QStringLiteral("Arial 12");
  const auto groups = ReaderRibbon::groups(in, none);
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[2].caption, QStringLiteral("Font"));
  EXPECT_FALSE(groups[2].buttons[0].action);  // pressing it does nothing
}

TEST(ReaderRibbonGroups, EnabledAndActiveRules) {
  QStringList log;
  const ReaderRibbonActions a = everyAction(&log);
  ReaderRibbonInputs in;
  // Empty history: Undo and Redo greyed and without effect.
  auto g = ReaderRibbon::groups(in, a);
  EXPECT_FALSE(find(g, "Tools", "Undo")->enabled);
  EXPECT_FALSE(find(g, "Tools", "Undo")->action);
  EXPECT_FALSE(find(g, "Tools", "Redo")->enabled);
  EXPECT_TRUE(find(g, "Tools", "Hand")->active);
  // An entry with no action behind it never looks usable.
  EXPECT_FALSE(find(g, "Tools", "Copy")->enabled);

  in.canUndo = true;
  in.readPreview = true;
  g = ReaderRibbon::groups(in, a);
  EXPECT_TRUE(find(g, "Tools", "Undo")->enabled);
  EXPECT_TRUE(find(g, "Tools", "Hand")->active);  // read preview is no mode

  // With every mode on at once, the mode buttons take their in-progress labels, so finding them by
  // those labels is the check; a locked document shows Unlock as active.
  in.editMode = true;
  in.writeMode = true;
  in.signMode = true;
  in.locked = true;
  g = ReaderRibbon::groups(in, a);
  EXPECT_FALSE(find(g, "Tools", "Hand")->active);
  EXPECT_TRUE(find(g, "Tools", "Edit text")->active);  // Home keeps its label
  EXPECT_TRUE(find(g, "Tools", "Writing"));
  EXPECT_TRUE(find(g, "Tools", "Placing"));
  EXPECT_TRUE(find(g, "Protect", "Unlock")->active);
  in.menuTab = ReaderMenuTab::edit;
  EXPECT_TRUE(find(ReaderRibbon::groups(in, a), "Edit", "Editing"));

  in.menuTab = ReaderMenuTab::view;
  // Book matches none of the three layout buttons, so none of them is active.
  in.layoutMode = PageLayoutMode::book;
  in.readingMode = ReadingMode::night;
  g = ReaderRibbon::groups(in, a);
  for (const char* l : {"Scroll", "Sideways", "Spread"}) EXPECT_FALSE(find(g, "Layout", l)->active) << l;
  EXPECT_TRUE(find(g, "Look", "Night")->active);
  EXPECT_FALSE(find(g, "Look", "White")->active);

  in.menuTab = ReaderMenuTab::tools;
  // Markup in the Tools tab's File group only switches to the Comment tab, and the log holding
  // just that entry shows no other callback ran in this test.
  find(ReaderRibbon::groups(in, a), "File", "Markup")->action();
  EXPECT_EQ(log, QStringList{"tab:Comment"});
}

TEST(ReaderRibbonGroups, PageLabel) {
  // The current page over the count; a count of zero gives a dash rather than "1 / 0".
  EXPECT_EQ(pageLabel(3, 12), QStringLiteral("3 / 12"));
  EXPECT_EQ(pageLabel(1, 0), QStringLiteral("\u2014"));
}

// Only buttons visible relative to root count, so a button hidden by a narrow layout does not
// match.
bool hasButtonTip(QWidget* root, const QString& tip) {
  for (auto* b : root->findChildren<IconButton*>()) {
    if (b->isVisibleTo(root) && b->toolTip() == tip) return true;
  }
  return false;
}

// At 719 pixels the ribbon is narrow: Print is gone and the tab strip drops below the top row, its
// top lower than the middle of the first icon button. At 720 the tab strip sits level with that
// button again, within 12 pixels.
TEST_F(ReaderFixture, RibbonNarrowBelow720) {
  open(12, 3, {}, 719);
  ASSERT_TRUE(ready());
  test::settle();
  ReaderRibbon* ribbon = reader->ribbon();
  EXPECT_TRUE(ribbon->isNarrow());
  EXPECT_FALSE(hasButtonTip(ribbon, QStringLiteral("Print")));
  auto* tabs = ribbon->findChild<QScrollArea*>(QStringLiteral("ribbonTabs"));
  // The ribbon's first IconButton child serves as the measure of the top row.
  auto* back = ribbon->findChildren<IconButton*>().first();
  ASSERT_TRUE(tabs);
  EXPECT_GT(tabs->mapTo(ribbon, QPoint()).y(), back->mapTo(ribbon, QPoint()).y() + back->height() / 2);
  QAbstractButton* pill = ribbon->findChild<QAbstractButton*>(QStringLiteral("pagePill"));
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->text(), QStringLiteral("%1 / 12").arg(reader->state().currentPage));

  reader->resize(720, 700);
  ASSERT_TRUE(waitUntil([&] { return !reader->ribbon()->isNarrow(); }));
  test::settle();
  EXPECT_TRUE(hasButtonTip(reader->ribbon(), QStringLiteral("Print")));
  // Looked up again after the resize, so the check reads the widgets present in the wide layout.
  tabs = reader->ribbon()->findChild<QScrollArea*>(QStringLiteral("ribbonTabs"));
  back = reader->ribbon()->findChildren<IconButton*>().first();
  EXPECT_LT(std::abs(tabs->mapTo(reader->ribbon(), QPoint()).y() - back->mapTo(reader->ribbon(), QPoint()).y()), 12);
}

TEST_F(ReaderFixture, PeekBarAndRibbonShowADashWithoutPageCount) {
  // Before the page view reports its count; the pill still opens the go-to dialog.
  int asks = 0;
  ReaderRibbonActions actions;
  actions.onGoToPage = [&] { ++asks; };
  // A ribbon built alone with default inputs has no page count, yet its pill still calls
  // onGoToPage.
  ReaderRibbon bare(actions);
  bare.setInputs(ReaderRibbonInputs{});
  auto* barePill = bare.findChild<QAbstractButton*>(QStringLiteral("pagePill"));
  EXPECT_EQ(barePill->text(), QStringLiteral("\u2014"));
  barePill->click();
  EXPECT_EQ(asks, 1);

  open(3, 1);
  ASSERT_TRUE(ready());
  // Once the menus are toggled away, the peek bar takes over the page pill and shows the page
  // count.
  reader->runKey(ReaderKeyAction::toggleMenus);
  EXPECT_FALSE(reader->ribbon()->isVisible());
  ASSERT_TRUE(reader->peekBar()->isVisible());
  EXPECT_EQ(reader->peekBar()->findChild<QAbstractButton*>(QStringLiteral("pagePill"))->text(), QStringLiteral("1 / 3"));
  // In the scrolling layouts the peek bar has its own row above the page view.
  EXPECT_LE(reader->peekBar()->geometry().bottom(), reader->pageView()->mapTo(reader.get(), QPoint()).y());
}

}  // namespace
}  // namespace tovrin
