#include "widgets/pdf_raster_view.h"

#include "pageview_fixtures_support.h"
#include "test_support.h"
#include "ui_events_support.h"
#include "widgets/book_area.h"
#include "widgets/turning_leaf.h"
#include "theme/app_theme.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace tovrin {
namespace {

using test::ViewLine;
using test::ViewPage;

bool until(const std::function<bool()>& done, int timeoutMs = 10000) { return test::waitFor(done, timeoutMs); }

QList<ViewPage> numberedPages(int n) {
  QList<ViewPage> pages;
  for (int i = 0; i < n; ++i) {
    ViewPage p;
    p.lines = {ViewLine{72, 700, 40, QStringLiteral("Page %1").arg(i + 1)},
               ViewLine{72, 600, 14, QStringLiteral("The quick brown fox jumps over the lazy dog.")},
               // A folio near the outer corner: a click there still turns the page.
               ViewLine{560, 30, 10, QString::number(i + 1)}};
    pages.append(p);
  }
  return pages;
}

// A page view in a book layout, with the reported pages recorded.
struct Book {
  QTemporaryDir dir;
  QList<int> pageChanges;
  int taps = 0;
  std::unique_ptr<PdfRasterView> view;

  ~Book() { view.reset(); }

  PdfRasterViewConfig config(int pages, PageLayoutMode mode) {
    PdfRasterViewConfig c;
    c.path = test::writeFixturePdf(dir.path(), "book.pdf", numberedPages(pages));
    c.layoutMode = mode;
    c.paperColor = 0xFFF5ECD7;
    c.onPageChanged = [this](int p) { pageChanges.append(p); };
    c.onTap = [this](PageHit) -> QCoro::Task<> {
      ++taps;
      co_return;
    };
    return c;
  }

  bool open(int pages, PageLayoutMode mode = PageLayoutMode::book, QSize size = {840, 636}) {
    return open(config(pages, mode), size);
  }
  bool open(PdfRasterViewConfig c, QSize size = {840, 636}) {
    view = std::make_unique<PdfRasterView>(std::move(c));
    view->resize(size);
    view->show();
    // Opened, the initial page shown, and every leaf drawn.
    return until([&] { return state()->document() && !pageChanges.isEmpty(); }) && drawn();
  }

  PdfRasterViewState* state() const { return view->state(); }
  BookArea* area() const { return view->findChild<BookArea*>(); }
  PageFrame* frame(int page) const { return static_cast<PageFrame*>(state()->pageFrame(page)); }

  bool drawn() {
    return until([&] {
      for (int i = 1; i <= state()->pageCount(); ++i)
        if (frame(i) && state()->pageImage(i).isNull() && !frame(i)->error()) return false;
      return true;
    });
  }
  bool rest() {
    return until([&] { return !state()->flipRunning() && !bookTurnRunning(state()->flipProgress()); }, 4000);
  }

  // A point of the gesture area (before the book zoom) in the area's own coordinates.
  QPoint at(QPointF gesture) const {
    const QRectF g = area()->gestureRect();
    return (g.topLeft() + gesture * state()->zoom()).toPoint();
  }
  QSizeF leaf() const { return area()->leafSize(); }
  // The outer bottom corner of the right leaf, and of the left one.
  QPointF rightCorner() const {
    const bool two = view->config().layoutMode == PageLayoutMode::book;
    const double x = two ? 2 * leaf().width() : leaf().width() + 4;
    return {x - 10, area()->gestureRect().height() / state()->zoom() - 20};
  }
  QPointF leftCorner() const {
    const bool two = view->config().layoutMode == PageLayoutMode::book;
    return {two ? 10.0 : 14.0, area()->gestureRect().height() / state()->zoom() - 20};
  }

