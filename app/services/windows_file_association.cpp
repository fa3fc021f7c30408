#include "services/windows_file_association.h"

namespace tovrin {

QStringList WindowsFileAssociation::pdfsFromArgs(const QStringList& arguments, pathrules::PathStyle style) {
  QStringList paths;
  for (const QString& argument : arguments) {
    if (argument.startsWith(QLatin1Char('-'))) continue;
    QString path = argument.trimmed();
    if (path.startsWith(QLatin1String("file:"))) {
      // A URI without a file path (a query, a fragment) is skipped rather than ending start-up.
      const auto converted = pathrules::fileUriToPath(path, style);
      if (!converted) continue;
      path = *converted;
    }
    if (pathrules::extensionOf(pathrules::baseName(path, style)).toLower() != QLatin1String(".pdf")) continue;
    paths.append(pathrules::normalize(path, style));
  }
  return paths;
}

QCoro::Task<> WindowsFileAssociation::registerAssociation() {
  // The desktop registration comes with the Settings section's work; nothing to do yet.
  co_return;
}

}  // namespace tovrin
