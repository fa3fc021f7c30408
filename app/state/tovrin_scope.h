#pragma once
#include <QPointer>
#include <QWidget>

#include <stdexcept>

namespace tovrin {

class TovrinController;

// Sits above every view of the app so that each finds the controller through its parents.
class TovrinScope : public QWidget {
  Q_OBJECT
 public:
  explicit TovrinScope(TovrinController* controller, QWidget* parent = nullptr);

  TovrinController* controller() const { return controller_; }
  // The one child, filling the scope.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  // The nearest scope above view (view itself included), or null.
  static TovrinScope* find(const QWidget* view);
  // The controller of the nearest scope; throws std::logic_error("TovrinScope not found").
  static TovrinController& of(const QWidget* view);
  // As of(), and calls sync on every notification of the controller while view lives.
  template <typename Sync>
  static TovrinController& watch(QWidget* view, Sync sync);

 private:
  static void connectChanged(TovrinController& controller, QWidget* view, std::function<void()> sync);

  TovrinController* controller_;
  QPointer<QWidget> content_;
};

template <typename Sync>
TovrinController& TovrinScope::watch(QWidget* view, Sync sync) {
  TovrinController& controller = of(view);
  connectChanged(controller, view, std::function<void()>(std::move(sync)));
  return controller;
}

}  // namespace tovrin
