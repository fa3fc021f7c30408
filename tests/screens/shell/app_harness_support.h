#pragma once
// An app over a temporary folder, for the tests of the root views.
#include <QMainWindow>
#include <QTemporaryDir>

#include <functional>

#include "screens/shell/tovrin_app.h"
#include "state/tovrin_controller.h"

namespace tovrin::test {

struct AppHarness {
  QTemporaryDir dir;
  QMainWindow window;
  TovrinApp* app = nullptr;
  TovrinController* controller = nullptr;

  // A loaded controller under a TovrinApp in a shown, active window.
  AppHarness();
  ~AppHarness();

  // A file of that name in the folder.
  QString file(const QString& name) const;
  // Lets posted events (deferred deletes included) and zero timers run.
  static void settle();
};

// Settles until the condition holds or two seconds have passed; whether it holds.
bool settleUntil(const std::function<bool()>& condition);

// Sends keys as the window system would, shortcuts first; true when a shortcut took them.
bool pressKeys(QWidget* target, int key, Qt::KeyboardModifiers modifiers);

}  // namespace tovrin::test
