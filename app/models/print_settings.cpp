/*
 * Maps each print option enum to a label, and maps paper, margin and quality choices to the points
 * and resolution a print job uses. A job's page format is its paper as listed, in portrait, with
 * one margin width applied to all four sides. Each switch covers every enumerator; the value after
 * a switch is returned only for a value outside the declared ones.
 */
#include "models/print_settings.h"

namespace tovrin {

namespace {

// Joins the enum name and the value name with a dot, giving text such as "PrintSubset.odd".
QString named(const char* enumName, const char* valueName) {
  return QStringLiteral("%1.%2").arg(QLatin1String(enumName), QLatin1String(valueName));
}

// 72 points to the inch divided by 25.4 millimetres to the inch, about 2.835 points per
// millimetre.
constexpr double kPointsPerMm = 72.0 / 25.4;

// For example, A4's 210 mm gives 210 × 72 / 25.4 ≈ 595.28 points, the width PdfPageFormat::a4
// uses.
constexpr double mm(double millimetres) { return millimetres * kPointsPerMm; }

}  // namespace

QString toString(PrintRangeKind value) {
  switch (value) {
    case PrintRangeKind::all: return named("PrintRangeKind", "all");
    case PrintRangeKind::current: return named("PrintRangeKind", "current");
    case PrintRangeKind::currentView: return named("PrintRangeKind", "currentView");
    case PrintRangeKind::pages: return named("PrintRangeKind", "pages");
  }
  // Reached only for a value outside the declared enumerators, and gives an empty string.
  return {};
}

QString toString(PrintSubset value) {
  switch (value) {
    case PrintSubset::all: return named("PrintSubset", "all");
    case PrintSubset::odd: return named("PrintSubset", "odd");
    case PrintSubset::even: return named("PrintSubset", "even");
  }
  return {};
}

QString toString(PrintLayoutKind value) {
  switch (value) {
    case PrintLayoutKind::scale: return named("PrintLayoutKind", "scale");
    case PrintLayoutKind::tile: return named("PrintLayoutKind", "tile");
    case PrintLayoutKind::multiple: return named("PrintLayoutKind", "multiple");
    case PrintLayoutKind::booklet: return named("PrintLayoutKind", "booklet");
  }
  return {};
}

QString toString(PrintScaleKind value) {
  switch (value) {
    case PrintScaleKind::none: return named("PrintScaleKind", "none");
    case PrintScaleKind::fit: return named("PrintScaleKind", "fit");
    case PrintScaleKind::reduce: return named("PrintScaleKind", "reduce");
    case PrintScaleKind::custom: return named("PrintScaleKind", "custom");
  }
  return {};
}

QString toString(PrintOrientationKind value) {
  switch (value) {
    // The automatic value is labelled "auto" rather than by its enumerator name.
    case PrintOrientationKind::automatic: return named("PrintOrientationKind", "auto");
    case PrintOrientationKind::portrait: return named("PrintOrientationKind", "portrait");
    case PrintOrientationKind::landscape: return named("PrintOrientationKind", "landscape");
  }
  return {};
}

QString toString(PrintWhatKind value) {
  switch (value) {
    case PrintWhatKind::document: return named("PrintWhatKind", "document");
    case PrintWhatKind::documentAndMarkups: return named("PrintWhatKind", "documentAndMarkups");
    case PrintWhatKind::markupsOnly: return named("PrintWhatKind", "markupsOnly");
  }
  return {};
}

QString toString(PrintPaperKind value) {
  switch (value) {
    case PrintPaperKind::letter: return named("PrintPaperKind", "letter");
    case PrintPaperKind::legal: return named("PrintPaperKind", "legal");
    case PrintPaperKind::tabloid: return named("PrintPaperKind", "tabloid");
    case PrintPaperKind::executive: return named("PrintPaperKind", "executive");
    case PrintPaperKind::a3: return named("PrintPaperKind", "a3");
    case PrintPaperKind::a4: return named("PrintPaperKind", "a4");
    case PrintPaperKind::a5: return named("PrintPaperKind", "a5");
    case PrintPaperKind::a6: return named("PrintPaperKind", "a6");
  }
  return {};
}

QString toString(PrintMarginKind value) {
  switch (value) {
    case PrintMarginKind::none: return named("PrintMarginKind", "none");
    case PrintMarginKind::narrow: return named("PrintMarginKind", "narrow");
    case PrintMarginKind::normal: return named("PrintMarginKind", "normal");
    case PrintMarginKind::wide: return named("PrintMarginKind", "wide");
  }
  return {};
}

QString toString(PrintQualityKind value) {
  switch (value) {
    case PrintQualityKind::draft: return named("PrintQualityKind", "draft");
    case PrintQualityKind::normal: return named("PrintQualityKind", "normal");
    case PrintQualityKind::high: return named("PrintQualityKind", "high");
  }
  return {};
}

// Sizes are portrait, with width before height; US sizes are given in points directly and ISO
// sizes through mm.
PdfPageFormat paperFormat(PrintPaperKind paper) {
  switch (paper) {
    case PrintPaperKind::letter: return {612, 792, {}};
    case PrintPaperKind::legal: return {612, 1008, {}};
    case PrintPaperKind::tabloid: return {792, 1224, {}};
    case PrintPaperKind::executive: return {522, 756, {}};
    case PrintPaperKind::a3: return {mm(297), mm(420), {}};
    case PrintPaperKind::a4: return {mm(210), mm(297), {}};
    case PrintPaperKind::a5: return {mm(148), mm(210), {}};
    case PrintPaperKind::a6: return {mm(105), mm(148), {}};
  }
  // A value outside the enum gets letter size.
  return {612, 792, {}};
}

// Narrow, normal and wide are a quarter, a half and three quarters of an inch at 72 points per
// inch.
double marginPoints(PrintMarginKind margins) {
  switch (margins) {
    case PrintMarginKind::none: return 0;
    case PrintMarginKind::narrow: return 18;
    case PrintMarginKind::normal: return 36;
    case PrintMarginKind::wide: return 54;
  }
  // A value outside the enum gets the normal margin.
  return 36;
}

// Draft and normal are two and three times 72; high is 300.
int dotsPerInch(PrintQualityKind quality) {
  switch (quality) {
    case PrintQualityKind::draft: return 144;
    case PrintQualityKind::normal: return 216;
    case PrintQualityKind::high: return 300;
  }
  return 216;
}

PdfPageFormat PrintJobSettings::rawPaper() const { return paperFormat(paper); }

// Replaces any margins the format already carried.
PdfPageFormat PrintJobSettings::applyMargins(const PdfPageFormat& format) const {
  return format.withMargins(PdfInsets::all(marginPoints(margins)));
}

// Letter with normal margins gives 612 × 792 points with 36 on each side, which leaves 540 × 720
// inside.
PdfPageFormat PrintJobSettings::pageFormat() const { return applyMargins(rawPaper()); }

}  // namespace tovrin
