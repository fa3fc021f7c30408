/*
 * Runs OCR on worker threads through a separately loaded library. recognizePng and recognizePixels
 * queue jobs under mutex_, and enqueue starts a worker only when none is idle and fewer than
 * maxWorkers exist. Each worker takes jobs in order, decodes or converts the image to opaque RGB
 * and calls the library found by ocrLibrary. Answers go back to the object's thread through
 * deliver, and the loaded library is cached for the whole process, per requested path.
 */
#include "linux/tesseract_ocr.h"

#include "linux/ocr_library/tovrin_ocr_library.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <dlfcn.h>
#include <limits.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

namespace tovrin::host {
namespace {

// A PNG tells its resolution only through a pHYs chunk, which comes before the image data.
bool carriesResolution(const QByteArray& png) {
  // A plain byte search: the first "pHYs" must come before the first "IDAT", or no "IDAT" may be
  // found at all.
  const qsizetype phys = png.indexOf("pHYs");
  const qsizetype data = png.indexOf("IDAT");
  return phys >= 0 && (data < 0 || phys < data);
}

// An unsuccessful outcome with no text.
OcrOutcome failure(QString message) { return {false, {}, std::move(message)}; }

struct OcrLibrary {
  TovrinOcrRecognize recognize = nullptr;
  TovrinOcrFree release = nullptr;
  QString error;  // why it could not be loaded
};

// The folders the library may sit in: the program's data folder, and the app library's own
// folder, which serves programs that live elsewhere, such as the tests.
QStringList libraryCandidates() {
  const QString name = QString::fromLatin1(kTovrinOcrLibrary);
  QStringList candidates;
  // Without an application object there is no program folder, so only the folder of libapp.so is
  // tried.
  if (QCoreApplication::instance())
    candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/") + name);
  // RTLD_NOLOAD finds libapp.so only when it is already loaded; dlclose drops the reference this
  // call took.
  if (void* app = dlopen("libapp.so", RTLD_LAZY | RTLD_NOLOAD)) {
    char origin[PATH_MAX] = {};
    if (dlinfo(app, RTLD_DI_ORIGIN, origin) == 0) candidates << QDir(QFile::decodeName(origin)).filePath(name);
    dlclose(app);
  }
  candidates.removeDuplicates();
  return candidates;
}

OcrLibrary loadLibrary(const QStringList& candidates) {
  OcrLibrary library;
  QStringList errors;
  for (const QString& path : candidates) {
    // Never closed: Tesseract's globals outlive any one request.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      errors << QString::fromLocal8Bit(dlerror());
      continue;
    }
    library.recognize = reinterpret_cast<TovrinOcrRecognize>(dlsym(handle, kTovrinOcrRecognizeSymbol));
    library.release = reinterpret_cast<TovrinOcrFree>(dlsym(handle, kTovrinOcrFreeSymbol));
    // The first candidate with both symbols wins; one that loads without them is recorded, and the
    // search goes on.
    if (library.recognize && library.release) return library;
    errors << path + QStringLiteral(": not the OCR library");
    library = {};
  }
  // Two failed candidates, for example, give their two reasons joined by "; ".
  library.error = errors.isEmpty() ? QStringLiteral("no OCR library was found") : errors.join(QStringLiteral("; "));
  return library;
}

// Loaded on the first request, once for each place asked for (the tests name a missing one).
const OcrLibrary& ocrLibrary(const QString& path) {
  static std::mutex mutex;
  static std::map<QString, OcrLibrary> loaded;
  std::lock_guard lock(mutex);
  auto found = loaded.find(path);
  if (found == loaded.end())
    found = loaded.emplace(path, loadLibrary(path.isEmpty() ? libraryCandidates() : QStringList{path})).first;
  return found->second;
}

}  // namespace

TesseractOcr::TesseractOcr(QObject* parent) : TesseractOcr(Options{}, parent) {}

