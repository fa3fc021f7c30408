#pragma once
// Imposition: how the printed page rasters are placed on output sheets, plus the bleed bars and
// the comments summary sheet. Everything here is plain geometry in points (boxes placed from the
// sheet's top-left corner, y downwards); writeSheets turns the result into a PDF.

#include "models/markup.h"
#include "models/print_settings.h"
#include "services/writer/pdf_writer.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QRgb>
#include <QSizeF>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <variant>

namespace tovrin {

// One printed page: its raster as this program made it, a PNG or a print raster (in memory or in
// the print's raster file), and the page's size in points. An empty png is a blank page (the
// padding of a booklet).
struct PageRaster {
  OwnPng png;
  double width = 0;
  double height = 0;
  QSizeF size() const { return {width, height}; }
};

// A raster stretched to its box (scale and tile layouts).
struct SheetImage {
  QRectF box;
  OwnPng png;
};

// One cell of the multiple-per-sheet and booklet layouts: from the outside in an optional border,
// an inner spacing, then the raster fitted whole and centred. An empty png draws only the border.
struct SheetCell {
  QRectF box;
  OwnPng png;
  bool border = false;
};
inline constexpr double kCellBorderWidth = 0.4;
inline constexpr QRgb kCellBorderColor = 0xFF616161;  // 97/255 grey
inline constexpr double kCellPadding = 2;

// An opaque filled rectangle.
struct SheetBar {
  QRectF box;
  QRgb color = 0xFF000000;
};

// One text of a column. fontSize 0 is the writer's default text (Helvetica 12).
struct SheetText {
  QString text;
  double fontSize = 0;
  bool bold = false;
  double padding = 0;     // space on every side
  double spaceAfter = 0;  // gap below
};

// Texts stacked from the top, aligned left, within the box; what does not fit is cut.
struct SheetColumn {
  QRectF box;
  QList<SheetText> items;
};

using SheetElement = std::variant<SheetImage, SheetCell, SheetBar, SheetColumn>;

// One output sheet: its format and what is drawn on it, in order.
struct Sheet {
  PdfPageFormat format;
  QList<SheetElement> children;
};

namespace imposition {

// pageFormat, turned when the orientation is forced.
PdfPageFormat baseFormat(const PrintJobSettings& settings);

QList<Sheet> impose(const QList<PageRaster>& rasters, const PrintJobSettings& settings);

// The four layouts, each on the base format.
QList<Sheet> scaled(const QList<PageRaster>& rasters, const PrintJobSettings& settings, const PdfPageFormat& base);
QList<Sheet> tile(const QList<PageRaster>& rasters, const PrintJobSettings& settings, const PdfPageFormat& base);
QList<Sheet> nUp(const QList<PageRaster>& rasters, const PrintJobSettings& settings, const PdfPageFormat& base,
                 std::optional<int> pagesPerSheet = std::nullopt);
QList<Sheet> booklet(const QList<PageRaster>& rasters, const PrintJobSettings& settings, const PdfPageFormat& base);

// The placed raster of the scale layout, on sheetFormat of its page.
SheetImage placedImage(const PageRaster& raster, const PrintJobSettings& settings, const PdfPageFormat& base);

// The sheet of one page in the scale and tile layouts: the closest paper (with the chosen
// margins) or the base format, then oriented.
PdfPageFormat sheetFormat(QSizeF page, const PrintJobSettings& settings, const PdfPageFormat& base);
PdfPageFormat orient(const PdfPageFormat& format, QSizeF page, const PrintJobSettings& settings);
// The listed (portrait) paper nearest to the page's size either way round, without margins.
PdfPageFormat closestPaper(QSizeF page);

// The scale factors the layouts use: a custom percentage that is not a finite number above zero
// counts as 100 %; the tile percentage is clamped to 10 %..800 % (not a number: 100 %). Either
// way the layouts stop enlarging a page once its longer side reaches 32000 points, inside the
// coordinate range of a PDF.
double customScale(double percent);
double tileScale(double percent);

// Eight black corner bars for a sheet of this format.
QList<SheetBar> bleedMarks(const PdfPageFormat& format);

// "Page 3 · highlight · text" and the note on a second line.
QString commentText(const Markup& markup);
// The comments summary on the format, never turned.
Sheet commentsSheet(const QList<Markup>& markups, const PdfPageFormat& format);

// One writer page of exactly the sheet's format with zero content margins: a stack of the sheet's
// children, followed by the sheet's bleed bars when asked for.
void addSheetPage(PdfDocument& document, const Sheet& sheet, bool withBleedMarks);
// Every sheet as one page, in order, saved to PDF bytes. Fails with PdfWriterError.
QCoro::Task<QByteArray> writeSheets(QList<Sheet> sheets, bool withBleedMarks);
// The same PDF written into `out` as it is made: rasters kept in a file are read from there one at
// a time, and the file never sits in memory whole.
QCoro::Task<> writeSheets(QList<Sheet> sheets, bool withBleedMarks, std::shared_ptr<QIODevice> out);

}  // namespace imposition
}  // namespace tovrin
