#pragma once
// The font mapper PDFium asks for fonts that a document names but does not embed. Documents made
// on Windows name Windows families; this maps them to the metric-compatible families installed
// here and falls back to DejaVu. It supplies no fonts of its own: the files are found and read by
// PDFium's own system-font lookup, which this wraps.

#include "services/engine/process/pdfium_api.h"

#include <QByteArray>

namespace tovrin::engine_detail {

// The installed family that stands in for a family a document asks for ("Arial,Bold",
// "TimesNewRomanPSMT", "ABCDEF+Calibri-Italic", ...), or empty when no rule covers it.
QByteArray substituteFamily(const QByteArray& face);
// The family to use when nothing matched, chosen by PDFium's pitch and family flags.
QByteArray fallbackFamily(int pitchFamily);

// Installs the mapper as PDFium's system-font information and has the library list the installed
// fonts now, while the process may still list folders. Call once, on the worker, after the library
// is initialised.
void installFontMapper(const pdfium::Api& api);

}  // namespace tovrin::engine_detail
