#pragma once
// CUPS, loaded when printing first needs it: linked into the app, it and the libraries it brings
// (gnutls, avahi and a dozen more) would load, and run their start-up code, at every start.

#ifndef _WIN32
#include <QString>

#include <cups/cups.h>

namespace tovrin {

struct CupsApi {
  decltype(&::cupsGetDests2) getDests2 = nullptr;
  decltype(&::cupsFreeDests) freeDests = nullptr;
  decltype(&::cupsGetOption) getOption = nullptr;
  decltype(&::cupsAddOption) addOption = nullptr;
  decltype(&::cupsFreeOptions) freeOptions = nullptr;
  decltype(&::cupsCreateJob) createJob = nullptr;
  decltype(&::cupsStartDocument) startDocument = nullptr;
  decltype(&::cupsWriteRequestData) writeRequestData = nullptr;
  decltype(&::cupsFinishDocument) finishDocument = nullptr;
  decltype(&::cupsCancelJob2) cancelJob2 = nullptr;
  decltype(&::cupsLastError) lastError = nullptr;
  decltype(&::cupsLastErrorString) lastErrorString = nullptr;
};

// The library's calls, loaded on the first use from any thread; null when it could not be loaded,
// with the message for the user in *error.
const CupsApi* cupsApi(QString* error);

}  // namespace tovrin
#endif