  void mouseAt(QEvent::Type type, QPoint pos, ulong time, Qt::MouseButtons held) {
    QWidget* w = area();
    const QPointF local(pos);
    QMouseEvent e(type, local, local, w->mapToGlobal(local), Qt::LeftButton, held, Qt::NoModifier);
    e.setTimestamp(time);
    QApplication::sendEvent(w, &e);
  }
  // A drag over the area along the points, one every stepMs; released at the last one.
  void drag(const QList<QPointF>& gesturePoints, ulong stepMs, bool release = true) {
    ulong time = 1000;
    mouseAt(QEvent::MouseButtonPress, at(gesturePoints.first()), time, Qt::LeftButton);
    for (int i = 1; i < gesturePoints.size(); ++i) {
      time += stepMs;
      mouseAt(QEvent::MouseMove, at(gesturePoints[i]), time, Qt::LeftButton);
    }
    if (release) mouseAt(QEvent::MouseButtonRelease, at(gesturePoints.last()), time + stepMs, Qt::NoButton);
  }
  void clickAt(QPointF gesture) {
    mouseAt(QEvent::MouseButtonPress, at(gesture), 0, Qt::LeftButton);
    mouseAt(QEvent::MouseButtonRelease, at(gesture), 0, Qt::NoButton);
  }
};

TEST(BookLayout, SpreadsShowBlankAndPageLeavesWithTheSpineBetween) {
  struct Case {
    int pages, goTo, left, right;
  } cases[] = {{5, 1, 0, 1}, {5, 3, 2, 3}, {5, 5, 4, 5}, {4, 4, 4, 0}, {4, 1, 0, 1}};
  for (const Case& c : cases) {
    Book b;
    ASSERT_TRUE(b.open(c.pages));
    test::await(b.state()->goToPage(c.goTo));
    ASSERT_TRUE(b.drawn());
    for (int side : {0, 1}) {
      const int page = side == 0 ? c.left : c.right;
      if (page == 0) continue;
      PageFrame* frame = b.frame(page);
      ASSERT_TRUE(frame) << c.pages << " pages, page " << page;
      EXPECT_TRUE(frame->isVisible());
      EXPECT_EQ(frame->bookSpine(), side == 0 ? BookSpine::right : BookSpine::left);
      // Leaves are lw wide and sit on either side of the spine in the middle of the area.
      EXPECT_NEAR(frame->width(), b.leaf().width(), 1);
      const QPoint origin = frame->mapTo(b.area(), QPoint(0, 0));
      EXPECT_NEAR(origin.x(), b.area()->gestureRect().left() + side * b.leaf().width(), 1);
    }
    // No other page has a frame on screen.
    for (int p = 1; p <= c.pages; ++p)
      if (p != c.left && p != c.right) EXPECT_FALSE(b.frame(p) && b.frame(p)->isVisible()) << p;
  }
}

TEST(BookLayout, ClicksInTheZonesTurnAndReportAndStopAtTheEnds) {
  Book b;
  ASSERT_TRUE(b.open(4));
  b.pageChanges.clear();
  // A click on the first spread's left (blank) leaf does nothing: there is nothing before it.
  b.clickAt(b.leftCorner());
  EXPECT_FALSE(b.state()->flipRunning());

  // Through the page's own pointer layer: the reader gets its tap and the book turns.
  PageFrame* one = b.frame(1);
  ASSERT_TRUE(one);
  const QPoint corner = one->mapFrom(b.area(), b.at(b.rightCorner()));
  test::click(one->pointerLayer(), corner);
  EXPECT_TRUE(b.state()->flipRunning());
  EXPECT_EQ(b.state()->grabCorner(), BookCorner::rightBottom);  // a click folds as if from the bottom
  ASSERT_TRUE(until([&] { return b.state()->flipProgress() > 0.3; }));
  EXPECT_TRUE(b.area()->turningLeaf()->isVisible());
  EXPECT_FALSE(b.frame(1));  // slots are not registered while turning
  ASSERT_TRUE(b.rest());
  EXPECT_EQ(b.state()->spreadIndex(), 1);
  EXPECT_EQ(b.pageChanges, QList<int>{2});
  EXPECT_EQ(b.state()->currentPage(), 2);
  EXPECT_EQ(b.taps, 1);
  EXPECT_FALSE(b.area()->turningLeaf()->isVisible());

  b.clickAt(b.rightCorner());
  ASSERT_TRUE(b.rest());
  EXPECT_EQ(b.state()->spreadIndex(), 2);
  // The last spread: a click in the right zone does nothing, a press there starts no drag.
  b.clickAt(b.rightCorner());
  EXPECT_FALSE(b.state()->flipRunning());
  b.drag({b.rightCorner(), b.rightCorner() - QPointF(100, 0)}, 20, false);
  EXPECT_FALSE(b.state()->bookDragging());
  EXPECT_DOUBLE_EQ(b.state()->flipProgress(), 0);
  b.mouseAt(QEvent::MouseButtonRelease, b.at(b.rightCorner()), 2000, Qt::NoButton);

  // Back twice: to page 2, then to the first spread, reported as page 1.
  b.pageChanges.clear();
  b.clickAt(b.leftCorner());
  ASSERT_TRUE(b.rest());
  b.clickAt(b.leftCorner());
  ASSERT_TRUE(b.rest());
  EXPECT_EQ(b.pageChanges, (QList<int>{2, 1}));
  EXPECT_EQ(b.state()->spreadIndex(), 0);
  EXPECT_TRUE(b.frame(1));
}

TEST(BookLayout, DragsFollowTheCornerSnapBackOrTurn) {
  Book b;
  ASSERT_TRUE(b.open(6));
  const double lw = b.leaf().width();
  const QPointF start = b.rightCorner();
  // Held at a fifth of the way: the leaf follows the pointer.
  b.drag({start, start - QPointF(0.1 * lw, 0), start - QPointF(0.2 * lw, 0)}, 400, false);
  EXPECT_TRUE(b.state()->bookDragging());
  EXPECT_EQ(b.state()->grabCorner(), BookCorner::rightBottom);
  EXPECT_NEAR(b.state()->flipProgress(), 0.2, 0.01);
  // Released slowly at 0.2: back to rest on the same spread.
  b.mouseAt(QEvent::MouseButtonRelease, b.at(start - QPointF(0.2 * lw, 0)), 2000, Qt::NoButton);
  EXPECT_TRUE(b.state()->flipRunning());
  ASSERT_TRUE(b.rest());
  EXPECT_EQ(b.state()->spreadIndex(), 0);
  EXPECT_EQ(b.state()->grabCorner(), BookCorner::none);

  // The same distance flung leftwards (well over 500 px/s) turns.
  b.pageChanges.clear();
  b.drag({start, start - QPointF(0.1 * lw, 0), start - QPointF(0.2 * lw, 0)}, 20);
  ASSERT_TRUE(b.rest());
  EXPECT_EQ(b.state()->spreadIndex(), 1);
  EXPECT_EQ(b.pageChanges, QList<int>{2});

  // Past 0.22 a slow release turns too; a top corner folds the other way.
  const QPointF top(start.x(), 20);
  b.drag({top, top - QPointF(0.3 * lw, 0), top - QPointF(0.5 * lw, 0)}, 400, false);
  EXPECT_EQ(b.state()->grabCorner(), BookCorner::rightTop);
  ASSERT_NE(b.area()->turningLeaf()->leaf(), std::nullopt);
  EXPECT_DOUBLE_EQ(leafFold(b.area()->turningLeaf()->leaf()->grab), -1);
  b.mouseAt(QEvent::MouseButtonRelease, b.at(top - QPointF(0.5 * lw, 0)), 3000, Qt::NoButton);
  ASSERT_TRUE(b.rest());
  EXPECT_EQ(b.state()->spreadIndex(), 2);

  // A backward drag from the left edge, flung rightwards.
  const QPointF edge(10, b.leaf().height() / 2 + 8);
  b.drag({edge, edge + QPointF(0.1 * lw, 0), edge + QPointF(0.2 * lw, 0)}, 20);
  ASSERT_TRUE(b.rest());
  EXPECT_EQ(b.state()->spreadIndex(), 1);

  // A press away from every zone starts nothing.
  const QPointF middle(lw * 1.5, b.leaf().height() / 2);
  b.drag({middle, middle - QPointF(0.4 * lw, 0)}, 400, false);
  EXPECT_FALSE(b.state()->bookDragging());
  EXPECT_DOUBLE_EQ(b.state()->flipProgress(), 0);
  b.mouseAt(QEvent::MouseButtonRelease, b.at(middle), 3000, Qt::NoButton);
}

TEST(BookLayout, ZoomedTheViewerPansAndClicksStillTurn) {
  Book b;
  ASSERT_TRUE(b.open(6));
  const double lw = b.leaf().width();
  b.state()->zoomIn();
  b.state()->zoomIn();
  EXPECT_DOUBLE_EQ(b.state()->zoom(), 1.5625);
  ASSERT_TRUE(b.drawn());
  // The leaves grow with the zoom; the viewer shows its top-left part first.
  ASSERT_TRUE(b.frame(1));
  EXPECT_NEAR(b.frame(1)->width(), lw * 1.5625, 1.5);
  EXPECT_EQ(b.area()->pan(), QPointF(0, 0));
  // A drag from the right corner pans rather than turns.
  const QPointF corner = b.rightCorner();
  b.drag({corner, corner - QPointF(60, 40)}, 400);
  EXPECT_DOUBLE_EQ(b.state()->flipProgress(), 0);
  EXPECT_FALSE(b.state()->flipRunning());
  EXPECT_GT(b.area()->pan().x(), 0);
  EXPECT_GT(b.area()->pan().y(), 0);
  // A click in the zone still turns; fit drops the pan.
  b.clickAt(b.rightCorner());
  ASSERT_TRUE(b.rest());
  EXPECT_EQ(b.state()->spreadIndex(), 1);
  b.state()->fit();
  EXPECT_DOUBLE_EQ(b.state()->zoom(), 1.0);
  EXPECT_EQ(b.area()->pan(), QPointF(0, 0));
}

TEST(BookLayout, OutsideTheHandModeNothingTurns) {
  for (PdfInteractMode mode : {PdfInteractMode::edit, PdfInteractMode::write, PdfInteractMode::sign}) {
    Book b;
    auto c = b.config(6, PageLayoutMode::book);
    c.interactMode = mode;
    ASSERT_TRUE(b.open(c));
    b.clickAt(b.rightCorner());
    const QPointF start = b.rightCorner();
    b.drag({start, start - QPointF(0.3 * b.leaf().width(), 0)}, 20);
    test::wait(50);
    EXPECT_FALSE(b.state()->flipRunning());
    EXPECT_EQ(b.state()->spreadIndex(), 0);
  }
}

TEST(BookLayout, SingleLeafBookTurnsOnePageAtATime) {
  Book b;
  ASSERT_TRUE(b.open(3, PageLayoutMode::bookSingle));
  PageFrame* one = b.frame(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->bookSpine(), BookSpine::left);
  EXPECT_NEAR(b.area()->gestureRect().width(), b.leaf().width() + 8, 1);
  b.pageChanges.clear();
  b.clickAt(b.rightCorner());
  ASSERT_TRUE(until([&] { return b.state()->flipProgress() > 0.3; }));
  // Page 2 lies under the turning page 1.
  ASSERT_TRUE(b.area()->turningLeaf()->leaf());
  EXPECT_EQ(b.area()->turningLeaf()->leaf()->front, 1);
  EXPECT_TRUE(b.area()->frameFor(2) && b.area()->frameFor(2)->isVisible());
  ASSERT_TRUE(b.rest());
  EXPECT_EQ(b.pageChanges, QList<int>{2});
  test::await(b.state()->goToPage(3));
  b.clickAt(b.rightCorner());
  EXPECT_FALSE(b.state()->flipRunning());
  // A jump in the middle of a turn lands at rest on the page asked for.
  b.clickAt(b.leftCorner());
  EXPECT_TRUE(b.state()->flipRunning());
  test::await(b.state()->goToPage(1));
  EXPECT_FALSE(b.state()->flipRunning());
  EXPECT_DOUBLE_EQ(b.state()->flipProgress(), 0);
  test::wait(100);
  EXPECT_EQ(b.state()->spreadIndex(), 0);
}

// Renders book views to PNG files for a look by eye: PAGEVIEW_SHOTS=<folder>.
// In Night nothing of the book is paper white: not the block under the spread, the blank leaf,
// the pages nor the turning leaf (the lightest ink Night draws is a soft grey).
TEST(BookLayout, InNightNothingOfTheBookIsPaperWhite) {
  Book b;
  auto c = b.config(5, PageLayoutMode::book);
  c.nightPages = true;
  ASSERT_TRUE(b.open(c));
  const auto whitePixels = [&] {
    const QImage shown = b.view->grab(b.area()->geometry()).toImage();
    int white = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) white += qGray(shown.pixel(x, y)) > 235;
    return white;
  };
  EXPECT_EQ(whitePixels(), 0) << "at rest, with the blank leaf";
  test::await(b.state()->goToPage(2));
  ASSERT_TRUE(b.drawn());
  EXPECT_EQ(whitePixels(), 0) << "at rest";
  const QPointF corner = b.rightCorner();
  b.drag({corner, corner - QPointF(0.5 * b.leaf().width(), 0.1 * b.leaf().width())}, 400, false);
  ASSERT_TRUE(until([&] { return bookTurnRunning(b.state()->flipProgress()) && !b.state()->pageImage(4).isNull(); }));
  EXPECT_EQ(whitePixels(), 0) << "turning";
}

