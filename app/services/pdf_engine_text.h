#pragma once
// Turns the characters PDFium reports for a page into the engine's page text: UTF-16 units with
// one box each, fragments, and boxes for the blanks that have none of their own.

#include "services/pdf_engine.h"

#include <array>
#include <vector>

namespace tovrin::engine_detail {

struct RawChar {
  char32_t unicode = 0;
  PageRect box;  // as PDFium reports it; empty for generated characters
  bool generated = false;
  std::array<float, 6> matrix{};  // the text object's matrix: equal for the characters of one object
  double fontSize = 0;
  QString fontName;   // the PDF's base font name, subset tag included
  int fontFlags = 0;  // the font descriptor's flags
};

PageText assemblePageText(const std::vector<RawChar>& chars);
PagePlainText assemblePlainText(const std::vector<RawChar>& chars);
// The text of assemblePlainText alone; only the characters' code points are read.
QString plainTextOf(const std::vector<RawChar>& chars);

}  // namespace tovrin::engine_detail
