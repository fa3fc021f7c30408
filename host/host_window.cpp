#include "host_window.h"

namespace tovrin::host {

HostWindow::HostWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setGeometry(10, 10, 1280, 720);
}

}  // namespace tovrin::host
