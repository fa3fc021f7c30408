#include "widgets/page_thumbnail_view.h"

#include "pageview_fixtures_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>

namespace tovrin {
namespace {

// Shows the view and waits for its first picture.
bool showAndWait(PageThumbnailView& view) {
  QEventLoop loop;
  bool done = false;
  QObject::connect(&view, &PageThumbnailView::rendered, &loop, [&] {
    done = true;
    loop.quit();
  });
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  view.show();
  loop.exec();
  return done;
}

TEST(PageThumbnailView, FitsAndCentresThePageAtMostAt300Dpi) {
  QTemporaryDir dir;
  test::ViewPage page;
  page.width = 100;
  page.height = 200;
  page.lines.append({10, 100, 20, QStringLiteral("Hi")});
  const QString path = test::writeFixturePdf(dir.path(), "thumb.pdf", {page});
  EngineDocument doc = test::await(EngineDocument::open(path));

  const struct {
    QSize widget;
    QRectF fitted;
    QSize pixels;
  } cases[] = {
      {{300, 160}, QRectF(110, 0, 80, 160), {80, 160}},             // fitted to the height
      {{60, 400}, QRectF(0, 140, 60, 120), {60, 120}},               // fitted to the width
      {{3000, 3000}, QRectF(750, 0, 1500, 3000), {416, 833}},         // capped at 300 dpi
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widget.width());
    PageThumbnailView view(doc, 1);
    view.resize(c.widget);
    ASSERT_TRUE(showAndWait(view));
    EXPECT_EQ(view.pageRect(), c.fitted);
    EXPECT_EQ(view.image().size() / view.devicePixelRatioF(), c.pixels);
  }
  // The picture is drawn in the fitted rectangle: the page's white, the widget's own colour beside it.
  PageThumbnailView view(doc, 1);
  view.resize(300, 160);
  ASSERT_TRUE(showAndWait(view));
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixel(150, 150), qRgb(255, 255, 255));
  EXPECT_NE(shot.pixel(20, 80), qRgb(255, 255, 255));

  PageThumbnailView outside(doc, 7);  // a page the document lacks stays empty
  outside.resize(100, 100);
  EXPECT_TRUE(outside.pageRect().isEmpty());
}

}  // namespace
}  // namespace tovrin
