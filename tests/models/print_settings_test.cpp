/*
 * Checks how print job settings turn paper and margin choices into PDF page formats measured in
 * points, and the fixed text and resolution each settings enum maps to. Defaults are read from a
 * fresh PrintJobSettings. Each paper and margin pair is set on one and read back through
 * pageFormat. applyMargins is checked on its own against an uneven format.
 */
#include "models/print_settings.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Sizes are compared within 0.01 point because metric papers are not whole points; the margins
// must be one value on all four sides.
void expectFormat(const PdfPageFormat& f, double width, double height, double margin) {
  EXPECT_NEAR(f.width, width, 0.01);
  EXPECT_NEAR(f.height, height, 0.01);
  EXPECT_EQ(f.margins, PdfInsets::all(margin));
}

TEST(PrintJobSettings, DefaultsGiveLetterWithNormalMargins) {
  const PrintJobSettings settings;
  // At 72 points per inch, 612 × 792 is 8.5 × 11 in, and the normal margin of 36 is half an inch;
  // rawPaper is the same sheet with no margins.
  expectFormat(settings.pageFormat(), 612, 792, 36);
  expectFormat(settings.rawPaper(), 612, 792, 0);
  EXPECT_FALSE(settings.printer.has_value());
  EXPECT_EQ(settings.copies, 1);
  EXPECT_EQ(settings.scalePercent, 100);
  EXPECT_EQ(settings.pagesPerSheet, 2);
  EXPECT_EQ(settings.orientation, PrintOrientationKind::automatic);
  EXPECT_EQ(settings.printWhat, PrintWhatKind::documentAndMarkups);
  EXPECT_TRUE(settings.collate && settings.autoRotate && settings.autoCenter && settings.leftBinding);
}

TEST(PrintJobSettings, PdfPageFormatFollowsPaperAndMargins) {
  struct Case {
    PrintPaperKind paper;
    PrintMarginKind margins;
    double width, height, margin;
  };
  // Margins step by a quarter inch: none 0, narrow 18, normal 36, wide 54. The A sizes are their
  // millimetre sizes in points, so A4's 210 × 297 mm is 595.28 × 841.89.
  const Case cases[] = {
      {PrintPaperKind::letter, PrintMarginKind::none, 612, 792, 0},
      {PrintPaperKind::legal, PrintMarginKind::narrow, 612, 1008, 18},
      {PrintPaperKind::tabloid, PrintMarginKind::normal, 792, 1224, 36},
      {PrintPaperKind::executive, PrintMarginKind::wide, 522, 756, 54},
      {PrintPaperKind::a3, PrintMarginKind::normal, 841.89, 1190.55, 36},
      {PrintPaperKind::a4, PrintMarginKind::normal, 595.28, 841.89, 36},
      {PrintPaperKind::a5, PrintMarginKind::normal, 419.53, 595.28, 36},
      {PrintPaperKind::a6, PrintMarginKind::normal, 297.64, 419.53, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.paper).toStdString());
    PrintJobSettings settings;
    settings.paper = c.paper;
    settings.margins = c.margins;
    expectFormat(settings.pageFormat(), c.width, c.height, c.margin);
  }
}

TEST(PrintJobSettings, ApplyMarginsReplacesEveryMargin) {
  PrintJobSettings settings;
  settings.margins = PrintMarginKind::narrow;
  const PdfPageFormat odd{842, 595, {5, 60, 0, 12}};
  // The given format keeps its 842 × 595 size while its four different margins all become narrow's
  // 18.
  expectFormat(settings.applyMargins(odd), 842, 595, 18);
}

TEST(PrintJobSettings, EnumTextForms) {
  const std::pair<QString, const char*> cases[] = {
      {toString(PrintPaperKind::a4), "PrintPaperKind.a4"},
      {toString(PrintPaperKind::executive), "PrintPaperKind.executive"},
      {toString(PrintOrientationKind::automatic), "PrintOrientationKind.auto"},
      {toString(PrintRangeKind::currentView), "PrintRangeKind.currentView"},
      {toString(PrintSubset::even), "PrintSubset.even"},
      {toString(PrintLayoutKind::booklet), "PrintLayoutKind.booklet"},
      {toString(PrintScaleKind::none), "PrintScaleKind.none"},
      {toString(PrintWhatKind::markupsOnly), "PrintWhatKind.markupsOnly"},
      {toString(PrintMarginKind::wide), "PrintMarginKind.wide"},
      {toString(PrintQualityKind::high), "PrintQualityKind.high"},
  };
  // Each text is the enum name, a dot and the value name, except automatic, which is written as
  // auto.
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, QString::fromLatin1(expected));
}

TEST(PrintJobSettings, QualityResolutions) {
  EXPECT_EQ(dotsPerInch(PrintQualityKind::draft), 144);
  EXPECT_EQ(dotsPerInch(PrintQualityKind::normal), 216);
  EXPECT_EQ(dotsPerInch(PrintQualityKind::high), 300);
}

}  // namespace
}  // namespace tovrin
