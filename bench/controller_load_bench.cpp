// The controller's start-up load: 40 recent documents and a 10,000-entry scan catalogue, all of
// whose files exist (each is tested at load). The goal is under 100 ms.

#include "bench_support.h"
#include "state/tovrin_controller.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace tovrin::bench {

namespace {

// Writes a file holding only a PDF header line and returns its path, even when the file could not
// be opened.
QString touch(const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write("%PDF-1.4\n");
  return path;
}

}  // namespace

// Returns 0, or 1 when the benchmark could not run.
int runControllerLoadBench() {
  std::printf("== application controller ==\n");
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const QDir files(dir.filePath(QStringLiteral("files")));
  QDir().mkpath(files.path());
  {
    // The seed controller lives only in this block, so it is gone before timing starts. The timed
    // controllers below must read its 40 recent items and 10,000 entries back from the same
    // directory.
    TovrinController seed(dir.path());
    tovrin::bench::run(seed.load());
    QList<FoundPdf> found;
    for (int i = 0; i < 10000; ++i) {
      const QString path = touch(files, QStringLiteral("found-%1.pdf").arg(i));
      found.append(FoundPdf{path, QFileInfo(path).fileName(), 9, QDateTime::currentDateTime()});
    }
    tovrin::bench::run(seed.rememberFoundPdfs(found, true));
    for (int i = 0; i < 40; ++i) tovrin::bench::run(seed.rememberOpened(touch(files, QStringLiteral("recent-%1.pdf").arg(i))));
  }
  QList<qint64> times;
  for (int run = 0; run < 5; ++run) {
    TovrinController controller(dir.path());
    QElapsedTimer clock;
    clock.start();
    tovrin::bench::run(controller.load());
    // Stored in microseconds, from nanoseconds divided by 1000.
    times.append(clock.nsecsElapsed() / 1000);
    // Any count other than 40 and 10,000 ends the benchmark with 1, so it never reports a load of
    // different data.
    if (controller.library().size() != 40 || controller.foundPdfs().size() != 10000) {
      std::printf("load read %lld recent items and %lld catalogue entries\n",
                  static_cast<long long>(controller.library().size()),
                  static_cast<long long>(controller.foundPdfs().size()));
      return 1;
    }
  }
  // With five sorted runs, index 5 / 2 = 2 is the median and the first is the best; each is
  // divided by 1000.0 for milliseconds.
  std::sort(times.begin(), times.end());
  std::printf("load with 40 recent items and 10,000 catalogue entries: median %.1f ms (best %.1f ms, goal < 100 ms)\n",
              times[times.size() / 2] / 1000.0, times.first() / 1000.0);
  return 0;
}

}  // namespace tovrin::bench
