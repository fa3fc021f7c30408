/*
 * Drives the host side of two named channels. The open-files channel answers refreshAssociations
 * by running a supplied refresh task and sends forwarded paths to the app end. The OCR channel
 * hands PNG bytes to a recogniser that may answer later. A last test checks the desktop-database
 * refresh through a runner that only records commands. HostChannel::named returns a reference to
 * the channel, and each test resets the handlers it set before it ends.
 */
#include <gtest/gtest.h>

#include "host_channels.h"
#include "linux/desktop_database.h"
#include "services/system/host_channel.h"
#include "services/tools/ocr_service.h"
#include "test_support.h"

using namespace tovrin;
using tovrin::test::await;

TEST(HostOpenFilesChannel, AnswersRefreshAndSendsForwardedPaths) {
  // Counts the refresh calls. The first call succeeds and later ones throw, and the channel must
  // still answer success in both cases.
  int refreshes = 0;
  host::registerOpenFilesChannel([&]() -> QCoro::Task<> {
    ++refreshes;
    if (refreshes > 1) throw std::runtime_error("no desktop here");  // swallowed: still success
    co_return;
  });
  HostChannel& channel = HostChannel::named(QString::fromLatin1(kOpenFilesChannel));
  const MethodResult refresh = await(channel.send(ChannelEnd::host, QStringLiteral("refreshAssociations")));
  EXPECT_EQ(refresh.kind, MethodResult::Kind::success);
  EXPECT_FALSE(refresh.value.isValid());
  // Only the exact name "refreshAssociations" is handled. "refresh" gets notImplemented without
  // running the task, which is why the count below is still 1.
  EXPECT_EQ(await(channel.send(ChannelEnd::host, QStringLiteral("refresh"))).kind, MethodResult::Kind::notImplemented);
  EXPECT_EQ(refreshes, 1);

  QVariantList received;
  channel.setHandler(ChannelEnd::app, [&](MethodCall call) -> QCoro::Task<MethodResult> {
    received.append(call.argument);
    co_return MethodResult::success();
  });
  // Neither the empty path nor the text after an embedded NUL should reach the app: received holds
  // only "a.pdf" and "b.pdf".
  host::sendOpenFileToApp(QString());
  host::sendOpenFileToApp(QStringLiteral("a.pdf"));
  host::sendOpenFileToApp(QStringLiteral("b.pdf") + QChar(0) + QStringLiteral("junk"));
  // This is the second refresh, the one whose task throws. That brings refreshes to 2 while the
  // call still completes.
  await(channel.send(ChannelEnd::host, QStringLiteral("refreshAssociations")));  // lets the posts arrive
  EXPECT_EQ(received, (QVariantList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));
  EXPECT_EQ(refreshes, 2);
  // Clearing the handlers keeps later use of these channels from calling lambdas that capture this
  // test's locals.
  channel.setHandler(ChannelEnd::app, {});
  channel.setHandler(ChannelEnd::host, {});
}

TEST(HostOcrChannel, RepliesLaterThroughTheRecogniser) {
  // Keeps the completion callback so the reply can be given after recognizePng has started. The
  // loop below spins events until the recogniser has been called.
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
  // The outcome text "  Hello\n" arrives as "Hello", so the service trims what the recogniser
  // returns.
  pendingDone({true, QStringLiteral("  Hello\n"), {}});
  EXPECT_EQ(await(std::move(later)), QStringLiteral("Hello"));

  // Empty bytes are refused at the channel with bad_args before any recogniser runs.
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

namespace {
// Records each command and returns the preset exit code without starting any process.
class RecordingRunner : public ProcessRunner {
 public:
  QList<ProcessCommand> commands;
  int code = 0;
  QCoro::Task<int> run(ProcessCommand command) override {
    commands.append(command);
    co_return code;
  }
};
}  // namespace

// The desktop database is rebuilt for the applications folder by absolute path, only where
// the tool exists; a failing run is reported.
TEST(DesktopDatabase, RunsTheToolOnTheApplicationsFolderWhereItExists) {
  RecordingRunner runner;
  // The tool path does not exist, so the refresh returns without recording a command.
  await(host::refreshDesktopDatabase(runner, QStringLiteral("/no/such/update-desktop-database"), "/home/u/apps"));
  EXPECT_TRUE(runner.commands.isEmpty());
  const QString tool = QStringLiteral("/bin/true");  // stands in for an installed tool
  await(host::refreshDesktopDatabase(runner, tool, QStringLiteral("/home/u/apps")));
  ASSERT_EQ(runner.commands.size(), 1);
  EXPECT_EQ(runner.commands.first(), (ProcessCommand{tool, {QStringLiteral("/home/u/apps")}}));
  runner.code = 1;
  // A non-zero exit code from the runner is raised as std::runtime_error.
  EXPECT_THROW(await(host::refreshDesktopDatabase(runner, tool, QStringLiteral("/home/u/apps"))), std::runtime_error);
}
