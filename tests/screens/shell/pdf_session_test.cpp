/*
 * Checks how PdfSession opens paths through the TovrinScope above a given widget. It covers the
 * tabs, the active tab, the most-recent-first library and stored pages. It also covers what
 * happens when the calling widget or its scope goes away during an open, and when no scope is
 * found. AppHarness supplies a running app and its files; pickAndOpen is driven through an
 * installed scripted dialog service.
 */
#include <gtest/gtest.h>

#include <QPointer>

#include "app_harness_support.h"
#include "screens/shell/app_root.h"
#include "services/document/pdf_session.h"
#include "services/system/dialog_service.h"
#include "state/tovrin_scope.h"
#include "test_support.h"

using namespace tovrin;
using namespace tovrin::test;

TEST(PdfSession, OpensEveryPathEvenWhenTheCallingViewIsReplaced) {
  AppHarness h;
  // QPointer turns null when the shell is deleted, so the test can see that the first tab replaced
  // it while the open carried on.
  QPointer<QWidget> shell = h.app->root()->content();
  const QStringList paths = {h.file(QStringLiteral("a.pdf")), h.file(QStringLiteral("b.pdf")),
                             h.file(QStringLiteral("c.pdf"))};
  // Opened from the shell (a drop of three files): the first tab replaces the shell.
  await(PdfSession::openPdfs(shell, paths));
  EXPECT_TRUE(shell.isNull());
  ASSERT_EQ(h.controller->tabs().size(), 3);
  EXPECT_EQ(h.controller->activeTabIndex(), 2);
  // The library lists the most recent first.
  EXPECT_EQ(h.controller->library().first().path, paths[2]);
}

TEST(PdfSession, FocusesOpenTabsAndStoresAGivenPage) {
  AppHarness h;
  const QString a = h.file(QStringLiteral("a.pdf")), b = h.file(QStringLiteral("b.pdf")),
                c = h.file(QStringLiteral("c.pdf"));
  await(PdfSession::openPdf(h.app->root(), b, 3));
  // b is already open at page 3, so the tabs become b, a, c, with c active.
  await(PdfSession::openPdfs(h.app->root(), {a, b, c}));
  ASSERT_EQ(h.controller->tabs().size(), 3);
  EXPECT_EQ(h.controller->tabs()[0].path, b);  // focused, not added again
  EXPECT_EQ(h.controller->tabs()[0].page, 3);
  EXPECT_EQ(h.controller->tabs()[2].path, c);
  EXPECT_EQ(h.controller->activeTabIndex(), 2);
  QStringList recent;
  for (const auto& item : h.controller->library()) recent << item.path;
  // Each path is recorded in turn and the newest goes first, so b, recorded again after a, sits
  // between c and a.
  EXPECT_EQ(recent, (QStringList{c, b, a}));

  // A given page goes to the recent list; an open tab keeps its own page.
  await(PdfSession::openPdf(h.app->root(), b, 12));
  EXPECT_EQ(h.controller->library().first().page, 12);
  EXPECT_EQ(h.controller->tabs()[0].page, 3);
  h.controller->closeTab(0);
  await(PdfSession::openPdf(h.app->root(), b, 12));
  // Once b's tab is closed, the given page is used by the new tab.
  EXPECT_EQ(h.controller->tabs().last().page, 12);
}

TEST(PdfSession, StopsWhenTheAppRootGoesWhileRecording) {
  QTemporaryDir dir;
  TovrinController controller(dir.path());
  await(controller.load());
  auto* scope = new TovrinScope(&controller);
  auto* view = new QWidget(scope);
  auto task = PdfSession::openPdfs(view, {dir.filePath(QStringLiteral("a.pdf")), dir.filePath(QStringLiteral("b.pdf"))});
  // The scope goes while the task is suspended in its first recording, before b is reached.
  delete scope;  // while the first recording waits for its write
  await(std::move(task));
  // Only a was recorded, and no tab opened.
  EXPECT_EQ(controller.library().size(), 1);
  EXPECT_FALSE(controller.hasOpenTabs());
}

TEST(PdfSession, WithoutAScopeTheLookupFails) {
  QWidget orphan;
  try {
    // orphan has no TovrinScope among its parents.
    await(PdfSession::openPdfs(&orphan, {QStringLiteral("/x.pdf")}));
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "TovrinScope not found");
  }
}

TEST(PdfSession, PickAndOpenOpensOnlyWhileItsViewIsShown) {
  AppHarness h;
  auto dialogs = std::make_shared<ScriptedDialogService>();
  // The service is installed globally, so it is cleared again at the end for later tests.
  DialogService::install(dialogs);
  const QString a = h.file(QStringLiteral("a.pdf")), b = h.file(QStringLiteral("b.pdf"));
  QWidget* view = new QWidget(h.app->root());
  view->show();
  dialogs->answerOpen({a});
  await(PdfSession::pickAndOpen(view));
  EXPECT_EQ(h.controller->tabs().size(), 1);
  // Hidden by the time the dialog answers: nothing opens.
  QWidget* gone = new QWidget(h.app->root());
  gone->hide();
  dialogs->answerOpen({b});
  // The dialog is still asked, as the request count below shows, but the hidden view gets no tab.
  await(PdfSession::pickAndOpen(gone));
  EXPECT_EQ(h.controller->tabs().size(), 1);
  EXPECT_EQ(dialogs->requests().size(), 2);
  DialogService::install(nullptr);
}
