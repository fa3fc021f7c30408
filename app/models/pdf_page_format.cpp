/*
 * Swaps width and height to reach the requested orientation; a square page is returned unchanged.
 */
#include "models/pdf_page_format.h"

namespace tovrin {

PdfPageFormat PdfPageFormat::landscape() const {
  return width >= height ? *this : PdfPageFormat{height, width, margins};
}

PdfPageFormat PdfPageFormat::portrait() const {
  return height >= width ? *this : PdfPageFormat{height, width, margins};
}

}  // namespace tovrin
