#pragma once
// The host side of the channel "tovrin/ocr": checks each call and hands the picture to the
// platform's recogniser; the reply comes later, once, in whatever order recognitions finish.

#include <QByteArray>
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

// Answers "recognize" with the recognised text; any other method is not implemented. An argument
// that is missing, not bytes or empty is refused as "bad_args" before any work starts.
void handleOcrMethodCall(const QString& method, const QVariant& argument, const OcrRecognizer& recognize,
                         std::function<void(OcrCallAnswer)> answer);

}  // namespace tovrin::host
