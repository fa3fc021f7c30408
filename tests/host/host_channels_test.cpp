#include <gtest/gtest.h>

#include "host_channels.h"
#include "services/host_channel.h"
#include "services/ocr_service.h"
#include "test_support.h"

using namespace tovrin;
using tovrin::test::await;

TEST(HostOpenFilesChannel, AnswersRefreshAndSendsForwardedPaths) {
  host::registerOpenFilesChannel();
  HostChannel& channel = HostChannel::named(QString::fromLatin1(kOpenFilesChannel));
  const MethodResult refresh = await(channel.send(ChannelEnd::host, QStringLiteral("refreshAssociations")));
  EXPECT_EQ(refresh.kind, MethodResult::Kind::success);
  EXPECT_FALSE(refresh.value.isValid());
  EXPECT_EQ(await(channel.send(ChannelEnd::host, QStringLiteral("refresh"))).kind, MethodResult::Kind::notImplemented);

  QVariantList received;
  channel.setHandler(ChannelEnd::app, [&](MethodCall call) -> QCoro::Task<MethodResult> {
    received.append(call.argument);
    co_return MethodResult::success();
  });
  host::sendOpenFileToApp(QString());
  host::sendOpenFileToApp(QStringLiteral("a.pdf"));
  host::sendOpenFileToApp(QStringLiteral("b.pdf") + QChar(0) + QStringLiteral("junk"));
  await(channel.send(ChannelEnd::host, QStringLiteral("refreshAssociations")));  // lets the posts arrive
  EXPECT_EQ(received, (QVariantList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));
  channel.setHandler(ChannelEnd::app, {});
  channel.setHandler(ChannelEnd::host, {});
}

TEST(HostOcrChannel, RepliesLaterThroughTheRecogniser) {
  std::function<void(host::OcrOutcome)> pendingDone;
  host::registerOcrChannel([&](QByteArray png, std::function<void(host::OcrOutcome)> done) {
    if (png == "fail") {
      done({false, {}, QStringLiteral("no engine")});
    } else {
      pendingDone = std::move(done);  // answered later
    }
  });
  HostChannel& channel = HostChannel::named(QString::fromLatin1(kOcrChannel));
  auto later = OcrService::recognizePng(QByteArray("png"));
  while (!pendingDone) QCoreApplication::processEvents();
  pendingDone({true, QStringLiteral("  Hello\n"), {}});
  EXPECT_EQ(await(std::move(later)), QStringLiteral("Hello"));

  const MethodResult bad = await(channel.send(ChannelEnd::host, QStringLiteral("recognize"), QByteArray()));
  EXPECT_EQ(bad.code, QStringLiteral("bad_args"));
  EXPECT_EQ(bad.message, QStringLiteral("PNG image bytes are required."));
  try {
    await(OcrService::recognizePng(QByteArray("fail")));
    ADD_FAILURE() << "no error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), QStringLiteral("ocr_failed"));
    EXPECT_EQ(e.message(), QStringLiteral("no engine"));
  }
  channel.setHandler(ChannelEnd::host, {});
}
