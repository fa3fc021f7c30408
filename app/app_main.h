#pragma once
#include <QCoro/QCoroTask>
#include <QStringList>

class QMainWindow;

namespace tovrin {

// The app's entry point. The host hands over its main window and every command-line text
// after the program name, unfiltered. Completes once the root view is in the window.
QCoro::Task<bool> appMain(QMainWindow* window, QStringList arguments);

}  // namespace tovrin
