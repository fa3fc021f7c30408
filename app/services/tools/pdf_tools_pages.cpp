#include "services/tools/pdf_tools_pages.h"

#include "state/regular_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <exception>
#include <new>

#include "services/engine/program/close_quietly.h"
#include "services/writer/pdf_packer.h"
#include "services/writer/pdf_writer.h"

namespace tovrin::PdfTools {
namespace {

QByteArray encodeNow(const QImage& image, const QByteArray& format, int quality) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return bytes;
}

constexpr double kMmToPt = 72.0 / 25.4;

// Paper for resizePdf, portrait; none keeps the page's own size.
std::optional<QSizeF> namedPaper(const QString& name) {
  if (name == QLatin1String("A4")) return QSizeF(210 * kMmToPt, 297 * kMmToPt);
  if (name == QLatin1String("A5")) return QSizeF(148 * kMmToPt, 210 * kMmToPt);
  if (name == QLatin1String("Letter")) return QSizeF(612, 792);
  if (name == QLatin1String("Legal")) return QSizeF(612, 1008);
  return std::nullopt;
}

// A picture file as the writer can embed it: JPEG and PNG as they are, other formats the codecs
// read as PNG. None when the bytes are no readable picture.
struct Picture {
  QByteArray bytes;
  QSize size;
};
std::optional<Picture> readPicture(const QString& path) {
  QString refused;
  const std::unique_ptr<RegularFile> file = RegularFile::open(path, &refused);
  if (!file) return std::nullopt;
  QByteArray bytes(file->size(), Qt::Uninitialized);
  if (!file->readAt(0, bytes.data(), bytes.size())) return std::nullopt;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);  // by content, never by the file's extension
  const QByteArray format = reader.format();
  QImage image = reader.read();
  buffer.close();
  if (image.isNull()) return std::nullopt;
  const QSize size = image.size();
  if (format == "jpeg" || format == "png") return Picture{std::move(bytes), size};
  QByteArray png = encodeNow(image, "png", -1);
  if (png.isEmpty()) return std::nullopt;
  return Picture{std::move(png), size};
}

}  // namespace

QSizeF hdPixels(double pageWidth, double pageHeight, double dpi, double maxSide) {
  const double w = pageWidth * dpi / 72.0;
  const double h = pageHeight * dpi / 72.0;
  const double longer = std::max(w, h);
  if (longer <= maxSide) return {w, h};
  const double f = dpi / 72.0 * maxSide / longer;
  // The longer side is set, not computed: pageWidth * f can land a hair below the cap.
  if (w > h) return {maxSide, pageHeight * f};
  if (h > w) return {pageWidth * f, maxSide};
  return {maxSide, maxSide};
}

QSizeF hdPixels(const EnginePage& page, double dpi, double maxSide) {
  return hdPixels(page.width(), page.height(), dpi, maxSide);
}

