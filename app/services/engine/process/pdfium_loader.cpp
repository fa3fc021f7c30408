/*
 * Opens the PDFium library at run time and fills an Api with its functions. loadLibrary keeps one
 * process-wide result under a mutex and loads again only when it is asked with a different list of
 * candidates. loadOnce tries the candidates in turn with the platform's loader, stops at the first
 * that opens and resolves every listed name, and joins the causes of the failed tries into one
 * error.
 */
#include "services/engine/process/pdfium_api.h"

#include <QFile>

#include <mutex>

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
  // RTLD_NOW resolves the library's own dependencies at once, so a missing one fails here rather
  // than at a later call; RTLD_LOCAL keeps its symbols out of the process's global namespace.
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

namespace {

// What the last load of a list of candidates gave: an engine process loads its library before it
// gives up the file system, and its worker takes the same result later.
struct Loaded {
  std::mutex mutex;
  bool known = false;
  QStringList candidates;
  bool ok = false;
  pdfium::Api api;
  QString error;
};
Loaded& lastLoad() {
  static auto* instance = new Loaded;  // never destroyed: the library stays loaded
  return *instance;
}

bool loadOnce(const QStringList& candidates, pdfium::Api* api, QString* error);

}  // namespace

bool pdfium::loadLibrary(const QStringList& candidates, Api* api, QString* error) {
  Loaded& last = lastLoad();
  std::lock_guard lock(last.mutex);
  // The same list gets back the stored result, a failure included, without a retry. Another list
  // loads afresh and replaces the stored Api, while any library loaded earlier stays open.
  if (!last.known || last.candidates != candidates) {
    last.ok = loadOnce(candidates, &last.api, &last.error);
    last.known = true;
    last.candidates = candidates;
  }
  if (last.ok) {
    *api = last.api;
  } else {
    *error = last.error;
  }
  return last.ok;
}

namespace {

bool loadOnce(const QStringList& candidates, pdfium::Api* api, QString* error) {
  using namespace pdfium;
  QStringList causes;
  for (const QString& candidate : candidates) {
    QString cause;
    void* library = openLibrary(candidate, &cause);
    if (!library) {
      causes << cause;
      continue;
    }
    Api loaded;
    QString missing;
// Every name is looked up even after one is missing, but only the first missing name is kept for
// the message.
#define TOVRIN_PDFIUM_RESOLVE(name, ret, params)                                  \
  loaded.name = reinterpret_cast<ret(*) params>(findSymbol(library, #name));      \
  if (!loaded.name && missing.isEmpty()) missing = QStringLiteral(#name);
    TOVRIN_PDFIUM_FUNCTIONS(TOVRIN_PDFIUM_RESOLVE)
#undef TOVRIN_PDFIUM_RESOLVE
    if (!missing.isEmpty()) {
      causes << candidate + QStringLiteral(": undefined symbol: ") + missing;
      closeLibrary(library);
      continue;
    }
    *api = loaded;
    return true;
  }
  // Identical causes, such as those from a candidate listed twice, are shown once.
  causes.removeDuplicates();
  *error = causes.isEmpty() ? QStringLiteral("no library to load") : causes.join(QStringLiteral("; "));
  return false;
}

}  // namespace

}  // namespace tovrin
