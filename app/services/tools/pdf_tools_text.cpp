#include "services/tools/pdf_tools_text.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>

#include "services/system/large_buffers.h"
#include "services/tools/ocr_service.h"
#include "services/writer/png_encoder.h"


namespace tovrin::PdfTools {
namespace {

// With libdeflate, level 6 keeps 300-dpi text pages as small as other renderers' files at a
// fraction of the time of higher levels.
constexpr int kPageImageLevel = 6;

// Pages drawn ahead of the one page images encode or OCR reads.
constexpr int kPagesHeldAhead = 2;

QString pageHeading(int number) { return QStringLiteral("--- Page %1 ---\n").arg(number); }

// Runs on a worker: decoding a 300-dpi page and encoding it again takes a while.
QByteArray pngToJpeg(const QByteArray& png) {
  const QImage image = QImage::fromData(png);
  if (image.isNull()) return {};
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpg");
  writer.setQuality(95);
  if (!writer.write(image)) return {};
  return jpeg;
}

}  // namespace

QCoro::Task<QList<NamedBytes>> exportImages(QString path, PageProgress onProgress, QList<int>* leftOut) {
  // Pages this large need room: what earlier work left free in the heaps goes back first.
  LargeBuffers::trimHeaps();
  EngineDocument document = co_await EngineDocument::open(path);
  QList<NamedBytes> records;
  // Encoding takes longer than rendering: earlier pages encode while later ones render. Waiting
  // for the oldest encode in page order keeps the records in order and the raw pages few.
  struct Encoding {
    int number;
    QFuture<QByteArray> png;
  };
  std::deque<Encoding> encoding;
  const int inFlight = std::clamp(PngEncoder::pool().maxThreadCount(), 1, kPagesHeldAhead - 1);
  const auto collectOldest = [&]() -> QCoro::Task<> {
    Encoding oldest = std::move(encoding.front());
    encoding.pop_front();
    QByteArray png = co_await oldest.png;
    if (!png.isEmpty()) records.append(NamedBytes(std::move(png), QStringLiteral("page-%1.png").arg(oldest.number)));
    else if (leftOut) leftOut->append(oldest.number);
    // What the page's encode and its answer left free in the heaps goes back before the next.
    LargeBuffers::trimHeaps();
  };
  const int total = document.pageCount();
  // A page at 300 dpi is 30 MB and more: two draw ahead while two encode, which keeps the
  // encoders busy and the pages held few.
  PagesRenderedAhead rendering(
      document, document.pages(),
      [](const EnginePage& page) {
        return QSize(static_cast<int>(page.width() * 300.0 / 72.0), static_cast<int>(page.height() * 300.0 / 72.0));
      },
      kPagesHeldAhead);
  try {
    for (int number = 1; number <= total; ++number) {
      if (onProgress) onProgress(number, total);
      QImage image = co_await rendering.next();
      if (image.isNull()) {
        if (leftOut) leftOut->append(number);
        continue;
      }
      encoding.push_back({number, QtConcurrent::run(&PngEncoder::pool(), &PngEncoder::encodeOpaque, std::move(image), kPageImageLevel)});
      while (static_cast<int>(encoding.size()) > inFlight) co_await collectOldest();
    }
    while (!encoding.empty()) co_await collectOldest();
  } catch (...) {
    // Encodes still running hold their own copies: they are waited for and their results dropped,
    // so that none of them runs on after the failure; renders asked ahead are cancelled.
    for (auto& e : encoding) e.png.waitForFinished();
    throw;
  }
  co_await document.close();
  co_return records;
}

QCoro::Task<QList<NamedBytes>> exportJpegs(QString path, PageProgress onProgress, QList<int>* leftOut) {
  auto rendering = exportImages(path, std::move(onProgress), leftOut);
  const QList<NamedBytes> pngs = co_await rendering;
  QList<NamedBytes> records;
  for (const auto& png : pngs) {
    // A named future: GCC 12 mishandles temporaries inside a co_await expression.
    QFuture<QByteArray> work = QtConcurrent::run(&pngToJpeg, png.bytes());
    QByteArray jpeg = co_await work;
    if (jpeg.isEmpty()) continue;
    const QString& name = png.name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    records.append(NamedBytes(std::move(jpeg), (dot < 0 ? name : name.left(dot)) + QStringLiteral(".jpg")));
  }
  co_return records;
}

QCoro::Task<QString> extractText(QString path, PageProgress onProgress) {
  // No size is needed for text: they are left to be read when the worker has nothing to do.
  EngineDocument document = co_await EngineDocument::open(path, {}, PageSizes::readInBackground);
  QString dump;
  const QList<EnginePage> pages = document.pages();
  const int total = static_cast<int>(pages.size());
  // A few pages are asked for ahead, so the engine reads on while this side appends: spread over
  // a few processes, each page released after it is read.
  const int kAhead = std::max(3, PdfEngine::processesForPageWork());
  document.spreadOverProcesses(PdfEngine::processesForPageWork());
  std::deque<QCoro::Task<QString>> reading;
  std::exception_ptr failure;
  int asked = 0;
  for (int number = 1; number <= total && !failure; ++number) {
    while (asked < total && asked < number + kAhead) reading.push_back(pages[asked++].loadTextOnly());
    if (onProgress) onProgress(number, total);
    try {
      const QString text = co_await std::move(reading.front());
      dump += pageHeading(number) + text + QStringLiteral("\n\n");
    } catch (...) {
      failure = std::current_exception();
    }
    reading.pop_front();
  }
  // What was asked ahead finishes before the document closes.
  for (auto& task : reading) {
    try {
      co_await std::move(task);
    } catch (...) {
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_await document.close();
  co_return dump;
}

QCoro::Task<QString> ocr(QString path, OcrProgress onProgress, std::optional<QList<int>> pages, QList<int>* leftOut) {
  EngineDocument document = co_await EngineDocument::open(path);
  QList<EnginePage> order;
  if (pages && !pages->isEmpty()) {
    for (const int n : *pages) {
      if (n >= 1 && n <= document.pageCount()) order.append(document.page(n));
    }
  } else {
    order = document.pages();
  }
  // Recognition takes far longer than rendering: the next pages draw while one is read, and no
  // more than those wait.
  PagesRenderedAhead rendering(
      document, order,
      [](const EnginePage& page) {
        const QSizeF size = hdPixels(page, 200, 2400);
        return QSize(static_cast<int>(size.width()), static_cast<int>(size.height()));
      },
      kPagesHeldAhead);
  QString dump;
  for (qsizetype k = 0; k < order.size(); ++k) {
    if (onProgress) onProgress(static_cast<int>(k + 1), static_cast<int>(order.size()));
    const EnginePage& page = order[k];
    QImage image = co_await rendering.next();
    dump += pageHeading(page.number());
    std::optional<QString> text;
    const bool drawn = !image.isNull();
    if (drawn) {
      const double dpi = image.width() / (page.width() / 72.0);
      auto reading = OcrService::recognizeImage(std::move(image), dpi);
      text = co_await reading;
    }
    if (!text) {
      if (leftOut && !drawn) leftOut->append(page.number());
      dump += QStringLiteral("(Could not read this page.)\n");
    } else {
      dump += (text->isEmpty() ? QStringLiteral("(No text found.)") : *text) + QLatin1Char('\n');
    }
    dump += QLatin1Char('\n');
  }
  co_await document.close();
  co_return dump;
}

}  // namespace tovrin::PdfTools
