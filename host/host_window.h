#pragma once
#include <QMainWindow>

namespace tovrin::host {

inline constexpr const char* kWindowTitle = "Tovrin PDF Reader";

// The program's one main window: 1280 x 720 logical pixels at (10, 10).
class HostWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit HostWindow(QWidget* parent = nullptr);
  // A later start asked for this window: out of the minimised state and to the front, once
  // it is shown.
  void bringToFront();
};

// Tells the user that the program could not start and why, in a message box; returns once it is
// closed.
void showStartFailure(const QString& cause);

}  // namespace tovrin::host
