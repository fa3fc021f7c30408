#include "theme/app_assets.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace tovrin::AppAssets {
namespace {

QString& overrideRoot() {
  static QString folder;
  return folder;
}

QString libraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) && info.dli_fname)
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
  return {};
}

}  // namespace

QString root() {
  if (!overrideRoot().isEmpty()) return overrideRoot();
  static const QString folder = QDir(libraryFolder()).filePath(QStringLiteral("assets"));
  return folder;
}

QString path(const QString& relative) { return QDir(root()).filePath(relative); }

void setRootOverride(const QString& folder) { overrideRoot() = folder; }

}  // namespace tovrin::AppAssets
