/*
 * Tests the tab screen and the app root it lives in. The covered behaviour is Ctrl+Tab and
 * Ctrl+Shift+Tab cycling, building a reader only for the active tab, Ctrl+W closing the last tab,
 * and Ctrl+T with a scripted open dialog. Further tests check when the shell replaces the tabs and
 * how pushed pages cover and release the content. Each test builds its own harness, and
 * AppHarness::settle lets queued changes reach the widgets before checks.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include "app_harness_support.h"
#include "screens/shell/app_root.h"
#include "widgets/page_stack.h"
#include "screens/reader/reader_tabs_screen.h"
#include "screens/shell/shell_screen.h"
#include "services/system/dialog_service.h"
#include "test_support.h"

using namespace tovrin;
using namespace tovrin::test;

namespace {

// Returns nullptr whenever the root shows something other than the tab screen.
ReaderTabsScreen* tabsScreen(AppHarness& h) { return qobject_cast<ReaderTabsScreen*>(h.app->root()->content()); }

void openTabs(AppHarness& h, const QStringList& names) {
  // Each file opens at page 1, and the last one opened ends up active.
  for (const QString& n : names) h.controller->addOrFocusTab(h.file(n), 1);
  AppHarness::settle();
}

// Assumes some tab is active; with none, the index would not point into the list.
QString activeName(AppHarness& h) { return h.controller->tabs()[h.controller->activeTabIndex()].name(); }

}  // namespace

TEST(ReaderTabsScreen, TabCyclingWrapsAndNeedsTwoTabs) {
  AppHarness h;
  openTabs(h, {QStringLiteral("A.pdf")});
  ReaderTabsScreen* screen = tabsScreen(h);
  ASSERT_TRUE(screen);
  // With one tab the shortcut is still accepted but has nothing to switch to.
  EXPECT_TRUE(pressKeys(screen, Qt::Key_Tab, Qt::ControlModifier));
  EXPECT_EQ(activeName(h), QStringLiteral("A.pdf"));

  openTabs(h, {QStringLiteral("B.pdf"), QStringLiteral("C.pdf")});
  ASSERT_EQ(activeName(h), QStringLiteral("C.pdf"));
  // Forward from the last tab wraps to the first.
  pressKeys(tabsScreen(h), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(activeName(h), QStringLiteral("A.pdf"));
  // Shift+Tab arrives as Backtab.
  pressKeys(tabsScreen(h), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(activeName(h), QStringLiteral("C.pdf"));
  pressKeys(tabsScreen(h), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(activeName(h), QStringLiteral("B.pdf"));
  // Alt added: not the shortcut.
  EXPECT_FALSE(pressKeys(tabsScreen(h), Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier));
  EXPECT_EQ(activeName(h), QStringLiteral("B.pdf"));
}

TEST(ReaderTabsScreen, OnlyTheActiveTabHasAReaderKeyedByItsPath) {
  AppHarness h;
  const QString a = h.file(QStringLiteral("a.pdf")), b = h.file(QStringLiteral("b.pdf"));
  // Tabs open at different pages so the rebuilt reader shows which tab it came from.
  h.controller->addOrFocusTab(a, 4);
  h.controller->addOrFocusTab(b, 9);
  AppHarness::settle();
  ReaderTabsScreen* screen = tabsScreen(h);
  QPointer<QWidget> readerB = screen->reader();
  EXPECT_EQ(screen->readerPath(), b);
  EXPECT_EQ(readerB->property("initialPage").toInt(), 9);
  // In the harness the reader is a QLabel showing its file path.
  EXPECT_EQ(qobject_cast<QLabel*>(readerB.data())->text(), b);

  // Moving the tabs keeps the active reader alive.
  h.controller->reorderTab(1, 0);
  AppHarness::settle();
  EXPECT_EQ(screen->reader(), readerB.data());

  // Another tab disposes it and builds the new one at the tab's page.
  h.controller->activateTab(1);
  AppHarness::settle();
  EXPECT_TRUE(readerB.isNull());
  EXPECT_EQ(screen->readerPath(), a);
  EXPECT_EQ(screen->reader()->property("initialPage").toInt(), 4);
  // Exactly one placeholder remains, so the old reader is not left behind.
  EXPECT_EQ(screen->findChildren<QLabel*>(QStringLiteral("ReaderPlaceholder")).size(), 1);
}

TEST(ReaderTabsScreen, CtrlWClosesTheLastTabAndTheShellReturns) {
  AppHarness h;
  openTabs(h, {QStringLiteral("only.pdf")});
  QPointer<ReaderTabsScreen> screen = tabsScreen(h);
  ASSERT_TRUE(screen);
  EXPECT_TRUE(pressKeys(screen, Qt::Key_W, Qt::ControlModifier));
  AppHarness::settle();
  EXPECT_FALSE(h.controller->hasOpenTabs());
  EXPECT_TRUE(h.app->root()->showingShell());
  EXPECT_TRUE(screen.isNull());
  // With no tab open, the window title falls back to the plain app name.
  EXPECT_EQ(h.window.windowTitle(), QStringLiteral("Tovrin PDF Reader"));
}

TEST(ReaderTabsScreen, CtrlTWithACancelledDialogChangesNothing) {
  // The scripted service is installed before the harness is built, and removed at the end so later
  // tests get the default.
  auto dialogs = std::make_shared<ScriptedDialogService>();
  DialogService::install(dialogs);
  AppHarness h;
  openTabs(h, {QStringLiteral("a.pdf")});
  EXPECT_TRUE(pressKeys(tabsScreen(h), Qt::Key_T, Qt::ControlModifier));
  AppHarness::settle();
  // With no scripted answer, the one open request counts as cancelled: no tab is added and the
  // library stays empty.
  EXPECT_EQ(dialogs->requests().size(), 1u);
  EXPECT_EQ(h.controller->tabs().size(), 1);
  EXPECT_TRUE(h.controller->library().isEmpty());

  // A picked document opens as a tab.
  const QString b = h.file(QStringLiteral("b.pdf"));
  dialogs->answerOpen({b});
  pressKeys(tabsScreen(h), Qt::Key_T, Qt::ControlModifier);
  EXPECT_TRUE(settleUntil([&] { return h.controller->tabs().size() == 2; }));
  EXPECT_EQ(activeName(h), QStringLiteral("b.pdf"));
  DialogService::install(nullptr);
}

TEST(AppRoot, ShowsTheShellWithoutTabsOrOverThem) {
  AppHarness h;
  EXPECT_TRUE(h.app->root()->showingShell());
  EXPECT_TRUE(qobject_cast<ShellScreen*>(h.app->root()->content()));
  QPointer<QWidget> shell = h.app->root()->content();
  openTabs(h, {QStringLiteral("a.pdf")});
  EXPECT_FALSE(h.app->root()->showingShell());
  EXPECT_TRUE(shell.isNull());
  // The library over the tabs disposes the reader; returning builds it again.
  QPointer<QWidget> reader = tabsScreen(h)->reader();
  h.controller->openLibrary();
  AppHarness::settle();
  EXPECT_TRUE(h.app->root()->showingShell());
  EXPECT_TRUE(reader.isNull());
  h.controller->returnToReader();
  AppHarness::settle();
  ASSERT_TRUE(tabsScreen(h));
  EXPECT_EQ(tabsScreen(h)->readerPath(), h.file(QStringLiteral("a.pdf")));
  // A notification that changes nothing keeps the same view.
  QWidget* same = h.app->root()->content();
  // Activating the tab that is already active must not rebuild the content.
  h.controller->activateTab(0);
  AppHarness::settle();
  EXPECT_EQ(h.app->root()->content(), same);
}

TEST(AppRoot, PagesStandOverTheContentUntilPoppedOrTheContentChanges) {
  AppHarness h;
  QPointer<QWidget> shell = h.app->root()->content();
  QPointer<QWidget> page = new QWidget;
  // Each push hides what lies below it; each pop deletes the popped page and shows the one
  // beneath.
  ASSERT_TRUE(PageStack::push(shell, page));
  QPointer<QWidget> second = new QWidget;
  ASSERT_TRUE(PageStack::push(page, second));
  EXPECT_EQ(h.app->root()->topPage(), second);
  EXPECT_TRUE(second->isVisible());
  EXPECT_FALSE(page->isVisible());
  EXPECT_FALSE(shell->isVisible());
  PageStack::pop(second);
  AppHarness::settle();
  EXPECT_TRUE(second.isNull());
  EXPECT_TRUE(page->isVisible());
  PageStack::pop(page);
  AppHarness::settle();
  EXPECT_TRUE(page.isNull());
  EXPECT_TRUE(shell->isVisible());

  // Outside an app root a page is refused and deleted; a new content drops the pages.
  QPointer<QWidget> stray = new QWidget;
  QWidget alone;
  // The plain widget has no app root above it, so the push fails and the page is deleted.
  EXPECT_FALSE(PageStack::push(&alone, stray));
  EXPECT_TRUE(stray.isNull());
  QPointer<QWidget> over = new QWidget;
  ASSERT_TRUE(PageStack::push(shell, over));
  // Opening a tab replaces the content, which also discards the page pushed over the shell.
  openTabs(h, {QStringLiteral("a.pdf")});
  EXPECT_TRUE(over.isNull());
  EXPECT_EQ(h.app->root()->topPage(), nullptr);
}


