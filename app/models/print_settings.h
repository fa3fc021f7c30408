#pragma once
// Every option of one print job. The print dialog makes a fresh record with these defaults each
// time it opens; the composer reads it and never changes it.

#include "models/pdf_page_format.h"

#include <QString>

#include <optional>

namespace tovrin {

// A printer of the printing service.
struct Printer {
  QString id;
  QString name;  // the id when the service gives none
  bool isDefault = false;
  bool isAvailable = true;
  friend bool operator==(const Printer&, const Printer&) = default;
};

enum class PrintRangeKind { all, current, currentView, pages };
enum class PrintSubset { all, odd, even };
enum class PrintLayoutKind { scale, tile, multiple, booklet };
enum class PrintScaleKind { none, fit, reduce, custom };
enum class PrintOrientationKind { automatic, portrait, landscape };
enum class PrintWhatKind { document, documentAndMarkups, markupsOnly };
enum class PrintPaperKind { letter, legal, tabloid, executive, a3, a4, a5, a6 };
enum class PrintMarginKind { none, narrow, normal, wide };
enum class PrintQualityKind { draft, normal, high };

// "PrintPaperKind.a4" and the like; only to tell views apart.
QString toString(PrintRangeKind value);
QString toString(PrintSubset value);
QString toString(PrintLayoutKind value);
QString toString(PrintScaleKind value);
QString toString(PrintOrientationKind value);
QString toString(PrintWhatKind value);
QString toString(PrintPaperKind value);
QString toString(PrintMarginKind value);
QString toString(PrintQualityKind value);

// The paper as listed (portrait), no margins.
PdfPageFormat paperFormat(PrintPaperKind paper);
// The margin on each side, in points.
double marginPoints(PrintMarginKind margins);
// Raster resolution of a quality.
int dotsPerInch(PrintQualityKind quality);

struct PrintJobSettings {
  std::optional<Printer> printer;  // none: the system print dialog
  int copies = 1;
  bool collate = true;
  bool grayscale = false;
  bool printAsImage = false;
  bool bleedMarks = false;
  PrintRangeKind range = PrintRangeKind::all;
  QString pagesText;
  PrintSubset subset = PrintSubset::all;
  bool reversePages = false;
  PrintLayoutKind layout = PrintLayoutKind::scale;
  PrintScaleKind scaleKind = PrintScaleKind::fit;
  double scalePercent = 100;
  int pagesPerSheet = 2;
  bool duplex = false;
  bool flipShortEdge = false;
  bool autoRotate = true;
  bool autoCenter = true;
  PrintOrientationKind orientation = PrintOrientationKind::automatic;
  PrintWhatKind printWhat = PrintWhatKind::documentAndMarkups;
  PrintPaperKind paper = PrintPaperKind::letter;
  PrintMarginKind margins = PrintMarginKind::normal;
  PrintQualityKind quality = PrintQualityKind::normal;
  bool paperFromPdfSize = false;
  bool simulateOverprint = false;
  bool commentsSummary = false;
  bool skipBlankPages = false;
  bool drawPageBorder = false;
  bool leftBinding = true;

  // The format of `paper`, as listed.
  PdfPageFormat rawPaper() const;
  // A copy of the format with all four margins set to `margins`.
  PdfPageFormat applyMargins(const PdfPageFormat& format) const;
  // The chosen paper in portrait with the chosen margins.
  PdfPageFormat pageFormat() const;
};

}  // namespace tovrin
