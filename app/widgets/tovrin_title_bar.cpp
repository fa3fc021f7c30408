/*
 * Hosts a PdfTabBar in a zero-margin layout and forwards the bar's activate, close and reorder
 * callbacks to the controller. The new-tab callback goes to PdfSession::pickAndOpen. The
 * controller's changed signal drives sync, which copies the tab list and active index into the bar
 * and collapses the whole strip when no tab is open. Theme changes only repaint the surface fill.
 */
#include "widgets/tovrin_title_bar.h"

#include <QPainter>
#include <QVBoxLayout>

#include "services/document/pdf_session.h"
#include "state/tovrin_controller.h"
#include "theme/app_theme.h"
#include "widgets/pdf_tab_bar.h"
#include "widgets/run_detached.h"

namespace tovrin {

TovrinTitleBar::TovrinTitleBar(TovrinController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller), bar_(new PdfTabBar(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(bar_);
  bar_->onActivate = [this](int index) {
    if (controller_) controller_->activateTab(index);
  };
  bar_->onClose = [this](int index) {
    if (controller_) controller_->closeTab(index);
  };
  bar_->onReorder = [this](int from, int to) {
    if (controller_) controller_->reorderTab(from, to);
  };
  bar_->onNewTab = [this] {
    // The coroutine captures a QPointer rather than this, so the open dialog is skipped if the
    // title bar was destroyed before the task body runs.
    runDetached(this, [self = QPointer<TovrinTitleBar>(this)]() -> QCoro::Task<> {
      if (self) co_await PdfSession::pickAndOpen(self);
    });
  };
  if (controller_) connect(controller_, &TovrinController::changed, this, &TovrinTitleBar::sync);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
  sync();
}

void TovrinTitleBar::sync() {
  // any is false both when the controller is gone (the QPointer is null once it is destroyed) and
  // when the tab list is empty. The bar then gets an empty list with index 0, is hidden, and the
  // fixed height drops to 0.
  const bool any = controller_ && !controller_->tabs().isEmpty();
  if (any) bar_->setTabs(controller_->tabs(), controller_->activeTabIndex());
  else bar_->setTabs({}, 0);
  bar_->setVisible(any);
  setFixedHeight(any ? bar_->height() : 0);
}

// The hint's height follows the bar's visibility, so layouts give no room to the strip while no
// tab is open.
QSize TovrinTitleBar::sizeHint() const { return {400, bar_->isHidden() ? 0 : bar_->height()}; }

void TovrinTitleBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::current().surface);
}

}  // namespace tovrin
