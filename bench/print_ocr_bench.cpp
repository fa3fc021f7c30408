// Printing and OCR through the program's own code paths, one line each:
//
//   build/bin/tovrin_bench print FILE FIRST-LAST PER_SHEET [QUALITY]
//                                                            -> print<TAB>pages<TAB>sheets<TAB>ms<TAB>peak MB
//                                                               (on stderr: the engine processes' peaks, and for
//                                                               this process and its engine processes together
//                                                               the processor time and the largest memory)
//   build/bin/tovrin_bench ocr FILE PAGES                    -> ocr<TAB>pages<TAB>ms<TAB>characters
//                                                               (PAGES as the OCR tool takes them: 3, 1-20)
//   build/bin/tovrin_bench images FILE [FIRST-LAST]          -> images<TAB>pages<TAB>ms wall, ms CPU, MB of files<TAB>peak MB
//                                                               (page images at 300 dpi; on stderr: each run's peak)
//   build/bin/tovrin_bench export FILE PAGE                  -> export<TAB>source bytes<TAB>copy bytes<TAB>ms
//                                                               (the Export copy of FILE with a typed box on PAGE)
//   build/bin/tovrin_bench merge OUT A.pdf B.pdf…            -> merge<TAB>bytes<TAB>ms (the merge written to OUT)
//
// print writes the composed PDF to $TOVRIN_BENCH_OUT when that is set.

#include "bench_support.h"
#include "program_memory.h"
#include "real_content_support.h"

#include "host_channels.h"
#include "linux/tesseract_ocr.h"
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_files.h"
#include "services/tools/pdf_tools_flatten.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/tools/pdf_tools_text.h"
#include "services/print/print_composer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace tovrin::bench {

namespace {

// The running children of this process (the engine processes).
QList<QByteArray> childPids() {
  QList<QByteArray> pids;
  QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile children(tasks.filePath(task + QStringLiteral("/children")));
    if (!children.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& pid : children.readAll().simplified().split(' '))
      if (!pid.isEmpty()) pids.append(pid);
  }
  return pids;
}

// The peak resident memory of each engine process, in MB.
QList<long> childPeaksMb() {
  QList<long> peaks;
  for (const QByteArray& pid : childPids()) {
    QFile status(QStringLiteral("/proc/%1/status").arg(QString::fromLatin1(pid)));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmHWM:")) peaks.append(line.mid(6).trimmed().split(' ').first().toLong() / 1024);
  }
  return peaks;
}

// The processor time (user and system) the engine processes have used so far, in ms: they are
// not waited for, so the children's usage of this process leaves them out.
double childrenRunningCpuMs() {
  const double tick = double(::sysconf(_SC_CLK_TCK));
  double ms = 0;
  for (const QByteArray& pid : childPids()) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis; user and system time are the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) ms += (fields[11].toDouble() + fields[12].toDouble()) * 1000 / tick;
  }
  return ms;
}

