#include "services/print/print_composer.h"

#include "services/editing/edit_overlay.h"
#include "services/editing/glyph_bank.h"
#include "services/system/large_buffers.h"
#include "services/engine/program/close_quietly.h"
#include "services/engine/wire/print_raster.h"
#include "state/atomic_file.h"
#include "services/engine/program/page_placement.h"
#include "services/tools/pdf_tools_files.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/writer/pdf_packer.h"
#include "services/writer/png_encoder.h"
#include "services/print/print_imposition.h"
#include "services/editing/signature_image.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QFuture>
#include <QImage>
#include <QTemporaryFile>
#include <QPainter>
#include <QPen>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <optional>

namespace tovrin {

PrintStateError::PrintStateError(const QString& message)
    : std::runtime_error(("Bad state: " + message).toStdString()), message_(message) {}

namespace {

// Rasters of printed pages are mostly paper and grey text. As PNG (a single page raster) a fast
// level keeps them near the size of slower ones; grey PNGs keep the level they are written with
// by the Paeth filter. The print itself takes them run-length coded, whose runs deflate as small
// at the fastest level as at slower ones.
constexpr int kPrintDeflateLevel = 4;
constexpr int kGreyDeflateLevel = 6;
constexpr int kRunsDeflateLevel = 1;
// The drawings being finished at once, with the rows each is encoded from, hold at most this many
// bytes (one is always finished): a fine quality keeps fewer pages in flight, so that a print's
// memory stays the same at any quality and length.
constexpr qint64 kFinishingBytes = 96ll * 1024 * 1024;
// A drawing's pixels and the rows made from them while it is encoded.
qint64 finishingBytesOf(const QImage& drawing) { return drawing.sizeInBytes() * 3 / 2; }

PrintRaster::Pixels pixelsOf(const QImage& image) {
  return {image.constBits(), image.width(), image.height(), image.bytesPerLine()};
}

// A finished page drawing as the raster kept for it; runs on a pool thread.
struct FinishedRaster {
  QByteArray png;
  QByteArray digest;  // of png, or its page: copies of a page are kept and written once
  bool blank = false;
};

// What a finished drawing is kept as: a PNG for one page raster, a print raster for the print.
enum class RasterForm { png, print };

FinishedRaster finishRaster(QImage drawing, bool grayscale, bool testBlank, RasterForm form) {
  FinishedRaster result;
  if (drawing.isNull()) return result;
  if (drawing.format() != QImage::Format_RGB32 && drawing.format() != QImage::Format_ARGB32 &&
      drawing.format() != QImage::Format_ARGB32_Premultiplied)
    drawing.convertTo(QImage::Format_RGB32);
  result.blank = testBlank && PrintRaster::mostlyBlank(pixelsOf(drawing), grayscale);
  if (result.blank) return result;
  if (form == RasterForm::print)
    result.png = PngEncoder::encodePrintRaster(std::move(drawing), grayscale, kRunsDeflateLevel);
  else
    result.png = grayscale ? PngEncoder::encodePrintGrey(std::move(drawing), kGreyDeflateLevel)
                           : PngEncoder::encodeOpaque(std::move(drawing), kPrintDeflateLevel);
  result.digest = QCryptographicHash::hash(result.png, QCryptographicHash::Sha256);
  return result;
}

// A future by value: GCC 12 mishandles temporaries inside a co_await expression. The drawing is
// moved out of the lambda: arguments given to run() itself stay held until the call returns,
// and the pixels are to go back as soon as the rows are made.
QFuture<FinishedRaster> startFinishing(QImage drawing, bool grayscale, bool testBlank, RasterForm form) {
  return QtConcurrent::run(&PngEncoder::pool(), [drawing = std::move(drawing), grayscale, testBlank, form]() mutable {
    return finishRaster(std::move(drawing), grayscale, testBlank, form);
  });
}

void paintMarkup(QPainter& painter, const Markup& markup, const QRectF& rect, bool overprint) {
  const QColor own = QColor::fromRgba(markup.color);
  switch (markup.kind) {
    case MarkupKind::highlight:
    case MarkupKind::note: {
      QColor fill = own;
      fill.setAlphaF(overprint ? 1.0 : (markup.kind == MarkupKind::highlight ? 0.32 : 0.22));
      painter.fillRect(rect, fill);
      break;
    }
    case MarkupKind::underline:
    case MarkupKind::strike: {
      const double y = markup.kind == MarkupKind::underline ? rect.bottom() - 1 : rect.top() + rect.height() / 2;
      QPen pen(own, 2);
      pen.setCapStyle(Qt::FlatCap);
      painter.setPen(pen);
      painter.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
      painter.setPen(Qt::NoPen);
      break;
    }
  }
}

void paintSignature(QPainter& painter, const PdfSignature& signature, const QRectF& box, double scale) {
  QImage picture = QImage::fromData(signature.png);
  if (picture.isNull()) throw std::runtime_error("Could not decode a signature picture.");
  if (box.width() <= 0 || box.height() <= 0) return;
  const QImage filtered =
      SignatureImage::applyFilter(picture, SignatureImage::lookFilter(signature.contrast, signature.opacity));
  picture = QImage();
  SignatureImage::paintInBox(painter, filtered, box, scale);
}

// Why a write to the file failed: the system's reason where there is one (a write cut short
// leaves the file's own error without it).
QString causeOf(const QFileDevice& file, int error) {
  return error != 0 ? AtomicFile::systemError(error) : file.errorString();
}

// A temporary file in the system's temporary folder, open for reading and writing; unnamed where
// the system allows, and removed when it goes.
std::shared_ptr<QTemporaryFile> openTemporary(const char* what) {
  auto file = std::make_shared<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("tovrin-print-XXXXXX")));
  if (!file->open())
    throw FileError(QStringLiteral("Could not make a temporary file for the %1: %2")
                        .arg(QLatin1String(what), file->errorString())
                        .toStdString());
  return file;
}

