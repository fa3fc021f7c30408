/*
 * Resolves the assets folder as "assets" beside the module that holds this code, unless a test
 * override is set, and builds asset paths from it. The logo is decoded on a worker thread through
 * QtConcurrent: decodeLogoSoon() starts a job keyed by the resolved file path, and logo() starts
 * one if needed and then blocks on its result. Both the override and the decoding state are
 * function-local statics with no locking, so all calls belong on one thread.
 */
#include "theme/app_assets.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tovrin::AppAssets {
namespace {

QString& overrideRoot() {
  static QString folder;
  return folder;
}

// Passes the address of this very function, so the lookup finds the DLL or shared object that
// contains it rather than the executable; an empty string comes back when either lookup fails.
QString libraryFolder() {
#ifdef _WIN32
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH] = {};
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&libraryFolder), &module) &&
      GetModuleFileNameW(module, path, MAX_PATH))
    return QFileInfo(QString::fromWCharArray(path)).absolutePath();
  return {};
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) && info.dli_fname)
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
  return {};
#endif
}

}  // namespace

QString root() {
  if (!overrideRoot().isEmpty()) return overrideRoot();
  // The default is worked out once, on the first call without an override; an override set later
  // still wins because it is checked first.
  static const QString folder = QDir(libraryFolder()).filePath(QStringLiteral("assets"));
  return folder;
}

QString path(const QString& relative) { return QDir(root()).filePath(relative); }

void setRootOverride(const QString& folder) { overrideRoot() = folder; }

namespace {

struct Decoding {
  QString from;
  QFuture<QImage> image;
};

Decoding& decoding() {
  static Decoding current;
  return current;
}

// Named as PNG: a reader left to guess the format loads every image plugin first.
QImage decodeLogo(const QString& file) { return QImageReader(file, "png").read(); }

}  // namespace

void decodeLogoSoon() {
  const QString file = path(QString::fromLatin1(kLogo));
  Decoding& d = decoding();
  // A job for the same path already started or finished, so nothing is done; a changed override
  // gives a new path and therefore a fresh decode.
  if (d.from == file) return;
  d.from = file;
  d.image = QtConcurrent::run(decodeLogo, file);
}

QImage logo() {
  decodeLogoSoon();
  // result() blocks until the worker is done; the image is null when the file was missing or
  // unreadable.
  return decoding().image.result();
}

}  // namespace tovrin::AppAssets
