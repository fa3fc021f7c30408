/*
 * Exercises HostChannel, whose named channels give each end a coroutine handler, and OcrService,
 * which sends PNG bytes over the OCR channel. A call is delivered only once the event loop turns,
 * and its argument is copied at the call. invokeMethod turns an error reply into PlatformError and
 * an unimplemented or missing handler into MissingHandlerError, while send returns the
 * MethodResult itself. OcrHostDouble installs a host handler while it lives and clears it when
 * destroyed.
 */
#include <gtest/gtest.h>

#include "services/system/host_channel.h"
#include "services/tools/ocr_service.h"
#include "test_support.h"

using namespace tovrin;
using tovrin::test::await;

namespace {

// A host double for "tovrin/ocr" that answers as the host's contract says and records calls.
struct OcrHostDouble {
  HostChannel& channel = HostChannel::named(QString::fromLatin1(kOcrChannel));
  int calls = 0;
  // The reply to a valid recognize call; tests swap it to check trimming, an empty success and an
  // error reply.
  MethodResult reply = MethodResult::success(QStringLiteral("  Hello\n"));
  OcrHostDouble() {
    channel.setHandler(ChannelEnd::host, [this](MethodCall call) -> QCoro::Task<MethodResult> {
      ++calls;
      if (call.method != QLatin1String("recognize")) co_return MethodResult::notImplemented();
      // Any argument other than a non-empty QByteArray gets a bad_args error reply.
      if (call.argument.typeId() != QMetaType::QByteArray || call.argument.toByteArray().isEmpty())
        co_return MethodResult::error(QStringLiteral("bad_args"), QStringLiteral("PNG image bytes are required."));
      co_return reply;
    });
  }
  // Clearing the handler leaves no host end once the double is gone, which the missing-host check
  // relies on.
  ~OcrHostDouble() { channel.setHandler(ChannelEnd::host, {}); }
};

}  // namespace

TEST(HostChannel, DeliversLaterWithCopiedValuesAndTheThreeReplies) {
  HostChannel& channel = HostChannel::named(QStringLiteral("test/echo"));
  // named gives one channel per name, so both lookups return the same object.
  EXPECT_EQ(&channel, &HostChannel::named(QStringLiteral("test/echo")));
  QByteArray seen;
  bool delivered = false;
  channel.setHandler(ChannelEnd::host, [&](MethodCall call) -> QCoro::Task<MethodResult> {
    delivered = true;
    if (call.method == QLatin1String("echo")) {
      seen = call.argument.toList().value(0).toByteArray();
      co_return MethodResult::success(call.argument);
    }
    if (call.method == QLatin1String("fail")) co_return MethodResult::error(QStringLiteral("c"), QStringLiteral("m"));
    if (call.method == QLatin1String("throw")) throw std::runtime_error("boom");
    co_return MethodResult::notImplemented();
  });

  QByteArray bytes("abc");
  auto pending = channel.invokeMethod(ChannelEnd::host, QStringLiteral("echo"), QVariantList{bytes, 7});
  EXPECT_FALSE(delivered);  // not before the event loop turns
  bytes[0] = 'X';           // the sender's later change does not travel
  const QVariant back = await(std::move(pending));
  EXPECT_EQ(seen, QByteArray("abc"));
  EXPECT_EQ(back.toList().value(1).toInt(), 7);

  try {
    await(channel.invokeMethod(ChannelEnd::host, QStringLiteral("fail")));
    ADD_FAILURE() << "no error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), QStringLiteral("c"));
    EXPECT_EQ(e.message(), QStringLiteral("m"));
    // Shown to the user as the other side's own sentence.
    EXPECT_STREQ(e.what(), "m");
  }
  // A handler that throws does not propagate through send; its result comes back with code error.
  EXPECT_EQ(await(channel.send(ChannelEnd::host, QStringLiteral("throw"))).code, QStringLiteral("error"));
  EXPECT_THROW(await(channel.invokeMethod(ChannelEnd::host, QStringLiteral("other"))), MissingHandlerError);
  // No handler at the app's end.
  EXPECT_EQ(await(channel.send(ChannelEnd::app, QStringLiteral("echo"))).kind, MethodResult::Kind::notImplemented);
  channel.setHandler(ChannelEnd::host, {});
  EXPECT_THROW(await(channel.invokeMethod(ChannelEnd::host, QStringLiteral("echo"))), MissingHandlerError);
}

TEST(OcrService, RecognizePngTrimsTheReplyAndSendsNothingForEmptyBytes) {
  OcrHostDouble host;
  // Empty bytes resolve to an empty string without any call reaching the host, as calls stays 0.
  EXPECT_EQ(await(OcrService::recognizePng(QByteArray())), QString());
  EXPECT_EQ(host.calls, 0);
  // The host answers with surrounding spaces and a newline, and the caller gets just Hello.
  EXPECT_EQ(await(OcrService::recognizePng(QByteArray("\x89PNG", 4))), QStringLiteral("Hello"));
  EXPECT_EQ(host.calls, 1);
  host.reply = MethodResult::success();
  // A success that carries no value resolves to an empty string.
  EXPECT_EQ(await(OcrService::recognizePng(QByteArray("\x89PNG", 4))), QString());
}

TEST(OcrService, ErrorRepliesAndAMissingHostReachTheCaller) {
  {
    OcrHostDouble host;
    host.reply = MethodResult::error(QStringLiteral("ocr_failed"), QStringLiteral("Windows OCR failed."));
    try {
      await(OcrService::recognizePng(QByteArray("png")));
      ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.code(), QStringLiteral("ocr_failed"));
      EXPECT_EQ(e.message(), QStringLiteral("Windows OCR failed."));
    }
  }
  // The double from the block above is destroyed and its handler cleared, so this call finds no
  // host.
  EXPECT_THROW(await(OcrService::recognizePng(QByteArray("png"))), MissingHandlerError);
}