// The memory of this process and its engine processes together, sampled until stopped: the
// largest sum of their resident memory and of their proportional shares (shared pages counted
// once across the processes), in MB.
class AllProcessesPeak {
 public:
  AllProcessesPeak() : sampler_([this] {
      while (!stop_.load()) {
        long rss = 0, pss = 0;
        add("self", rss, pss);
        for (const QByteArray& pid : childPids()) add(QString::fromLatin1(pid), rss, pss);
        rss_ = std::max(rss_.load(), rss);
        pss_ = std::max(pss_.load(), pss);
        timespec used{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        cpuMs_ = double(used.tv_sec) * 1000 + double(used.tv_nsec) / 1e6;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }) {}
  ~AllProcessesPeak() { stop(); }
  void stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  long rssMb() const { return rss_ / 1024; }
  long pssMb() const { return pss_ / 1024; }
  // What reading the processes' memory cost: the print's own processor time leaves it out.
  double cpuMs() const { return cpuMs_; }

 private:
  static void add(const QString& pid, long& rss, long& pss) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
      const QList<QByteArray> parts = line.simplified().split(' ');
      if (parts.size() < 2) continue;
      if (parts[0] == "Rss:") rss += parts[1].toLong();
      if (parts[0] == "Pss:") pss += parts[1].toLong();
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> rss_{0};
  std::atomic<long> pss_{0};
  std::atomic<double> cpuMs_{0};
  std::thread sampler_;
};

}  // namespace

int runPrintBench(const QStringList& args) {
  const QStringList qualities{QStringLiteral("draft"), QStringLiteral("normal"), QStringLiteral("high")};
  if ((args.size() != 3 && args.size() != 4) || (args.size() == 4 && !qualities.contains(args[3]))) {
    std::fprintf(stderr, "usage: tovrin_bench print FILE FIRST-LAST PER_SHEET [draft|normal|high]\n");
    return 2;
  }
  run(PdfEngine::initialize());
  const QString path = args[0];
  const int perSheet = args[2].toInt();
  int pageCount = 0;
  {
    EngineDocument doc = run(EngineDocument::open(path, {}, PageSizes::readInBackground));
    pageCount = doc.pageCount();
    run(doc.close());
  }
  PrintJobSettings settings;
  if (args.size() == 4) settings.quality = static_cast<PrintQualityKind>(qualities.indexOf(args[3]));
  settings.range = PrintRangeKind::pages;
  settings.pagesText = args[1];
  if (perSheet > 1) {
    settings.layout = PrintLayoutKind::multiple;
    settings.pagesPerSheet = perSheet;
  }
  const int pages = static_cast<int>(PrintComposer::resolvePages(settings, 1, pageCount).size());
  resetPeakRss();
  const double cpuBefore = ownCpuMs() + childrenRunningCpuMs();
  AllProcessesPeak all;
  QElapsedTimer clock;
  clock.start();
  std::shared_ptr<QFile> pdf;
  QList<int> leftOut;
  try {
    pdf = run(PrintComposer::build(path, settings, pageCount, 1, {}, {}, {}, {}, &leftOut));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "print failed: %s\n", e.what());
    return 1;
  }
  const qint64 ms = clock.elapsed();
  if (!leftOut.isEmpty()) {
    std::fprintf(stderr, "%s\n",
                 qPrintable(PdfTools::leftOutText(QStringLiteral("Printed"), pages - int(leftOut.size()), pages, leftOut)));
  }
  all.stop();
  const double cpu = ownCpuMs() + childrenRunningCpuMs() - cpuBefore - all.cpuMs();
  const long peak = peakRssMb();
  for (const long child : childPeaksMb()) std::fprintf(stderr, "engine process peak %ld MB\n", child);
  std::fprintf(stderr, "processor time %.0f ms (this process and its engine processes, less %.0f ms of sampling their memory)\n", cpu, all.cpuMs());
  std::fprintf(stderr, "all processes at most %ld MB resident, %ld MB proportional\n", all.rssMb(), all.pssMb());
  std::fprintf(stderr, "documents opened again in the engine %d\n", PdfEngine::reopenedDocuments());
  const QString out = qEnvironmentVariable("TOVRIN_BENCH_OUT");
  if (!out.isEmpty()) {
    QFile::remove(out);
    if (!pdf->copy(out)) return 1;
  }
  EngineDocument printed = run(EngineDocument::open(pdf->fileName(), {}, PageSizes::readInBackground));
  const int sheets = printed.pageCount();
  run(printed.close());
  std::printf("print\t%d\t%d\t%lld\t%ld\n", pages, sheets, static_cast<long long>(ms), peak);
  std::fprintf(stderr, "file %.1f MB\n", pdf->size() / 1e6);
  return 0;
}

