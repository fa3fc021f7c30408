/*
 * Sends PNG bytes to the host's "recognize" method over the named OCR channel and returns the
 * reply as trimmed text, or empty text for a null reply.
 */
#include "services/ocr_service.h"

#include "services/host_channel.h"

namespace tovrin {

QCoro::Task<QString> OcrService::recognizePng(QByteArray bytes) {
  if (bytes.isEmpty()) co_return QString();
  const QVariant reply = co_await HostChannel::named(QString::fromLatin1(kOcrChannel))
                             .invokeMethod(ChannelEnd::host, QStringLiteral("recognize"), bytes);
  if (reply.isNull()) co_return QString();
  co_return reply.toString().trimmed();
}

}  // namespace tovrin
