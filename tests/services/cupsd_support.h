#pragma once
// A private cupsd for the printing tests, shared with the print dialog's tests: a socket in a
// temporary folder with two raw queues, "ready" (enabled, the default, named "Front desk") and
// "held" (accepting but stopped, so its jobs stay in the spool to be looked at).

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>
#include <memory>

namespace tovrin::test {

class PrivateCupsd {
 public:
  static inline const QString kCupsd = QStringLiteral("/usr/sbin/cupsd");
  static inline const QString kLpadmin = QStringLiteral("/usr/sbin/lpadmin");
  static inline const QString kCupsaccept = QStringLiteral("/usr/sbin/cupsaccept");

  // A running cupsd with both queues, CUPS_SERVER pointing at it; null when none can start here.
  static std::unique_ptr<PrivateCupsd> start() {
    if (!QFileInfo::exists(kCupsd)) return nullptr;
    std::unique_ptr<PrivateCupsd> cups(new PrivateCupsd);
    if (!cups->launch()) return nullptr;
    return cups;
  }

  ~PrivateCupsd() {
    cupsd_.terminate();
    cupsd_.waitForFinished(10000);
  }

  QString at(const QString& name) const { return dir_.filePath(name); }

  static bool run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    return process.waitForFinished(20000) && process.exitCode() == 0;
  }

  // The content of the newest document in the spool (jobs of held queues stay there).
  QByteArray lastSpooled() const {
    const QDir spool(at("spool"));
    const QStringList documents = spool.entryList({"d*"}, QDir::Files, QDir::Name);
    if (documents.isEmpty()) return {};
    QFile queued(spool.filePath(documents.last()));
    return queued.open(QIODevice::ReadOnly) ? queued.readAll() : QByteArray();
  }

 private:
  PrivateCupsd() = default;

  bool launch() {
    for (const char* sub : {"root", "spool", "cache", "log", "state"}) QDir(dir_.path()).mkpath(sub);
    QFile files(at("root/cups-files.conf"));
    files.open(QIODevice::WriteOnly);
    files.write(QStringLiteral("ServerRoot %1/root\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\n"
                               "TempDir %1/spool\nAccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                               "PageLog %1/log/page_log\nFileDevice Yes\nServerBin /usr/lib/cups\n"
                               "DataDir /usr/share/cups\n")
                    .arg(dir_.path())
                    .toUtf8());
    files.close();
    QFile conf(at("root/cupsd.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write(QStringLiteral("Listen %1/cups.sock\nLogLevel warn\nBrowsing No\nWebInterface No\n"
                              "DefaultAuthType None\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                              "<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n</Policy>\n")
                   .arg(dir_.path())
                   .toUtf8());
    conf.close();
    qputenv("CUPS_SERVER", at("cups.sock").toUtf8());
    // A test program that dies takes its cupsd with it.
    cupsd_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    cupsd_.start(kCupsd, {"-f", "-c", at("root/cupsd.conf"), "-s", at("root/cups-files.conf")});
    QDeadlineTimer deadline(15000);
    while (!QFileInfo::exists(at("cups.sock")) && !deadline.hasExpired()) QThread::msleep(50);
    QThread::msleep(200);
    return run(kLpadmin, {"-p", "ready", "-E", "-v", "file:///dev/null", "-m", "raw", "-D", "Front desk"}) &&
           run(kLpadmin, {"-d", "ready"}) && run(kLpadmin, {"-p", "held", "-v", "file:///dev/null", "-m", "raw"}) &&
           run(kCupsaccept, {"held"});
  }

  QTemporaryDir dir_;
  QProcess cupsd_;
};

}  // namespace tovrin::test
