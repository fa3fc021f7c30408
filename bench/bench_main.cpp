// The benchmark program: runs every benchmark, or those named on the command line
// (engine, textmatch, pageview, controller, pdftools, pdffinder, realcontent);
// `fidelity FILE.pdf [PAGES]` measures in-place edits on a document of one's own;
// `fuzz SEED_DIR COUNT [FINDINGS_DIR] [JOBS] [FIRST]` runs mutated PDFs through every engine path.
// `print FILE FIRST-LAST PER_SHEET` and `ocr FILE PAGES` time printing and OCR; `merge OUT A.pdf B.pdf…` a merge;
// `find FILE WORD` times find in the document.
// `export FILE PAGE [OUT]`, `lock FILE OUT`, `extract OUT FILE PAGES` and `split OUTDIR FILE 'PAGES;…'` write copies; `text FILE OUT` the text dump.
// `renders FILE PAGES DPI` renders through the engine processes beside the same calls made directly.
// `launch RUNS FILE...` times the program from its start to page 1 legible on an X screen.
#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <exception>

int runEngineBench();
int runPageViewBench();
int runPdfToolsBench();
int runRealContentBench();
int runPagingBench(const QStringList& args);
int runRendersBench(const QStringList& args);
int runLaunchBench(const QStringList& args);
namespace tovrin::bench {
int runTextMatchBench();
int runControllerLoadBench();
int runPdfFinderBench();
int runFidelityBench(const QStringList& args);
int runFuzzBench(const QStringList& args);
int runPrintBench(const QStringList& args);
int runOcrBench(const QStringList& args);
int runExportBench(const QStringList& args);
int runMergeBench(const QStringList& args);
int runLockBench(const QStringList& args);
int runTextBench(const QStringList& args);
int runExtractBench(const QStringList& args, bool split);
int runImagesBench(QStringList args);
int runFindBench(const QStringList& args);
}

namespace {

int runCommand(const QStringList& wanted);

}  // namespace

// A step that fails ends the bench with its failure and a non-zero exit, whatever the command.
int main(int argc, char** argv) {
  // Headless unless asked otherwise; the launch bench looks at a real X screen.
  const bool onScreen = argc > 1 && qstrcmp(argv[1], "launch") == 0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || onScreen)
    qputenv("QT_QPA_PLATFORM", onScreen ? "xcb" : "offscreen");
  QApplication app(argc, argv);
  const QStringList wanted = app.arguments().mid(1);
  try {
    return runCommand(wanted);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(wanted.value(0, QStringLiteral("bench"))), e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", qPrintable(wanted.value(0, QStringLiteral("bench"))));
  }
  return 1;
}

namespace {

int runCommand(const QStringList& wanted) {
  if (wanted.value(0) == QLatin1String("fidelity")) return tovrin::bench::runFidelityBench(wanted.mid(1));
  if (wanted.value(0).startsWith(QLatin1String("fuzz"))) return tovrin::bench::runFuzzBench(wanted);
  if (wanted.value(0) == QLatin1String("print")) return tovrin::bench::runPrintBench(wanted.mid(1));
  if (wanted.value(0) == QLatin1String("images")) return tovrin::bench::runImagesBench(wanted.mid(1));
  if (wanted.value(0) == QLatin1String("paging")) return runPagingBench(wanted.mid(1));
  if (wanted.value(0) == QLatin1String("renders")) return runRendersBench(wanted.mid(1));
  if (wanted.value(0) == QLatin1String("launch")) return runLaunchBench(wanted.mid(1));
  if (wanted.value(0) == QLatin1String("ocr")) return tovrin::bench::runOcrBench(wanted.mid(1));
  if (wanted.value(0) == QLatin1String("export")) return tovrin::bench::runExportBench(wanted.mid(1));
  if (wanted.value(0) == QLatin1String("merge")) return tovrin::bench::runMergeBench(wanted.mid(1));
  if (wanted.value(0) == QLatin1String("text")) return tovrin::bench::runTextBench(wanted.mid(1));
  if (wanted.value(0) == QLatin1String("lock")) return tovrin::bench::runLockBench(wanted.mid(1));
  if (wanted.value(0) == QLatin1String("extract")) return tovrin::bench::runExtractBench(wanted.mid(1), false);
  if (wanted.value(0) == QLatin1String("split")) return tovrin::bench::runExtractBench(wanted.mid(1), true);
  if (wanted.value(0) == QLatin1String("find")) return tovrin::bench::runFindBench(wanted.mid(1));
  const struct {
    const char* name;
    int (*run)();
  } benches[] = {{"engine", runEngineBench}, {"textmatch", tovrin::bench::runTextMatchBench},
                 {"pageview", runPageViewBench}, {"controller", tovrin::bench::runControllerLoadBench},
                 {"pdftools", runPdfToolsBench}, {"pdffinder", tovrin::bench::runPdfFinderBench},
                 {"realcontent", runRealContentBench}};
  int status = 0;
  for (const auto& bench : benches) {
    if (!wanted.isEmpty() && !wanted.contains(QLatin1String(bench.name))) continue;
    status |= bench.run();
    std::fflush(stdout);
  }
  return status;
}

}  // namespace
