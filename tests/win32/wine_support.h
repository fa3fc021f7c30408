#pragma once
// What the Wine tests share: where the Windows build is, Wine itself and a private X server.
#include <QProcess>
#include <QString>

#include <memory>

namespace wine {

// build-win/, or TOVRIN_WIN_BUILD_DIR.
QString windowsBuildDir();
// wine64, or empty when it is not installed.
QString wineProgram();
// The Windows name of a Unix path, through Wine's Z: drive.
QString windowsPath(const QString& unixPath);
void stopProcess(QProcess& process);

// A private X server of the given screen size ("2560x1600x24"); no name when none started.
struct Display {
  QString name;
  std::unique_ptr<QProcess> server;
};
Display startDisplay(const QString& screen);

}  // namespace wine