QCoro::Task<QByteArray> pagesToPdf(QList<EnginePage> pages, QList<EngineDocument> sources) {
  std::exception_ptr failure;
  QByteArray bytes;
  try {
    EngineDocument made = co_await EngineDocument::createEmpty();
    // Closed first: its pages come from the sources.
    sources.prepend(made);
    co_await made.replacePages(std::move(pages));
    bytes = co_await made.savePdf();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await closeQuietly(std::move(sources));
  if (failure) std::rethrow_exception(failure);
  // Packed once the engine's documents have gone, so that their memory is free again.
  auto packing = PdfPacker::pack(std::move(bytes));
  co_return co_await packing;
}

namespace {

// The taken pages as a new packed document: copied from the files by the packer (started before
// the engine opened them, so that the two read at once), or through the engine when the packer
// cannot read a file or reads another page count than the engine.
QCoro::Task<QByteArray> copyPages(QCoro::Task<PdfPacker::Assembled> assembling, QList<EngineDocument> sources,
                                  QList<EnginePage> taken) {
  const int expected = static_cast<int>(taken.size());
  QByteArray bytes;
  try {
    PdfPacker::Assembled made = co_await assembling;
    bool same = made.pageCounts.size() == sources.size();
    for (qsizetype i = 0; same && i < sources.size(); ++i) same = made.pageCounts[i] == sources[i].pageCount();
    if (same) bytes = std::move(made.bytes);
  } catch (const PdfPackError&) {
    // Read through the engine below.
  }
  // A page the copy lost is a failure, never a shorter file: the packer's copy is checked, and
  // one that lost a page (a page it could not parse) is made through the engine instead. (Named
  // tasks: GCC 12 mishandles temporaries inside a co_await expression.)
  if (!bytes.isEmpty()) {
    try {
      auto checking = PdfPacker::checkPages(bytes, expected);
      co_await checking;
    } catch (const PdfPackError&) {
      bytes.clear();
    }
  }
  if (!bytes.isEmpty()) {
    auto closing = closeQuietly(std::move(sources));
    co_await closing;
    co_return bytes;
  }
  auto copying = pagesToPdf(std::move(taken), std::move(sources));
  bytes = co_await copying;
  auto checking = PdfPacker::checkPages(bytes, expected);
  co_await checking;
  co_return bytes;
}

}  // namespace

QCoro::Task<QImage> renderPageImage(EnginePage page, int width, int height, RenderCancel cancel) {
  if (width < 1 || height < 1) co_return QImage();
  PageBitmap bitmap;
  try {
    PageRenderArgs args;
    args.fullWidth = width;
    args.fullHeight = height;
    args.cancel = std::move(cancel);
    bitmap = co_await page.render(args);
  } catch (const std::bad_alloc&) {
    // A bitmap too large for memory is a page that did not render.
    co_return QImage();
  } catch (const PdfEngineError&) {
    // So is a size the engine refuses or a render it cannot make.
    co_return QImage();
  }
  if (bitmap.isNull()) co_return QImage();
  QImage image = bitmap.takeImage();
  // Rendered on opaque white: without the alpha channel PNG encoding is faster and smaller.
  if (!image.isNull()) image.reinterpretAsFormat(QImage::Format_RGB32);
  co_return image;
}

QCoro::Task<QImage> renderPageAgain(QString path, int number, int width, int height) {
  if (path.isEmpty()) co_return QImage();
  std::optional<EngineDocument> fresh;
  QImage image;
  try {
    fresh = co_await EngineDocument::open(path, {}, PageSizes::readInBackground);
    if (number >= 1 && number <= fresh->pageCount()) {
      auto rendering = renderPageImage(fresh->page(number), width, height);
      image = co_await rendering;
    }
  } catch (const PdfEngineError&) {
    // The file cannot be opened again: the page stays left out.
  }
  if (fresh) {
    QList<EngineDocument> opened{*fresh};
    auto closing = closeQuietly(std::move(opened));
    co_await closing;
  }
  co_return image;
}

QCoro::Task<QImage> renderPageOrAgain(EnginePage page, QString path, int width, int height) {
  auto rendering = renderPageImage(page, width, height);
  QImage image = co_await rendering;
  if (!image.isNull() || width < 1 || height < 1) co_return image;
  auto again = renderPageAgain(std::move(path), page.number(), width, height);
  co_return co_await again;
}

QString pagesNamed(QList<int> pages) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  constexpr qsizetype kListed = 10;
  QStringList named;
  for (qsizetype i = 0; i < pages.size() && i < kListed; ++i) named.append(english.toString(pages[i]));
  if (pages.size() > kListed) named.append(english.toString(pages.size() - kListed) + QStringLiteral(" more"));
  QString list = named.value(0);
  for (qsizetype i = 1; i < named.size(); ++i) list += (i + 1 == named.size() ? QStringLiteral(" and ") : QStringLiteral(", ")) + named[i];
  return (pages.size() == 1 ? QStringLiteral("page ") : QStringLiteral("pages ")) + list;
}

QString leftOutText(const QString& verb, int done, int total, QList<int> pages) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  return QStringLiteral("%1 %2 of %3 pages: %4 could not be drawn.")
      .arg(verb, english.toString(done), english.toString(total), pagesNamed(std::move(pages)));
}

