/*
 * Binds the host's ends of the open-files and OCR channels to handlers and turns OCR answers into
 * channel results. It also posts forwarded paths to the app. The open-files channel is looked up
 * by name on each use.
 */
#include "host_channels.h"

#include "services/system/host_channel.h"

namespace tovrin::host {

namespace {

HostChannel& openFiles() { return HostChannel::named(QString::fromLatin1(tovrin::kOpenFilesChannel)); }

// Error passes on the answer's code and message; NotImplemented, and any value outside the enum,
// fall through to notImplemented.
MethodResult toResult(const OcrCallAnswer& answer) {
  switch (answer.kind) {
    case OcrCallAnswer::Kind::Success:
      return MethodResult::success(answer.text);
    case OcrCallAnswer::Kind::Error:
      return MethodResult::error(answer.code, answer.message);
    case OcrCallAnswer::Kind::NotImplemented:
      break;
  }
  return MethodResult::notImplemented();
}

}  // namespace

void registerOpenFilesChannel(AssociationRefresh refresh) {
  openFiles().setHandler(ChannelEnd::host, [refresh = std::move(refresh)](MethodCall call) -> QCoro::Task<MethodResult> {
    if (call.method != QLatin1String("refreshAssociations")) co_return MethodResult::notImplemented();
    if (refresh) {
      // Only std::exception failures of the refresh are caught and logged, and the call answers
      // success either way.
      try {
        auto refreshing = refresh();
        co_await refreshing;
      } catch (const std::exception& e) {
        qWarning("The desktop was not told about the file association: %s", e.what());
      }
    }
    co_return MethodResult::success();
  });
}

void registerOcrChannel(OcrRecognizer recognizer, OcrPixelRecognizer pixelRecognizer) {
  HostChannel::named(QString::fromLatin1(tovrin::kOcrChannel))
      .setReplyingHandler(ChannelEnd::host, [recognizer = std::move(recognizer), pixelRecognizer = std::move(
                                                                                      pixelRecognizer)](
                                                MethodCall call, std::function<void(MethodResult)> reply) {
        // The reply is wrapped so that the OCR handler works in OcrCallAnswer while the channel
        // receives a MethodResult.
        handleOcrMethodCall(
            call.method, call.argument, recognizer,
            [reply = std::move(reply)](OcrCallAnswer answer) { reply(toResult(answer)); }, pixelRecognizer);
      });
}

void sendOpenFileToApp(const QString& path) {
  // The path ends at its first NUL, as the forwarding record's text does.
  const QString text = path.left(path.indexOf(QChar(0)) < 0 ? path.size() : path.indexOf(QChar(0)));
  // "a.pdf" followed by a NUL and more text sends "a.pdf"; a path that starts with a NUL becomes
  // empty and nothing is posted.
  if (text.isEmpty()) return;
  openFiles().post(ChannelEnd::app, QStringLiteral("open"), text);
}

}  // namespace tovrin::host
