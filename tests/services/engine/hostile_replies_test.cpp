// The program reads what an engine process sends as hostile bytes: a message cut short, one whose
// counts run past its end, one of another kind, garbled, with its pixels missing or naming a block
// of pixels that is not its to lend ends that process and fails its call with the usual words;
// nothing crashes, waits for ever or makes room for more than was sent.
#include "services/engine/wire/engine_channel.h"
#include "services/engine/wire/engine_wire.h"
#include "services/engine/program/pdf_engine.h"
#include "services/writer/pdf_packer.h"

#include "engine_fixtures_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tovrin {
namespace {

using test::await;

#ifndef _WIN32

// The highest address space the program has had, from /proc.
qint64 peakMapped() {
  for (const QByteArray& line : test::fileBytes(QStringLiteral("/proc/self/status")).split('\n')) {
    if (line.startsWith("VmPeak:")) return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return 0;
}

int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot).size()); }

// A memfd of `size` bytes, sealed against shrinking when asked.
int block(qint64 size, bool sealed) {
  const int fd = ::memfd_create("test-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
  if (sealed) ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  return fd;
}

// Sends one packet as the process end would, with descriptors that the packet gives away.
void sendRaw(int socket, const QByteArray& packet, const std::vector<int>& fds = {}) {
  iovec part{const_cast<char*>(packet.constData()), size_t(packet.size())};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 80)] = {};
  if (!fds.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  ASSERT_GE(::sendmsg(socket, &message, MSG_NOSIGNAL), 0);
  for (int fd : fds) ::close(fd);
}

using engine_ipc::kBodyInBlock;
using engine_ipc::kBodyInline;
using engine_ipc::kBodyInParts;
using engine_ipc::kBodyPart;

// A packet's head: how its body travels and, for a block or parts, the body's length.
QByteArray head(quint8 kind, quint64 length) {
  QByteArray bytes(1, char(kind));
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  return bytes;
}

// A packet whose body travels in it.
QByteArray inlinePacket(const QByteArray& body) { return QByteArray(1, char(kBodyInline)) + body; }

TEST(HostileChannelTest, APacketThatDoesNotReadEndsTheChannelWithoutRoomForWhatItClaims) {
  constexpr quint64 kGiant = quint64(3) << 30;
  constexpr quint64 kLarge = quint64(512) << 20;
  const QByteArray part = QByteArray(1, char(kBodyPart)) + QByteArray(qsizetype(engine_ipc::kInlineBody), 'x');
  struct Case {
    const char* what;
    std::function<void(int)> send;
  };
  const Case cases[] = {
      {"an empty packet", [](int s) { sendRaw(s, {}); }},
      {"an unknown way of sending", [](int s) { sendRaw(s, QByteArray(1, char(kBodyPart + 4)) + " body"); }},
      {"a block's head cut short", [](int s) { sendRaw(s, head(kBodyInBlock, 0x10).left(2)); }},
      {"a block without its descriptor", [](int s) { sendRaw(s, head(kBodyInBlock, 100000)); }},
      {"a block that may shrink", [](int s) { sendRaw(s, head(kBodyInBlock, 100000), {block(100000, false)}); }},
      {"a block smaller than it says", [](int s) { sendRaw(s, head(kBodyInBlock, 100000), {block(4096, true)}); }},
      {"a block larger than any message", [](int s) { sendRaw(s, head(kBodyInBlock, kGiant), {block(4096, true)}); }},
      {"a block for what fits a packet", [](int s) { sendRaw(s, head(kBodyInBlock, 10), {block(4096, true)}); }},
      {"parts that stop short", [&](int s) { sendRaw(s, head(kBodyInParts, kLarge) + QByteArray(1000, 'x')); }},
      {"parts of a length past any message", [](int s) { sendRaw(s, head(kBodyInParts, kGiant)); }},
      {"parts interrupted by another message",
       [&](int s) {
         sendRaw(s, head(kBodyInParts, 200000));
         sendRaw(s, inlinePacket("reply"));
       }},
      {"a part that carries a descriptor",
       [&](int s) {
         sendRaw(s, head(kBodyInParts, 200000));
         sendRaw(s, part, {block(4096, true)});
       }},
      {"parts that run past their length",
       [&](int s) {
         sendRaw(s, head(kBodyInParts, 70000));
         sendRaw(s, part);
       }},
      {"a packet larger than any", [](int s) { sendRaw(s, inlinePacket(QByteArray(qsizetype(engine_ipc::kInlineBody) + 10 * 1024, 'x'))); }},
      {"more descriptors than a message may carry",
       [](int s) {
         std::vector<int> fds;
         for (size_t i = 0; i < engine_ipc::kMaxHandles + 6; ++i) fds.push_back(block(16, true));
         sendRaw(s, inlinePacket("reply"), fds);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int descriptors = openDescriptors();
    const qint64 peak = peakMapped();
    {
      auto ends = engine_ipc::socketPair();
      ASSERT_TRUE(ends);
      engine_ipc::Channel program(std::move(ends->first));
      c.send(ends->second.get());
      ends->second.reset();  // the process has nothing more to say
      EXPECT_FALSE(program.receive());
    }
    // Nothing kept, and no room made for what was claimed.
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_LT(peakMapped() - peak, qint64(64) << 20);
  }
}

#endif

class HostileRepliesTest : public ::testing::Test {
 protected:
  void SetUp() override { await(PdfEngine::initialize()); }
  void TearDown() override { spoil({}); }
  QString write(const QString& name, const QByteArray& bytes) { return test::writeFixture(dir_.path(), name, bytes); }

  // From here on, new engine processes spoil their answers so; those running now end.
  static void spoil(const QByteArray& how) {
    if (how.isEmpty()) {
      qunsetenv("TOVRIN_ENGINE_TEST_SPOIL");
    } else {
      qputenv("TOVRIN_ENGINE_TEST_SPOIL", how);
    }
    for (qint64 pid : test::engineProcesses()) ::kill(pid_t(pid), SIGKILL);
    while (!test::engineProcesses().isEmpty()) QThread::msleep(5);
  }
  QTemporaryDir dir_;
};

// What a failed call said, or empty when it did not fail.
QString failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  }
  return {};
}

