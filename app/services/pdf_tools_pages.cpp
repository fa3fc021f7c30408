#include "services/pdf_tools_pages.h"

#include <algorithm>

namespace tovrin::PdfTools {

QSizeF hdPixels(double pageWidth, double pageHeight, double dpi, double maxSide) {
  const double w = pageWidth * dpi / 72.0;
  const double h = pageHeight * dpi / 72.0;
  const double longer = std::max(w, h);
  if (longer <= maxSide) return {w, h};
  const double f = dpi / 72.0 * maxSide / longer;
  // The longer side is set, not computed: pageWidth * f can land a hair below the cap.
  if (w > h) return {maxSide, pageHeight * f};
  if (h > w) return {pageWidth * f, maxSide};
  return {maxSide, maxSide};
}

QSizeF hdPixels(const EnginePage& page, double dpi, double maxSide) {
  return hdPixels(page.width(), page.height(), dpi, maxSide);
}

}  // namespace tovrin::PdfTools
