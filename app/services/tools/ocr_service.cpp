/*
 * Sends pictures to the host side of the OCR channel and returns the recognised text.
 * recognizeImage first offers raw pixels with their layout and resolution. When the host has no
 * pixel handler, it encodes a PNG carrying the resolution and hands it to recognizePng. Null
 * replies become empty text.
 */
#include "services/tools/ocr_service.h"

#include "services/system/host_channel.h"
#include "services/tools/pdf_tools_pages.h"

#include <QVariantMap>

#include <cmath>

namespace tovrin {

QCoro::Task<QString> OcrService::recognizePng(QByteArray bytes) {
  if (bytes.isEmpty()) co_return QString();
  // The bytes go as they are; a null reply is read as no text, not as an error.
  const QVariant reply = co_await HostChannel::named(QString::fromLatin1(kOcrChannel))
                             .invokeMethod(ChannelEnd::host, QStringLiteral("recognize"), bytes);
  if (reply.isNull()) co_return QString();
  co_return reply.toString().trimmed();
}

QCoro::Task<std::optional<QString>> OcrService::recognizeImage(QImage image, double dotsPerInch) {
  if (image.isNull()) co_return std::nullopt;
  {
    // Both accepted formats store four bytes per pixel, so the host can read rows without knowing
    // more formats.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) {
      image.convertTo(QImage::Format_RGB32);
    }
    QVariantMap picture;
    picture.insert(QStringLiteral("width"), image.width());
    picture.insert(QStringLiteral("height"), image.height());
    // Rows may be padded, so the stride travels beside the width.
    picture.insert(QStringLiteral("bytesPerLine"), static_cast<qlonglong>(image.bytesPerLine()));
    picture.insert(QStringLiteral("dpi"), static_cast<int>(std::lround(dotsPerInch)));
    // fromRawData does not copy: the map points into image's buffer, which must outlive the await
    // below; image is a coroutine local, so it does.
    picture.insert(QStringLiteral("pixels"),
                   QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    try {
      auto asking = HostChannel::named(QString::fromLatin1(kOcrChannel))
                        .invokeMethod(ChannelEnd::host, QStringLiteral("recognizePixels"), std::move(picture));
      const QVariant reply = co_await asking;
      if (reply.isNull()) co_return QString();
      co_return reply.toString().trimmed();
    } catch (const MissingHandlerError&) {
      // A host that reads only encoded pictures (the Windows bridge) gets a PNG.
    }
  }
  // The resolution travels in the PNG so the recogniser need not guess the text size.
  const int dotsPerMeter = static_cast<int>(std::lround(dotsPerInch / 0.0254));
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  auto encoding = PdfTools::encodePicture(std::move(image), "png");
  const QByteArray png = co_await encoding;
  if (png.isEmpty()) co_return std::nullopt;
  auto asking = recognizePng(png);
  co_return co_await asking;
}

}  // namespace tovrin
