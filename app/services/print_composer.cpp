/*
 * Turns a PDF and the reader's marks into print sheets. build resolves the page list from the job
 * settings and rasters each chosen page through rasterPage, which paints markups, text edits and
 * signatures over the page image and can turn it grey. It drops mostly blank pages when asked and
 * hands the rasters to the imposition step, which lays them on sheets and writes the result.
 * resolvePages and isMostlyBlank are pure helpers that build relies on. The engine document is
 * opened once per build and closed before any failure is rethrown.
 */
#include "services/print_composer.h"

#include "services/edit_overlay.h"
#include "services/glyph_bank.h"
#include "services/page_placement.h"
#include "services/pdf_tools_files.h"
#include "services/pdf_tools_pages.h"
#include "services/png_encoder.h"
#include "services/print_imposition.h"
#include "services/signature_image.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <exception>

namespace tovrin {

// what() carries the "Bad state: " prefix, while message_ keeps the text as given.
PrintStateError::PrintStateError(const QString& message)
    : std::runtime_error(("Bad state: " + message).toStdString()), message_(message) {}

namespace {

// A null image or a failed write gives an empty array, which callers treat as no page; a quality
// of -1 leaves the writer's default.
QByteArray encodePng(const QImage& image, int quality = -1) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return bytes;
}

// Grey by the print weights, written as a grey PNG with the Paeth filter at zlib level 6.
QByteArray toGrey(const QByteArray& png) {
  QImage image = QImage::fromData(png, "PNG");
  // An undecodable PNG, or an empty grey encoding at the end, falls back to the colour PNG, so the
  // conversion never loses a page.
  if (image.isNull()) return png;
  // ARGB32 makes each pixel one QRgb, so a scan line can be read as an array of them.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = row[x];
      // Pure red (255,0,0) becomes round(0.299 × 255) = 76; alpha is kept as it was.
      const int grey = std::clamp(
          static_cast<int>(std::lround(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p))), 0, 255);
      row[x] = qRgba(grey, grey, grey, qAlpha(p));
    }
  }
  QByteArray grey = PngEncoder::encodeGreyPaeth(image, 6);
  return grey.isEmpty() ? png : grey;
}

void paintMarkup(QPainter& painter, const Markup& markup, const QRectF& rect, bool overprint) {
  const QColor own = QColor::fromRgba(markup.color);
  switch (markup.kind) {
    case MarkupKind::highlight:
    case MarkupKind::note: {
      QColor fill = own;
      // In overprint mode fills are opaque because the caller paints with Multiply, which darkens
      // what is below instead of covering it; otherwise highlights get 0.32 and notes 0.22 opacity
      // so the page shows through.
      fill.setAlphaF(overprint ? 1.0 : (markup.kind == MarkupKind::highlight ? 0.32 : 0.22));
      painter.fillRect(rect, fill);
      break;
    }
    case MarkupKind::underline:
    case MarkupKind::strike: {
      // The underline sits 1 px above the rect's bottom and the strike at its vertical middle: a
      // rect from y 100 to 120 puts them at 119 and 110.
      const double y = markup.kind == MarkupKind::underline ? rect.bottom() - 1 : rect.top() + rect.height() / 2;
      QPen pen(own, 2);
      // Flat caps keep the 2 px line from running past the rect's ends.
      pen.setCapStyle(Qt::FlatCap);
      painter.setPen(pen);
      painter.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
      // Leaves the painter with no pen, as the caller had set it before the markups.
      painter.setPen(Qt::NoPen);
      break;
    }
  }
}

void paintSignature(QPainter& painter, const PdfSignature& signature, const QRectF& box, double scale) {
  QImage picture = QImage::fromData(signature.png);
  // An undecodable picture fails the whole build, while an empty box only skips this signature.
  if (picture.isNull()) throw std::runtime_error("Could not decode a signature picture.");
  if (box.width() <= 0 || box.height() <= 0) return;
  const QImage filtered =
      SignatureImage::applyFilter(picture, SignatureImage::lookFilter(signature.contrast, signature.opacity));
  // The decoded picture is released before painting, since only the filtered copy is needed.
  picture = QImage();
  SignatureImage::paintInBox(painter, filtered, box, scale);
}

