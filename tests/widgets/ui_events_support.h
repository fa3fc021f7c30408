/*
 * Builds mouse events and sends them straight to a widget, and spins a local event loop so timers
 * and queued events run while a test waits. Press, release, move and click all go through mouse().
 * waitFor checks its predicate about every 10 ms until it holds or the timeout passes.
 */
#pragma once
// Pointer events and waiting for the widget tests, without the Qt Test module.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tovrin::test {

inline void mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint pos,
                  Qt::MouseButtons held = Qt::NoButton) {
  const QPointF local(pos);
  // The local point is passed as both the local and the second position; the global one comes from
  // the widget's own mapping.
  QMouseEvent e(type, local, local, w->mapToGlobal(local), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

inline void press(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  mouse(w, QEvent::MouseButtonPress, button, pos, button);
}
inline void release(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  // A release carries no held buttons, since the button has just come up.
  mouse(w, QEvent::MouseButtonRelease, button, pos, Qt::NoButton);
}
inline void moveTo(QWidget* w, QPoint pos, Qt::MouseButtons held = Qt::LeftButton) {
  mouse(w, QEvent::MouseMove, Qt::NoButton, pos, held);
}
inline void click(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  press(w, pos, button);
  release(w, pos, button);
}
inline void click(QWidget* w) { click(w, w->rect().center()); }

inline void wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // Only a timeout returns false; a condition met during the last wait is seen on the next
    // check.
    if (timer.elapsed() > timeoutMs) return false;
    wait(10);
  }
  return true;
}

}  // namespace tovrin::test
