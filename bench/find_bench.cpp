// `find FILE WORD`: find in the document as the reader does it, in a reader screen on the file:
// how long until the first place shows, how long until every page is searched, how many places,
// and the longest the screen went without handling its events meanwhile.
#include "bench_support.h"
#include "screens/reader/reader_find.h"
#include "screens/reader/reader_screen.h"
#include "services/engine/program/pdf_engine.h"
#include "state/tovrin_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tovrin::bench {

int runFindBench(const QStringList& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: tovrin_bench find FILE WORD\n");
    return 2;
  }
  QTemporaryDir dir;
  TovrinController app(dir.path());
  run(app.load());
  ReaderScreen reader(app, args[0], 1);
  reader.resize(1200, 900);
  reader.show();
  QElapsedTimer clock;
  clock.start();
  while (!(reader.loaded() && reader.state().pageCount > 0 && reader.rasterKey()->pageFrame(1))) {
    if (clock.elapsed() > 60000) {
      std::fprintf(stderr, "the document did not open\n");
      return 1;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // The longest pause between two turns of a timer that asks to run every 5 ms.
  qint64 longestPause = 0, lastTick = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longestPause = std::max(longestPause, clock.elapsed() - lastTick);
    lastTick = clock.elapsed();
  });
  qint64 firstAt = -1;
  QObject::connect(&reader, &ReaderScreen::rebuilt, [&] {
    if (firstAt < 0 && reader.find().matchCount() > 0) firstAt = clock.elapsed();
  });
  clock.restart();
  lastTick = 0;
  ticker.start(5);
  reader.searchController()->setText(args[1]);
  while (reader.find().counting()) {
    if (clock.elapsed() > 600000) {
      std::fprintf(stderr, "the search did not end\n");
      return 1;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const qint64 total = clock.elapsed();
  ticker.stop();
  std::printf("find \"%s\" in %d pages: first place %lld ms, every page %lld ms, %d places, longest pause %lld ms\n",
              qPrintable(args[1]), reader.state().pageCount, static_cast<long long>(firstAt),
              static_cast<long long>(total), reader.find().matchCount(), static_cast<long long>(longestPause));
  return 0;
}

}  // namespace tovrin::bench