template <typename T>
QList<T> onPage(const QList<T>& records, int pageNumber) {
  QList<T> result;
  for (const T& record : records)
    if (record.pageNumber == pageNumber) result.append(record);
  return result;
}

}  // namespace

// Steps run in this order: range, then odd or even subset, then reversal, then copies. With 5
// pages, range all, subset even, reversed and 2 copies: 1..5 → 2,4 → 4,2 → collated 4,2,4,2 or
// uncollated 4,4,2,2.
QList<int> PrintComposer::resolvePages(const PrintJobSettings& settings, int currentPage, int pageCount) {
  QList<int> pages;
  switch (settings.range) {
    case PrintRangeKind::all:
      for (int n = 1; n <= pageCount; ++n) pages.append(n);
      break;
    case PrintRangeKind::current:
    case PrintRangeKind::currentView:
      // A current page outside the document is clamped into it: page 9 of 5 prints 5 and page 0
      // prints 1. A document with no pages gives no pages.
      if (pageCount >= 1) pages.append(std::clamp(currentPage, 1, pageCount));
      break;
    case PrintRangeKind::pages: {
      // An empty page text means every page, handed to the parser as "1-N".
      const QString text = settings.pagesText.isEmpty() ? QStringLiteral("1-%1").arg(pageCount) : settings.pagesText;
      pages = PdfTools::parsePages(text, pageCount);
      break;
    }
  }
  if (settings.subset != PrintSubset::all) {
    // keep is the remainder a page number must have: odd keeps 1, even keeps 0.
    const int keep = settings.subset == PrintSubset::odd ? 1 : 0;
    pages.removeIf([keep](int n) { return n % 2 != keep; });
  }
  if (settings.reversePages) std::reverse(pages.begin(), pages.end());
  // A copy count of zero or less is treated as one.
  if (settings.copies <= 1) return pages;
  QList<int> result;
  if (settings.collate) {
    for (int c = 0; c < settings.copies; ++c) result.append(pages);
  } else {
    for (int n : pages)
      for (int c = 0; c < settings.copies; ++c) result.append(n);
  }
  return result;
}

QCoro::Task<std::optional<QByteArray>> PrintComposer::rasterPage(EnginePage page, double dpi, PrintPageMarks marks,
                                                                 bool grayscale, bool markupsOnly, bool overprint) {
  // The pixel sizes are truncated, not rounded, from the page's size at this dpi.
  const QSizeF pixels = PdfTools::hdPixels(page, dpi);
  const int w = static_cast<int>(pixels.width());
  const int h = static_cast<int>(pixels.height());
  QImage pageImage = co_await PdfTools::renderPageImage(page, w, h);
  // A failed render or a canvas too large to allocate yields nullopt, and build skips the page.
  if (pageImage.isNull()) co_return std::nullopt;
  // Marks go where the reader shows them on the page as rendered, turned.
  const PagePlacement placement = PagePlacement::onRaster(page, QSizeF(w, h));
  // sx and sy convert page units to canvas pixels; sy also scales freeform edits and signatures.
  const double sx = placement.scaleX();
  const double sy = placement.scaleY();

  QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) co_return std::nullopt;
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (markupsOnly) {
      painter.fillRect(QRectF(0, 0, w, h), Qt::white);
    } else {
      // Source mode copies the page pixels as they are, replacing the canvas's uninitialised
      // contents instead of blending onto them.
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(0, 0, pageImage);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // The page image is freed once copied, so two full-size images are not held while the overlays
    // are drawn.
    pageImage = QImage();

    painter.setPen(Qt::NoPen);
    // With Multiply, an overprinted markup darkens the page below and leaves dark text under it
    // dark.
    painter.setCompositionMode(overprint ? QPainter::CompositionMode_Multiply : QPainter::CompositionMode_SourceOver);
    for (const Markup& markup : marks.markups)
      paintMarkup(painter, markup, placement.recordRect(markup), overprint);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // Loaded at most once per page, and only when a changed in-place edit needs the page's glyphs;
    // later edits on the page reuse it.
    std::optional<PageText> pageText;
    for (const TextEdit& edit : marks.edits) {
      if (edit.freeform) {
        // Freeform boxes holding only whitespace print nothing; the others are drawn without
        // selection or chrome.
        if (edit.text.trimmed().isEmpty()) continue;
        EditPaintOptions options;
        options.selected = false;
        options.showChrome = false;
        // save and restore keep each edit's pen, font and transform from leaking into the next
        // mark.
        painter.save();
        EditOverlay::paint(painter, edit, placement.recordRect(edit), sy, options);
        painter.restore();
      } else if (edit.changed()) {
        if (!pageText) pageText = co_await page.loadStructuredText();
        painter.save();
        co_await GlyphBank::paintOnRenderedPage(painter, edit, page, sx, sy, pageText);
        painter.restore();
      }
    }

    // Signatures are painted last, above the markups and edits.
    for (const PdfSignature& signature : marks.signatures)
      paintSignature(painter, signature, placement.recordRect(signature), sy);
  }

  // The painter's block has closed by this point, so the canvas is complete when encoded; it is
  // freed right after.
  QByteArray png = encodePng(canvas);
  canvas = QImage();
  if (png.isEmpty()) co_return std::nullopt;
  // The grey conversion works on the encoded PNG, so a grey page costs a decode and a second
  // encode.
  if (grayscale) png = toGrey(png);
  co_return png;
}

