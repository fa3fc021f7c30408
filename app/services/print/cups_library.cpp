/*
 * Loads the CUPS library at run time and resolves each call the app uses into a CupsApi table.
 * cupsApi builds that table once per process and returns it, or null with a message for the user
 * when the library or any of its calls is missing.
 */
#include "services/print/cups_library.h"

#ifndef _WIN32
#include <dlfcn.h>

namespace tovrin {

namespace {

struct Loaded {
  CupsApi api;
  QString error;
  bool ok = false;
};

Loaded load() {
  Loaded loaded;
  // Never closed: the library keeps its connections and settings for the process's life.
  void* library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    loaded.error = QStringLiteral("Printing is not available: the CUPS library could not be loaded (%1).")
                       .arg(QString::fromLocal8Bit(dlerror()));
    return loaded;
  }
  bool all = true;
  // Casts each symbol to its slot's own pointer type; `all` turns false at the first null symbol,
  // and the later ones are still looked up.
  const auto take = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
    all = all && slot;
  };
  CupsApi& api = loaded.api;
  take(api.getDests2, "cupsGetDests2");
  take(api.freeDests, "cupsFreeDests");
  take(api.getOption, "cupsGetOption");
  take(api.addOption, "cupsAddOption");
  take(api.freeOptions, "cupsFreeOptions");
  take(api.createJob, "cupsCreateJob");
  take(api.startDocument, "cupsStartDocument");
  take(api.writeRequestData, "cupsWriteRequestData");
  take(api.finishDocument, "cupsFinishDocument");
  take(api.cancelJob2, "cupsCancelJob2");
  take(api.lastError, "cupsLastError");
  take(api.lastErrorString, "cupsLastErrorString");
  // One missing call fails the whole load, so callers never get a partly filled table.
  if (!all) {
    loaded.error = QStringLiteral("Printing is not available: the CUPS library lacks the calls it needs.");
    return loaded;
  }
  loaded.ok = true;
  return loaded;
}

}  // namespace

const CupsApi* cupsApi(QString* error) {
  static const Loaded loaded = load();  // thread-safe, once
  // On success *error is left untouched.
  if (!loaded.ok && error) *error = loaded.error;
  return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace tovrin
#endif