TEST_F(HostileRepliesTest, AnAnswerThatDoesNotReadEndsItsProcessAndFailsItsCallWithTheUsualWords) {
  using engine_wire::Kind;
  const QString path = write(QStringLiteral("good.pdf"), test::makeLinesPdf({{QStringLiteral("One")}, {QStringLiteral("Two")}}));
  PageRenderArgs args;
  args.fullWidth = 153;
  args.fullHeight = 198;
  struct Case {
    Kind kind;
    QList<const char*> hows;
    std::function<void(EngineDocument&)> call;  // null: the open itself
  };
  const QList<const char*> contents{"truncated", "oversized", "garbled", "miskinded"};
  const Case cases[] = {
      {Kind::open, contents, {}},
      {Kind::load, contents, [](EngineDocument& d) { await(d.page(2).ensureLoaded()); }},
      {Kind::render, contents + QList<const char*>{"no handle", "small block", "unsealed block"},
       [&](EngineDocument& d) { await(d.page(1).render(args)); }},
      {Kind::render, {"block out of range", "block not lent", "block said small"},
       [&](EngineDocument& d) { await(d.page(1).render(args)); }},
      // The first image still holds the block the second answer names.
      {Kind::render, {"block lent twice"},
       [&](EngineDocument& d) {
         const PageBitmap first = await(d.page(1).render(args));
         EXPECT_FALSE(first.isNull());
         await(d.page(1).render(args));
       }},
      {Kind::render, {"truncated", "oversized"},
       [&](EngineDocument& d) { await(d.page(1).renderPrintRaster(args, true, false)); }},
      {Kind::text, contents, [](EngineDocument& d) { await(d.page(1).loadStructuredText()); }},
      {Kind::text, {"truncated", "oversized"}, [](EngineDocument& d) { await(d.page(1).loadText()); }},
      {Kind::text, {"truncated", "oversized"}, [](EngineDocument& d) { await(d.page(1).loadTextOnly()); }},
      {Kind::outline, contents, [](EngineDocument& d) { await(d.outline()); }},
      {Kind::save, contents, [](EngineDocument& d) { await(d.savePdf()); }},
      {Kind::replace, contents, [](EngineDocument& d) { await(d.replacePages({d.page(2), d.page(1)})); }},
      {Kind::pack, contents, [&](EngineDocument&) { PdfPacker::assembleNow({path}, {{0, PdfPacker::PageOf::kAllPages}}); }},
  };
  const QStringList usual{QStringLiteral("PdfException: The engine's answer does not read."),
                          QString::fromLatin1(PdfPageTooComplexError::kText)};
  for (const Case& c : cases) {
    for (const char* how : c.hows) {
      SCOPED_TRACE(QStringLiteral("%1 %2").arg(int(c.kind)).arg(QLatin1String(how)).toStdString());
      const int ended = PdfEngine::endedProcesses();
      const QByteArray spoilt = QByteArray::number(int(c.kind)) + ':' + how;
      QString failure;
      if (c.call) {
        EngineDocument doc = await(EngineDocument::open(path));
        spoil(spoilt);
        failure = failureOf([&] { c.call(doc); });
        spoil({});
        await(doc.close());
      } else {
        spoil(spoilt);
        failure = failureOf([&] { await(EngineDocument::open(path)); });
        spoil({});
      }
      // Too complex to open, the page's notice, or that the answer does not read.
      EXPECT_TRUE(usual.contains(failure) || failure.contains(QStringLiteral("too complex")) ||
                  failure.endsWith(QStringLiteral("It is too complex to open.")))
          << failure.toStdString();
      EXPECT_GT(PdfEngine::endedProcesses(), ended);
    }
  }
  // And the program carries on.
  EngineDocument doc = await(EngineDocument::open(path));
  EXPECT_FALSE(await(doc.page(1).render(args)).isNull());
  await(doc.close());
}

}  // namespace
}  // namespace tovrin
