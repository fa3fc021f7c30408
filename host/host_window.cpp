#include "host_window.h"

#include <QMessageBox>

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

void showStartFailure(const QString& cause) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kWindowTitle),
                  QStringLiteral("Tovrin PDF Reader could not start.\n\n") + cause, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace tovrin::host
