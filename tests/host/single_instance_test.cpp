/*
 * Tests the single-instance machinery: a frame reader that splits a byte stream into forwarding
 * records and activation frames, a local socket server that receives them, a lock that decides
 * which start is the running one, and a private per-user folder for the socket and the lock. A
 * later start sends its PDF arguments as absolute paths, then one activation frame. The server
 * hands each path and each activation to its own callback. The last test runs the built program
 * several times to check the handover, takeover after a crash and an unopenable lock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtEndian>

#include "linux/local_instance.h"
#include "single_instance.h"

using namespace tovrin::host;

namespace {

// Writes an 8-byte frame header by hand, tag then data size, both as little-endian 32-bit values.
// This lets tests build headers the encoder would never produce.
QByteArray header(quint32 tag, quint32 size) {
  QByteArray bytes(8, Qt::Uninitialized);
  qToLittleEndian<quint32>(tag, bytes.data());
  qToLittleEndian<quint32>(size, bytes.data() + 4);
  return bytes;
}

// Runs the event loop until `done` holds or a few seconds pass.
template <typename Done>
bool spinUntil(Done done) {
  // The final done() is evaluated once more after the loop, so false means the condition still
  // failed after about five seconds.
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

struct Received {
  QStringList paths;
  int activations = 0;
};

// Each instance gets its own temporary base folder, so tests never share socket or lock paths. The
// server is created but not listening, which lets a test forward before anything listens.
struct RunningInstance {
  QTemporaryDir base;
  InstanceLocation location;
  Received received;
  std::unique_ptr<LocalInstanceServer> server;

  // Dereferencing assumes preparing a location in a fresh temporary folder succeeds.
  RunningInstance() {
    location = *prepareInstanceLocation(base.path());
    server = std::make_unique<LocalInstanceServer>([this](const QString& path) { received.paths.append(path); },
                                                   [this] { ++received.activations; });
  }

  // A later start runs on another thread, as its own process would, while this one serves.
  bool forward(const QStringList& arguments) {
    // Forwarding blocks, so it runs on a pool thread while this thread spins the event loop for
    // the server to accept and read. sent.result() blocks until the task ends, so the captured
    // references outlive it.
    auto sent = QtConcurrent::run([&] { return forwardToRunningInstance(location.socketPath, arguments, 3000); });
    spinUntil([&] { return sent.isFinished(); });
    return sent.result();
  }
};

}  // namespace

// The payload holds one frame per PDF argument plus a trailing activation frame; "notes.txt" is
// dropped, which makes three frames. Feeding one byte at a time checks that partial frames give
// needMore and their bytes are kept.
TEST(ForwardingFrames, SplitsAStreamArrivingInPieces) {
  const QByteArray stream = forwardingPayload(
      {QStringLiteral("a.PDF"), QStringLiteral("notes.txt"), QStringLiteral("b.pdf")});
  ForwardingFrameReader reader;
  QList<ForwardingFrameReader::Frame> frames;
  for (const char byte : stream) {
    reader.append(QByteArray(1, byte));
    // next() is drained after every append until it asks for more, so a byte that completes a
    // frame yields it at once.
    for (auto frame = reader.next(); frame.kind != ForwardingFrameReader::Kind::needMore; frame = reader.next()) {
      frames.append(frame);
    }
  }
  ASSERT_EQ(frames.size(), 3);
  EXPECT_EQ(decodeForwardingRecord(frames[0].record), QStringLiteral("a.PDF"));
  EXPECT_EQ(decodeForwardingRecord(frames[1].record), QStringLiteral("b.pdf"));
  EXPECT_EQ(frames[2].kind, ForwardingFrameReader::Kind::activation);
}

TEST(ForwardingFrames, RejectsUnknownOversizedOrLoadedFrames) {
  struct Case {
    const char* name;
    QByteArray stream;
  };
  // Three kinds of fault: a tag that is neither forwarding nor activation, a declared size one
  // past kMaxForwardingDataBytes (refused from the header alone, with no data sent), and an
  // activation frame that carries data.
  const Case cases[] = {
      {"unknown tag", header(0x12345678, 2) + QByteArray(2, '\0')},
      {"oversized record", header(quint32(kForwardingTag), kMaxForwardingDataBytes + 1)},
      {"activation with data", header(kActivationTag, 2) + QByteArray(2, '\0')},
  };
  for (const Case& c : cases) {
    ForwardingFrameReader reader;
    reader.append(c.stream + encodeActivationFrame());
    EXPECT_EQ(reader.next().kind, ForwardingFrameReader::Kind::malformed) << c.name;
    // Nothing after the fault is read, not even a well-formed frame.
    reader.append(encodeActivationFrame());
    EXPECT_EQ(reader.next().kind, ForwardingFrameReader::Kind::malformed) << c.name;
  }
  ForwardingFrameReader largest;
  // The limit is inclusive: a record of exactly kMaxForwardingDataBytes is accepted.
  largest.append(header(quint32(kForwardingTag), kMaxForwardingDataBytes) + QByteArray(kMaxForwardingDataBytes, 'a'));
  EXPECT_EQ(largest.next().kind, ForwardingFrameReader::Kind::record);
}

TEST(LocalInstance, LaterStartForwardsItsPdfArgumentsAndActivates) {
  RunningInstance instance;
  ASSERT_TRUE(instance.server->listen(instance.location.socketPath));
  // forward returns true once the server was reached. notes.txt is not sent.
  EXPECT_TRUE(instance.forward({QStringLiteral("a.PDF"), QStringLiteral("notes.txt"), QStringLiteral("/d/b.pdf")}));
  // The running instance has a working folder of its own: relative paths arrive absolute.
  EXPECT_EQ(instance.received.paths,
            (QStringList{QDir::current().absoluteFilePath(QStringLiteral("a.PDF")), QStringLiteral("/d/b.pdf")}));
  // Each start sends one activation, after its paths.
  EXPECT_EQ(instance.received.activations, 1);

  // A start without PDFs still brings the window forward.
  EXPECT_TRUE(instance.forward({QStringLiteral("-x")}));
  // "-x" forwards no path, yet the count of activations still rises.
  EXPECT_EQ(instance.received.paths.size(), 2);
  EXPECT_EQ(instance.received.activations, 2);
}

TEST(LocalInstance, RelativeArgumentsAreResolvedAgainstTheStartsOwnFolder) {
  // Relative paths are joined to the given folder without normalising, so "sub/../b.pdf" keeps its
  // "..". Absolute paths, options, URLs and the empty string pass unchanged.
  const QStringList in = {QStringLiteral("a.pdf"),       QStringLiteral("sub/../b.pdf"), QStringLiteral("/abs/c.pdf"),
                          QStringLiteral("-x"),          QStringLiteral("file:///d/e.pdf"), QStringLiteral("")};
  const QStringList out = {QStringLiteral("/work/here/a.pdf"), QStringLiteral("/work/here/sub/../b.pdf"),
                           QStringLiteral("/abs/c.pdf"),       QStringLiteral("-x"),
                           QStringLiteral("file:///d/e.pdf"),  QStringLiteral("")};
  EXPECT_EQ(absoluteArguments(in, QStringLiteral("/work/here")), out);
}

TEST(LocalInstance, CutsOffAMalformedPeerAndKeepsServing) {
  RunningInstance instance;
  ASSERT_TRUE(instance.server->listen(instance.location.socketPath));
  QLocalSocket peer;
  peer.connectToServer(instance.location.socketPath);
  ASSERT_TRUE(peer.waitForConnected(3000));
  // A good record, an oversized one, then what would have followed it.
  peer.write(encodeForwardingFrame(encodeForwardingRecord(QStringLiteral("ok.pdf"))) +
             header(quint32(kForwardingTag), 0x7FFFFFFF) +
             encodeForwardingFrame(encodeForwardingRecord(QStringLiteral("after.pdf"))) + encodeActivationFrame());
  // The oversized header makes the server drop the connection. The test waits until the peer sees
  // it closed.
  EXPECT_TRUE(spinUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
  // Frames read before the fault are delivered. The path and activation after the bad header are
  // not.
  EXPECT_EQ(instance.received.paths, QStringList{QStringLiteral("ok.pdf")});
  EXPECT_EQ(instance.received.activations, 0);

  // A new connection is served normally after a peer was cut off.
  EXPECT_TRUE(instance.forward({QStringLiteral("/d/next.pdf")}));
  EXPECT_EQ(instance.received.paths, (QStringList{QStringLiteral("ok.pdf"), QStringLiteral("/d/next.pdf")}));
}

TEST(LocalInstance, ReplacesAStaleSocketAndFindsNoneWhenNothingRuns) {
  RunningInstance instance;
  // With nothing listening, forward returns false.
  EXPECT_FALSE(instance.forward({QStringLiteral("a.pdf")}));  // nobody listens: nothing is sent
  {
    // A leftover plain file at the socket path must not stop listen. The server replaces it and
    // then accepts forwards.
    QFile stale(instance.location.socketPath);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(instance.server->listen(instance.location.socketPath));
  EXPECT_TRUE(instance.forward({QStringLiteral("/d/a.pdf")}));
  EXPECT_EQ(instance.received.paths, QStringList{QStringLiteral("/d/a.pdf")});
}

TEST(LocalInstance, LockIsHeldByOneHolderAtATime) {
  QTemporaryDir base;
  const InstanceLocation location = *prepareInstanceLocation(base.path());
  {
    // Even within one process, a second holder of the same lock path is refused and reports the
    // lock as held elsewhere.
    InstanceLock first(location.lockPath);
    ASSERT_TRUE(first.acquired());
    InstanceLock second(location.lockPath);
    EXPECT_FALSE(second.acquired());
    EXPECT_TRUE(second.heldElsewhere());
  }
  // A lock that cannot be opened at all is no running instance.
  QTemporaryDir other;
  const InstanceLocation blocked = *prepareInstanceLocation(other.path());
  // A directory at the lock path cannot be opened as a lock. acquired and heldElsewhere are both
  // false and failure() gives a reason, so callers can tell this apart from a running instance.
  ASSERT_TRUE(QDir().mkpath(blocked.lockPath));
  InstanceLock unopenable(blocked.lockPath);
  EXPECT_FALSE(unopenable.acquired());
  EXPECT_FALSE(unopenable.heldElsewhere());
  EXPECT_FALSE(unopenable.failure().isEmpty());
  // The lock file left behind is not stale: the next start takes it.
  EXPECT_TRUE(InstanceLock(location.lockPath).acquired());
}

TEST(LocalInstance, LocationIsPrivateToTheUser) {
  QTemporaryDir base;
  const auto location = prepareInstanceLocation(base.path());
  ASSERT_TRUE(location);
  struct stat info {};
  ASSERT_EQ(stat(QFile::encodeName(location->directory).constData(), &info), 0);
  // Only the owner's read, write and search bits are set.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder others can reach is closed; a link in its place is refused.
  ASSERT_EQ(chmod(QFile::encodeName(location->directory).constData(), 0777), 0);
  ASSERT_TRUE(prepareInstanceLocation(base.path()));
  ASSERT_EQ(stat(QFile::encodeName(location->directory).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  QTemporaryDir other;
  QTemporaryDir target;
  // A symbolic link with the location folder's name makes prepare return empty, even though it
  // points at a real directory.
  ASSERT_TRUE(QFile::link(target.path(), QDir(other.path()).filePath(QFileInfo(location->directory).fileName())));
  EXPECT_FALSE(prepareInstanceLocation(other.path()));
}

TEST(LocalInstance, SecondProgramStartHandsOverAndEnds) {
  // The program is looked for beside the test binary's folder. Without it the test is skipped.
  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/tovrin_pdf_reader");
  if (!QFileInfo(program).isExecutable()) GTEST_SKIP() << "program not built";
  QTemporaryDir home;
  // HOME and the XDG folders point into a temporary folder. The test expects the program's socket
  // at the location prepared from that same folder below.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
  const InstanceLocation location = *prepareInstanceLocation(home.path());
  auto start = [&](const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->start(program, arguments);
    return process;
  };

  auto first = start({QStringLiteral("-x")});
  // The socket file appearing marks the first start as listening.
  ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(location.socketPath); }));
  auto second = start({QStringLiteral("a.PDF"), QStringLiteral("notes.txt"), QStringLiteral("b.pdf")});
  // The second start hands its files over and exits with code 0, while the first keeps running.
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(first->state(), QProcess::Running);

  // After the first one dies without cleaning up, the next start is the running instance.
  first->kill();
  first->waitForFinished(5000);
  ASSERT_TRUE(QFileInfo::exists(location.socketPath));
  auto third = start({});
  EXPECT_FALSE(third->waitForFinished(1500));
  EXPECT_EQ(third->state(), QProcess::Running);
  third->kill();
  third->waitForFinished(5000);

  // A lock that cannot be taken for another reason: the start runs as the first instance and
  // says why in its log.
  QFile::remove(location.lockPath);
  // A directory at the lock path makes the lock unopenable. The start runs as the first instance
  // and names the failure on standard error.
  ASSERT_TRUE(QDir().mkpath(location.lockPath));
  auto fourth = start({});
  EXPECT_FALSE(fourth->waitForFinished(1500));
  EXPECT_EQ(fourth->state(), QProcess::Running);
  fourth->kill();
  fourth->waitForFinished(5000);
  EXPECT_TRUE(fourth->readAllStandardError().contains("instance.lock could not be opened"));
}
