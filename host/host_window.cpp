#include "host_window.h"

namespace tovrin::host {

HostWindow::HostWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setGeometry(10, 10, 1280, 720);
}

void HostWindow::bringToFront() {
  // Until the app's first view is in place the window stays hidden; start-up shows it.
  if (!isVisible()) return;
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

}  // namespace tovrin::host
