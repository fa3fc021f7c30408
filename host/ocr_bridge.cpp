/*
 * Turns one OCR channel call into a checked recognition: handleOcrMethodCall picks the method,
 * checks its argument (through ocrPixelsFrom for pixel maps) and passes a reply adapter to the
 * recogniser. The adapter maps an OcrOutcome to a Success or an "ocr_failed" Error. Refused calls
 * are answered at once, and no recognition starts.
 */
#include "ocr_bridge.h"

namespace tovrin::host {

void handleOcrMethodCall(const QString& method, const QVariant& argument, const OcrRecognizer& recognize,
                         std::function<void(OcrCallAnswer)> answer, const OcrPixelRecognizer& recognizePixels) {
  using Kind = OcrCallAnswer::Kind;
  // Holds its own copy of answer, so the adapter can outlive this call and run whenever the
  // recognition finishes.
  const auto reply = [answer](OcrOutcome outcome) {
    if (outcome.ok) {
      answer({Kind::Success, outcome.text, {}, {}});
    } else {
      answer({Kind::Error, {}, QStringLiteral("ocr_failed"), outcome.message});
    }
  };
  // Without a pixel recogniser, "recognizePixels" falls through to the check below and is answered
  // as not implemented.
  if (method == QLatin1String("recognizePixels") && recognizePixels) {
    QImage pixels = ocrPixelsFrom(argument);
    if (pixels.isNull()) {
      answer({Kind::Error, {}, QStringLiteral("bad_args"), QString::fromLatin1(kOcrBadPixelsMessage)});
      return;
    }
    // A missing or non-numeric dpi becomes 0, the unknown value.
    recognizePixels(std::move(pixels), argument.toMap().value(QStringLiteral("dpi")).toInt(), reply);
    return;
  }
  if (method != QLatin1String("recognize")) {
    answer({Kind::NotImplemented, {}, {}, {}});
    return;
  }
  if (argument.typeId() != QMetaType::QByteArray || argument.toByteArray().isEmpty()) {
    answer({Kind::Error, {}, QStringLiteral("bad_args"), QString::fromLatin1(kOcrBadArgsMessage)});
    return;
  }
  recognize(argument.toByteArray(), reply);
}

QImage ocrPixelsFrom(const QVariant& argument) {
  if (argument.typeId() != QMetaType::QVariantMap) return {};
  const QVariantMap map = argument.toMap();
  const QVariant bytes = map.value(QStringLiteral("pixels"));
  if (bytes.typeId() != QMetaType::QByteArray) return {};
  bool ok = false;
  const qint64 width = map.value(QStringLiteral("width")).toLongLong(&ok);
  if (!ok) return {};
  const qint64 height = map.value(QStringLiteral("height")).toLongLong(&ok);
  if (!ok) return {};
  const qint64 stride = map.value(QStringLiteral("bytesPerLine")).toLongLong(&ok);
  // Each row needs four bytes a pixel and a whole number of words. For example, width 100 needs
  // bytesPerLine of at least 400, and with height 50 the pixels must hold at least 20000 bytes.
  if (!ok || width <= 0 || height <= 0 || width > 32768 || height > 32768 || stride < width * 4 || stride % 4 != 0)
    return {};
  auto* data = new QByteArray(bytes.toByteArray());
  if (data->size() < stride * height) {
    delete data;
    return {};
  }
  // The picture keeps the bytes alive and lets them go with its last copy.
  return QImage(
      reinterpret_cast<const uchar*>(data->constData()), int(width), int(height), qsizetype(stride),
      QImage::Format_RGB32, [](void* held) { delete static_cast<QByteArray*>(held); }, data);
}

}  // namespace tovrin::host
