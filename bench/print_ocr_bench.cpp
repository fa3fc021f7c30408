// Printing and OCR through the program's own code paths, one line each for comparing with peers
// in the same run:
//
//   build/bin/tovrin_bench print FILE FIRST-LAST PER_SHEET   -> print<TAB>pages<TAB>sheets<TAB>ms<TAB>peak MB
//   build/bin/tovrin_bench ocr FILE PAGE                     -> ocr<TAB>ms<TAB>characters
//
// print writes the composed PDF to $TOVRIN_BENCH_OUT when that is set.

#include "bench_support.h"
#include "real_content_support.h"

#include "host_channels.h"
#include "linux/tesseract_ocr.h"
#include "services/pdf_engine.h"
#include "services/pdf_tools_text.h"
#include "services/print_composer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace tovrin::bench {

int runPrintBench(const QStringList& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: tovrin_bench print FILE FIRST-LAST PER_SHEET\n");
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
  settings.range = PrintRangeKind::pages;
  settings.pagesText = args[1];
  if (perSheet > 1) {
    settings.layout = PrintLayoutKind::multiple;
    settings.pagesPerSheet = perSheet;
  }
  const int pages = static_cast<int>(PrintComposer::resolvePages(settings, 1, pageCount).size());
  resetPeakRss();
  QElapsedTimer clock;
  clock.start();
  QByteArray pdf;
  try {
    pdf = run(PrintComposer::build(path, settings, pageCount, 1, {}, {}, {}));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "print failed: %s\n", e.what());
    return 1;
  }
  const qint64 ms = clock.elapsed();
  const long peak = peakRssMb();
  QTemporaryDir dir;
  QString out = qEnvironmentVariable("TOVRIN_BENCH_OUT");
  if (out.isEmpty()) out = dir.filePath(QStringLiteral("print.pdf"));
  {
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) return 1;
  }
  EngineDocument printed = run(EngineDocument::open(out, {}, PageSizes::readInBackground));
  const int sheets = printed.pageCount();
  run(printed.close());
  std::printf("print\t%d\t%d\t%lld\t%ld\n", pages, sheets, static_cast<long long>(ms), peak);
  std::fprintf(stderr, "file %.1f MB\n", pdf.size() / 1e6);
  return 0;
}

int runOcrBench(const QStringList& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: tovrin_bench ocr FILE PAGE\n");
    return 2;
  }
  run(PdfEngine::initialize());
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
    dump = run(PdfTools::ocr(args[0], {}, QList<int>{args[1].toInt()}));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ocr failed: %s\n", e.what());
    return 1;
  }
  const qint64 ms = clock.elapsed();
  // The text without the page heading and the block's line breaks.
  const QString text = dump.section(QLatin1Char('\n'), 1).trimmed();
  std::printf("ocr\t%lld\t%lld\n", static_cast<long long>(ms), static_cast<long long>(text.size()));
  return 0;
}

}  // namespace tovrin::bench
