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
  if (wanted == showing_ && content_) return;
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

}  // namespace tovrin
