#pragma once
// The Linux answer to "refreshAssociations": the desktop database is rebuilt for the folder
// that holds the program's desktop entry, so that file managers see its PDF type at once.
#include <QString>

#include <QCoro/QCoroTask>

#include "services/system/process_runner.h"

namespace tovrin::host {

inline constexpr const char* kUpdateDesktopDatabase = "/usr/bin/update-desktop-database";

// Runs `tool` on `applicationsFolder` when the tool exists; nothing otherwise. A failed run is
// reported by an exception.
QCoro::Task<> refreshDesktopDatabase(ProcessRunner& runner, QString tool, QString applicationsFolder);
// The same with the system's runner, tool and the user's applications folder.
QCoro::Task<> refreshDesktopDatabase();

}  // namespace tovrin::host
