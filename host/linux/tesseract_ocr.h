#pragma once
// Text recognition of page images with Tesseract (English data), one engine per request, on a
// bounded pool of worker threads. Replies arrive on the thread that owns the recogniser.
// Tesseract lives in a library of its own, loaded on the first request.

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ocr_bridge.h"

namespace tovrin::host {

inline constexpr const char* kOcrUnavailableMessage =
    "OCR is not available. Install the English OCR language data (tesseract-ocr-eng).";

class TesseractOcr : public QObject {
  Q_OBJECT
 public:
  using Reply = std::function<void(OcrOutcome)>;
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  struct Options {
    int maxWorkers = 0;        // 0: the machine's thread count, at most 4
    QString dataPath{};        // empty: Tesseract's installed language data
    QString library{};         // empty: the OCR library installed beside the program
    ThreadStarter startThread{};  // empty: std::thread; a system that can start none throws
  };

  explicit TesseractOcr(QObject* parent = nullptr);
  explicit TesseractOcr(Options options, QObject* parent = nullptr);
  // Waits for the running recognitions; their replies and the queued requests are dropped.
  ~TesseractOcr() override;

  // Recognises an encoded picture (PNG or any format the codecs read) on a worker. The reply is
  // called exactly once, later, on this object's thread.
  void recognizePng(QByteArray png, Reply reply);
  // The same for pixels rendered in this process, at dpi (0: unknown), with no codec between.
  void recognizePixels(QImage pixels, int dpi, Reply reply);

  // One recognition on the calling thread: what each worker runs. The thread's OpenMP runtime is
  // first set to run Tesseract without teams of threads.
  static OcrOutcome recognizeNow(const QByteArray& png, const QString& dataPath = {}, const QString& library = {});
  static OcrOutcome recognizeImage(const QImage& image, int dpi, const QString& dataPath = {},
                                   const QString& library = {});

 private:
  struct Job {
    QByteArray png;
    QImage pixels;  // in place of png
    int dpi = 0;
    Reply reply;
  };
  void enqueue(Job job);
  void workerLoop();
  void deliver(Reply reply, OcrOutcome outcome);

  Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tovrin::host
