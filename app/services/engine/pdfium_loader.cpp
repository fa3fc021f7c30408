/*
 * Loads a shared library from the first candidate path that both opens and resolves every function
 * the Api lists, filling an Api of function pointers. Platform helpers hide
 * LoadLibraryW/GetProcAddress or dlopen/dlsym behind one signature, and loadLibrary gathers each
 * candidate's failure into one error text.
 */
#include "services/engine/pdfium_api.h"

#include <QFile>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tovrin::pdfium {

namespace {

#ifdef _WIN32
void* openLibrary(const QString& path, QString* error) {
  HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.utf16()));
  if (!module) *error = path + QStringLiteral(": error ") + QString::number(GetLastError());
  return module;
}
void* findSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* openLibrary(const QString& path, QString* error) {
  // RTLD_NOW binds the library's own references at load, so a broken library fails here rather
  // than at a later call.
  void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library) *error = QString::fromLocal8Bit(dlerror());
  return library;
}
void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
void closeLibrary(void* library) { dlclose(library); }
#endif

}  // namespace

}  // namespace tovrin::pdfium

namespace tovrin {

bool pdfium::loadLibrary(const QStringList& candidates, Api* api, QString* error) {
  QStringList causes;
  for (const QString& candidate : candidates) {
    QString cause;
    void* library = openLibrary(candidate, &cause);
    if (!library) {
      causes << cause;
      continue;
    }
    // Pointers fill a local Api, so *api changes only when every symbol resolves.
    Api loaded;
    QString missing;
// Only the first unresolved name is kept for the message.
#define TOVRIN_PDFIUM_RESOLVE(name, ret, params)                                  \
  loaded.name = reinterpret_cast<ret(*) params>(findSymbol(library, #name));      \
  if (!loaded.name && missing.isEmpty()) missing = QStringLiteral(#name);
    TOVRIN_PDFIUM_FUNCTIONS(TOVRIN_PDFIUM_RESOLVE)
#undef TOVRIN_PDFIUM_RESOLVE
    if (!missing.isEmpty()) {
      causes << candidate + QStringLiteral(": undefined symbol: ") + missing;
      // A library lacking a symbol is closed before the next candidate; the one that succeeds
      // stays open.
      closeLibrary(library);
      continue;
    }
    *api = loaded;
    return true;
  }
  // Candidates failing with the same text are reported once; an empty list gives "no library to
  // load".
  causes.removeDuplicates();
  *error = causes.isEmpty() ? QStringLiteral("no library to load") : causes.join(QStringLiteral("; "));
  return false;
}

}  // namespace tovrin
