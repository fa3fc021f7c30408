/*
 * Rebuilds the desktop database by running a tool on the applications folder. The runner, tool and
 * folder are either passed in or, in the overload without arguments, the system's own.
 */
#include "desktop_database.h"

#include <QFileInfo>

#include <stdexcept>

#include "services/system/windows_file_association.h"

namespace tovrin::host {

QCoro::Task<> refreshDesktopDatabase(ProcessRunner& runner, QString tool, QString applicationsFolder) {
  if (!QFileInfo(tool).isExecutable()) co_return;
  ProcessCommand command{tool, {applicationsFolder}};
  const int code = co_await runner.run(std::move(command));
  // A non-zero exit becomes a runtime_error that names the tool and its code.
  if (code != 0)
    throw std::runtime_error(QStringLiteral("%1 ended with exit code %2").arg(tool).arg(code).toStdString());
}

QCoro::Task<> refreshDesktopDatabase() {
  co_await refreshDesktopDatabase(ProcessRunner::system(), QString::fromLatin1(kUpdateDesktopDatabase),
                                  LinuxAssociationPlaces::system().applicationsFolder);
}

}  // namespace tovrin::host