// The finished rasters of one print, written to a temporary file as they come: a long print keeps
// none of them in memory. A raster made before (a copy of a page) is kept once.
class RasterFile {
 public:
  RasterFile() : file_(openTemporary("printed pages")) {}

  OwnPng keep(const QByteArray& png, const QByteArray& digest) {
    if (const auto it = kept_.constFind(digest); it != kept_.cend() && it->size() == png.size()) return *it;
    const qint64 at = end_;
    errno = 0;
    if (!file_->seek(at) || file_->write(png) != png.size() || !file_->flush())
      throw FileError(("Could not write the printed pages' temporary file: " + causeOf(*file_, errno)).toStdString());
    end_ += png.size();
    const OwnPng kept(file_, at, png.size());
    kept_.insert(digest, kept);
    return kept;
  }

 private:
  std::shared_ptr<QTemporaryFile> file_;
  qint64 end_ = 0;
  QHash<QByteArray, OwnPng> kept_;
};

// The page's print raster, coded by the engine process that renders it; empty when it is left out
// as blank, none when it renders to nothing.
QCoro::Task<std::optional<QByteArray>> codedPage(EnginePage page, double dpi, bool grayscale, bool skipBlank) {
  const QSizeF pixels = PdfTools::hdPixels(page, dpi);
  PageRenderArgs args;
  args.fullWidth = static_cast<int>(pixels.width());
  args.fullHeight = static_cast<int>(pixels.height());
  if (args.fullWidth < 1 || args.fullHeight < 1) co_return std::nullopt;
  try {
    auto rendering = page.renderPrintRaster(args, grayscale, skipBlank);
    co_return co_await rendering;
  } catch (const std::bad_alloc&) {
    // As with a page drawn here: a page too large for memory, or one the engine cannot render,
    // did not render.
  } catch (const PdfEngineError&) {
  }
  co_return std::nullopt;
}