TEST(BookLayout, SaveForInspection) {
  const QString out = qEnvironmentVariable("PAGEVIEW_SHOTS");
  if (out.isEmpty()) GTEST_SKIP() << "set PAGEVIEW_SHOTS to a folder";
  QDir().mkpath(out);
  Book b;
  ASSERT_TRUE(b.open(7));
  test::await(b.state()->goToPage(2));
  ASSERT_TRUE(b.drawn());
  b.view->grab().save(out + "/book_rest.png");
  const double lw = b.leaf().width();
  const QPointF start = b.rightCorner();
  for (double p : {0.15, 0.3, 0.45, 0.6, 0.75, 0.9}) {
    b.drag({start, start - QPointF(p * lw, 0)}, 400, false);
    until([&] { return !b.state()->pageImage(4).isNull() && !b.state()->pageImage(5).isNull(); });
    b.view->grab().save(out + QStringLiteral("/book_forward_%1.png").arg(p));
    b.mouseAt(QEvent::MouseMove, b.at(start), 2900, Qt::LeftButton);  // back to the start: snaps back
    b.mouseAt(QEvent::MouseButtonRelease, b.at(start), 3000, Qt::NoButton);
    b.rest();
  }
  const QPointF back = b.leftCorner();
  b.drag({back, back + QPointF(0.35 * lw, -0.2 * lw)}, 400, false);
  b.view->grab().save(out + "/book_back_0.35.png");
  b.mouseAt(QEvent::MouseMove, b.at(back), 2900, Qt::LeftButton);
  b.mouseAt(QEvent::MouseButtonRelease, b.at(back), 3000, Qt::NoButton);
  b.rest();
  b.state()->zoomIn();
  b.drawn();
  b.view->grab().save(out + "/book_zoomed.png");

  Book single;
  ASSERT_TRUE(single.open(4, PageLayoutMode::bookSingle));
  single.view->grab().save(out + "/single_rest.png");
  const QPointF s = single.rightCorner();
  single.drag({s, s - QPointF(0.35 * single.leaf().width(), 0)}, 400, false);
  single.drawn();
  until([&] { return !single.state()->pageImage(2).isNull(); });
  single.view->grab().save(out + "/single_forward_0.35.png");

  AppTheme::setCurrent(AppTheme::dark());
  Book dark;
  auto c = dark.config(5, PageLayoutMode::book);
  c.paperColor = 0xFF1C1C1E;
  ASSERT_TRUE(dark.open(c));
  test::await(dark.state()->goToPage(2));
  dark.drawn();
  const QPointF d = dark.rightCorner();
  dark.drag({d, d - QPointF(0.5 * dark.leaf().width(), 0.1 * dark.leaf().width())}, 400, false);
  until([&] { return !dark.state()->pageImage(4).isNull() && !dark.state()->pageImage(5).isNull(); });
  dark.view->grab().save(out + "/book_dark_forward_0.5.png");
  AppTheme::setCurrent(AppTheme::light());
}

}  // namespace
}  // namespace tovrin