PagesRenderedAhead::PagesRenderedAhead(const EngineDocument& document, QList<EnginePage> pages, PixelSize size, int ahead)
    : pages_(std::move(pages)),
      path_(document.path()),
      size_(std::move(size)),
      ahead_(ahead > 0 ? ahead : PdfEngine::processesForPageWork()) {
  document.spreadOverProcesses(ahead_);
}

PagesRenderedAhead::~PagesRenderedAhead() {
  // What is still drawing ends at its next pause and is dropped.
  cancel_.cancel();
}

void PagesRenderedAhead::askAhead() {
  for (; asked_ < pages_.size() && asked_ < taken_ + ahead_; ++asked_) {
    const EnginePage& page = pages_[asked_];
    const QSize pixels = size_(page);
    rendering_.push_back(renderPageImage(page, pixels.width(), pixels.height(), cancel_));
  }
}

QCoro::Task<QImage> PagesRenderedAhead::next() {
  askAhead();
  const EnginePage page = pages_.at(taken_++);
  QCoro::Task<QImage> oldest = std::move(rendering_.front());
  rendering_.pop_front();
  QImage image = co_await std::move(oldest);
  co_await page.unload();
  if (image.isNull() && !cancel_.cancelled()) {
    const QSize pixels = size_(page);
    auto again = renderPageAgain(path_, page.number(), pixels.width(), pixels.height());
    image = co_await again;
  }
  co_return image;
}

QCoro::Task<QByteArray> encodePicture(QImage image, QByteArray format, int quality) {
  // A named future: GCC 12 mishandles temporaries inside a co_await expression.
  QFuture<QByteArray> work = QtConcurrent::run(&encodeNow, std::move(image), std::move(format), quality);
  co_return co_await work;
}

QCoro::Task<QByteArray> merge(QStringList paths) {
  QList<PdfPacker::PageOf> every;
  for (int file = 0; file < paths.size(); ++file) every.append({file, PdfPacker::PageOf::kAllPages, std::nullopt});
  // The outline gets one entry per file, named after it, over that file's own entries.
  PdfPacker::Keep keep;
  keep.outline = PdfPacker::Keep::Outline::perFile;
  for (const auto& path : paths) keep.titles.append(QFileInfo(path).completeBaseName());
  auto assembling = PdfPacker::assemble(paths, every, keep);
  QList<EngineDocument> sources;
  // Only the page counts and handles are needed here: the sizes need not be read.
  for (const auto& path : paths) sources.append(co_await EngineDocument::open(path, {}, PageSizes::readInBackground));
  QList<EnginePage> pages;
  for (const auto& source : sources) pages += source.pages();
  co_return co_await copyPages(std::move(assembling), std::move(sources), std::move(pages));
}

QCoro::Task<QByteArray> extractPages(QString path, QList<int> pages) {
  // Numbers outside the document are left out by both readers alike.
  QList<PdfPacker::PageOf> wanted;
  for (const int n : pages) {
    if (n >= 1) wanted.append({0, n - 1, std::nullopt});
  }
  auto assembling = PdfPacker::assemble({path}, wanted);
  EngineDocument source = co_await EngineDocument::open(path, {}, PageSizes::readInBackground);
  QList<EnginePage> taken;
  for (const int n : pages) {
    if (n >= 1 && n <= source.pageCount()) taken.append(source.page(n));
  }
  QList<EngineDocument> sources{source};
  co_return co_await copyPages(std::move(assembling), std::move(sources), std::move(taken));
}

QCoro::Task<QList<NamedBytes>> splitByRanges(QString path, QList<QList<int>> lists) {
  QList<NamedBytes> parts;
  for (qsizetype i = 0; i < lists.size(); ++i) {
    QByteArray bytes = co_await extractPages(path, lists[i]);
    parts.append(NamedBytes(std::move(bytes), QStringLiteral("part-%1.pdf").arg(i + 1)));
  }
  co_return parts;
}

