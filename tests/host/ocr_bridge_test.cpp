/*
 * Tests handleOcrMethodCall, which checks the method name and argument before passing PNG bytes to
 * a recogniser, then reports through an answer callback. The fixture's recogniser counts how often
 * it starts and forwards to a real TesseractOcr. That lets the refusal cases prove no work began,
 * while the success and ocr_failed cases run real recognition.
 */
#include "ocr_bridge.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>

#include "linux/tesseract_ocr.h"

namespace tovrin::host {
namespace {

using Kind = OcrCallAnswer::Kind;

// Renders the words in black on a white 900×200 image at a 60-pixel size and encodes the image as
// PNG, which gives the recogniser real printed text to read.
QByteArray wordsPng(const QString& words) {
  QImage image(900, 200, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("Liberation Serif"));
  font.setPixelSize(60);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(30, 30, 840, 140), Qt::AlignVCenter | Qt::AlignLeft, words);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "png");
  return bytes;
}

class OcrBridge : public ::testing::Test {
 protected:
  TesseractOcr ocr;
  int started = 0;
  OcrRecognizer recognizer = [this](QByteArray png, std::function<void(OcrOutcome)> done) {
    ++started;
    ocr.recognizePng(std::move(png), std::move(done));
  };

  // The answer can arrive on a later event, so this spins the event loop until the callback fires.
  // On timeout it records a failure and returns a default-constructed answer.
  OcrCallAnswer call(const QString& method, const QVariant& argument) {
    std::optional<OcrCallAnswer> answer;
    handleOcrMethodCall(method, argument, recognizer, [&](OcrCallAnswer a) { answer = std::move(a); });
    QDeadlineTimer limit(300'000);  // a hang guard, generous for a busy machine
    while (!answer && !limit.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(answer.has_value()) << "the call is answered";
    return answer.value_or(OcrCallAnswer{});
  }
};

TEST_F(OcrBridge, RefusesOtherMethodsAndBadArgumentsBeforeAnyWork) {
  struct Case {
    const char* name;
    QString method;
    QVariant argument;
    Kind kind;
  };
  // Only "recognize" in lower case is accepted. The argument must be a non-empty QByteArray, so a
  // list of numbers or a string is refused even when its content looks like an image.
  const Case cases[] = {
      {"other method", QStringLiteral("Recognize"), QVariant(wordsPng(QStringLiteral("x"))), Kind::NotImplemented},
      {"no argument", QStringLiteral("recognize"), QVariant(), Kind::Error},
      {"numbers, not bytes", QStringLiteral("recognize"), QVariant(QVariantList{137, 80, 78, 71}), Kind::Error},
      {"text, not bytes", QStringLiteral("recognize"), QVariant(QStringLiteral("png")), Kind::Error},
      {"empty bytes", QStringLiteral("recognize"), QVariant(QByteArray()), Kind::Error},
  };
  for (const auto& c : cases) {
    const OcrCallAnswer a = call(c.method, c.argument);
    EXPECT_EQ(a.kind, c.kind) << c.name;
    if (c.kind == Kind::Error) {
      EXPECT_EQ(a.code, QStringLiteral("bad_args")) << c.name;
      EXPECT_EQ(a.message, QStringLiteral("PNG image bytes are required.")) << c.name;
    }
  }
  // started stays at 0, which shows every refusal happens before the recogniser is called.
  EXPECT_EQ(started, 0);
}

TEST_F(OcrBridge, AnswersWithTextOrOcrFailed) {
  const OcrCallAnswer read = call(QStringLiteral("recognize"), QVariant(wordsPng(QStringLiteral("Signed copy"))));
  EXPECT_EQ(read.kind, Kind::Success);
  // trimmed() because the recognised text can carry surrounding whitespace or a trailing newline.
  EXPECT_EQ(read.text.trimmed(), QStringLiteral("Signed copy"));

  // These bytes are non-empty, so they pass the argument check and reach the recogniser. They are
  // not a decodable image, and the failure comes back as ocr_failed with a message.
  const OcrCallAnswer broken = call(QStringLiteral("recognize"), QVariant(QByteArray("\x89PNG broken", 11)));
  EXPECT_EQ(broken.kind, Kind::Error);
  EXPECT_EQ(broken.code, QStringLiteral("ocr_failed"));
  EXPECT_FALSE(broken.message.isEmpty());
}

}  // namespace
}  // namespace tovrin::host
