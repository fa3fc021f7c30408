// Documents that stall or cannot be read, opened in the assembled app: a page that takes long to
// draw holds back no other document, and a pipe named like a PDF is refused with its reason.
#include "app_main.h"
#include "hostile_fixtures_support.h"
#include "reader_fixtures_support.h"
#include "screens/reader/reader_screen.h"
#include "screens/shell/tovrin_app.h"
#include "services/system/host_channel.h"
#include "services/document/open_files.h"
#include "services/engine/program/pdf_engine.h"
#include "state/tovrin_controller.h"
#include "widgets/pdf_raster_view.h"

#include <QMainWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tovrin {
namespace {

using test::waitUntil;

// Each test starts the assembled app on a document whose page draws slowly, with the host end of
// the open-files channel answering every call with success so that forwarded opens do not wait on
// a host.
struct HostileOpen : ::testing::Test {
  QTemporaryDir dir;
  std::unique_ptr<QMainWindow> window;
  HostChannel& channel = HostChannel::named(QString::fromLatin1(kOpenFilesChannel));

  void SetUp() override {
    channel.setHandler(ChannelEnd::host, [](MethodCall) -> QCoro::Task<MethodResult> { co_return MethodResult::success(); });
    OpenFiles::listen();
    const QString slow = dir.filePath(QStringLiteral("slow.pdf"));
    ASSERT_TRUE(test::putFile(slow, test::slowPagePdf(3, false)));
    window = std::make_unique<QMainWindow>();
    window->resize(1000, 800);
    ASSERT_TRUE(test::await(appMain(window.get(), {slow}, dir.filePath(QStringLiteral("app")))));
    window->show();
    // SetUp returns once page 1 of the slow document has a frame, while its picture may still be
    // missing; the first test relies on that.
    ASSERT_TRUE(waitUntil([&] { return reader() && reader()->loaded() && reader()->rasterKey()->pageFrame(1); }));
  }
  void TearDown() override {
    // The window and its readers are destroyed before the channel handler is cleared.
    window.reset();
    test::settle();
    channel.setHandler(ChannelEnd::host, {});
  }
  // A replaced reader may linger until its deferred deletion, so only a visible one counts.
  ReaderScreen* reader() const {
    for (ReaderScreen* r : window->findChildren<ReaderScreen*>())
      if (r->isVisible()) return r;
    return nullptr;
  }
  TovrinController& controller() const { return *qobject_cast<TovrinApp*>(window->centralWidget())->controller(); }
  // Opens the file as a second start of the program does.
  void forward(const QString& path) { test::await(channel.send(ChannelEnd::app, QStringLiteral("open"), path)); }
};

TEST_F(HostileOpen, AFileOpenedWhileAPageDrawsShowsItsFirstPageWithoutWaitingForIt) {
  // The forward below must happen while this page is still being drawn.
  EXPECT_TRUE(reader()->rasterKey()->pageImage(1).isNull());  // still drawing
  const QString good = test::writeFixturePdf(dir.path(), QStringLiteral("good.pdf"),
                                             {test::ViewPage{612, 792, 0, {test::ViewLine{72, 700, 24, QStringLiteral("Good")}}}});
  forward(good);
  ASSERT_TRUE(waitUntil([&] {
    ReaderScreen* r = reader();
    return r && r->path() == good && !r->rasterKey()->pageImage(1).isNull();
  }, 30000));
  // The slow document keeps its tab beside the forwarded one.
  EXPECT_EQ(controller().tabs().size(), 2);
}

TEST_F(HostileOpen, APageThatWorksPastTheBoundShowsThatItIsTooComplex) {
  // At 30 ms the slow page outruns its bound; the bound is set back to 10 s before asserting, so a
  // failed wait does not leave the short bound in place.
  PdfEngine::setRenderWorkBound(std::chrono::milliseconds(30));
  PdfRasterViewState* view = reader()->rasterKey();
  const bool told = waitUntil([&] { return view->pageTooComplex(1); }, 30000);
  PdfEngine::setRenderWorkBound(std::chrono::seconds(10));
  ASSERT_TRUE(told);
  QWidget* frame = view->pageFrame(1);
  // The notice's pale yellow box stands where the picture would be, once the frame has heard.
  const auto shownColour = [&] {
    const QImage shown = frame->grab().toImage();
    // One eighth down the middle of the frame, with alpha masked off so only RGB is compared.
    return shown.pixelColor(shown.width() / 2, shown.height() / 8).rgb() & 0xFFFFFF;
  };
  // The wait's result is ignored; the check below then reports the colour actually seen.
  waitUntil([&] { return shownColour() == 0xFFF3CDu; }, 30000);
  EXPECT_EQ(shownColour(), 0xFFF3CDu);
  EXPECT_TRUE(view->pageImage(1).isNull());
}

TEST_F(HostileOpen, APipeNamedLikeAPdfIsRefusedAtOnceWithItsReason) {
  const QString pipe = dir.filePath(QStringLiteral("x.pdf"));
  // A named pipe readable and writable by its owner only; mkfifo returns 0 when it was made.
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  forward(pipe);
  ASSERT_TRUE(waitUntil([&] {
    ReaderScreen* r = reader();
    // The pipe's reader shows an open message instead of pages.
    return r && r->path() == pipe && !r->rasterKey()->openMessage().isEmpty();
  }));
  EXPECT_EQ(reader()->rasterKey()->openMessage(), QStringLiteral("This PDF could not be opened.\nIt is not a regular file."));
}

}  // namespace
}  // namespace tovrin
