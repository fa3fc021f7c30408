/*
 * Borderless container widget that holds one content widget and carries the controller pointer
 * down the widget tree. A view gets the controller by walking up its parent chain to the nearest
 * TovrinScope. connectChanged ties a view's sync callback to changed() with the view as context,
 * so the connection ends when the view is destroyed.
 */
#include "state/tovrin_scope.h"

#include <QVBoxLayout>

#include "state/tovrin_controller.h"

namespace tovrin {

TovrinScope::TovrinScope(TovrinController* controller, QWidget* parent) : QWidget(parent), controller_(controller) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void TovrinScope::setContent(QWidget* content) {
  if (content_) {
    layout()->removeWidget(content_);
    // deleteLater defers destruction to the event loop, so content still handling an event is not
    // deleted under itself.
    content_->deleteLater();
  }
  content_ = content;
  if (content) layout()->addWidget(content);
}

TovrinScope* TovrinScope::find(const QWidget* view) {
  for (const QWidget* w = view; w; w = w->parentWidget()) {
    if (auto* scope = qobject_cast<TovrinScope*>(const_cast<QWidget*>(w))) return scope;
  }
  return nullptr;
}

TovrinController& TovrinScope::of(const QWidget* view) {
  TovrinScope* scope = find(view);
  // A view outside any scope, or a scope without a controller, is a logic error and throws.
  if (!scope || !scope->controller_) throw std::logic_error("TovrinScope not found");
  return *scope->controller_;
}

void TovrinScope::connectChanged(TovrinController& controller, QWidget* view, std::function<void()> sync) {
  QObject::connect(&controller, &TovrinController::changed, view, std::move(sync));
}

}  // namespace tovrin
