#include "services/print_service.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>

#include "test_support.h"

namespace tovrin {
namespace {

const QString kCupsd = QStringLiteral("/usr/sbin/cupsd");
const QString kLpadmin = QStringLiteral("/usr/sbin/lpadmin");
const QString kCupsaccept = QStringLiteral("/usr/sbin/cupsaccept");

// A private cupsd on a socket in a temporary folder with two raw queues: "ready" (enabled, the
// default) and "held" (accepting but stopped, so its jobs stay in the spool to be looked at).
class CupsPrintServiceTest : public ::testing::Test {
 protected:
  static inline QTemporaryDir* dir = nullptr;
  static inline QProcess* cupsd = nullptr;

  static QString at(const QString& name) { return dir->filePath(name); }

  static bool run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    return process.waitForFinished(20000) && process.exitCode() == 0;
  }

  static void SetUpTestSuite() {
    if (!QFileInfo::exists(kCupsd)) return;
    dir = new QTemporaryDir;
    for (const char* sub : {"root", "spool", "cache", "log", "state"}) QDir(dir->path()).mkpath(sub);
    QFile files(at("root/cups-files.conf"));
    files.open(QIODevice::WriteOnly);
    files.write(QStringLiteral("ServerRoot %1/root\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\n"
                               "TempDir %1/spool\nAccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                               "PageLog %1/log/page_log\nFileDevice Yes\nServerBin /usr/lib/cups\n"
                               "DataDir /usr/share/cups\n")
                    .arg(dir->path())
                    .toUtf8());
    files.close();
    QFile conf(at("root/cupsd.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write(QStringLiteral("Listen %1/cups.sock\nLogLevel warn\nBrowsing No\nWebInterface No\n"
                              "DefaultAuthType None\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                              "<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n</Policy>\n")
                   .arg(dir->path())
                   .toUtf8());
    conf.close();
    qputenv("CUPS_SERVER", at("cups.sock").toUtf8());
    cupsd = new QProcess;
    // A test program that dies takes its cupsd with it.
    cupsd->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    cupsd->start(kCupsd, {"-f", "-c", at("root/cupsd.conf"), "-s", at("root/cups-files.conf")});
    QDeadlineTimer deadline(15000);
    while (!QFileInfo::exists(at("cups.sock")) && !deadline.hasExpired()) QThread::msleep(50);
    QThread::msleep(200);
    const bool ready = run(kLpadmin, {"-p", "ready", "-E", "-v", "file:///dev/null", "-m", "raw", "-D", "Front desk"}) &&
                       run(kLpadmin, {"-d", "ready"}) &&
                       run(kLpadmin, {"-p", "held", "-v", "file:///dev/null", "-m", "raw"}) &&
                       run(kCupsaccept, {"held"});
    if (!ready) TearDownTestSuite();
  }

  static void TearDownTestSuite() {
    if (cupsd) {
      cupsd->terminate();
      cupsd->waitForFinished(10000);
      delete cupsd;
      cupsd = nullptr;
    }
    delete dir;
    dir = nullptr;
  }

  void SetUp() override {
    if (!cupsd) GTEST_SKIP() << "no cupsd could be started here";
  }

  CupsPrintService service;
};

TEST_F(CupsPrintServiceTest, ListsPrintersWithNamesDefaultAndAvailability) {
  QList<Printer> printers = test::await(service.printers());
  std::sort(printers.begin(), printers.end(), [](const Printer& a, const Printer& b) { return a.id < b.id; });
  const QList<Printer> expected = {
      {"held", "held", false, false},
      {"ready", "Front desk", true, true},
  };
  EXPECT_EQ(printers, expected);
}

TEST_F(CupsPrintServiceTest, QueuesThePdfBytesUnchanged) {
  const QByteArray pdf = "%PDF-1.4\n% composed print\n%%EOF\n";
  test::await(service.printPdf("held", "report.pdf", pdf));
  QDir spool(at("spool"));
  const QStringList documents = spool.entryList({"d*"}, QDir::Files, QDir::Name);
  ASSERT_FALSE(documents.isEmpty());
  QFile queued(spool.filePath(documents.last()));
  ASSERT_TRUE(queued.open(QIODevice::ReadOnly));
  EXPECT_EQ(queued.readAll(), pdf);
}

TEST_F(CupsPrintServiceTest, UnknownPrinterFails) {
  EXPECT_THROW(test::await(service.printPdf("no-such-printer", "x.pdf", "%PDF-1.4\n")), PrintServiceError);
}

}  // namespace
}  // namespace tovrin
