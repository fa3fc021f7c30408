#pragma once
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "state/path_rules.h"

namespace tovrin {

// Documents that the host forwards on "tovrin/open_files". Until the app's root view exists they
// are queued; then they open through PdfSession with that view as their context.
class OpenFiles {
 public:
  // Installs the app's handler of "tovrin/open_files".
  static void listen();
  // The app's root view, in whose context forwarded documents open; none while there is none.
  static void attachRootView(QWidget* root);
  static QWidget* rootView();

  static QCoro::Task<> open(QStringList paths);
  static QCoro::Task<> flushQueue();
  static QStringList queued();

  // The argument of "open" as paths: a trimmed non-blank string, or the trimmed non-blank
  // strings of a list; anything else gives none.
  static QStringList coercePaths(const QVariant& argument);
  // Repeats removed, first occurrences kept in order. Windows compares lower-cased; POSIX
  // compares exactly, since two files may differ only in case.
  static QStringList unique(const QStringList& paths, pathrules::PathStyle style = pathrules::kNativeStyle);
};

}  // namespace tovrin
