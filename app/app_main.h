#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QMainWindow;

namespace tovrin {

// The app's entry point. The host hands over its main window and every command-line text
// after the program name, unfiltered. Completes once the root view is in the window; false
// when start-up failed and no view is shown. appFolder holds the preferences and the scan
// catalogue (empty: the per-user application data folder).
QCoro::Task<bool> appMain(QMainWindow* window, QStringList arguments, QString appFolder = QString());

}  // namespace tovrin
