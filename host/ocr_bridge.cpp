#include "ocr_bridge.h"

namespace tovrin::host {

void handleOcrMethodCall(const QString& method, const QVariant& argument, const OcrRecognizer& recognize,
                         std::function<void(OcrCallAnswer)> answer) {
  using Kind = OcrCallAnswer::Kind;
  if (method != QLatin1String("recognize")) {
    answer({Kind::NotImplemented, {}, {}, {}});
    return;
  }
  if (argument.typeId() != QMetaType::QByteArray || argument.toByteArray().isEmpty()) {
    answer({Kind::Error, {}, QStringLiteral("bad_args"), QString::fromLatin1(kOcrBadArgsMessage)});
    return;
  }
  recognize(argument.toByteArray(), [answer = std::move(answer)](OcrOutcome outcome) {
    if (outcome.ok) {
      answer({Kind::Success, outcome.text, {}, {}});
    } else {
      answer({Kind::Error, {}, QStringLiteral("ocr_failed"), outcome.message});
    }
  });
}

}  // namespace tovrin::host
