// The engine and the tools on documents whose pages cost what real pages cost. Best to run alone,
// as the peak memory is the process's:
//
//   build/bin/tovrin_bench realcontent

#include "bench_support.h"
#include "real_content_support.h"

#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/tools/pdf_tools_text.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>

int runPageViewOn(const QString& path, int pages, bool scroll, int holdPageDownSeconds = 0);

namespace {

using namespace tovrin;
using bench::run;

// Returns the fastest of `tries` timings in ms, or -1 as soon as one call fails; with tries 0 it
// returns 1e300.
template <typename F>
double bestMs(int tries, F&& f) {
  double fastest = 1e300;
  for (int i = 0; i < tries; ++i) {
    QElapsedTimer t;
    t.start();
    if (!f()) return -1;
    fastest = std::min(fastest, t.nsecsElapsed() / 1e6);
  }
  return fastest;
}

// Name left-aligned in 44 columns, time right-aligned in 8 with one decimal.
void report(const char* what, double ms) { std::printf("%-44s %8.1f ms\n", what, ms); }

// Open and render page 1 at 96 dpi, as a page view of a window does.
bool openAndRenderFirst(const QString& path) {
  EngineDocument doc = run(EngineDocument::open(path, {}, PageSizes::readInBackground));
  const EnginePage page = doc.page(1);
  PageRenderArgs args;
  // Points to pixels at 96 dpi: a 612 pt wide page gives 816 px.
  args.fullWidth = static_cast<int>(page.width() * 96 / 72);
  args.fullHeight = static_cast<int>(page.height() * 96 / 72);
  PageBitmap bitmap = run(page.render(args));
  const bool ok = !bitmap.isNull();
  // The bitmap is released before the document closes.
  bitmap.release();
  run(doc.close());
  return ok;
}

}  // namespace

int runRealContentBench() {
  std::printf("== Real-content documents ==\n");
  QTemporaryDir dir;
  const QString d = dir.path();
  const QString ten = bench::realContentDocument(d, QStringLiteral("ten.pdf"), 10);
  const QString thousand = bench::realContentDocument(d, QStringLiteral("thousand.pdf"), 1000);
  const QString other = bench::realContentDocument(d, QStringLiteral("other.pdf"), 1000);
  // All four documents go into the same temporary directory, which is removed when dir goes out of
  // scope at the end.
  const QString fiveThousand = bench::realContentDocument(d, QStringLiteral("five-thousand.pdf"), 5000);
  std::printf("real pages from: %s; every 4th run of pages in Helvetica, Courier, Times, Helvetica-Bold\n",
              qPrintable(bench::realSourceName()));

  // Paging first, with the peak memory of this process counted from here.
  bench::resetPeakRss();
  // 1000 pages with scroll false and no page-down hold.
  runPageViewOn(thousand, 1000, false);

  double open10 = 0, open5000 = 0;
  // Each tuple gives a label, a path and the page count used to pick out the two figures for the
  // ratio.
  for (const auto& [label, path, pages] : {std::tuple{"10", ten, 10}, std::tuple{"1000", thousand, 1000},
                                          std::tuple{"5000", fiveThousand, 5000}}) {
    // A few milliseconds each, so more tries: the fastest stands for the cost without the noise.
    const double ours = bestMs(9, [&] { return openAndRenderFirst(path); });
    const QByteArray what = QByteArray("open + page 1 at 96 dpi, ") + label + " pages";
    report(what.constData(), ours);
    if (pages == 10) open10 = ours;
    if (pages == 5000) open5000 = ours;
  }
  // Example: 15 ms for 5000 pages over 12 ms for 10 gives 1.25, within the goal.
  std::printf("%-44s %.2f (goal <= 1.5)\n", "open + page 1, 5000 pages / 10 pages", open5000 / open10);

  {
    const double ours = bestMs(3, [&] {
      // Success is only a non-empty result; the merged bytes are not written anywhere.
      const QByteArray bytes = run(PdfTools::merge({thousand, other}));
      return !bytes.isEmpty();
    });
    report("merge 2 x 1000 pages", ours);
  }
  {
    const double ours = bestMs(3, [&] { return !run(PdfTools::extractText(thousand)).isEmpty(); });
    report("text dump, 1000 pages", ours);
  }
  {
    QList<int> first20;
    // Page numbers are 1-based.
    for (int i = 1; i <= 20; ++i) first20.append(i);
    const QString twenty = d + "/twenty.pdf";
    {
      QFile f(twenty);
      f.open(QIODevice::WriteOnly);
      // The 20-page file is written once, before timing, so extraction is outside the measured
      // time.
      f.write(run(PdfTools::extractPages(thousand, first20)));
    }
    qint64 ourBytes = 0;
    const double ours = bestMs(2, [&] {
      const QList<NamedBytes> pngs = run(PdfTools::exportImages(twenty));
      // Reset on each try so the size printed is that of the last try.
      ourBytes = 0;
      for (const auto& png : pngs) ourBytes += png.bytes().size();
      // A try counts as failed unless there is one image per page.
      return pngs.size() == 20;
    });
    report("20 pages at 300 dpi to PNG", ours);
    // MB here is 10^6 bytes.
    std::printf("%-44s %8.1f MB\n", "  the files", ourBytes / 1e6);
  }
  return 0;
}
