/*
 * Helpers for the Wine tests: they find the Windows build and wine64, map Unix paths onto Wine's
 * Z: drive, stop child processes and start a private Xvfb display. startDisplay hands the running
 * server to the caller inside Display, and the caller can end it with stopProcess.
 */
#include "wine_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace wine {

QString windowsBuildDir() {
  const QByteArray configured = qgetenv("TOVRIN_WIN_BUILD_DIR");
  return configured.isEmpty() ? QStringLiteral(TOVRIN_SOURCE_DIR "/build-win") : QString::fromLocal8Bit(configured);
}

QString wineProgram() {
  // The fixed install path is tried before a PATH search, and findExecutable gives an empty string
  // when nothing is found.
  for (const QString& path : {QStringLiteral("/usr/lib/wine/wine64"), QStandardPaths::findExecutable("wine64")}) {
    if (!path.isEmpty() && QFileInfo(path).isExecutable()) return path;
  }
  return {};
}

// For example, "/tmp/a" becomes "Z:\tmp\a"; the copy leaves the argument unchanged.
QString windowsPath(const QString& unixPath) { return QStringLiteral("Z:") + QString(unixPath).replace('/', '\\'); }

void stopProcess(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  // If the process ignores terminate for 5 s, it is killed.
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

Display startDisplay(const QString& screen) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The number stays in 400–899; with pid 100, attempt 0 gives 400+700%500=600 and attempt 1
    // gives 613.
    const int number = 400 + int((QCoreApplication::applicationPid() * 7 + attempt * 13) % 500);
    if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) continue;
    auto xvfb = std::make_unique<QProcess>();
    xvfb->start(QStringLiteral("/usr/bin/Xvfb"), {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                                  QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                                                  QStringLiteral("tcp")});
    // A failed launch returns an empty Display at once, without trying other numbers.
    if (!xvfb->waitForStarted(5000)) return {};
    QElapsedTimer clock;
    clock.start();
    // This waits up to 5 s for the display socket, and stops early if Xvfb exits.
    while (clock.elapsed() < 5000 && xvfb->state() == QProcess::Running &&
           !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
      QThread::msleep(50);
    }
    // A server that is still running is returned even if its socket never appeared; one that
    // exited moves on to the next attempt.
    if (xvfb->state() == QProcess::Running) return {QStringLiteral(":%1").arg(number), std::move(xvfb)};
  }
  return {};
}

}  // namespace wine
