#pragma once
// A private cupsd for the printing tests, shared with the print dialog's tests: a socket in a
// temporary folder with two raw queues, "ready" (enabled, the default, named "Front desk") and
// "held" (accepting but stopped, so its jobs stay in the spool to be looked at). Under CI
// (CI=true) a cupsd that does not start fails the tests that need it instead of skipping them.

#include <cups/cups.h>

#include <QDeadlineTimer>
#include <QMap>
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

  // Whether tests that need a cupsd must fail, not skip, when none starts.
  static bool requiredHere() { return qEnvironmentVariable("CI") == QLatin1String("true"); }

  // An enabled queue whose jobs are written to `file` as they came (a pass-through filter; a raw
  // queue would write nothing to a file), offering Letter and A4 with Letter as its default.
  bool addFileQueue(const QString& name, const QString& file) const {
    QFile ppd(at(name + ".ppd"));
    if (!ppd.open(QIODevice::WriteOnly)) return false;
    ppd.write("*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
              "*LanguageEncoding: ISOLatin1\n*PCFileName: \"FILEQ.PPD\"\n*Manufacturer: \"Tovrin tests\"\n"
              "*Product: \"(File queue)\"\n*ModelName: \"File queue\"\n*ShortNickName: \"File queue\"\n"
              "*NickName: \"File queue\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: True\n"
              "*DefaultColorSpace: RGB\n*cupsVersion: 2.4\n"
              "*cupsFilter2: \"application/pdf application/vnd.cups-pdf 0 gziptoany\"\n"
              "*OpenUI *PageSize/Media Size: PickOne\n*DefaultPageSize: Letter\n"
              "*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
              "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
              "*DefaultImageableArea: Letter\n*ImageableArea Letter: \"0 0 612 792\"\n*ImageableArea A4: \"0 0 595 842\"\n"
              "*DefaultPaperDimension: Letter\n*PaperDimension Letter: \"612 792\"\n*PaperDimension A4: \"595 842\"\n");
    ppd.close();
    return run(kLpadmin, {"-p", name, "-E", "-v", "file://" + file, "-P", ppd.fileName()});
  }

  // The attributes of the queue's newest job as texts, by name (job-state "completed" once it
  // is done); empty when there is none.
  static QMap<QString, QString> newestJob(const QString& printer) {
    QMap<QString, QString> out;
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    int id = 0;
    for (int i = 0; i < count; ++i) id = std::max(id, jobs[i].id);
    cupsFreeJobs(count, jobs);
    if (id == 0) return out;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = QByteArrayLiteral("ipp://localhost/jobs/") + QByteArray::number(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
      if (!ippGetName(a)) continue;
      char text[1024];
      ippAttributeString(a, text, sizeof text);
      out.insert(QString::fromUtf8(ippGetName(a)), QString::fromUtf8(text));
    }
    ippDelete(response);
    return out;
  }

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
    // Filters run as another user: they must reach the spool inside this folder.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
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
