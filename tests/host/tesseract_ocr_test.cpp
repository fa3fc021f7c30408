#include "linux/tesseract_ocr.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <dlfcn.h>

#include <stdexcept>

namespace tovrin::host {
namespace {

QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "png");
  return bytes;
}

// Printed words in a real font, as a page scan would show them.
QByteArray printedWords(const QString& words) {
  QImage image(1400, 220, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(64);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(40, 40, 1320, 140), Qt::AlignVCenter | Qt::AlignLeft, words);
  painter.end();
  return pngOf(image);
}

QByteArray blankPage() {
  QImage image(600, 400, QImage::Format_RGB32);
  image.fill(Qt::white);
  return pngOf(image);
}

struct Collected {
  std::vector<OcrOutcome> outcomes;
  bool allOnGuiThread = true;
};

// Sends each picture and spins the event loop until every reply is in (or a generous safety
// limit passes, which fails the test rather than hanging it).
Collected recognizeAll(TesseractOcr& ocr, const QList<QByteArray>& pictures) {
  Collected c;
  c.outcomes.resize(static_cast<size_t>(pictures.size()));
  int answered = 0;
  for (int i = 0; i < pictures.size(); ++i) {
    ocr.recognizePng(pictures[i], [&c, &answered, i](OcrOutcome outcome) {
      c.allOnGuiThread = c.allOnGuiThread && QThread::currentThread() == qApp->thread();
      c.outcomes[static_cast<size_t>(i)] = std::move(outcome);
      ++answered;
    });
  }
  QDeadlineTimer limit(300'000);  // a hang guard, generous for a busy machine
  while (answered < pictures.size() && !limit.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(answered, pictures.size()) << "every request is answered";
  return c;
}

TEST(TesseractOcr, ReadsPrintedWordsAndAnswersOnTheGuiThread) {
  // Tesseract comes in with the first request, not with the program.
  EXPECT_EQ(dlopen("libtesseract.so.5", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  TesseractOcr ocr;
  const auto c = recognizeAll(ocr, {printedWords(QStringLiteral("Quarterly report for Tovrin")), blankPage(),
                                    QByteArray("these bytes are no picture")});
  ASSERT_EQ(c.outcomes.size(), 3u);
  EXPECT_TRUE(c.allOnGuiThread);

  ASSERT_TRUE(c.outcomes[0].ok) << c.outcomes[0].message.toStdString();
  EXPECT_EQ(c.outcomes[0].text.simplified(), QStringLiteral("Quarterly report for Tovrin"));
  ASSERT_TRUE(c.outcomes[1].ok) << c.outcomes[1].message.toStdString();
  EXPECT_TRUE(c.outcomes[1].text.trimmed().isEmpty());
  EXPECT_FALSE(c.outcomes[2].ok);
  EXPECT_TRUE(c.outcomes[2].message.startsWith(QStringLiteral("The image could not be read"))) << c.outcomes[2].message.toStdString();
  EXPECT_NE(dlopen("libtesseract.so.5", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

// Threads that carry the process's own name: those started by the test's thread and by the
// workers, such as OpenMP teams (the toolkit's pool threads have names of their own).
int threadsOfThisProcess() {
  const auto nameOf = [](const QString& task) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll() : QByteArray();
  };
  const QByteArray own = nameOf(QString::number(QCoreApplication::applicationPid()));
  int count = 0;
  for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    count += nameOf(task) == own ? 1 : 0;
  return count;
}

TEST(TesseractOcr, WorkersRecogniseWithoutTeamsOfThreads) {
  // Teams of OpenMP threads would stay beside the worker after its first recognition; only the
  // worker itself is new. That is what keeps OCR quick on a machine busy with other work.
  TesseractOcr ocr(TesseractOcr::Options{.maxWorkers = 1});
  const int before = threadsOfThisProcess();
  int during = 0;
  bool answered = false;
  QImage words = QImage::fromData(printedWords(QStringLiteral("one team only")));
  ocr.recognizePixels(words, 150, [&](OcrOutcome outcome) {
    EXPECT_EQ(outcome.text.simplified(), QStringLiteral("one team only"));
    during = threadsOfThisProcess();
    answered = true;
  });
  QDeadlineTimer limit(300'000);
  while (!answered && !limit.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(answered);
  EXPECT_LE(during, before + 1);
}

TEST(TesseractOcr, MoreRequestsThanWorkersAreAllServed) {
  TesseractOcr ocr(TesseractOcr::Options{.maxWorkers = 2});
  const QStringList words = {QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie"),
                             QStringLiteral("delta")};
  QList<QByteArray> pictures;
  for (const auto& w : words) pictures << printedWords(w);
  const auto c = recognizeAll(ocr, pictures);
  for (int i = 0; i < words.size(); ++i) {
    EXPECT_EQ(c.outcomes[static_cast<size_t>(i)].text.trimmed(), words[i]) << "each reply matches its own request";
  }
}

TEST(TesseractOcr, FailuresWithoutAnEngineOrAWorker) {
  QTemporaryDir noLanguageData;
  TesseractOcr missingData(TesseractOcr::Options{.dataPath = noLanguageData.path()});
  const auto unavailable = recognizeAll(missingData, {printedWords(QStringLiteral("hello"))});
  ASSERT_EQ(unavailable.outcomes.size(), 1u);
  EXPECT_FALSE(unavailable.outcomes[0].ok);
  EXPECT_EQ(unavailable.outcomes[0].message,
            QStringLiteral("OCR is not available. Install the English OCR language data (tesseract-ocr-eng)."));

  // The library that holds Tesseract is missing: said, and the request answered.
  QTemporaryDir noLibrary;
  const QString missing = noLibrary.filePath(QStringLiteral("libtovrin_ocr.so"));
  TesseractOcr missingLibrary(TesseractOcr::Options{.library = missing});
  const auto gone = recognizeAll(missingLibrary, {printedWords(QStringLiteral("hello"))});
  ASSERT_EQ(gone.outcomes.size(), 1u);
  EXPECT_FALSE(gone.outcomes[0].ok);
  EXPECT_TRUE(gone.outcomes[0].message.startsWith(QStringLiteral("OCR is not available: its library could not be loaded (")))
      << gone.outcomes[0].message.toStdString();
  EXPECT_TRUE(gone.outcomes[0].message.contains(missing)) << gone.outcomes[0].message.toStdString();

  // A system that can start no thread: the request is answered instead of waiting for ever.
  TesseractOcr noThreads(TesseractOcr::Options{
      .startThread = [](std::function<void()>) -> std::thread { throw std::system_error(EAGAIN, std::generic_category()); }});
  const auto c = recognizeAll(noThreads, {printedWords(QStringLiteral("hello"))});
  ASSERT_EQ(c.outcomes.size(), 1u);
  EXPECT_FALSE(c.outcomes[0].ok);
  EXPECT_TRUE(c.outcomes[0].message.startsWith(QStringLiteral("Could not start OCR: "))) << c.outcomes[0].message.toStdString();
  EXPECT_TRUE(c.allOnGuiThread);
}

}  // namespace
}  // namespace tovrin::host
