// Engine benchmarks: (a) rendering through PdfEngine (in its engine process) against the same
// PDFium calls made directly on one thread of this one; (b) opening a large document until every page's size and rotation are known.
#include "bench_support.h"
#include "services/engine/pdf_engine.h"
#include "services/engine/pdfium_api.h"

#include "engine_fixtures_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

using namespace tovrin;

constexpr int kRounds = 5;
constexpr int kDpi = 150;

using bench::run;

PageRenderArgs argsFor(const EnginePage& page) {
  PageRenderArgs args;
  args.fullWidth = static_cast<int>(page.width() * kDpi / 72);
  args.fullHeight = static_cast<int>(page.height() * kDpi / 72);
  return args;
}

QCoro::Task<qint64> renderThroughEngine(QString path) {
  EngineDocument doc = co_await EngineDocument::open(path);
  QElapsedTimer timer;
  timer.start();
  for (const EnginePage& page : doc.pages()) {
    PageBitmap bitmap = co_await page.render(argsFor(page));
    bitmap.release();
  }
  const qint64 elapsed = timer.nsecsElapsed();
  co_await doc.close();
  co_return elapsed;
}

// The library loaded into this process, for the baseline: the engine itself runs it in processes
// of its own.
const pdfium::Api& directApi() {
  static const pdfium::Api api = [] {
    pdfium::Api loaded;
    QString why;
    const QStringList candidates{QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                     QLatin1String(pdfium::kLibraryName),
                                 QLatin1String(pdfium::kLibraryName)};
    if (!pdfium::loadLibrary(candidates, &loaded, &why)) throw std::runtime_error(why.toStdString());
    pdfium::FPDF_LIBRARY_CONFIG config{};
    config.version = 2;
    loaded.FPDF_InitLibraryWithConfig(&config);
    return loaded;
  }();
  return api;
}

// The calls the engine makes for one render, made directly on this thread.
qint64 renderDirectly(const QString& path) {
  using namespace pdfium;
  const Api& api = directApi();
  FPDF_DOCUMENT doc = api.FPDF_LoadDocument(QFile::encodeName(path).constData(), nullptr);
  FPDF_FORMFILLINFO info{};
  info.version = 1;
  FPDF_FORMHANDLE form = api.FPDFDOC_InitFormFillEnvironment(doc, &info);
  QElapsedTimer timer;
  timer.start();
  const int count = api.FPDF_GetPageCount(doc);
  for (int i = 0; i < count; ++i) {
    FPDF_PAGE page = api.FPDF_LoadPage(doc, i);
    api.FORM_OnAfterLoadPage(page, form);
    const int width = static_cast<int>(api.FPDF_GetPageWidthF(page) * kDpi / 72);
    const int height = static_cast<int>(api.FPDF_GetPageHeightF(page) * kDpi / 72);
    QByteArray pixels(qsizetype(width) * height * 4, Qt::Uninitialized);
    FPDF_BITMAP bitmap = api.FPDFBitmap_CreateEx(width, height, FPDFBitmap_BGRA, pixels.data(), width * 4);
    api.FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFF);
    api.FPDF_RenderPageBitmap(bitmap, page, 0, 0, width, height, 0, FPDF_ANNOT);
    api.FPDF_FFLDraw(form, bitmap, page, 0, 0, width, height, 0, FPDF_ANNOT);
    api.FPDFBitmap_Destroy(bitmap);
    api.FORM_OnBeforeClosePage(page, form);
    api.FPDF_ClosePage(page);
  }
  const qint64 elapsed = timer.nsecsElapsed();
  api.FPDFDOC_ExitFormFillEnvironment(form);
  api.FPDF_CloseDocument(doc);
  return elapsed;
}

QCoro::Task<qint64> openUntilPagesKnown(QString path, int* pages) {
  QElapsedTimer timer;
  timer.start();
  EngineDocument doc = co_await EngineDocument::open(path);
  const qint64 elapsed = timer.nsecsElapsed();
  *pages = doc.pageCount();
  co_await doc.close();
  co_return elapsed;
}

}  // namespace

int runEngineBench() {
  std::printf("== PDF engine ==\n");
  try {
    run(PdfEngine::initialize());
    QTemporaryDir dir;
    const QString fifty = test::writeFixture(dir.path(), "fifty.pdf", test::makeManyPagesPdf(50, 40));
    const QString thousand = test::writeFixture(dir.path(), "thousand.pdf", test::makeManyPagesPdf(1000, 3));

    qint64 engine = std::numeric_limits<qint64>::max(), direct = engine;
    for (int round = 0; round < kRounds; ++round) {
      // Alternate so that neither side profits from a warmer cache.
      direct = std::min(direct, renderDirectly(fifty));
      engine = std::min(engine, run(renderThroughEngine(fifty)));
    }
    std::printf("render 50 pages at %d dpi: engine %.1f ms, direct %.1f ms, ratio %.3f (goal <= 1.05)\n", kDpi,
                engine / 1e6, direct / 1e6, double(engine) / double(direct));

    qint64 open = std::numeric_limits<qint64>::max();
    int pages = 0;
    for (int round = 0; round < kRounds; ++round) open = std::min(open, run(openUntilPagesKnown(thousand, &pages)));
    std::printf("open %d pages until sizes and rotations are known: %.1f ms, %.4f ms per page\n", pages, open / 1e6,
                open / 1e6 / pages);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