// A page that did not render, tried once more in the document opened anew: the engine process
// it was drawn in may have ended, and one process ending is no reason to leave a page out.
QCoro::Task<std::optional<EngineDocument>> openAgain(QString path) {
  try {
    auto opening = EngineDocument::open(std::move(path), {}, PageSizes::readInBackground);
    co_return co_await opening;
  } catch (const PdfEngineError&) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<QByteArray>> codedAgain(QString path, int number, double dpi, bool grayscale, bool skipBlank) {
  auto opening = openAgain(std::move(path));
  std::optional<EngineDocument> fresh = co_await opening;
  if (!fresh) co_return std::nullopt;
  std::optional<QByteArray> coded;
  if (number <= fresh->pageCount()) {
    auto coding = codedPage(fresh->page(number), dpi, grayscale, skipBlank);
    coded = co_await coding;
  }
  QList<EngineDocument> opened{*fresh};
  auto closing = closeQuietly(std::move(opened));
  co_await closing;
  co_return coded;
}

QCoro::Task<QImage> drawnAgain(QString path, int number, double dpi, PrintPageMarks marks, bool markupsOnly,
                               bool overprint) {
  auto opening = openAgain(std::move(path));
  std::optional<EngineDocument> fresh = co_await opening;
  if (!fresh) co_return QImage();
  QImage drawing;
  std::exception_ptr failure;
  try {
    if (number <= fresh->pageCount()) {
      auto redrawing = PrintComposer::drawPage(fresh->page(number), dpi, std::move(marks), markupsOnly, overprint);
      drawing = co_await redrawing;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  QList<EngineDocument> opened{*fresh};
  auto closing = closeQuietly(std::move(opened));
  co_await closing;
  if (failure) std::rethrow_exception(failure);
  co_return drawing;
}

// The engine processes of a print hold at most about this much together: each its document, its
// own work and a band of pixels (about kProcessBase at its peak), and the runs and coded rows of a
// busy page, about a byte for each of its pixels.
constexpr qint64 kPrintProcessesMemory = 240ll << 20;
constexpr qint64 kProcessBase = 48ll << 20;

int processesFor(const EngineDocument& document, const QList<int>& pages, double dpi) {
  const int most = PdfEngine::processesForPageWork();
  const int first = pages.value(0);
  if (first < 1 || first > document.pageCount()) return most;
  const QSizeF pixels = PdfTools::hdPixels(document.page(first), dpi);
  const qint64 each = kProcessBase + qint64(pixels.width()) * qint64(pixels.height());
  return int(std::clamp<qint64>(kPrintProcessesMemory / each, 1, most));
}

template <typename T>
QList<T> onPage(const QList<T>& records, int pageNumber) {
  QList<T> result;
  for (const T& record : records)
    if (record.pageNumber == pageNumber) result.append(record);
  return result;
}

}  // namespace

QList<int> PrintComposer::resolvePages(const PrintJobSettings& settings, int currentPage, int pageCount) {
  QList<int> pages;
  switch (settings.range) {
    case PrintRangeKind::all:
      for (int n = 1; n <= pageCount; ++n) pages.append(n);
      break;
    case PrintRangeKind::current:
    case PrintRangeKind::currentView:
      if (pageCount >= 1) pages.append(std::clamp(currentPage, 1, pageCount));
      break;
    case PrintRangeKind::pages: {
      const QString text = settings.pagesText.isEmpty() ? QStringLiteral("1-%1").arg(pageCount) : settings.pagesText;
      pages = PdfTools::parsePages(text, pageCount);
      break;
    }
  }
  if (settings.subset != PrintSubset::all) {
    const int keep = settings.subset == PrintSubset::odd ? 1 : 0;
    pages.removeIf([keep](int n) { return n % 2 != keep; });
  }
  if (settings.reversePages) std::reverse(pages.begin(), pages.end());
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

QCoro::Task<QImage> PrintComposer::drawPage(EnginePage page, double dpi, PrintPageMarks marks, bool markupsOnly,
                                             bool overprint) {
  const QSizeF pixels = PdfTools::hdPixels(page, dpi);
  const int w = static_cast<int>(pixels.width());
  const int h = static_cast<int>(pixels.height());
  // The page image is the canvas: marks are painted straight onto the opaque render.
  QImage canvas = co_await PdfTools::renderPageImage(page, w, h);
  if (canvas.isNull()) co_return QImage();
  if (markupsOnly) canvas.fill(Qt::white);
  if (marks.markups.isEmpty() && marks.edits.isEmpty() && marks.signatures.isEmpty()) co_return canvas;
  // Marks go where the reader shows them on the page as rendered, turned.
  const PagePlacement placement = PagePlacement::onRaster(page, QSizeF(w, h));
  const double sx = placement.scaleX();
  const double sy = placement.scaleY();
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setCompositionMode(overprint ? QPainter::CompositionMode_Multiply : QPainter::CompositionMode_SourceOver);
    for (const Markup& markup : marks.markups)
      paintMarkup(painter, markup, placement.recordRect(markup), overprint);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    std::optional<PageText> pageText;
    for (const TextEdit& edit : marks.edits) {
      if (edit.freeform) {
        if (edit.text.trimmed().isEmpty()) continue;
        EditPaintOptions options;
        options.selected = false;
        options.showChrome = false;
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

    for (const PdfSignature& signature : marks.signatures)
      paintSignature(painter, signature, placement.recordRect(signature), sy);
  }
  co_return canvas;
}

QCoro::Task<std::optional<QByteArray>> PrintComposer::rasterPage(EnginePage page, double dpi, PrintPageMarks marks,
                                                                 bool grayscale, bool markupsOnly, bool overprint) {
  QImage drawing = co_await drawPage(page, dpi, std::move(marks), markupsOnly, overprint);
  if (drawing.isNull()) co_return std::nullopt;
  QFuture<FinishedRaster> finishing = startFinishing(std::move(drawing), grayscale, false, RasterForm::png);
  FinishedRaster finished = co_await finishing;
  if (finished.png.isEmpty()) co_return std::nullopt;
  co_return finished.png;
}

bool PrintComposer::isMostlyBlank(const QByteArray& png) {
  QImage image = QImage::fromData(png, "PNG");
  if (image.isNull()) return false;
  image.convertTo(QImage::Format_ARGB32);
  return PrintRaster::mostlyBlank(pixelsOf(image), false);
}

QCoro::Task<std::shared_ptr<QFile>> PrintComposer::build(QString path, PrintJobSettings settings, int pageCount, int currentPage,
                                             QList<Markup> markups, QList<TextEdit> edits,
                                             QList<PdfSignature> signatures, PrintProgress onProgress,
                                             QList<int>* leftOut) {
  const QList<int> pages = resolvePages(settings, currentPage, pageCount);
  if (pages.isEmpty()) throw PrintStateError(QStringLiteral("No pages selected to print."));

  // Every raster of the job has one of a few sizes: their buffers are used again, not mapped anew.
  std::optional<LargeBuffers::Reuse> reuse(std::in_place);
  EngineDocument document = co_await EngineDocument::open(path);
  const bool overlays = settings.printWhat != PrintWhatKind::document;
  const bool markupsOnly = settings.printWhat == PrintWhatKind::markupsOnly;
  const double dpi = dotsPerInch(settings.quality);

  // Pages render a few at a time, each in an engine process of its own, with more queued behind
  // the one awaited so that no process waits for this coroutine, while earlier ones are finished
  // (grey, blank test, PNG) on the pool. Results are taken in page order; only a few drawings
  // are alive at a time, and what is kept is compressed.
  // Each process holds its document and what coding a page takes: at a fine quality or on large
  // paper fewer processes share the work, so that a print's memory stays bounded.
  const int parallel = processesFor(document, pages, dpi);
  document.spreadOverProcesses(parallel);
  // A page without marks is coded where it renders; one with marks is drawn on here.
  struct Drawing {
    int index;
    EnginePage page;
    std::optional<QCoro::Task<QImage>> image;
    std::optional<QCoro::Task<std::optional<QByteArray>>> coded;
  };
  const auto marksOf = [&](int number) {
    PrintPageMarks marks;
    if (overlays) marks = {onPage(markups, number), onPage(edits, number), onPage(signatures, number)};
    return marks;
  };
  // Entries whose page could not be drawn, once tried again: the result says which.
  const auto leaveOut = [&](int number) {
    if (leftOut) leftOut->append(number);
  };
  std::deque<Drawing> queued;
  int next = 0;
  const int total = static_cast<int>(pages.size());
  // Two pages coded where they render are queued for each process, so that none waits for the
  // next between two pages; a page drawn on here comes back as a page's pixels, of which as many
  // are in flight as there are processes.
  const auto queueNext = [&] {
    while (next < total) {
      const int index = next;
      const int number = pages[index];
      // The caller's page count can be stale; a number the document lacks renders to nothing.
      if (number < 1 || number > document.pageCount()) {
        leaveOut(number);
        ++next;
        continue;
      }
      PrintPageMarks marks = marksOf(number);
      const bool coded = !markupsOnly && marks.markups.isEmpty() && marks.edits.isEmpty() && marks.signatures.isEmpty();
      if (static_cast<int>(queued.size()) >= (coded ? 2 * parallel : parallel)) return;
      ++next;
      const EnginePage page = document.page(number);
      if (coded) {
        queued.push_back(Drawing{index, page, std::nullopt, codedPage(page, dpi, settings.grayscale, settings.skipBlankPages)});
      } else {
        queued.push_back(
            Drawing{index, page, drawPage(page, dpi, std::move(marks), markupsOnly, settings.simulateOverprint), std::nullopt});
      }
    }
  };
  struct Finishing {
    double width;
    double height;
    qint64 bytes;
    QFuture<FinishedRaster> raster;
  };
  std::deque<Finishing> finishing;
  qint64 finishingBytes = 0;
  const int inFlight = std::max(1, PngEncoder::pool().maxThreadCount());
  QList<PageRaster> rasters;
  std::optional<RasterFile> kept;
  const auto collectOldest = [&]() -> QCoro::Task<> {
    Finishing oldest = std::move(finishing.front());
    finishing.pop_front();
    FinishedRaster finished = co_await oldest.raster;
    finishingBytes -= oldest.bytes;
    if (finished.blank || finished.png.isEmpty()) co_return;
    rasters.append({kept->keep(finished.png, finished.digest), oldest.width, oldest.height});
  };
  std::exception_ptr failure;
  try {
    kept.emplace();
    queueNext();
    while (!queued.empty()) {
      Drawing current = std::move(queued.front());
      queued.pop_front();
      if (onProgress) onProgress(current.index + 1, total);
      queueNext();
      if (current.coded) {
        FinishedRaster coded;
        std::optional<QByteArray> raster = co_await *current.coded;
        co_await current.page.unload();
        if (!raster) {
          auto again = codedAgain(path, current.page.number(), dpi, settings.grayscale, settings.skipBlankPages);
          raster = co_await again;
        }
        if (!raster) {
          leaveOut(current.page.number());
          continue;
        }
        coded.png = std::move(*raster);
        if (coded.png.isEmpty()) continue;
        // A page without marks codes the same each time: its number tells its copies apart.
        coded.digest = "page " + QByteArray::number(current.page.number());
        // Behind the pages still being finished, so that the rasters stay in page order.
        finishing.push_back({current.page.width(), current.page.height(), 0, QtFuture::makeReadyFuture(std::move(coded))});
        // What is done goes to the file at once: a long print keeps no rasters in memory.
        while (!finishing.empty() && finishing.front().raster.isFinished()) co_await collectOldest();
        continue;
      }
      QImage drawing = co_await *current.image;
      co_await current.page.unload();
      if (drawing.isNull()) {
        auto again = drawnAgain(path, current.page.number(), dpi, marksOf(current.page.number()), markupsOnly,
                                settings.simulateOverprint);
        drawing = co_await again;
      }
      if (drawing.isNull()) {
        leaveOut(current.page.number());
        continue;
      }
      const qint64 bytes = finishingBytesOf(drawing);
      while (!finishing.empty() && (static_cast<int>(finishing.size()) >= inFlight || finishingBytes + bytes > kFinishingBytes))
        co_await collectOldest();
      finishingBytes += bytes;
      finishing.push_back({current.page.width(), current.page.height(), bytes,
                           startFinishing(std::move(drawing), settings.grayscale, settings.skipBlankPages,
                                          RasterForm::print)});
    }
    while (!finishing.empty()) co_await collectOldest();
  } catch (...) {
    failure = std::current_exception();
    // Drawings still being finished hold their own copies: they are waited for and their rasters
    // dropped, so that none of them runs on after the failure. A drawing still queued ends on its
    // own once its task is let go.
    for (auto& f : finishing) f.raster.waitForFinished();
    queued.clear();
  }
  // Closing cannot make a finished render wrong; the first failure is the one to report.
  QList<EngineDocument> rendered{document};
  co_await closeQuietly(std::move(rendered));
  reuse.reset();
  if (failure) std::rethrow_exception(failure);
  if (rasters.isEmpty()) throw PrintStateError(QStringLiteral("Could not render pages for printing."));

  QList<Sheet> sheets = imposition::impose(rasters, settings);
  rasters.clear();
  if (settings.commentsSummary) sheets.append(imposition::commentsSheet(markups, settings.pageFormat()));
  const int sheetCount = static_cast<int>(sheets.size());
  std::shared_ptr<QTemporaryFile> out = openTemporary("print");
  co_await imposition::writeSheets(std::move(sheets), settings.bleedMarks, out);
  errno = 0;
  if (!out->flush() || !out->seek(0))
    throw FileError(("Could not write the print's temporary file: " + causeOf(*out, errno)).toStdString());
  // Read back as every written file is: a sheet short is a failure, never a shorter print.
  auto checking = PdfPacker::checkPagesOfFile(out->fileName(), sheetCount);
  co_await checking;
  co_return out;
}

}  // namespace tovrin
