#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tovrin {

class OcrService {
 public:
  // The text the host's OCR engine reads in a PNG image, trimmed; empty bytes give empty text
  // without a call. Error replies arrive as PlatformError ("bad_args", "ocr_failed"); a host
  // without the channel gives MissingHandlerError.
  static QCoro::Task<QString> recognizePng(QByteArray bytes);
  // The text in a rendered page at dotsPerInch. A host in this process that reads pixels
  // ("recognizePixels") gets them as they are; any other gets a PNG through recognizePng. None
  // when the picture is null or cannot be encoded; errors as recognizePng's.
  static QCoro::Task<std::optional<QString>> recognizeImage(QImage image, double dotsPerInch);
};

}  // namespace tovrin