// Samples every 18th pixel of every 18th row. A sample with any channel below 248 counts as ink,
// and the 11th inked sample ends the scan as not blank. A 2480 × 3508 image gives 138 × 195
// samples. An undecodable PNG counts as not blank, so it still prints.
bool PrintComposer::isMostlyBlank(const QByteArray& png) {
  QImage image = QImage::fromData(png, "PNG");
  if (image.isNull()) return false;
  image = image.convertToFormat(QImage::Format_ARGB32);
  int ink = 0;
  for (int y = 0; y < image.height(); y += 18) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); x += 18) {
      const QRgb p = row[x];
      if (qRed(p) < 248 || qGreen(p) < 248 || qBlue(p) < 248) {
        if (++ink > 10) return false;
      }
    }
  }
  return true;
}

// Marks are filtered per page only when overlays are printed; the comments summary sheet, when
// asked for, receives every markup.
QCoro::Task<QByteArray> PrintComposer::build(QString path, PrintJobSettings settings, int pageCount, int currentPage,
                                             QList<Markup> markups, QList<TextEdit> edits,
                                             QList<PdfSignature> signatures) {
  const QList<int> pages = resolvePages(settings, currentPage, pageCount);
  // An empty selection is refused before the document is even opened.
  if (pages.isEmpty()) throw PrintStateError(QStringLiteral("No pages selected to print."));

  EngineDocument document = co_await EngineDocument::open(path);
  const bool overlays = settings.printWhat != PrintWhatKind::document;
  const bool markupsOnly = settings.printWhat == PrintWhatKind::markupsOnly;
  const double dpi = dotsPerInch(settings.quality);

  QList<PageRaster> rasters;
  std::exception_ptr failure;
  // Failures are held rather than thrown at once, because the document must be closed first and
  // co_await is not allowed inside a catch handler.
  try {
    for (int number : pages) {
      // The caller's page count can be stale; a number the document lacks renders to nothing.
      if (number < 1 || number > document.pageCount()) continue;
      const EnginePage page = document.page(number);
      PrintPageMarks marks;
      if (overlays) marks = {onPage(markups, number), onPage(edits, number), onPage(signatures, number)};
      std::optional<QByteArray> png = co_await rasterPage(page, dpi, std::move(marks), settings.grayscale, markupsOnly,
                                                          settings.simulateOverprint);
      if (!png) continue;
      if (settings.skipBlankPages && isMostlyBlank(*png)) continue;
      rasters.append({*png, page.width(), page.height()});
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    co_await document.close();
  } catch (...) {
    // Closing cannot make a finished render wrong; the first failure is the one to report.
  }
  if (failure) std::rethrow_exception(failure);
  // Reached when every page was out of range, failed to render or was skipped as blank.
  if (rasters.isEmpty()) throw PrintStateError(QStringLiteral("Could not render pages for printing."));

  QList<Sheet> sheets = imposition::impose(rasters, settings);
  if (settings.commentsSummary) sheets.append(imposition::commentsSheet(markups, settings.pageFormat()));
  co_return co_await imposition::writeSheets(std::move(sheets), settings.bleedMarks);
}

}  // namespace tovrin
