#pragma once
// Turns the characters PDFium reports for a page into the engine's page text: UTF-16 units with
// one box each, fragments, and boxes for the blanks that have none of their own.

#include "services/engine/wire/engine_values.h"

#include <array>
#include <optional>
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
  int fontWeight = 0;      // from the descriptor's stem width; 0 when the font has none
  int italicAngle = 0;     // the descriptor's, degrees; 0 when upright or not known
  double emSize = 0;       // fontSize in page points (the matrix's scale across the baseline)
  double slant = 0;        // the matrix's shear along the baseline (a faked oblique)
};

// The characters as text for a reader, in place: characters whose box lies wholly outside
// `visible` (the page's crop box: text drawn off the page) are left out with the blanks and
// breaks that follow them; the hyphen PDFium marks at a line's end (U+0002, the line break
// dropped) becomes the hyphen drawn there and a line break, and CR LF line breaks single line
// feeds.
void keepReadableText(std::vector<RawChar>& chars, const std::optional<PageRect>& visible);

PageText assemblePageText(const std::vector<RawChar>& chars);
PagePlainText assemblePlainText(const std::vector<RawChar>& chars);
// The text of assemblePlainText alone; only the characters' code points are read.
QString plainTextOf(const std::vector<RawChar>& chars);

}  // namespace tovrin::engine_detail