// Writes `bytes` to `path` when one is given; false when it cannot.
bool writeOut(const QString& path, const QByteArray& bytes) {
  if (path.isEmpty()) return true;
  QFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

int runExportBench(const QStringList& args) {
  if (args.size() != 2 && args.size() != 3) {
    std::fprintf(stderr, "usage: tovrin_bench export FILE PAGE [OUT]\n");
    return 2;
  }
  run(PdfEngine::initialize());
  // A typed box on the page: the one edited page of the copy.
  TextEdit box;
  box.id = QStringLiteral("box");
  box.pageNumber = args[1].toInt();
  box.freeform = true;
  box.left = 100;
  box.top = 300;
  box.right = 500;
  box.bottom = 240;
  box.fontSize = 24;
  box.text = QStringLiteral("An edited page");
  QElapsedTimer clock;
  clock.start();
  QByteArray copy;
  try {
    copy = run(PdfTools::applyTextEdits(args[0], {box}));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "export failed: %s\n", e.what());
    return 1;
  }
  std::printf("export\t%lld\t%lld\t%lld\n", static_cast<long long>(QFileInfo(args[0]).size()),
              static_cast<long long>(copy.size()), static_cast<long long>(clock.elapsed()));
  return writeOut(args.value(2), copy) ? 0 : 1;
}

// `lock FILE OUT`: every page a picture with the lock label, as the reader's lock writes it.
int runLockBench(const QStringList& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: tovrin_bench lock FILE OUT\n");
    return 2;
  }
  run(PdfEngine::initialize());
  QElapsedTimer clock;
  clock.start();
  const QByteArray locked = run(PdfTools::flattenLocked({}, QStringLiteral("Signed and locked \u00B7 Bench"), args[0], {}));
  std::printf("lock\t%lld\t%lld\n", static_cast<long long>(locked.size()), static_cast<long long>(clock.elapsed()));
  return writeOut(args[1], locked) ? 0 : 1;
}

// `text FILE OUT`: the text dump.
int runTextBench(const QStringList& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: tovrin_bench text FILE OUT\n");
    return 2;
  }
  run(PdfEngine::initialize());
  QElapsedTimer clock;
  clock.start();
  const QString dump = run(PdfTools::extractText(args[0]));
  std::printf("text\t%lld\t%lld\n", static_cast<long long>(dump.size()), static_cast<long long>(clock.elapsed()));
  return writeOut(args[1], dump.toUtf8()) ? 0 : 1;
}

// `extract OUT FILE PAGES` and `split OUTDIR FILE PAGES;PAGES...`, with the workbench's page lists.
int runExtractBench(const QStringList& args, bool split) {
  if (args.size() != 3) {
    std::fprintf(stderr, split ? "usage: tovrin_bench split OUTDIR FILE 'PAGES;PAGES...'\n"
                               : "usage: tovrin_bench extract OUT FILE PAGES\n");
    return 2;
  }
  run(PdfEngine::initialize());
  EngineDocument doc = run(EngineDocument::open(args[1], {}, PageSizes::readInBackground));
  const int count = doc.pageCount();
  run(doc.close());
  if (!split) return writeOut(args[0], run(PdfTools::extractPages(args[1], PdfTools::parsePages(args[2], count)))) ? 0 : 1;
  QList<QList<int>> lists;
  for (const QString& part : args[2].split(QLatin1Char(';'))) lists.append(PdfTools::parsePages(part, count));
  const QList<NamedBytes> parts = run(PdfTools::splitByRanges(args[1], lists));
  QDir().mkpath(args[0]);
  for (const NamedBytes& part : parts) {
    if (!writeOut(QDir(args[0]).filePath(part.name()), part.bytes())) return 1;
  }
  return 0;
}

int runMergeBench(const QStringList& args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: tovrin_bench merge OUT A.pdf B.pdf...\n");
    return 2;
  }
  run(PdfEngine::initialize());
  QElapsedTimer clock;
  clock.start();
  QByteArray merged;
  try {
    merged = run(PdfTools::merge(args.mid(1)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "merge failed: %s\n", e.what());
    return 1;
  }
  const qint64 ms = clock.elapsed();
  QFile file(args[0]);
  if (!file.open(QIODevice::WriteOnly) || file.write(merged) != merged.size()) return 1;
  std::printf("merge\t%lld\t%lld\n", static_cast<long long>(merged.size()), static_cast<long long>(ms));
  return 0;
}

