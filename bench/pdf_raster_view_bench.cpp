// Page view benchmark on real PDFium: opening a generated 1,000-page document until page 1 is
// drawn, then paging and scrolling through it while watching peak memory and blank pages.
//
//   QT_QPA_PLATFORM=offscreen build/bin/tovrin_bench

#include "bench_support.h"
#include "program_memory.h"
#include "real_content_support.h"

#include "services/engine/program/pdf_engine.h"
#include "services/writer/pdf_writer.h"
#include "widgets/pdf_raster_view.h"
#include "widgets/run_detached.h"

#include <QApplication>
#include <QStringList>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QAbstractScrollArea>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

using namespace tovrin;

constexpr int kPages = 1000;

void pump(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return true;
}

// Pages with a frame on screen right now.
QList<int> visiblePages(PdfRasterView& view) {
  QList<int> pages;
  for (int i = 1; i <= view.state()->pageCount(); ++i) {
    QWidget* frame = view.state()->pageFrame(i);
    if (frame && frame->isVisible() && !frame->visibleRegion().isEmpty()) pages.append(i);
  }
  return pages;
}

// Waits up to 100 ms for every visible page to be drawn; returns the pages still blank.
QList<int> blankAfter100ms(PdfRasterView& view) {
  QList<int> blank;
  waitFor(
      [&] {
        blank.clear();
        for (int page : visiblePages(view))
          if (view.state()->pageImage(page).isNull()) blank.append(page);
        return blank.isEmpty();
      },
      100);
  return blank;
}

QByteArray makeDocument() {
  PdfDocument doc;
  const QString body = QStringLiteral(
      "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs. ");
  for (int i = 1; i <= kPages; ++i) {
    doc.addPage(PdfPageFormat::letter(), PdfInsets::all(72), [&] {
      return PdfElement::column({
          PdfElement::text(QStringLiteral("Page %1").arg(i), {.size = 28, .bold = true}),
          PdfElement::sizedBox(std::nullopt, 18),
          PdfElement::text(body.repeated(12), {.size = 12, .lineHeight = 1.4}),
      });
    });
  }
  return tovrin::bench::run(doc.save());
}

}  // namespace

int runPageViewOn(const QString& path, int pages, bool scroll, int holdPageDownSeconds = 0);