TesseractOcr::TesseractOcr(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (options_.maxWorkers <= 0) {
    // A hardware_concurrency of 0 (unknown) gives 1 worker, and 16 cores give 4.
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
    // Queued jobs are dropped without a reply; each worker finishes the job in hand and then sees
    // stopping_.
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
  // idle_ counts workers waiting on wake_, and one of them will take the job, so a new thread is
  // needed only when none is waiting.
  if (idle_ == 0 && static_cast<int>(threads_.size()) < options_.maxWorkers) {
    try {
      threads_.push_back(options_.startThread([this] { workerLoop(); }));
    } catch (const std::exception& e) {
      // With no worker at all the request would wait for ever: answer it now instead. Otherwise
      // the running workers serve it in turn.
      if (threads_.empty()) {
        // The lock is still held, so the job just pushed is the one at the back.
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
    // Stops even if jobs remain, since stopping_ is set only together with clearing the queue.
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    OcrOutcome outcome = job.pixels.isNull() ? recognizeNow(job.png, options_.dataPath, options_.library)
                                              : recognizeImage(job.pixels, job.dpi, options_.dataPath, options_.library);
    // Drops the image data before the reply is queued, keeping only the callback.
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

OcrOutcome TesseractOcr::recognizeNow(const QByteArray& png, const QString& dataPath, const QString& library) {
  try {
    // QBuffer needs a non-const QByteArray, hence the copy.
    QByteArray copy = png;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage decoded = reader.read();
    if (decoded.isNull()) return failure(QStringLiteral("The image could not be read: %1").arg(reader.errorString()));
    // With pHYs, 11811 dots per metre gives round(299.99) = 300 dpi; without it, 0 tells the
    // library that the resolution is unknown.
    const int dpi = carriesResolution(png) ? static_cast<int>(std::lround(decoded.dotsPerMeterX() * 0.0254)) : 0;
    return recognizeImage(decoded, dpi, dataPath, library);
  } catch (const std::exception& e) {
    return failure(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return failure(QStringLiteral("OCR failed."));
  }
}

OcrOutcome TesseractOcr::recognizeImage(const QImage& image, int dpi, const QString& dataPath,
                                        const QString& library) {
  try {
    const OcrLibrary& ocr = ocrLibrary(library);
    if (!ocr.recognize) return failure(QStringLiteral("OCR is not available: its library could not be loaded (%1).").arg(ocr.error));
    if (image.isNull()) return failure(QStringLiteral("The image could not be read."));

    // Tesseract wants opaque pixels; transparency reads as white paper.
    QImage rgb;
    // RGB888 is three bytes per pixel, matching the three channels the library is told of;
    // bytesPerLine is passed because rows may be padded.
    if (!image.hasAlphaChannel()) {
      rgb = image.convertToFormat(QImage::Format_RGB888);
    } else {
      rgb = QImage(image.size(), QImage::Format_RGB888);
      // A null image here means the allocation failed: painting is skipped, and the check below
      // reports it as too large.
      if (!rgb.isNull()) {
        rgb.fill(Qt::white);
        QPainter painter(&rgb);
        painter.drawImage(0, 0, image);
      }
    }
    if (rgb.isNull()) return failure(QStringLiteral("The image is too large to read."));

    const QByteArray path = QFile::encodeName(dataPath);
    char* text = nullptr;
    // An empty data path is passed as null, so the library uses Tesseract's installed data.
    const int status = ocr.recognize(rgb.constBits(), rgb.width(), rgb.height(), static_cast<int>(rgb.bytesPerLine()),
                                     dpi, dataPath.isEmpty() ? nullptr : path.constData(), &text);
    const QString said = text ? QString::fromUtf8(text) : QString();
    // The text is copied into said before the library's own release frees it, null included.
    ocr.release(text);
    switch (status) {
      case kTovrinOcrDone:
        return {true, said, {}};
      case kTovrinOcrNoLanguageData:
        return failure(QString::fromLatin1(kOcrUnavailableMessage));
      default:
        // On failure the library may put its reason in text; without one, a generic message is
        // used.
        return failure(said.isEmpty() ? QStringLiteral("OCR failed.") : said);
    }
  } catch (const std::exception& e) {
    return failure(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return failure(QStringLiteral("OCR failed."));
  }
}

}  // namespace tovrin::host
