/*
 * Builds the application's root column, the title bar over a page stack, and keeps the stack's
 * content in step with the controller. The content is the shell when no tab is open or the library
 * is shown, and the tabbed reader otherwise. TovrinScope::watch hands back the controller and
 * calls sync() on its changes.
 */
#include "screens/shell/app_root.h"

#include <QVBoxLayout>

#include "screens/reader/reader_tabs_screen.h"
#include "screens/shell/shell_screen.h"
#include "state/tovrin_controller.h"
#include "state/tovrin_scope.h"
#include "widgets/error_view.h"
#include "widgets/page_stack.h"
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
  pages_ = new PageStack(this);
  column->addWidget(pages_, 1);
  sync();
}

QWidget* AppRoot::content() const { return pages_->content(); }
QWidget* AppRoot::topPage() const { return pages_->topPage(); }

void AppRoot::sync() {
  // The shell wins whenever there are no open tabs, even if showingLibrary() is false.
  const Showing wanted =
      !controller_->hasOpenTabs() || controller_->showingLibrary() ? Showing::shell : Showing::tabs;
  // An unchanged choice keeps the screen already built, with its state; an empty stack still gets
  // content built.
  if (wanted == showing_ && content()) return;
  showing_ = wanted;
  // A fresh screen is built on each switch; the old content is replaced in the stack.
  pages_->setContent(ErrorView::guard(
      [&]() -> QWidget* {
        if (wanted == Showing::shell) return new ShellScreen(controller_, pages_);
        return new ReaderTabsScreen(pages_);
      },
      pages_));
}

}  // namespace tovrin
