// Each family of hostile files in the assembled app: while its page is being drawn, a document
// forwarded from a second start shows its first page within two seconds; the page ends drawn or
// with its notice, its document's other page draws, and the program stays small. An engine
// process killed in the middle of a render costs that page only.
#include "app_main.h"
#include "hostile_fixtures_support.h"
#include "reader_fixtures_support.h"
#include "screens/reader/reader_screen.h"
#include "screens/shell/tovrin_app.h"
#include "services/document/open_files.h"
#include "services/engine/program/pdf_engine.h"
#include "services/system/host_channel.h"
#include "state/tovrin_controller.h"
#include "widgets/pdf_raster_view.h"

#include <QMainWindow>

#include <gtest/gtest.h>

#include <csignal>

namespace tovrin {
namespace {

using test::waitUntil;

constexpr qint64 kProgramMemory = qint64(1) << 30;

struct HostileApp : ::testing::Test {
  QTemporaryDir dir;
  std::unique_ptr<QMainWindow> window;
  HostChannel& channel = HostChannel::named(QString::fromLatin1(kOpenFilesChannel));
  QString hostile;

  void start(const QByteArray& bytes) {
    // Bounds a test can wait for; what they bound is the same as at ten seconds and 2 GB.
    PdfEngine::setCallDeadline(std::chrono::seconds(3));
    PdfEngine::setProcessMemoryLimit(qint64(512) << 20);
    channel.setHandler(ChannelEnd::host, [](MethodCall) -> QCoro::Task<MethodResult> { co_return MethodResult::success(); });
    OpenFiles::listen();
    hostile = dir.filePath(QStringLiteral("hostile.pdf"));
    ASSERT_TRUE(test::putFile(hostile, bytes));
    window = std::make_unique<QMainWindow>();
    window->resize(1000, 800);
    ASSERT_TRUE(test::await(appMain(window.get(), {hostile}, dir.filePath(QStringLiteral("app")))));
    window->show();
    ASSERT_TRUE(waitUntil([&] { return reader() && reader()->loaded(); }, 20000));
  }
  void TearDown() override {
    window.reset();
    test::settle();
    channel.setHandler(ChannelEnd::host, {});
    PdfEngine::setCallDeadline(std::chrono::seconds(10));
    PdfEngine::setProcessMemoryLimit(0);
  }
  ReaderScreen* reader() const {
    for (ReaderScreen* r : window->findChildren<ReaderScreen*>())
      if (r->isVisible()) return r;
    return nullptr;
  }
  PdfRasterViewState* view() const { return reader() ? reader()->rasterKey() : nullptr; }
  TovrinController& controller() const { return *qobject_cast<TovrinApp*>(window->centralWidget())->controller(); }
  void forward(const QString& path) { test::await(channel.send(ChannelEnd::app, QStringLiteral("open"), path)); }
  bool showing(const QString& path, int page) const {
    ReaderScreen* r = reader();
    return r && r->path() == path && r->rasterKey()->pageFrame(page) && !r->rasterKey()->pageImage(page).isNull();
  }
  // The page has ended one way or the other: drawn, or with its notice.
  bool ended(int page) const {
    PdfRasterViewState* v = view();
    return v && (v->pageTooComplex(page) || !v->pageImage(page).isNull());
  }
};

struct HostileFamilies : HostileApp, ::testing::WithParamInterface<int> {};

TEST_P(HostileFamilies, WhileAPageDrawsAnotherDocumentShowsAtOnceAndThePageEndsDrawnOrWithItsNotice) {
  const test::HostileFamily family = test::hostileFamilies().at(GetParam());
  SCOPED_TRACE(family.name);
  start(family.bytes);
  const QString good = test::writeFixturePdf(dir.path(), QStringLiteral("good.pdf"), test::fixturePages(1));
  QElapsedTimer clock;
  clock.start();
  forward(good);
  EXPECT_TRUE(waitUntil([&] { return showing(good, 1); }, 2000)) << clock.elapsed() << " ms";
  ASSERT_TRUE(waitUntil([&] { return showing(good, 1); }, 20000));
  EXPECT_LT(test::residentBytes(), kProgramMemory);

  // Back to the hostile document: its page ends within the deadline, and its other page draws.
  // The deadline counts processor time, and a render whose process ends is tried once more: with
  // every core busy that is up to two wall bounds of six deadlines each, past 36 s of the clock.
  controller().addOrFocusTab(hostile, 1);
  ASSERT_TRUE(waitUntil([&] { return reader() && reader()->path() == hostile && reader()->loaded() && view()->pageFrame(1); }, 20000));
  EXPECT_TRUE(waitUntil([&] { return ended(1); }, 90000));
  test::await(view()->goToPage(2, false));
  EXPECT_TRUE(waitUntil([&] { return showing(hostile, 2); }, 30000));
  EXPECT_LT(test::residentBytes(), kProgramMemory);
}

INSTANTIATE_TEST_SUITE_P(EachFamily, HostileFamilies, ::testing::Range(0, int(test::hostileFamilies().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           QString name = QString::fromLatin1(test::hostileFamilies().at(info.param).name);
                           name.replace(QLatin1Char('-'), QLatin1Char(' '));
                           QString camel;
                           for (const QString& word : name.split(QLatin1Char(' '))) camel += word.left(1).toUpper() + word.mid(1);
                           return camel.toStdString();
                         });

TEST_F(HostileApp, AnEngineProcessKilledInTheMiddleOfARenderCostsThatPageAndTheNextPageDraws) {
  // Far past the render's own bound of processor time: a retry whose render yields to other
  // work between its slices is timed by that bound alone, and a page near it may be drawn.
  start(test::slowPagePdf(24, true));
  ASSERT_TRUE(waitUntil([&] { return view()->pageFrame(1); }));
  test::settle(300);
  ASSERT_TRUE(view()->pageImage(1).isNull());  // still drawing
  for (qint64 pid : test::engineProcesses()) ::kill(pid_t(pid), SIGKILL);
  // The cut render is tried once more in a new process, which then spends its own bound of
  // processor time on the page: on a busy machine that is well past ten seconds of the clock.
  EXPECT_TRUE(waitUntil([&] { return view()->pageTooComplex(1); }, 90000));
  test::await(view()->goToPage(2, false));
  EXPECT_TRUE(waitUntil([&] { return showing(hostile, 2); }, 30000));
  // The notice's pale yellow box stands where the picture would be.
  test::await(view()->goToPage(1, false));
  QWidget* frame = view()->pageFrame(1);
  const auto shownColour = [&] {
    const QImage shown = frame->grab().toImage();
    return shown.pixelColor(shown.width() / 2, shown.height() / 8).rgb() & 0xFFFFFF;
  };
  EXPECT_TRUE(waitUntil([&] { return shownColour() == 0xFFF3CDu; }, 10000));
}

}  // namespace
}  // namespace tovrin
