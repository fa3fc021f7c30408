#pragma once
#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace tovrin {

class OcrService {
 public:
  // The text the host's OCR engine reads in a PNG image, trimmed; empty bytes give empty text
  // without a call. Error replies arrive as PlatformError ("bad_args", "ocr_failed"); a host
  // without the channel gives MissingHandlerError.
  static QCoro::Task<QString> recognizePng(QByteArray bytes);
};

}  // namespace tovrin
