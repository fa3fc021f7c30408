#pragma once
// The host side of the channel "tovrin/ocr": checks each call and hands the picture to the
// platform's recogniser; the reply comes later, once, in whatever order recognitions finish.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>

#include <functional>

#include "channel_texts.h"

namespace tovrin::host {

// The outcome of one recognition: the text, or the failure's message.
struct OcrOutcome {
  bool ok = false;
  QString text;
  QString message;
};

// The answer to one method call on the channel.
struct OcrCallAnswer {
  enum class Kind { Success, Error, NotImplemented };
  Kind kind = Kind::NotImplemented;
  QString text;     // Success
  QString code;     // Error: "bad_args" or "ocr_failed"
  QString message;  // Error
};

// Starts one recognition; calls its argument exactly once, on the GUI thread.
using OcrRecognizer = std::function<void(QByteArray png, std::function<void(OcrOutcome)> done)>;

// Starts one recognition of pixels rendered in this process (dpi 0: unknown); calls its argument
// exactly once, on the GUI thread.
using OcrPixelRecognizer = std::function<void(QImage pixels, int dpi, std::function<void(OcrOutcome)> done)>;

// Answers "recognize" with the recognised text; any other method is not implemented. An argument
// that is missing, not bytes or empty is refused as "bad_args" before any work starts.
// With a pixel recogniser, "recognizePixels" is answered too: its argument is a map of "width",
// "height", "bytesPerLine", "dpi" and "pixels" (32-bit 0xAARRGGBB words in the machine's byte
// order, rows bytesPerLine apart); a map that does not hold a whole picture is "bad_args".
void handleOcrMethodCall(const QString& method, const QVariant& argument, const OcrRecognizer& recognize,
                         std::function<void(OcrCallAnswer)> answer,
                         const OcrPixelRecognizer& recognizePixels = {});

// The picture a "recognizePixels" argument holds; null when it holds none.
QImage ocrPixelsFrom(const QVariant& argument);

}  // namespace tovrin::host