// Opens the document in a page view until page 1 is drawn, pages through it, jumps to the end
// and back and, with scroll, scrolls it from top to bottom; with holdPageDown, holds Page Down for
// that long from page 1. Memory is the program's: this process and its engine processes.
int runPageViewOn(const QString& path, int pages, bool scroll, int holdPageDownSeconds) {
  tovrin::bench::run(PdfEngine::initialize());
  const auto mb = [](const bench::ProgramMemory& m) {
    QStringList each;
    for (int i = 0; i < m.residentMb.size(); ++i)
      each.append(QStringLiteral("%1 (%2 private)").arg(m.residentMb[i]).arg(m.anonymousMb.value(i)));
    return QStringLiteral("%1 MB (PSS %2 MB; resident in each process: %3)")
        .arg(m.residentOnceMb)
        .arg(m.proportionalMb)
        .arg(each.join(QStringLiteral(", ")));
  };

  PdfRasterViewConfig config;
  config.path = path;
  QElapsedTimer clock;
  clock.start();
  PdfRasterView view(config);
  view.resize(900, 1000);
  view.show();
  waitFor([&] { return view.state()->document() || view.state()->openError(); }, 20000);
  const qint64 opened = clock.elapsed();
  if (!waitFor([&] { return !view.state()->pageImage(1).isNull(); }, 20000)) {
    std::fprintf(stderr, "page 1 never drew: %s\n", qPrintable(view.state()->openError().value_or("?")));
    return 1;
  }
  const qint64 firstPage = clock.elapsed();
  view.repaint();
  pump(200);
  const bench::ProgramMemory open = bench::programMemoryNow();
  std::printf("open to page 1 drawn: %lld ms (document open after %lld ms), memory %s\n",
              static_cast<long long>(firstPage), static_cast<long long>(opened), qPrintable(mb(open)));
  // From here on (reading every process's memory map now and then holds up its own mapping of
  // memory, which the timing of the open above should not see).
  bench::ProgramMemoryWatch watch;

  int blankPaging = 0;
  qint64 slowestTurn = 0;
  watch.reset();
  clock.restart();
  for (int page = 1; page <= pages; ++page) {
    QElapsedTimer turn;
    turn.start();
    tovrin::bench::run(view.state()->goToPage(page, false));
    blankPaging += blankAfter100ms(view).size();
    slowestTurn = std::max(slowestTurn, turn.elapsed());
  }
  const qint64 pagingMs = clock.elapsed();
  std::printf("paging 1..%d: %lld ms (%.1f ms a page, slowest %lld ms), pages blank after 100 ms: %d (%.1f %%), "
              "peak %s, documents opened again in the engine %d\n",
              pages, static_cast<long long>(pagingMs), double(pagingMs) / std::max(pages, 1),
              static_cast<long long>(slowestTurn), blankPaging, 100.0 * blankPaging / std::max(pages, 1),
              qPrintable(mb(watch.atPeak())), PdfEngine::reopenedDocuments());
  // To the end and back, as a reader jumps (Ctrl+End, Ctrl+Home: animated): memory should come
  // back near the open figure.
  const auto jumpDrawn = [&](int page) {
    QElapsedTimer jump;
    jump.start();
    runDetached(&view, view.state()->goToPage(page, true));
    waitFor(
        [&] {
          const QList<int> shown = visiblePages(view);
          if (!shown.contains(page)) return false;
          for (int p : shown)
            if (view.state()->pageImage(p).isNull()) return false;
          return true;
        },
        20000);
    return jump.elapsed();
  };
  pump(300);
  jumpDrawn(1);  // paging ended on the last page
  pump(300);
  const qint64 toEnd = jumpDrawn(pages);
  pump(300);
  const qint64 toStart = jumpDrawn(1);
  std::printf("jump from page 1 to page %d drawn: %lld ms, back to page 1 drawn: %lld ms\n", pages,
              static_cast<long long>(toEnd), static_cast<long long>(toStart));
  pump(1000);
  const bench::ProgramMemory settled = bench::programMemoryNow();
  std::printf("after jumping to page %d and back, settled: memory %s, %+ld MB from open\n", pages,
              qPrintable(mb(settled)), settled.residentOnceMb - open.residentOnceMb);

  if (holdPageDownSeconds > 0) {
    // Held down, the key repeats about 30 times a second; each press is the reader's Page Down.
    // The screen is looked at 60 times a second:
    // a frame shows a page not yet drawn when a page in view has no image.
    int presses = 0;
    int frames = 0;
    int undrawn = 0;
    qint64 nextFrame = 0;
    const int startPage = view.state()->currentPage();
    watch.reset();
    clock.restart();
    while (clock.elapsed() < holdPageDownSeconds * 1000) {
      runDetached(&view, view.state()->stepPage(1, presses > 0));
      ++presses;
      const qint64 due = presses * 1000 / 30;
      waitFor(
          [&] {
            if (clock.elapsed() >= nextFrame) {
              nextFrame += 1000 / 60;
              ++frames;
              for (int page : visiblePages(view)) {
                if (view.state()->pageImage(page).isNull()) {
                  ++undrawn;
                  break;
                }
              }
            }
            return clock.elapsed() >= due;
          },
          1000);
    }
    const int reached = view.state()->currentPage();
    pump(300);
    std::printf("holding Page Down for %d s: %d presses went from page %d to page %d, %d of %d frames (%.1f %%) "
                "show a page not yet drawn, peak %s\n",
                holdPageDownSeconds, presses, startPage, reached, undrawn, frames, 100.0 * undrawn / std::max(frames, 1),
                qPrintable(mb(watch.atPeak())));
  }
  if (!scroll) return 0;

  tovrin::bench::run(view.state()->goToPage(1, false));
  auto* list = view.findChild<QAbstractScrollArea*>();
  QScrollBar* bar = list->verticalScrollBar();
  int blankScrolling = 0;
  watch.reset();
  clock.restart();
  for (int value = 0; value <= bar->maximum(); value += list->viewport()->height() / 2) {
    bar->setValue(value);
    blankScrolling += blankAfter100ms(view).size();
  }
  std::printf("scrolling top to bottom: %lld ms, pages blank after 100 ms: %d, peak %ld MB, cache %lld MB\n",
              static_cast<long long>(clock.elapsed()), blankScrolling, watch.peakMb(),
              static_cast<long long>(view.state()->cachedImageBytes() / (1024 * 1024)));
  pump(50);
  return 0;
}

// `paging FILE`: the page view on a document of one's own, every page.
int runPagingBench(const QStringList& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: tovrin_bench paging FILE\n");
    return 2;
  }
  tovrin::bench::run(PdfEngine::initialize());
  int pages = 0;
  {
    EngineDocument doc = tovrin::bench::run(EngineDocument::open(args[0], {}, PageSizes::readInBackground));
    pages = doc.pageCount();
    tovrin::bench::run(doc.close());
  }
  return runPageViewOn(args[0], pages, false, 20);
}

// Run by the benchmark program's main (bench_main.cpp), which made the application.
int runPageViewBench() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("thousand.pdf"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(makeDocument()) < 0) {
      std::fprintf(stderr, "could not write the document\n");
      return 1;
    }
  }
  return runPageViewOn(path, kPages, true);
}
