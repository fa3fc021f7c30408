// Engine benchmarks: (a) rendering through PdfEngine (in its engine process) against the same
// PDFium calls made directly on one thread of this one; (b) opening a large document until every
// page's size and rotation are known. `renders FILE PAGES DPI` makes (a) with a document of one's
// own, as the page view asks for its pages.
#include "bench_support.h"
#include "services/engine/program/pdf_engine.h"
#include "services/engine/process/pdfium_api.h"

#include "engine_fixtures_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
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

// ---- renders FILE PAGES DPI ----

struct RenderSize {
  int width;
  int height;
};

RenderSize sizeAt(double widthPt, double heightPt, int dpi) {
  return {std::max(1, int(widthPt * dpi / 72)), std::max(1, int(heightPt * dpi / 72))};
}

// As the page view asks: the page loaded (its size and rotation known), then drawn with LCD text
// on white, and the pixels taken as the image it paints.
QCoro::Task<qint64> viewRendersThroughEngine(QString path, QList<int> pages, int dpi) {
  EngineDocument doc = co_await EngineDocument::open(path);
  QElapsedTimer timer;
  timer.start();
  for (int number : pages) {
    const EnginePage& page = doc.page(number);
    co_await page.ensureLoaded();
    const RenderSize size = sizeAt(page.width(), page.height(), dpi);
    PageRenderArgs args;
    args.fullWidth = size.width;
    args.fullHeight = size.height;
    args.flags = kRenderLcdText;
    PageBitmap bitmap = co_await page.render(args);
    QImage image = bitmap.takeImage();
    if (image.isNull()) throw std::runtime_error("a page did not draw");
  }
  const qint64 elapsed = timer.nsecsElapsed();
  co_await doc.close();
  co_return elapsed;
}

struct PauseNever {
  pdfium::IFSDK_PAUSE base{1, [](pdfium::IFSDK_PAUSE*) -> pdfium::FPDF_BOOL { return 0; }, nullptr};
};

// The calls an engine process makes for those renders, made here on this thread: the page loaded
// with its form, a bitmap over memory of this process filled with white, a progressive render
// with LCD text, the form fields drawn, the fourth byte set opaque.
qint64 viewRendersDirectly(const QString& path, const QList<int>& pages, int dpi) {
  using namespace pdfium;
  const Api& api = directApi();
  FPDF_DOCUMENT doc = api.FPDF_LoadDocument(QFile::encodeName(path).constData(), nullptr);
  if (!doc) throw std::runtime_error("the document did not open");
  FPDF_FORMFILLINFO info{};
  info.version = 1;
  FPDF_FORMHANDLE form = api.FPDFDOC_InitFormFillEnvironment(doc, &info);
  PauseNever pause;
  QElapsedTimer timer;
  timer.start();
  for (int number : pages) {
    FPDF_PAGE page = api.FPDF_LoadPage(doc, number - 1);
    if (!page) throw std::runtime_error("a page did not load");
    api.FORM_OnAfterLoadPage(page, form);
    const RenderSize size = sizeAt(api.FPDF_GetPageWidthF(page), api.FPDF_GetPageHeightF(page), dpi);
    QImage image(size.width, size.height, QImage::Format_ARGB32);
    std::fill_n(reinterpret_cast<quint32*>(image.bits()), size_t(size.width) * size.height, 0xFFFFFFFFu);
    FPDF_BITMAP bitmap = api.FPDFBitmap_CreateEx(size.width, size.height, FPDFBitmap_BGRx, image.bits(), size.width * 4);
    const int flags = FPDF_ANNOT | FPDF_LCD_TEXT;
    int status = api.FPDF_RenderPageBitmap_Start(bitmap, page, 0, 0, size.width, size.height, 0, flags, &pause.base);
    while (status == FPDF_RENDER_TOBECONTINUED) status = api.FPDF_RenderPage_Continue(page, &pause.base);
    api.FPDF_RenderPage_Close(page);
    api.FPDF_FFLDraw(form, bitmap, page, 0, 0, size.width, size.height, 0, flags);
    api.FPDFBitmap_Destroy(bitmap);
    auto* p = reinterpret_cast<quint32*>(image.bits());
    for (size_t i = 0, n = size_t(size.width) * size.height; i < n; ++i) p[i] |= 0xFF000000u;
    api.FORM_OnBeforeClosePage(page, form);
    api.FPDF_ClosePage(page);
  }
  const qint64 elapsed = timer.nsecsElapsed();
  api.FPDFDOC_ExitFormFillEnvironment(form);
  api.FPDF_CloseDocument(doc);
  return elapsed;
}

// "N" for the first N pages, or "A-B".
QList<int> pagesFrom(const QString& text, int count) {
  QList<int> pages;
  const QStringList ends = text.split(u'-');
  const int first = ends.size() == 2 ? ends[0].toInt() : 1;
  const int last = std::min(count, ends.size() == 2 ? ends[1].toInt() : ends[0].toInt());
  for (int page = std::max(first, 1); page <= last; ++page) pages.append(page);
  return pages;
}

}  // namespace

// `renders FILE PAGES DPI`: the pages drawn through the engine processes as the page view asks for
// them, and the same PDFium calls made directly in this process; the best of five rounds each,
// taken by turns.
int runRendersBench(const QStringList& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: tovrin_bench renders FILE PAGES DPI   (PAGES: 50 or 1-50)\n");
    return 2;
  }
  try {
    run(PdfEngine::initialize());
    const QString path = args[0];
    const int dpi = args[2].toInt();
    const int count = run(EngineDocument::open(path)).pageCount();
    const QList<int> pages = pagesFrom(args[1], count);
    if (pages.isEmpty() || dpi < 1) throw std::runtime_error("no pages or no resolution");
    qint64 engine = std::numeric_limits<qint64>::max(), direct = engine;
    for (int round = 0; round < kRounds; ++round) {
      direct = std::min(direct, viewRendersDirectly(path, pages, dpi));
      engine = std::min(engine, run(viewRendersThroughEngine(path, pages, dpi)));
    }
    std::printf("renders\t%lld pages at %d dpi\tengine %.1f ms\tdirect %.1f ms\tratio %.2f (goal <= 1.3)\n",
                static_cast<long long>(pages.size()), dpi, engine / 1e6, direct / 1e6, double(engine) / double(direct));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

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
