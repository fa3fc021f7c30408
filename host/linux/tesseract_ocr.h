#pragma once
// Text recognition of page images with Tesseract (English data), one engine per request, on a
// bounded pool of worker threads. Replies arrive on the thread that owns the recogniser.

#include <QByteArray>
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
    ThreadStarter startThread{};  // empty: std::thread; a system that can start none throws
  };

  explicit TesseractOcr(QObject* parent = nullptr);
  explicit TesseractOcr(Options options, QObject* parent = nullptr);
  // Waits for the running recognitions; their replies and the queued requests are dropped.
  ~TesseractOcr() override;

  // Recognises an encoded picture (PNG or any format the codecs read) on a worker. The reply is
  // called exactly once, later, on this object's thread.
  void recognizePng(QByteArray png, Reply reply);

  // One recognition on the calling thread: what each worker runs.
  static OcrOutcome recognizeNow(const QByteArray& png, const QString& dataPath = {});

 private:
  struct Job {
    QByteArray png;
    Reply reply;
  };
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