int runOcrBench(const QStringList& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: tovrin_bench ocr FILE PAGES\n");
    return 2;
  }
  run(PdfEngine::initialize());
  int pageCount = 0;
  {
    EngineDocument doc = run(EngineDocument::open(args[0], {}, PageSizes::readInBackground));
    pageCount = doc.pageCount();
    run(doc.close());
  }
  const QList<int> pages = PdfTools::parsePages(args[1], pageCount);
  if (pages.isEmpty()) {
    std::fprintf(stderr, "no such pages: %s\n", qPrintable(args[1]));
    return 2;
  }
  // The program's own host end of the channel.
  host::TesseractOcr ocr;
  host::registerOcrChannel(
      [&ocr](QByteArray png, std::function<void(host::OcrOutcome)> done) { ocr.recognizePng(png, done); },
      [&ocr](QImage pixels, int dpi, std::function<void(host::OcrOutcome)> done) {
        ocr.recognizePixels(std::move(pixels), dpi, done);
      });
  QElapsedTimer clock;
  clock.start();
  QString dump;
  try {
    dump = run(PdfTools::ocr(args[0], {}, pages));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ocr failed: %s\n", e.what());
    return 1;
  }
  const qint64 ms = clock.elapsed();
  // The recognised text without the page headings and the blocks' line breaks.
  qsizetype characters = 0;
  for (const QString& line : dump.split(QLatin1Char('\n')))
    if (!line.startsWith(QLatin1String("--- Page "))) characters += line.trimmed().size();
  std::printf("ocr\t%lld\t%lld\t%lld\n", static_cast<long long>(pages.size()), static_cast<long long>(ms),
              static_cast<long long>(characters));
  return 0;
}

// `images FILE [FIRST-LAST]`: page images at 300 dpi, wall and CPU time, the files' bytes and the
// program's peak memory, best of two runs.
int runImagesBench(QStringList args) {
  // Older command lines give --alone; it changes nothing.
  args.removeAll(QStringLiteral("--alone"));
  if (args.isEmpty() || args.size() > 2) {
    std::fprintf(stderr, "usage: tovrin_bench images FILE [FIRST-LAST]\n");
    return 2;
  }
  run(PdfEngine::initialize());
  QTemporaryDir dir;
  QString path = args[0];
  if (args.size() == 2) {
    int count = 0;
    {
      EngineDocument doc = run(EngineDocument::open(path, {}, PageSizes::readInBackground));
      count = doc.pageCount();
      run(doc.close());
    }
    path = dir.filePath(QStringLiteral("pages.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(run(PdfTools::extractPages(args[0], PdfTools::parsePages(args[1], count)))) < 0)
      return 1;
  }
  double ourWall = 1e300, ourCpu = 1e300;
  qint64 ourBytes = 0;
  int pages = 0;
  long ourPeak = 0;
  for (int i = 0; i < 2; ++i) {
    QElapsedTimer clock;
    clock.start();
    const double cpu = ownCpuMs();
    // The program's memory while it makes them, its engine processes included (the files it gives
    // are part of it).
    ProgramMemoryWatch watch;
    const QList<NamedBytes> pngs = run(PdfTools::exportImages(path));
    ourPeak = std::max(ourPeak, watch.peakMb());
    {
      const ProgramMemory at = watch.atPeak();
      QStringList each;
      for (int k = 0; k < at.residentMb.size(); ++k) each << QStringLiteral("%1 (%2 private)").arg(at.residentMb[k]).arg(at.anonymousMb.value(k));
      std::fprintf(stderr, "images peak %ld MB: %s\n", at.residentOnceMb, qPrintable(each.join(QStringLiteral(", "))));
    }
    ourWall = std::min(ourWall, clock.nsecsElapsed() / 1e6);
    ourCpu = std::min(ourCpu, ownCpuMs() - cpu);
    pages = static_cast<int>(pngs.size());
    ourBytes = 0;
    for (const auto& png : pngs) ourBytes += png.bytes().size();
  }
  std::printf("images\t%d pages\tours %.0f ms wall %.0f ms CPU %.1f MB\tpeak %ld MB\n", pages, ourWall, ourCpu,
              ourBytes / 1e6, ourPeak);
  return 0;
}

}  // namespace tovrin::bench