QCoro::Task<QByteArray> compress(QString path, int quality, QList<int>* leftOut) {
  EngineDocument source = co_await EngineDocument::open(path);
  QList<EngineDocument> jpegPages;
  for (const auto& page : source.pages()) {
    auto rendering = renderPageOrAgain(page, path, static_cast<int>(page.width() * 1.15),
                                       static_cast<int>(page.height() * 1.15));
    QImage image = co_await rendering;
    if (image.isNull()) {
      if (leftOut) leftOut->append(page.number());
      continue;
    }
    QByteArray jpeg = co_await encodePicture(std::move(image), "jpg", std::clamp(quality, 0, 100));
    if (jpeg.isEmpty()) {
      if (leftOut) leftOut->append(page.number());
      continue;
    }
    jpegPages.append(co_await EngineDocument::fromJpeg(
        jpeg, QStringLiteral("page-%1.jpg").arg(page.number()), page.width(), page.height()));
  }
  QList<EnginePage> pages;
  for (const auto& single : jpegPages) pages += single.pages();
  const int expected = static_cast<int>(pages.size());
  jpegPages.append(source);
  auto making = pagesToPdf(std::move(pages), std::move(jpegPages));
  QByteArray bytes = co_await making;
  auto checking = PdfPacker::checkPages(bytes, expected);
  co_await checking;
  co_return bytes;
}

namespace {

// The document written, and read back for every page it was given before it is handed on.
QCoro::Task<QByteArray> savedAndChecked(PdfDocument& out) {
  const int expected = out.pageCount();
  auto saving = out.save();
  QByteArray bytes = co_await saving;
  auto checking = PdfPacker::checkPages(bytes, expected);
  co_await checking;
  co_return bytes;
}

}  // namespace

QCoro::Task<QByteArray> resizePdf(QString path, int dpi, QString pageSize, int quality, QList<int>* leftOut) {
  EngineDocument source = co_await EngineDocument::open(path);
  const std::optional<QSizeF> paper = namedPaper(pageSize);
  const double scale = std::clamp(dpi, 72, 300) / 72.0;
  const int jpegQuality = std::clamp(quality, 35, 95);
  PdfDocument out;
  for (const auto& page : source.pages()) {
    QSizeF format = paper.value_or(QSizeF(page.width(), page.height()));
    if (page.width() > page.height() && format.height() > format.width()) format.transpose();
    auto rendering = renderPageOrAgain(page, path, static_cast<int>(page.width() * scale),
                                       static_cast<int>(page.height() * scale));
    QImage image = co_await rendering;
    if (image.isNull()) {
      if (leftOut) leftOut->append(page.number());
      continue;
    }
    QByteArray jpeg = co_await encodePicture(std::move(image), "jpg", jpegQuality);
    if (jpeg.isEmpty()) {
      if (leftOut) leftOut->append(page.number());
      continue;
    }
    out.addPage(PdfPageFormat{format.width(), format.height(), {}}, PdfInsets{},
                [&] { return PdfElement::image(jpeg, PdfImageFit::contain); });
  }
  co_await source.close();
  auto saving = savedAndChecked(out);
  co_return co_await saving;
}

QCoro::Task<QByteArray> imagesToPdf(QStringList paths) {
  const PdfPageFormat a4{210 * kMmToPt, 297 * kMmToPt, PdfInsets::all(18)};
  PdfDocument out;
  for (const auto& path : paths) {
    // Reading and decoding a large photo is slow: off the GUI thread.
    QFuture<std::optional<Picture>> reading = QtConcurrent::run(&readPicture, path);
    const std::optional<Picture> picture = co_await reading;
    if (!picture) continue;
    const PdfPageFormat format = picture->size.width() > picture->size.height() ? a4.landscape() : a4;
    out.addPage(format, std::nullopt, [&] { return PdfElement::image(picture->bytes, PdfImageFit::contain); });
  }
  if (out.pageCount() == 0) throw ImageFormatError("No readable images were selected.");
  auto saving = savedAndChecked(out);
  co_return co_await saving;
}

}  // namespace tovrin::PdfTools
