#pragma once
// Handing a file to the system's share route: the share sheet on Windows, the desktop's mail
// composer with the file attached on Linux.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "services/system/process_runner.h"

class QWidget;

namespace tovrin {

class ShareSheet {
 public:
  // Offers the file at `path` from the window of `from`. None once it was handed over (what the
  // user does with it there is not known), else why it could not be, as the end of the sentence
  // "Could not share: …".
  static QCoro::Task<std::optional<QString>> shareFile(QWidget* from, QString path);

  // The mail composer with the file attached; an empty program when xdg-email is not installed.
  static ProcessCommand mailCommand(const QString& path);
};

}  // namespace tovrin
