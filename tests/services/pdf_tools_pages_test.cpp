/*
 * Checks PdfTools::hdPixels, which turns a page size in points into pixels at a dpi and, when the
 * longer side would pass the cap, scales both sides down so that side lands on the cap.
 */
#include "services/pdf_tools_pages.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

namespace tovrin {
namespace {

TEST(PdfToolsHdPixels, ScalesAndCapsTheLongerSideExactly) {
  struct Case {
    const char* name;
    double width, height, dpi, maxSide;
    int pixelsWide, pixelsHigh;
  };
  // Uncapped, A4 at 200 dpi is 595.2756 / 72 * 200 = 1653.5 wide, truncated to 1653; capped, A2's
  // height would give 4677 pixels, so the width becomes 1190.55 * 2400 / 1683.78 = 1696.9,
  // truncated to 1696.
  const Case cases[] = {
      {"A4 for OCR", 595.2756, 841.8898, 200, 2400, 1653, 2338},
      {"A2 for OCR, capped", 1190.55, 1683.78, 200, 2400, 1696, 2400},
      {"A4 at the defaults", 595.28, 841.89, 280, 4500, 2314, 3274},
      {"A3 landscape, capped", 1190.55, 841.89, 280, 4500, 4500, 3182},
      // Computed as height * f these give 2399.9999999999995 and 4499.999999999999.
      {"tall page on the cap's edge", 612, 864.01, 200, 2400, 1699, 2400},
      {"wide page on the cap's edge", 1157.16, 800, 280, 4500, 4500, 3111},
      {"square, capped", 2000, 2000, 280, 4500, 4500, 4500},
  };
  for (const auto& c : cases) {
    const QSizeF size = PdfTools::hdPixels(c.width, c.height, c.dpi, c.maxSide);
    EXPECT_EQ(static_cast<int>(size.width()), c.pixelsWide) << c.name;
    EXPECT_EQ(static_cast<int>(size.height()), c.pixelsHigh) << c.name;
    EXPECT_LE(std::max(size.width(), size.height()), c.maxSide) << c.name;
  }
  const QSizeF defaults = PdfTools::hdPixels(595.28, 841.89);
  EXPECT_EQ(static_cast<int>(defaults.height()), 3274);
}

}  // namespace
}  // namespace tovrin
