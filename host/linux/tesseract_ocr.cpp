#include "linux/tesseract_ocr.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <tesseract/baseapi.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace tovrin::host {
namespace {

// A PNG tells its resolution only through a pHYs chunk, which comes before the image data.
bool carriesResolution(const QByteArray& png) {
  const qsizetype phys = png.indexOf("pHYs");
  const qsizetype data = png.indexOf("IDAT");
  return phys >= 0 && (data < 0 || phys < data);
}

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};

// Tesseract parallelises with OpenMP, partly with a fixed team size, and idle OpenMP threads spin;
// with several engines at once that only makes them fight for the cores, many times slower on a
// busy machine. No active parallel regions: the worker pool is the parallelism. These settings
// belong to the calling thread in the OpenMP runtime, so every thread that runs Tesseract makes
// them itself. Looked up at run time because the runtime comes in with Tesseract and may be absent.
void serialiseOpenMpOnThisThread() {
  using SetInt = void (*)(int);
  // The runtime Tesseract brought in, if any; never loaded here.
  static void* const runtime = [] {
    void* gomp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    return gomp ? gomp : RTLD_DEFAULT;
  }();
  static const auto setLevels = reinterpret_cast<SetInt>(dlsym(runtime, "omp_set_max_active_levels"));
  static const auto setThreads = reinterpret_cast<SetInt>(dlsym(runtime, "omp_set_num_threads"));
  thread_local bool done = false;
  if (done) return;
  done = true;
  if (setLevels) setLevels(0);
  if (setThreads) setThreads(1);
}

OcrOutcome failure(QString message) { return {false, {}, std::move(message)}; }

}  // namespace

TesseractOcr::TesseractOcr(QObject* parent) : TesseractOcr(Options{}, parent) {}

TesseractOcr::TesseractOcr(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (options_.maxWorkers <= 0) {
    options_.maxWorkers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
  }
  if (!options_.startThread) {
    options_.startThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
}

TesseractOcr::~TesseractOcr() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void TesseractOcr::recognizePng(QByteArray png, Reply reply) { enqueue({std::move(png), {}, 0, std::move(reply)}); }

void TesseractOcr::recognizePixels(QImage pixels, int dpi, Reply reply) {
  enqueue({{}, std::move(pixels), dpi, std::move(reply)});
}

void TesseractOcr::enqueue(Job job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  if (idle_ == 0 && static_cast<int>(threads_.size()) < options_.maxWorkers) {
    try {
      threads_.push_back(options_.startThread([this] { workerLoop(); }));
    } catch (const std::exception& e) {
      // With no worker at all the request would wait for ever: answer it now instead. Otherwise
      // the running workers serve it in turn.
      if (threads_.empty()) {
        Job job = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        deliver(std::move(job.reply), failure(QStringLiteral("Could not start OCR: %1").arg(QString::fromLocal8Bit(e.what()))));
        return;
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
}

void TesseractOcr::workerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    OcrOutcome outcome = job.pixels.isNull() ? recognizeNow(job.png, options_.dataPath)
                                              : recognizeImage(job.pixels, job.dpi, options_.dataPath);
    job = Job{{}, {}, 0, std::move(job.reply)};
    deliver(std::move(job.reply), std::move(outcome));
    lock.lock();
  }
}

void TesseractOcr::deliver(Reply reply, OcrOutcome outcome) {
  // Queued to this object: runs on its thread, and never after it has gone.
  QMetaObject::invokeMethod(
      this, [reply = std::move(reply), outcome = std::move(outcome)]() mutable { reply(std::move(outcome)); },
      Qt::QueuedConnection);
}

OcrOutcome TesseractOcr::recognizeNow(const QByteArray& png, const QString& dataPath) {
  try {
    QByteArray copy = png;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage decoded = reader.read();
    if (decoded.isNull()) return failure(QStringLiteral("The image could not be read: %1").arg(reader.errorString()));
    const int dpi = carriesResolution(png) ? static_cast<int>(std::lround(decoded.dotsPerMeterX() * 0.0254)) : 0;
    return recognizeImage(decoded, dpi, dataPath);
  } catch (const std::exception& e) {
    return failure(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return failure(QStringLiteral("OCR failed."));
  }
}

OcrOutcome TesseractOcr::recognizeImage(const QImage& image, int dpi, const QString& dataPath) {
  try {
    serialiseOpenMpOnThisThread();
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    const QByteArray path = QFile::encodeName(dataPath);
    if (engine->Init(dataPath.isEmpty() ? nullptr : path.constData(), "eng") != 0) {
      return failure(QString::fromLatin1(kOcrUnavailableMessage));
    }
    if (image.isNull()) return failure(QStringLiteral("The image could not be read."));

    // Tesseract wants opaque pixels; transparency reads as white paper.
    QImage rgb;
    if (!image.hasAlphaChannel()) {
      rgb = image.convertToFormat(QImage::Format_RGB888);
    } else {
      rgb = QImage(image.size(), QImage::Format_RGB888);
      if (!rgb.isNull()) {
        rgb.fill(Qt::white);
        QPainter painter(&rgb);
        painter.drawImage(0, 0, image);
      }
    }
    if (rgb.isNull()) return failure(QStringLiteral("The image is too large to read."));

    engine->SetImage(rgb.constBits(), rgb.width(), rgb.height(), 3, static_cast<int>(rgb.bytesPerLine()));
    if (dpi >= 70 && dpi <= 2400) engine->SetSourceResolution(dpi);
    if (engine->Recognize(nullptr) != 0) return failure(QStringLiteral("OCR failed."));
    std::unique_ptr<char[], TextDeleter> text(engine->GetUTF8Text());
    engine->End();
    return {true, text ? QString::fromUtf8(text.get()) : QString(), {}};
  } catch (const std::exception& e) {
    return failure(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return failure(QStringLiteral("OCR failed."));
  }
}

}  // namespace tovrin::host
