#pragma once
// Reads a document's outline on the engine's side: a walk of PDFium's bookmark tree that ends at
// a loop (an entry met again), past a number of entries and below a depth, so that no file can
// keep it going.

#include "services/engine/wire/engine_values.h"
#include "services/engine/process/pdfium_api.h"

namespace tovrin::engine_detail {

struct OutlineLimits {
  int maxEntries = 10000;
  int maxDepth = 32;
};

QList<OutlineEntry> readOutline(const pdfium::Api& api, pdfium::FPDF_DOCUMENT doc, OutlineLimits limits = {});

}  // namespace tovrin::engine_detail
