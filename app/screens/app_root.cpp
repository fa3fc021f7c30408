/*
 * Keeps the content below the title bar in step with the controller, swapping between the shell
 * and the tabbed reader, and stacks full pages over that content. The controller's watch callback
 * calls sync(), which drops every pushed page and rebuilds the content only when the wanted kind
 * changes. pushPage and popPage are static and find their AppRoot by walking up the parents from a
 * widget.
 */
#include "screens/app_root.h"

#include <QVBoxLayout>

#include "screens/error_view.h"
#include "screens/reader_tabs_screen.h"
#include "screens/shell_screen.h"
#include "state/tovrin_controller.h"
#include "state/tovrin_scope.h"
#include "widgets/tovrin_title_bar.h"

namespace tovrin {

AppRoot::AppRoot(QWidget* parent)
    : QWidget(parent), controller_(&TovrinScope::watch(this, [this] { sync(); })) {
  setObjectName(QStringLiteral("AppRoot"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  titleBar_ = new TovrinTitleBar(controller_, this);
  column->addWidget(titleBar_);
  sync();
}

void AppRoot::sync() {
  const Showing wanted =
      !controller_->hasOpenTabs() || controller_->showingLibrary() ? Showing::shell : Showing::tabs;
  // showing_ starts as nothing, so the first call always builds content.
  if (wanted == showing_ && content_) return;
  while (!pages_.isEmpty()) dropPage(pages_.last());
  if (content_) {
    // The old view may have started this change (a tab opened from the shell, Ctrl+W in the
    // reader): it is hidden now and deleted on a later turn of the event loop.
    content_->hide();
    layout()->removeWidget(content_);
    content_->deleteLater();
  }
  showing_ = wanted;
  content_ = ErrorView::guard(
      [&]() -> QWidget* {
        if (wanted == Showing::shell) return new ShellScreen(controller_, this);
        return new ReaderTabsScreen(this);
      },
      this);
  static_cast<QVBoxLayout*>(layout())->addWidget(content_, 1);
  content_->show();
}

bool AppRoot::pushPage(QWidget* from, QWidget* page) {
  AppRoot* root = nullptr;
  for (QWidget* w = from; w && !root; w = w->parentWidget()) root = qobject_cast<AppRoot*>(w);
  if (!root) {
    delete page;
    return false;
  }
  // Only the current top, or the content when no page is up, needs hiding.
  if (QWidget* below = root->topPage() ? root->topPage() : root->content_.data()) below->hide();
  page->setParent(root);
  root->pages_.append(page);
  static_cast<QVBoxLayout*>(root->layout())->addWidget(page, 1);
  page->show();
  page->setFocus();
  return true;
}

void AppRoot::popPage(QWidget* page) {
  for (QWidget* w = page; w; w = w->parentWidget()) {
    if (auto* root = qobject_cast<AppRoot*>(w)) {
      if (!root->pages_.contains(page)) return;
      root->dropPage(page);
      root->showTop();
      return;
    }
  }
}

void AppRoot::dropPage(QWidget* page) {
  // This runs before the null check so that pointers to pages already deleted, which QPointer
  // turns null, are also cleared; that is what lets the while loop in sync() end.
  pages_.removeAll(page);
  if (!page) return;
  // The page may be popping itself from one of its own handlers.
  page->hide();
  layout()->removeWidget(page);
  page->deleteLater();
}

void AppRoot::showTop() {
  if (QWidget* top = topPage() ? topPage() : content_.data()) top->show();
}

}  // namespace tovrin
