/*
 * Turns printed page rasters into output sheets and writes them as a PDF. impose picks one of four
 * layouts. Each layout returns Sheets whose children are boxes in points on a PdfPageFormat. The
 * scale and tile layouts choose each sheet's format per page through sheetFormat, while nUp and
 * booklet use one format for every sheet. addSheetPage turns each child into a writer element
 * through the toWriter overloads and stacks them on one page, and writeSheets adds every sheet
 * before saving the document to a device or to bytes.
 */
#include "services/print/print_imposition.h"

#include <QBuffer>

#include <algorithm>
#include <cmath>

namespace tovrin::imposition {

namespace {


// PDF readers are only bound to handle coordinates within ±32767 (and the writer clamps to that),
// so an enlarged page stops growing before its box would leave that range.
constexpr double kLargestScaledSide = 32000;

// Caps the factor so the longer side times the factor stays within kLargestScaledSide; e.g. a
// 600×800 raster asked for factor 50 gets 32000/800 = 40.
double withinReach(double scale, const PageRaster& raster) {
  return std::min(scale, kLargestScaledSide / std::max(raster.width, raster.height));
}

// ceil that ignores floating-point dust, so an exact fit never asks for an extra, empty tile.
int wholeCount(double ratio) {
  // The epsilon keeps 2.0000000001 at 2 while 2.1 still becomes 3; the max turns a zero or
  // negative ratio into one tile.
  const int n = static_cast<int>(std::ceil(ratio - 1e-9));
  return std::max(1, n);
}

// Writer stack children are positioned by the box's left and top, matching the sheet's y-down
// boxes.
PdfStackChild placed(const QRectF& box, PdfElement element) {
  return PdfStackChild(box.left(), box.top(), std::move(element));
}

PdfStackChild toWriter(const SheetImage& image) {
  // fill stretches the PNG to the box exactly, so the box alone carries the scale the layout
  // chose.
  return placed(image.box, PdfElement::ownPng(image.png, PdfImageFit::fill, image.box.width(), image.box.height()));
}

PdfStackChild toWriter(const SheetCell& cell) {
  const double w = cell.box.width();
  const double h = cell.box.height();
  PdfElement content;
  // With an empty png, content stays default-constructed, so only the optional border and the
  // fixed-size box are drawn.
  if (!cell.png.isEmpty()) {
    // Padding is on both sides, so the image gets the cell minus 4 points each way, clamped at
    // zero for cells smaller than that.
    const double inner = 2 * kCellPadding;
    content = PdfElement::padding(
        PdfInsets::all(kCellPadding),
        PdfElement::ownPng(cell.png, PdfImageFit::contain, std::max(0.0, w - inner), std::max(0.0, h - inner)));
  }
  // The border wraps outside the padding, so it sits on the cell's edge with the image inset
  // inside it.
  if (cell.border) content = PdfElement::decoratedBox(PdfColor::fromRgb(kCellBorderColor), kCellBorderWidth, content);
  // The sized box pins the element to the cell's size whatever its content.
  return placed(cell.box, PdfElement::sizedBox(w, h, content));
}

PdfStackChild toWriter(const SheetBar& bar) {
  return placed(bar.box, PdfElement::filledRect(PdfColor::fromRgb(bar.color), bar.box.width(), bar.box.height()));
}

PdfStackChild toWriter(const SheetColumn& column) {
  QList<PdfElement> items;
  for (const SheetText& item : column.items) {
    PdfTextStyle style;
    // fontSize 0 leaves the style's size untouched, i.e. the writer's default.
    if (item.fontSize > 0) style.size = item.fontSize;
    style.bold = item.bold;
    PdfElement text = PdfElement::text(item.text, style);
    if (item.padding > 0) text = PdfElement::padding(PdfInsets::all(item.padding), text);
    items.append(text);
    // The gap is an empty sized box of height spaceAfter with no fixed width, appended after its
    // text.
    if (item.spaceAfter > 0) items.append(PdfElement::sizedBox(std::nullopt, item.spaceAfter));
  }
  // Fixing the column to the box's size bounds the texts stacked inside it.
  return placed(column.box, PdfElement::sizedBox(column.box.width(), column.box.height(),
                                                 PdfElement::column(items, PdfCrossAlign::start)));
}

}  // namespace

// Only forced orientations turn the format; automatic keeps it as pageFormat returned it, leaving
// per-page turning to orient.
PdfPageFormat baseFormat(const PrintJobSettings& settings) {
  const PdfPageFormat format = settings.pageFormat();
  switch (settings.orientation) {
    case PrintOrientationKind::portrait: return format.portrait();
    case PrintOrientationKind::landscape: return format.landscape();
    case PrintOrientationKind::automatic: break;
  }
  return format;
}

// Every layout gets the same base format; a layout value outside the four kinds falls through to
// the scale layout.
QList<Sheet> impose(const QList<PageRaster>& rasters, const PrintJobSettings& settings) {
  const PdfPageFormat base = baseFormat(settings);
  switch (settings.layout) {
    case PrintLayoutKind::scale: return scaled(rasters, settings, base);
    case PrintLayoutKind::tile: return tile(rasters, settings, base);
    case PrintLayoutKind::multiple: return nUp(rasters, settings, base);
    case PrintLayoutKind::booklet: return booklet(rasters, settings, base);
  }
  return scaled(rasters, settings, base);
}

PdfPageFormat closestPaper(QSizeF page) {
  static constexpr PrintPaperKind kCandidates[] = {
      PrintPaperKind::letter, PrintPaperKind::legal, PrintPaperKind::a3,      PrintPaperKind::a4,
      PrintPaperKind::a5,     PrintPaperKind::a6,    PrintPaperKind::tabloid, PrintPaperKind::executive,
  };
  const double w = page.width();
  const double h = page.height();
  PdfPageFormat best;
  double bestDistance = 0;
  // first makes the first candidate win whatever its distance; later ones replace it only when
  // strictly closer, so ties keep the earlier listed paper.
  bool first = true;
  for (PrintPaperKind kind : kCandidates) {
    const PdfPageFormat paper = paperFormat(kind);
    const double a = paper.width;
    const double b = paper.height;
    // Sums the side differences in both pairings, so a landscape page can match portrait paper;
    // e.g. a 700×500 page against 500×700 paper scores 0 in the swapped pairing.
    const double distance = std::min(std::abs(a - w) + std::abs(b - h), std::abs(a - h) + std::abs(b - w));
    if (first || distance < bestDistance) {
      best = paper;
      bestDistance = distance;
      first = false;
    }
  }
  return best;
}

PdfPageFormat orient(const PdfPageFormat& format, QSizeF page, const PrintJobSettings& settings) {
  // Turns only when auto-rotation is on and no orientation is forced; a square page counts as
  // portrait because the comparison is strict.
  if (!settings.autoRotate || settings.orientation != PrintOrientationKind::automatic) return format;
  return page.width() > page.height() ? format.landscape() : format.portrait();
}

PdfPageFormat sheetFormat(QSizeF page, const PrintJobSettings& settings, const PdfPageFormat& base) {
  // The closest paper comes without margins, so the chosen margins are applied to it; the base
  // format already carries them.
  const PdfPageFormat format = settings.paperFromPdfSize ? settings.applyMargins(closestPaper(page)) : base;
  return orient(format, page, settings);
}

double customScale(double percent) {
  // NaN, infinities, zero and negatives all yield 1.0; e.g. 150 gives 1.5.
  return std::isfinite(percent) && percent > 0 ? percent / 100.0 : 1.0;
}

double tileScale(double percent) {
  // NaN is tested first because std::clamp would pass it through; infinities land on the 0.1 or
  // 8.0 bounds.
  if (std::isnan(percent)) return 1.0;
  return std::clamp(percent / 100.0, 0.1, 8.0);
}

SheetImage placedImage(const PageRaster& raster, const PrintJobSettings& settings, const PdfPageFormat& base) {
  const PdfPageFormat format = sheetFormat(raster.size(), settings, base);
  const double pw = format.availableWidth();
  const double ph = format.availableHeight();
  const double w = raster.width;
  const double h = raster.height;
  // fit is the largest factor at which the whole raster stays within the printable area.
  const double fit = std::min(pw / w, ph / h);
  double s = 1;
  switch (settings.scaleKind) {
    case PrintScaleKind::none: s = 1; break;
    case PrintScaleKind::fit: s = fit; break;
    // reduce shrinks oversize pages like fit but never enlarges, capping the factor at 1.
    case PrintScaleKind::reduce: s = std::min(fit, 1.0); break;
    case PrintScaleKind::custom: s = customScale(settings.scalePercent); break;
  }
  s = withinReach(s, raster);
  const double bw = w * s;
  const double bh = h * s;
  double left = format.margins.left;
  double top = format.margins.top;
  // Centring splits the leftover space evenly; e.g. a 500×700 printable area and a 1000×1000
  // raster fitted at 0.5 give a 500×500 box moved 100 points down. A box larger than the area gets
  // negative offsets and overflows equally on both sides.
  if (settings.autoCenter) {
    left += (pw - bw) / 2;
    top += (ph - bh) / 2;
  }
  return {QRectF(left, top, bw, bh), raster.png};
}

QList<Sheet> scaled(const QList<PageRaster>& rasters, const PrintJobSettings& settings, const PdfPageFormat& base) {
  QList<Sheet> sheets;
  sheets.reserve(rasters.size());
  for (const PageRaster& raster : rasters) {
    // Each page gets its own sheet, on the format sheetFormat chooses for that page.
    sheets.append({sheetFormat(raster.size(), settings, base), {placedImage(raster, settings, base)}});
  }
  return sheets;
}

QList<Sheet> tile(const QList<PageRaster>& rasters, const PrintJobSettings& settings, const PdfPageFormat& base) {
  QList<Sheet> sheets;
  for (const PageRaster& raster : rasters) {
    const double s = withinReach(tileScale(settings.scalePercent), raster);
    const PdfPageFormat format = sheetFormat(raster.size(), settings, base);
    const double pw = format.availableWidth();
    const double ph = format.availableHeight();
    const double bw = raster.width * s;
    const double bh = raster.height * s;
    // The counts cover the enlarged box with printable areas; e.g. a box 1000 points wide on 500
    // points of printable width needs 2 columns.
    const int columns = wholeCount(bw / pw);
    const int rows = wholeCount(bh / ph);
    for (int j = 0; j < rows; ++j) {
      for (int k = 0; k < columns; ++k) {
        // Each tile shifts the full-size box left and up by whole printable areas, so sheet (j, k)
        // shows the part of the raster starting k·pw across and j·ph down at its top-left margin
        // corner.
        const QRectF box(format.margins.left - k * pw, format.margins.top - j * ph, bw, bh);
        sheets.append({format, {SheetImage{box, raster.png}}});
      }
    }
  }
  return sheets;
}

QList<Sheet> nUp(const QList<PageRaster>& rasters, const PrintJobSettings& settings, const PdfPageFormat& base,
                 std::optional<int> pagesPerSheet) {
  // The count is clamped to 2..16, and an explicit pagesPerSheet, as booklet passes, overrides the
  // setting.
  const int n = std::clamp(pagesPerSheet.value_or(settings.pagesPerSheet), 2, 16);
  // 6 and 9 use three columns, 16 uses four and all others two; rows round up, so 5 pages take a
  // 2×3 grid.
  const int columns = (n == 6 || n == 9) ? 3 : n == 16 ? 4 : 2;
  const int rows = (n + columns - 1) / columns;
  // A grid with more rows than columns goes on portrait paper, otherwise landscape; e.g. 8 up
  // (2×4) is portrait and 6 up (3×2) is landscape.
  const PdfPageFormat format = rows > columns ? base.portrait() : base.landscape();
  const double cellWidth = format.availableWidth() / columns;
  const double cellHeight = format.availableHeight() / rows;

  QList<Sheet> sheets;
  // Pages fill sheets n at a time, row by row; the last sheet may hold fewer cells and leave the
  // rest of its grid empty.
  for (qsizetype start = 0; start < rasters.size(); start += n) {
    Sheet sheet{format, {}};
    const qsizetype end = std::min<qsizetype>(start + n, rasters.size());
    for (qsizetype i = start; i < end; ++i) {
      const int index = static_cast<int>(i - start);
      const int column = index % columns;
      const int row = index / columns;
      const QRectF box(format.margins.left + column * cellWidth, format.margins.top + row * cellHeight, cellWidth,
                       cellHeight);
      sheet.children.append(SheetCell{box, rasters[i].png, settings.drawPageBorder});
    }
    sheets.append(sheet);
  }
  return sheets;
}

QList<Sheet> booklet(const QList<PageRaster>& rasters, const PrintJobSettings& settings, const PdfPageFormat& base) {
  QList<PageRaster> pages = rasters;
  while (pages.size() % 4 != 0) pages.append(PageRaster{});
  const qsizetype n = pages.size();
  QList<PageRaster> ordered;
  ordered.reserve(n);
  // Each step takes two pages from the front and two from the back. For 8 pages with left binding
  // the order is 7,0,1,6, 5,2,3,4; without it, it is 0,7,6,1, 2,5,4,3. Two-up then pairs them per
  // sheet side.
  for (qsizetype i = 0; i < n / 2; i += 2) {
    if (settings.leftBinding) {
      ordered << pages[n - 1 - i] << pages[i] << pages[i + 1] << pages[n - 2 - i];
    } else {
      ordered << pages[i] << pages[n - 1 - i] << pages[n - 2 - i] << pages[i + 1];
    }
  }
  // Two up on a landscape base; nUp's 2×1 grid also picks landscape.
  return nUp(ordered, settings, base.landscape(), 2);
}

QList<SheetBar> bleedMarks(const PdfPageFormat& format) {
  const double w = format.width;
  const double h = format.height;
  // Each corner gets one upright and one flat 1.2×14-point bar at fixed offsets from the sheet
  // edges, in SheetBar's default black.
  const QSizeF tall(1.2, 14);
  const QSizeF wide(14, 1.2);
  return {
      {QRectF(QPointF(10, 17), tall)},         {QRectF(QPointF(17, 10), wide)},
      {QRectF(QPointF(w - 24, 17), tall)},     {QRectF(QPointF(w - 17, 10), wide)},
      {QRectF(QPointF(10, h - 17), tall)},     {QRectF(QPointF(17, h - 24), wide)},
      {QRectF(QPointF(w - 24, h - 17), tall)}, {QRectF(QPointF(w - 17, h - 24), wide)},
  };
}

QString commentText(const Markup& markup) {
  // The parts are joined with a middle dot, and the kind's wording comes from nameOf.
  QString line = QStringLiteral("Page %1 \u00B7 %2").arg(markup.pageNumber).arg(QLatin1String(nameOf(markup.kind)));
  // Absent and empty texts are both skipped, so no trailing separator appears.
  if (markup.text && !markup.text->isEmpty()) line += QStringLiteral(" \u00B7 ") + *markup.text;
  if (markup.note && !markup.note->isEmpty()) line += QLatin1Char('\n') + *markup.note;
  return line;
}

Sheet commentsSheet(const QList<Markup>& markups, const PdfPageFormat& format) {
  SheetColumn column;
  column.box = QRectF(format.margins.left, format.margins.top, format.availableWidth(), format.availableHeight());
  // The title is 16 points bold with a 10-point gap and each comment is 10 points with 8 below;
  // the empty-state line keeps the default size with 12 points of padding.
  column.items.append(SheetText{QStringLiteral("Comments summary"), 16, true, 0, 10});
  if (markups.isEmpty()) {
    column.items.append(SheetText{QStringLiteral("No comments in this document."), 0, false, 12, 0});
  } else {
    for (const Markup& markup : markups) column.items.append(SheetText{commentText(markup), 10, false, 0, 8});
  }
  return {format, {column}};
}

void addSheetPage(PdfDocument& document, const Sheet& sheet, bool withBleedMarks) {
  // Children keep their order, and bleed bars are appended after them, so the bars come last in
  // the stack.
  document.addPage(sheet.format, PdfInsets{}, [&] {
    QList<PdfStackChild> children;
    for (const SheetElement& child : sheet.children) {
      // std::visit picks the toWriter overload for the type the variant holds.
      children.append(std::visit([](const auto& element) { return toWriter(element); }, child));
    }
    if (withBleedMarks) {
      for (const SheetBar& bar : bleedMarks(sheet.format)) children.append(toWriter(bar));
    }
    return PdfElement::stack(children);
  });
}

QCoro::Task<QByteArray> writeSheets(QList<Sheet> sheets, bool withBleedMarks) {
  // The buffer is shared with the inner writer and stays held here after it finishes, so its bytes
  // can be returned.
  auto buffer = std::make_shared<QBuffer>();
  buffer->open(QIODevice::WriteOnly);
  co_await writeSheets(std::move(sheets), withBleedMarks, buffer);
  co_return buffer->data();
}

QCoro::Task<> writeSheets(QList<Sheet> sheets, bool withBleedMarks, std::shared_ptr<QIODevice> out) {
  PdfDocument document;
  // Pages are added in the sheets' order, and the document is saved only after all of them.
  for (const Sheet& sheet : sheets) addSheetPage(document, sheet, withBleedMarks);
  sheets.clear();
  co_await document.saveTo(std::move(out));
}

}  // namespace tovrin::imposition
