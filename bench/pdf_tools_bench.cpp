// Timings of the document tools. Run: build/bin/tovrin_bench pdftools. Prints one line per measure.
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>

#include "bench_support.h"
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/tools/pdf_tools_text.h"
#include "services/writer/pdf_writer.h"
#include "services/editing/signature_image.h"

using namespace tovrin;

namespace {

using bench::run;

// Builds `pages` A4 pages, each with a bold "Page N" heading over the body repeated 12 times, and
// waits for the writer's save to give the bytes.
QByteArray textDocument(int pages) {
  PdfDocument doc;
  const QString body = QStringLiteral(
      "The quarterly figures show steady growth across every region, with the northern offices "
      "leading on new accounts and the southern teams on renewals. ");
  PdfTextStyle heading;
  heading.size = 24;
  heading.bold = true;
  PdfTextStyle text;
  text.size = 11;
  text.lineHeight = 1.4;
  for (int i = 0; i < pages; ++i) {
    doc.addPage(PdfPageFormat::a4(), PdfInsets::all(56), [&] {
      return PdfElement::column({
          PdfElement::text(QStringLiteral("Page %1").arg(i + 1), heading),
          PdfElement::text(body.repeated(12), text),
      });
    });
  }
  return run(doc.save());
}

// A failed open or short write only prints a line on stderr; the caller goes on and times whatever
// the file then holds.
void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Runs f `tries` times and keeps the fastest in whole milliseconds, e.g. runs of 412, 398 and 405
// ms give 398; with `tries` of 0 it returns 1e300.
template <typename F>
double best(int tries, F&& f) {
  double fastest = 1e300;
  for (int i = 0; i < tries; ++i) {
    QElapsedTimer t;
    t.start();
    f();
    fastest = std::min(fastest, double(t.elapsed()));
  }
  return fastest;
}

void report(const char* what, double ms) { std::printf("%-40s %8.0f ms\n", what, ms); }

}  // namespace

int runPdfToolsBench() {
  run(PdfEngine::initialize());
  QTemporaryDir dir;

  {
    const QByteArray thousand = textDocument(1000);
    // Two paths holding the same bytes, so the merge reads two input files of 1000 pages each.
    const QString a = dir.filePath("a.pdf"), b = dir.filePath("b.pdf");
    write(a, thousand);
    write(b, thousand);
    const double ours = best(3, [&] { run(PdfTools::merge({a, b})); });
    report("merge 2 x 1000 pages", ours);
    // Where the merge spends its time: opening reads every page.
    const double opening = best(3, [&] { run(run(EngineDocument::open(a)).close()); });
    std::printf("%-40s %8.0f ms\n", "  of which: open one 1000-page document", opening);
  }
  {
    const QString twenty = dir.filePath("twenty.pdf");
    write(twenty, textDocument(20));
    const double ours = best(2, [&] { run(PdfTools::exportImages(twenty)); });
    report("page images, 20 pages at 300 dpi", ours);
  }
  {
    // A scan-like picture: an off-white ground with 12 dark ellipses 170 px apart, saved below as
    // JPEG at quality 90 so prepare starts from compressed bytes.
    QImage scan(2400, 840, QImage::Format_RGB32);
    scan.fill(QColor(246, 244, 238));
    QPainter p(&scan);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 30, 90), 9));
    for (int i = 0; i < 12; ++i) p.drawEllipse(QPointF(250 + i * 170, 420), 120, 220);
    // Painting ends here, before the image is saved to the buffer.
    p.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    scan.save(&buffer, "jpg", 90);
    const double ms = best(5, [&] { SignatureImage::prepare(jpeg); });
    std::printf("%-40s %8.0f ms   goal < 150 ms\n", "SignatureImage.prepare 2400 x 840", ms);
  }
  return 0;
}
