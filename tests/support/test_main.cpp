#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <cstdio>
#ifdef _WIN32
#include "theme/shipped_fonts.h"

#include <unistd.h>
#endif

#ifndef _WIN32
namespace {

// The test's windows close and its last queued work (a wake-up, a short pause, a deferred delete)
// runs out, as it would in the program's event loop, before the application goes: what still
// waits after that never wakes, and the leak check at exit reports it.
void windDown() {
  for (QWidget* window : QApplication::topLevelWidgets()) window->deleteLater();
  auto* dispatcher = QAbstractEventDispatcher::instance();
  QElapsedTimer total, quiet;
  total.start();
  quiet.start();
  while (quiet.elapsed() < 50 && total.elapsed() < 2000) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (dispatcher->processEvents(QEventLoop::AllEvents)) {
      quiet.restart();
    } else {
      QThread::msleep(1);
    }
  }
}

}  // namespace
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // Nothing a test does may land in the user's own desktop entries or settings.
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
  QApplication app(argc, argv);
#ifdef _WIN32
  // The faces the program ships, as its library registers them at start.
  tovrin::registerShippedFonts(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/data"));
#endif
  const int result = RUN_ALL_TESTS();
#ifdef _WIN32
  // Under Wine the engine's worker is not always wound down at exit; the results are out.
  fflush(stdout);
  _exit(result);
#else
  windDown();
#endif
  return result;
}
