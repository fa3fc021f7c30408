#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QMainWindow;

namespace tovrin {

// How start-up ended: true once the root view is in the window; otherwise no view is shown and
// failure says why, in words the host can show the user.
struct AppStart {
  bool ok = false;
  QString failure;
  explicit operator bool() const { return ok; }
};

// The app's entry point. The host hands over its main window and every command-line text
// after the program name, unfiltered. Completes once the root view is in the window or start-up
// has failed. appFolder holds the preferences and the scan catalogue (empty: the per-user
// application data folder).
QCoro::Task<AppStart> appMain(QMainWindow* window, QStringList arguments, QString appFolder = QString());

}  // namespace tovrin
