/*
 * Builds benchmark PDFs that alternate pages of the largest PDF found under /usr/share/doc with
 * generated pages in four standard fonts, and reads this process's memory and CPU figures.
 * realContentDocument searches for the source only once per process and keeps its path in a
 * static. That path points into the directory passed on the first call, so that file must still
 * exist when later calls reuse it. The chosen file's name is kept for realSourceName.
 */
#include "real_content_support.h"

#include "bench_support.h"
#include "engine_fixtures_support.h"
#include "services/engine/program/pdf_engine.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <QCoro/QCoroTask>

#include <cstdio>

#include <sys/resource.h>

namespace tovrin::bench {
namespace {

// Set only when findRealPdf picks a document; stays empty when none opens.
QString gSourceName;

// The typeset PDF with the most pages among Debian's documentation, unpacked into dir.
QString findRealPdf(const QString& dir) {
  QString best;
  int bestPages = 0;
  QDirIterator it(QStringLiteral("/usr/share/doc"), {QStringLiteral("*.pdf"), QStringLiteral("*.pdf.gz")}, QDir::Files,
                  QDirIterator::Subdirectories);
  int n = 0;
  // Stops after 200 candidates; every candidate gets its own numbered copy in dir, chosen or not.
  while (it.hasNext() && n < 200) {
    const QString path = it.next();
    const QString plain = dir + QStringLiteral("/source-%1.pdf").arg(n++);
    if (path.endsWith(QLatin1String(".gz"))) {
      QProcess gunzip;
      gunzip.setStandardOutputFile(plain);
      // gzip -dc writes the decompressed file to standard output, which is redirected into plain.
      gunzip.start(QStringLiteral("/usr/bin/gzip"), {QStringLiteral("-dc"), path});
      // Waits up to 30 s; a timeout or non-zero exit skips the file.
      if (!gunzip.waitForFinished(30000) || gunzip.exitCode() != 0) continue;
    } else if (!QFile::copy(path, plain)) {
      continue;
    }
    // A file the engine cannot open throws and is skipped.
    try {
      EngineDocument doc = run(EngineDocument::open(plain));
      const int pages = doc.pageCount();
      run(doc.close());
      // Strictly greater, so on a tie the first file found is kept.
      if (pages > bestPages) {
        bestPages = pages;
        best = plain;
        gSourceName = QFileInfo(path).fileName() + QStringLiteral(" (%1 pages)").arg(pages);
      }
    } catch (const std::exception&) {
    }
  }
  return best;
}

// Dense pages in Helvetica, Courier, Times and Helvetica-Bold, line after line.
QByteArray standardFontPages(int count) {
  test::PdfBuilder builder;
  const char* fonts[] = {"F1", "F2", "F3", "F4"};
  for (int p = 0; p < count; ++p) {
    test::FixturePage page;
    for (int line = 0; line < 52; ++line) {
      test::FixtureText text;
      text.x = 56;
      text.y = 760 - line * 14;
      text.size = 10;
      text.font = fonts[(line + p) % 4];
      // Numbered page.line so every line's text differs.
      text.text = QStringLiteral("%1.%2 The committee reviewed every clause of the agreement, noted the open "
                                 "points and set the next meeting.")
                      .arg(p + 1)
                      .arg(line + 1);
      page.texts.append(text);
    }
    builder.addPage(page);
  }
  return builder.build();
}

}  // namespace

QString realSourceName() { return gSourceName.isEmpty() ? QStringLiteral("none found") : gSourceName; }

QString realContentDocument(const QString& dir, const QString& name, int pages) {
  run(PdfEngine::initialize());
  static QString real;
  static bool looked = false;
  if (!looked) {
    real = findRealPdf(dir);
    looked = true;
  }
  // Runs of 30 real pages, then 10 in the standard fonts; all standard when no real one exists.
  constexpr int kRealRun = 30, kStandardRun = 10;
  // A quarter of each group of 40 pages is standard: 1000 pages gives (1000 + 39) / 40 * 10 = 250
  // standard pages.
  const int standardCount = real.isEmpty() ? pages : (pages + kRealRun + kStandardRun - 1) / (kRealRun + kStandardRun) * kStandardRun;
  const QString standardPath = test::writeFixture(dir, name + QStringLiteral(".standard.pdf"), standardFontPages(standardCount));
  EngineDocument standard = run(EngineDocument::open(standardPath));
  std::optional<EngineDocument> source;
  if (!real.isEmpty()) source = run(EngineDocument::open(real));
  QList<EnginePage> list;
  int nextReal = 0, nextStandard = 0;
  // Runs of 30 real pages, then 10 standard; with no source only standard pages, cycling through
  // standardCount.
  while (list.size() < pages) {
    if (source) {
      for (int i = 0; i < kRealRun && list.size() < pages; ++i) {
        // Wraps around when the source has fewer pages than needed; page numbers are 1-based.
        list.append(source->page(nextReal % source->pageCount() + 1));
        ++nextReal;
      }
    }
    for (int i = 0; i < kStandardRun && list.size() < pages; ++i) list.append(standard.page(nextStandard++ % standardCount + 1));
  }
  EngineDocument out = run(EngineDocument::createEmpty());
  run(out.replacePages(list));
  // The source documents stay open until out is saved, and are closed only afterwards.
  const QByteArray bytes = run(out.savePdf());
  run(out.close());
  run(standard.close());
  if (source) run(source->close());
  return test::writeFixture(dir, name, bytes);
}

// "VmHWM:  123456 kB" gives 123456 / 1024 = 120 MB; -1 when the file or line is missing.
long peakRssMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
  return -1;
}

// User plus system time; tv_sec 2 and tv_usec 500000 give 2500 ms.
double ownCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Read the same way as peakRssMb, from VmRSS; -1 when unavailable.
long currentRssMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
  return -1;
}

void resetPeakRss() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  // On Linux, writing 5 to clear_refs resets the peak resident size to the current one; if the
  // file cannot be opened, the peak stays.
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

}  // namespace tovrin::bench
