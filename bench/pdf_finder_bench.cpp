// Benchmark of the disk scan: a generated tree of 50,000 folders holding 5,000 PDFs, timed to
// the final snapshot, with the longest stall of the GUI thread while the scan runs.

#include "bench_support.h"
#include "services/system/pdf_finder.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>

namespace tovrin::bench {
namespace {

constexpr int kTopFolders = 50;
constexpr int kFoldersEach = 1000;  // 50 x 1000 = 50,000 folders
constexpr int kPdfEvery = 10;       // 5,000 PDFs

bool makeTree(const QString& root) {
  const QByteArray pdf("%PDF-1.4\n%%EOF\n");
  for (int top = 0; top < kTopFolders; ++top) {
    for (int sub = 0; sub < kFoldersEach - 1; ++sub) {  // the top folder itself counts as one
      const QString folder = QStringLiteral("%1/top%2/f%3").arg(root).arg(top).arg(sub);
      if (!QDir().mkpath(folder)) return false;
      const int n = top * kFoldersEach + sub;
      QFile file(folder + (n % kPdfEvery == 0 ? QStringLiteral("/doc.pdf") : QStringLiteral("/notes.txt")));
      if (!file.open(QIODevice::WriteOnly) || file.write(pdf) < 0) return false;
    }
  }
  return true;
}

struct ScanResult {
  int items = 0;
  int folders = 0;
  int snapshots = 0;
};

QCoro::Task<ScanResult> scanAll(QString root) {
  ScanResult result;
  auto stream = PdfFinder::scanRoots(std::make_shared<PdfScanJob>(), {root});
  QCORO_FOREACH(const PdfScanUpdate& update, stream) {
    ++result.snapshots;
    result.items = static_cast<int>(update.items.size());
    result.folders = update.folders;
  }
  co_return result;
}

}  // namespace

int runPdfFinderBench() {
  try {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("tree"));
    QElapsedTimer clock;
    clock.start();
    if (!makeTree(root)) {
      std::fprintf(stderr, "could not build the folder tree\n");
      return 1;
    }
    std::printf("built %d folders in %lld ms\n", kTopFolders * kFoldersEach, static_cast<long long>(clock.elapsed()));

    // A 1 ms timer on the GUI thread: the longest gap between its ticks is the longest stall.
    qint64 longestStall = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestStall = std::max(longestStall, sinceTick.restart());
    });
    sinceTick.start();
    ticker.start();
    clock.restart();
    const ScanResult result = tovrin::bench::run(scanAll(root));
    const qint64 ms = clock.elapsed();
    ticker.stop();
    std::printf("%-52s %9lld ms   (goal < 2000 ms)%s\n", "scan to the final snapshot", static_cast<long long>(ms),
                ms < 2000 ? "" : "   MISSED");
    std::printf("%-52s %9lld ms   (goal <= 16 ms)%s\n", "longest GUI-thread stall", static_cast<long long>(longestStall),
                longestStall <= 16 ? "" : "   MISSED");
    std::printf("  %d PDFs in %d folders, %d snapshots\n", result.items, result.folders, result.snapshots);
    return 0;
  } catch (const std::exception& e) {
    std::printf("disk scan benchmark failed: %s\n", e.what());
    return 1;
  }
}

}  // namespace tovrin::bench
