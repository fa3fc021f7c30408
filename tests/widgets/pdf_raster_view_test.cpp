#include "widgets/pdf_raster_view.h"
#include "services/engine/program/page_placement.h"

#include "pageview_fixtures_support.h"
#include "test_support.h"
#include "widgets/pdf_raster_view_p.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QWheelEvent>

namespace tovrin {
namespace {

using namespace pdf_raster_view_detail;
using test::ViewLine;
using test::ViewPage;

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void settle(int ms = 60) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const QString kLine = QStringLiteral("Hello brave new world");

ViewPage textPage(int rotate = 0) {
  ViewPage page;
  page.rotate = rotate;
  page.lines = {ViewLine{72, 700, 24, kLine}};
  return page;
}

// A page view in a window of its own, with every callback recorded.
struct Harness {
  QTemporaryDir dir;
  QList<int> pageCounts;
  QList<int> pageChanges;
  QList<double> positions;
  QList<PageHit> taps;
  QList<QList<PageTextRange>> selections;
  int selectionEnds = 0;
  QList<std::pair<QPoint, PageHit>> contexts;
  bool selectWord = false;
  int passwordAsks = 0;
  QStringList passwords;  // answers in turn; none once used up
  std::unique_ptr<PdfRasterView> view;

  ~Harness() { view.reset(); }

  PdfRasterViewConfig config(const QString& path) {
    PdfRasterViewConfig c;
    c.path = path;
    c.onPageCount = [this](int n) { pageCounts.append(n); };
    c.onPageChanged = [this](int p) { pageChanges.append(p); };
    c.onScrollPosition = [this](double p) { positions.append(p); };
    c.onTap = [this](PageHit hit) -> QCoro::Task<> {
      taps.append(hit);
      co_return;
    };
    c.onSelection = [this](const QList<PageTextRange>& r) { selections.append(r); };
    c.onSelectionEnd = [this] { ++selectionEnds; };
    c.onContextMenu = [this](QPoint global, PageHit hit) { contexts.append({global, hit}); };
    c.selectWordOnSecondary = [this] { return selectWord; };
    c.passwordProvider = [this]() -> QCoro::Task<std::optional<QString>> {
      ++passwordAsks;
      if (passwords.isEmpty()) co_return std::nullopt;
      co_return passwords.takeFirst();
    };
    return c;
  }

  QString write(const QList<ViewPage>& pages, const QString& password = {}, const QString& name = "doc.pdf") {
    return test::writeFixturePdf(dir.path(), name, pages, password);
  }

  PdfRasterViewState* state() const { return view->state(); }

  bool open(PdfRasterViewConfig c, QSize size = {640, 860}) {
    view = std::make_unique<PdfRasterView>(std::move(c));
    view->resize(size);
    view->show();
    return waitUntil([&] { return state()->document() || state()->openError(); });
  }
  bool open(const QString& path, QSize size = {640, 860}) { return open(config(path), size); }

  PageFrame* frame(int page) const { return static_cast<PageFrame*>(state()->pageFrame(page)); }
  // The list on screen (a list left by a layout change may wait to be deleted).
  PageListArea* list() const {
    for (PageListArea* list : view->findChildren<PageListArea*>())
      if (!list->isHidden()) return list;
    return nullptr;
  }

  // No jump runs (the opening page's included), every built frame shows an image or its error, and
  // no render is queued or at the engine (the read-ahead included): what is cached no longer
  // changes by itself.
  bool waitDrawn() {
    return waitUntil([&] {
      if (state()->jumping() || !state()->rendersIdle()) return false;
      for (int i = 1; i <= state()->pageCount(); ++i) {
        PageFrame* f = frame(i);
        if (f && state()->pageImage(i).isNull() && !f->error()) return false;
      }
      return true;
    });
  }

  std::shared_ptr<const PageText> text(int page) { return test::await(state()->textFor(*state()->pageAt(page))); }

  // The centre of a character box in the frame's coordinates, through the engine's own conversion.
  QPointF charCentre(int page, int index) {
    const auto t = text(page);
    return toViewRect(t->boxes[index], *state()->pageAt(page), frame(page)->size()).center();
  }

  void mouse(int page, QEvent::Type type, QPointF local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QWidget* layer = frame(page)->pointerLayer();
    QMouseEvent event(type, local, layer->mapTo(layer->window(), local), layer->mapToGlobal(local), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(layer, &event);
  }
  void press(int page, QPointF at) { mouse(page, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
  void move(int page, QPointF to) { mouse(page, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton); }
  void release(int page, QPointF at) { mouse(page, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
  void hover(int page, QPointF at) { mouse(page, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
  void drag(int page, QPointF from, QPointF to) {
    press(page, from);
    settle(10);
    move(page, from + (to - from) / 2);
    settle(10);
    move(page, to);
    settle(10);
    release(page, to);
    settle(10);
  }
};

// ---- geometry ------------------------------------------------------------------------------

TEST(PdfRasterViewLayout, ContinuousFitsAtZoomOneWithStandInSizesAndGaps) {
  const QList<QSizeF> pages = {{0, 0}, {612, 792}, {300, 0}};
  const PdfListLayout l = layoutContinuous(pages, {600, 800}, 1.0);
  ASSERT_EQ(l.frames.size(), 3);
  // 600 - 56: the frame and both 28 px paddings fit the viewport exactly.
  EXPECT_DOUBLE_EQ(l.frames[0].width(), 544);
  EXPECT_DOUBLE_EQ(l.frames[0].left(), 28);
  EXPECT_DOUBLE_EQ(l.contentSize.width(), 600);
  // A 0 x 0 page is laid out as 612 x 792, a height of 0 as 792.
  EXPECT_DOUBLE_EQ(l.frames[0].height(), 792.0 / 612 * 544);
  EXPECT_DOUBLE_EQ(l.frames[2].height(), 792.0 / 300 * 544);
  EXPECT_DOUBLE_EQ(l.frames[0].top(), 20);
  EXPECT_DOUBLE_EQ(l.frames[1].top(), l.frames[0].bottom() + 22);
  EXPECT_DOUBLE_EQ(l.frames[2].top(), l.frames[1].bottom() + 22);
  EXPECT_DOUBLE_EQ(l.contentSize.height(), l.frames[2].bottom() + 28 + 48);
}

TEST(PdfRasterViewLayout, ZoomClampsFramesAndScrollsAcrossWhenWider) {
  // At zoom 0.4 in a 300 px view the frame keeps its 120 px minimum, a flat page its 80 px.
  const PdfListLayout small = layoutContinuous({{1000, 10}}, {300, 500}, 0.4);
  EXPECT_DOUBLE_EQ(small.frames[0].width(), 120);
  EXPECT_DOUBLE_EQ(small.frames[0].height(), 80);
  EXPECT_DOUBLE_EQ(small.frames[0].center().x(), 150);  // centred

  const PdfListLayout big = layoutContinuous({{612, 792}}, {600, 800}, 2.0);
  EXPECT_DOUBLE_EQ(big.frames[0].width(), 1088);
  EXPECT_DOUBLE_EQ(big.contentSize.width(), 1088 + 56);
  EXPECT_DOUBLE_EQ(big.frames[0].left(), 28);
  EXPECT_DOUBLE_EQ(big.frames[0].height() / big.frames[0].width(), 792.0 / 612);
}

TEST(PdfRasterViewLayout, FacingRowsAndTheEmptyHalf) {
  const QList<QSizeF> pages(5, QSizeF(612, 792));
  const PdfListLayout l = layoutFacing(pages, {800, 600}, 1.0);
  const double s = (800 - 56) / 2.0 - 6;
  ASSERT_EQ(l.frames.size(), 5);
  ASSERT_EQ(l.blanks.size(), 1);
  EXPECT_DOUBLE_EQ(l.frames[0].width(), s);
  EXPECT_DOUBLE_EQ(l.frames[1].left(), l.frames[0].right() + 12);
  EXPECT_DOUBLE_EQ(l.frames[1].top(), l.frames[0].top());
  EXPECT_DOUBLE_EQ(l.frames[2].top(), l.frames[0].bottom() + 22);
  EXPECT_DOUBLE_EQ(l.frames[4].top(), l.frames[2].bottom() + 22);  // three rows
  EXPECT_DOUBLE_EQ(l.blanks[0].left(), l.frames[4].right() + 12);
  EXPECT_DOUBLE_EQ(l.blanks[0].height(), 1.3 * s);
  EXPECT_DOUBLE_EQ(l.frames[0].left() + l.frames[1].right(), 800);  // centred
}

TEST(PdfRasterViewLayout, HorizontalRowOfPages) {
  const PdfListLayout l = layoutHorizontal({{612, 792}, {0, 0}, {1584, 612}}, {1000, 700}, 1.0);
  const double h = 700 - 48;
  EXPECT_DOUBLE_EQ(l.frames[0].height(), h);
  EXPECT_DOUBLE_EQ(l.frames[0].width(), 612.0 / 792 * h);
  EXPECT_DOUBLE_EQ(l.frames[1].width(), l.frames[0].width());
  EXPECT_DOUBLE_EQ(l.frames[0].left(), 28);
  EXPECT_DOUBLE_EQ(l.frames[1].left(), l.frames[0].right() + 22);
  EXPECT_DOUBLE_EQ(l.contentSize.width(), l.frames[2].right() + 28 + 48);
  EXPECT_DOUBLE_EQ(l.frames[0].center().y(), 350);
}

TEST(PdfRasterViewPixels, RenderSizes) {
  struct Case {
    double w, h, ratio, logical;
    QSize expected;
  } cases[] = {
      {612, 792, 1, 510, {1020, 1320}},    // 120 dpi floor
      {612, 792, 0.8, 510, {1020, 1320}},  // a ratio below 1 counts as 1
      {612, 792, 2, 1000, {2400, 3105}},   // 1.2 x the device pixels
      {20000, 1000, 1, 5000, {6144, 307}}, // no side above 6144
      {20000, 1000, 1, 100, {6144, 307}},
      {0, 0, 1, 100, {1020, 1320}},        // stand-in size
  };
  for (const Case& c : cases)
    EXPECT_EQ(renderPixelSize(c.w, c.h, c.ratio, c.logical), c.expected) << c.w << "x" << c.h << " at " << c.logical;
  EXPECT_EQ(targetImageWidth(1, 510), 612);
  EXPECT_EQ(targetImageWidth(0.8, 510), 612);
}

TEST(PdfRasterViewPointer, CharacterHits) {
  PageText text;
  text.text = "abc";
  text.boxes = {PageRect{0, 20, 10, 0}, PageRect{30, 20, 40, 0}, PageRect{50, 20, 60, 0}};
  struct Case {
    PagePoint p;
    double limit;
    std::optional<int> expected;
  } cases[] = {
      {{5, 10}, kHoverLimit, 0},
      {{13.5, 10}, kHoverLimit, 0},   // 3.5 points outside still hits
      {{-3.5, 23.5}, kHoverLimit, 0}, // on the grown corner
      {{14, 10}, kHoverLimit, 0},     // nearer to the first box
      {{20, 10}, kHoverLimit, 0},     // a tie goes to the earlier box
      {{24, 10}, kHoverLimit, 1},
      {{5, 70}, kHoverLimit, std::nullopt},  // 50 points off: beyond the hover limit
      {{5, 70}, kPressLimit, 0},             // within 80 points
      {{5, 101}, kPressLimit, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(charIndexAt(text, c.p, c.limit), c.expected) << c.p.x << "," << c.p.y;
  EXPECT_EQ(charIndexAt(PageText{}, {0, 0}, kPressLimit), std::nullopt);
}

TEST(PdfRasterViewPointer, WordsAroundAHit) {
  const QString text = QStringLiteral("one two, thrée 42");
  struct Case {
    int index;
    std::pair<int, int> expected;
  } cases[] = {
      {1, {0, 3}},    // inside a word
      {3, {0, 7}},    // a space joins both words
      {7, {4, 8}},    // punctuation is its own end
      {11, {9, 14}},  // units above 127 are word characters
      {16, {15, 17}},
  };
  for (const Case& c : cases) EXPECT_EQ(wordRangeAt(text, c.index), c.expected) << c.index;
}

TEST(PdfRasterViewPointer, ViewToPageUndoesTheTurnOfTheEngineConversion) {
  // A box in unturned page space, shown on a page turned by each quarter: the centre of its view
  // rectangle maps back inside the box.
  const PageRect box{100, 700, 130, 680};
  for (int q = 0; q < 4; ++q) {
    const double w = q % 2 ? 792 : 612, h = q % 2 ? 612 : 792;
    const QSizeF frame(w / 2, h / 2);
    const QRectF shown = toViewRect(box, w, h, q, frame);
    const PagePoint back = localToPdf(shown.center(), frame, w, h, q);
    EXPECT_NEAR(back.x, 115, 0.01) << "rotation " << q;
    EXPECT_NEAR(back.y, 690, 0.01) << "rotation " << q;
  }
  // Without a turn: the plain mapping, with the stand-in size for a 0 x 0 page.
  const PagePoint p = localToPdf({153, 0}, {306, 396}, 0, 0, 0);
  EXPECT_DOUBLE_EQ(p.x, 306);
  EXPECT_DOUBLE_EQ(p.y, 792);
}

TEST(PdfRasterViewLook, DarkPaperGivesTheLightBackground) {
  struct Case {
    QRgb paper, expected;
  } cases[] = {{0xFF1C1C1E, 0xFFF4F4F2}, {0xFF555555, 0xFFF4F4F2}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFF5ECD7, 0xFFF5ECD7}};
  for (const Case& c : cases) {
    PdfRasterViewConfig config;
    config.path = "/nonexistent.pdf";
    config.paperColor = c.paper;
    PdfRasterView view(config);
    EXPECT_EQ(view.backgroundColor(), c.expected) << std::hex << c.paper;
  }
}

// Night exchanges light and dark and keeps the hue: a plain inversion would turn red to cyan.
TEST(PdfRasterViewLook, NightExchangesLightnessAndKeepsHue) {
  const auto lightness = [](QRgb c) { return QColor::fromRgba(c).toHsl().lightnessF(); };
  struct Case {
    QRgb in;
    const char* name;
  } cases[] = {{0xFFFFFFFF, "white"}, {0xFF000000, "black"},      {0xFFFF0000, "red"},
               {0xFF000080, "navy"},  {0xFFFFF3CD, "pale yellow"}, {0x80336699, "half-clear blue"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRgb out = nightColor(c.in);
    EXPECT_EQ(qAlpha(out), qAlpha(c.in));
    // Mirrored, then kept between the dark paper and the soft ink.
    EXPECT_NEAR(lightness(out), 0.118 + (1 - lightness(c.in)) * (0.878 - 0.118), 0.02);
    if (QColor::fromRgba(c.in).hsvSaturation() > 0)
      EXPECT_NEAR(QColor::fromRgba(out).hslHue(), QColor::fromRgba(c.in).hslHue(), 2);
  }
  EXPECT_EQ(qGray(nightColor(0xFFFFFFFF)), 0x1E);
  EXPECT_EQ(qGray(nightColor(0xFF000000)), 0xE0);

  // The view: a dark background in Night, whatever the paper colour's own rule says.
  PdfRasterViewConfig config;
  config.path = "/nonexistent.pdf";
  config.paperColor = 0xFF000000;
  config.nightPages = true;
  PdfRasterView view(config);
  EXPECT_EQ(view.backgroundColor(), 0xFF000000u);
  EXPECT_EQ(view.pageBaseColor(), nightColor(0xFFFFFFFF));
}

// ---- open lifecycle ------------------------------------------------------------------------

TEST(PdfRasterViewOpen, OpensReportsPagesAndShowsTheInitialPage) {
  Harness h;
  auto config = h.config(h.write({textPage(), ViewPage{}, ViewPage{}, ViewPage{}}));
  config.initialPage = 3;
  h.view = std::make_unique<PdfRasterView>(config);
  EXPECT_EQ(h.state()->statusText(), QStringLiteral("Opening PDF…"));
  EXPECT_FALSE(h.state()->document());
  h.view->resize(640, 860);
  h.view->show();
  // The jump to the initial page is animated: it ends with page 3 at 2 % of the visible height.
  const auto atItsPlace = [&] {
    return h.frame(3) && std::abs(h.frame(3)->mapTo(h.view.get(), QPoint(0, 0)).y() -
                                  0.02 * h.list()->viewport()->height()) <= 1.5;
  };
  ASSERT_TRUE(waitUntil([&] { return !h.pageChanges.isEmpty() && h.pageChanges.last() == 3 && atItsPlace(); }));
  EXPECT_EQ(h.pageCounts, QList<int>{4});
  EXPECT_EQ(h.state()->currentPage(), 3);
  // Neither the first page laid out nor one passed on the way is reported as the reader's.
  EXPECT_EQ(QSet<int>(h.pageChanges.cbegin(), h.pageChanges.cend()), QSet<int>{3}) << h.pageChanges.size();
  EXPECT_FALSE(h.state()->openError());
  ASSERT_TRUE(h.waitDrawn());
  EXPECT_FALSE(h.state()->pageImage(3).isNull());
}

// A page that is in view when the document opens lands at its place at once: a glide of a few
// pixels would keep the page the user came to read moving under the eye.
// The owner may jump as soon as the page count is known (a remembered page, a page key): the
// opening page, shown once the view has its size, must not take the view back to it.
TEST(PdfRasterViewOpen, AJumpMadeWhenThePageCountArrivesHoldsAgainstTheOpeningPage) {
  for (const int opening : {1, 2}) {
    SCOPED_TRACE(opening);
    Harness h;
    auto config = h.config(h.write(QList<ViewPage>(8, ViewPage{})));
    config.initialPage = opening;
    // Queued from inside the report, so it runs just before the view's own opening step.
    config.onPageCount = [&h](int n) {
      h.pageCounts.append(n);
      QTimer::singleShot(0, h.view.get(), [&h] { h.state()->goToPage(6, false); });
    };
    ASSERT_TRUE(h.open(config));
    ASSERT_TRUE(waitUntil([&] { return !h.pageCounts.isEmpty(); }));
    settle(400);
    EXPECT_EQ(h.state()->currentPage(), 6);
    EXPECT_EQ(h.pageChanges.value(h.pageChanges.size() - 1), 6);
    ASSERT_TRUE(h.frame(6));
    EXPECT_NEAR(h.frame(6)->mapTo(h.view.get(), QPoint(0, 0)).y(), 0.02 * h.list()->viewport()->height(), 1.5);
  }
}

TEST(PdfRasterViewOpen, FailuresShowTheirReasonAndReportNothing) {
  QTemporaryDir files;
  for (const test::UnopenablePdf& row : test::unopenablePdfs(files.path())) {
    SCOPED_TRACE(row.what.toStdString());
    Harness h;
    ASSERT_TRUE(h.open(row.path));
    ASSERT_TRUE(h.state()->openError());
    EXPECT_EQ(h.passwordAsks, row.needsPassword ? 1 : 0);
    const QString reason = row.needsPassword ? QStringLiteral("PdfException: No password supplied by PasswordProvider.") : row.reason;
    EXPECT_EQ(h.state()->openMessage(), QStringLiteral("This PDF could not be opened.\n") + reason);
    EXPECT_FALSE(h.state()->document());
    EXPECT_TRUE(h.pageCounts.isEmpty());
    EXPECT_FALSE(h.list());
  }

  // A document without pages opens, yet there is nothing to show but that.
  Harness empty;
  ASSERT_TRUE(empty.open(empty.write({}, {}, "no-pages.pdf")));
  EXPECT_EQ(empty.state()->openMessage(), QStringLiteral("This PDF has no pages."));
  EXPECT_EQ(empty.passwordAsks, 0);
  EXPECT_TRUE(empty.pageCounts.isEmpty());
  EXPECT_FALSE(empty.list());
}

TEST(PdfRasterViewOpen, AsksForThePasswordAfterEveryFailedTry) {
  Harness h;
  h.passwords = {"wrong", "secret"};
  ASSERT_TRUE(h.open(h.write({textPage(), ViewPage{}}, "secret")));
  ASSERT_FALSE(h.state()->openError()) << h.state()->openError()->toStdString();
  EXPECT_EQ(h.passwordAsks, 2);
  EXPECT_EQ(h.pageCounts, QList<int>{2});
  const auto text = h.text(1);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->text.contains(kLine));
}

TEST(PdfRasterViewOpen, ANewPathOpensAgainAndDropsWorkForTheOldDocument) {
  Harness h;
  ViewPage square;
  square.width = square.height = 300;
  square.lines = {ViewLine{40, 200, 24, "Alpha"}};
  ViewPage letter;
  letter.lines = {ViewLine{72, 700, 24, "Bravo"}};
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(6, square), {}, "a.pdf")));
  ASSERT_TRUE(h.waitDrawn());
  ASSERT_FALSE(h.frame(6));
  // A render and a text load asked for when the document is replaced (an idle engine may have
  // the text before the next line: then it is the old page's own).
  auto staleImage = h.state()->ensurePageImage(*h.state()->pageAt(6), 1, 4000);
  auto staleText = h.state()->textFor(*h.state()->pageAt(6));
  h.view->setConfig(h.config(h.write(QList<ViewPage>(6, letter), {}, "b.pdf")));
  // The old document is gone at once (on a fast worker the new one may already be open).
  EXPECT_TRUE(!h.state()->document() || h.state()->document()->path().endsWith("b.pdf"));
  EXPECT_TRUE(test::await(std::move(staleImage)).isNull());
  if (const auto stale = test::await(std::move(staleText))) EXPECT_TRUE(stale->text.contains("Alpha"));
  ASSERT_TRUE(waitUntil([&] { return h.state()->document().has_value(); }));
  EXPECT_EQ(h.pageCounts, (QList<int>{6, 6}));
  ASSERT_TRUE(h.waitDrawn());
  // Whatever is cached now belongs to the new document, never to the old squares.
  for (int page : h.state()->cachedImagePages()) {
    const QImage image = h.state()->pageImage(page);
    EXPECT_NEAR(double(image.height()) / image.width(), 792.0 / 612, 0.01) << page;
  }
  ASSERT_TRUE(h.text(6));
  EXPECT_TRUE(h.text(6)->text.contains("Bravo"));
}

// ---- navigation and zoom -------------------------------------------------------------------

TEST(PdfRasterViewNavigation, GoToPageClampsAndReports) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(10, ViewPage{}))));
  ASSERT_TRUE(waitUntil([&] { return !h.pageChanges.isEmpty(); }));
  struct Case {
    PageLayoutMode mode;
    int asked, reported, spread;
  } cases[] = {
      {PageLayoutMode::continuous, 0, 1, 0},  {PageLayoutMode::continuous, 20, 10, 0},
      {PageLayoutMode::facing, 4, 4, 0},      {PageLayoutMode::horizontal, 7, 7, 0},
      {PageLayoutMode::book, 7, 7, 3},        {PageLayoutMode::bookSingle, 7, 7, 6},
  };
  for (const Case& c : cases) {
    auto config = h.view->config();
    config.layoutMode = c.mode;
    h.view->setConfig(config);
    settle();
    h.pageChanges.clear();
    test::await(h.state()->goToPage(c.asked));
    EXPECT_EQ(h.pageChanges.last(), c.reported) << c.asked;
    EXPECT_EQ(h.state()->currentPage(), c.reported);
    if (c.mode == PageLayoutMode::book || c.mode == PageLayoutMode::bookSingle)
      EXPECT_EQ(h.state()->spreadIndex(), c.spread);
    // The page is brought into view in every layout.
    ASSERT_TRUE(h.frame(c.reported));
    EXPECT_TRUE(h.frame(c.reported)->visibleRegion().boundingRect().isValid()) << c.asked;
  }
}

TEST(PdfRasterViewOpen, PagesSizedUnlikeTheFirstAreLaidOutByTheirOwnSizeAndTheJumpHolds) {
  Harness h;
  QList<ViewPage> pages(70);
  for (int i = 40; i < 70; ++i) {
    pages[i].width = 842;
    pages[i].height = 595;
  }
  auto config = h.config(h.write(pages));
  config.initialPage = 60;
  // Until the other sizes are read, the list is laid out from the first pages'.
  PdfEngine::holdBackgroundWork(true);
  const bool opened = h.open(config);
  const bool jumped = opened && waitUntil([&] { return h.frame(60) && !h.pageChanges.isEmpty(); });
  settle(300);
  const bool upright = jumped && h.frame(60)->height() > h.frame(60)->width();
  PdfEngine::holdBackgroundWork(false);
  ASSERT_TRUE(jumped);
  EXPECT_TRUE(upright);
  ASSERT_TRUE(waitUntil([&] { return h.frame(60) && h.frame(60)->width() > h.frame(60)->height(); }));
  EXPECT_EQ(h.state()->currentPage(), 60);
  EXPECT_NEAR(h.frame(60)->mapTo(h.view.get(), QPoint(0, 0)).y(), 0.02 * h.list()->viewport()->height(), 1.5);
  EXPECT_LT(static_cast<double>(h.frame(60)->height()) / h.frame(60)->width(), 0.75);
}

TEST(PdfRasterViewOpen, APageCountTheFileOverstatesShowsItsFirstPageAtOnceAndIsMendedInTheBackground) {
  Harness h;
  QList<ViewPage> pages(40);
  for (int i = 0; i < 40; ++i) pages[i].lines = {ViewLine{72, 700, 24, QStringLiteral("Page %1").arg(i + 1)}};
  const QString path = h.write(pages);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray bytes = file.readAll();
  file.close();
  ASSERT_EQ(bytes.count("/Count 40 "), 1);
  bytes.replace("/Count 40 ", "/Count 99 ");  // as long: the cross-references stay right
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  file.close();
  PdfEngine::holdBackgroundWork(true);
  const bool opened = h.open(path);
  const bool first = opened && waitUntil([&] { return !h.state()->pageImage(1).isNull(); });
  const QList<int> counted = h.pageCounts;
  PdfEngine::holdBackgroundWork(false);
  ASSERT_TRUE(first);
  EXPECT_EQ(counted, QList<int>{99});
  ASSERT_TRUE(waitUntil([&] { return h.pageCounts.size() == 2; }));
  EXPECT_EQ(h.pageCounts.last(), 40);
  EXPECT_EQ(h.state()->pageCount(), 40);
  // The end of the list is the last page the file holds, drawn as itself.
  test::await(h.state()->goToPage(40, false));
  ASSERT_TRUE(waitUntil([&] { return h.frame(40) && !h.state()->pageImage(40).isNull(); }));
  EXPECT_EQ(h.frame(41), nullptr);
  EXPECT_EQ(h.text(40)->text, QStringLiteral("Page 40"));
  h.list()->verticalScrollBar()->setValue(h.list()->verticalScrollBar()->maximum());
  settle();
  EXPECT_EQ(h.state()->currentPage(), 40);
}

TEST(PdfRasterViewNavigation, ZoomStepsClampAndLayoutChangesKeepThePage) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(8, ViewPage{}))));
  ASSERT_TRUE(waitUntil([&] { return !h.pageChanges.isEmpty(); }));
  PdfRasterViewState* s = h.state();
  for (int i = 0; i < 12; ++i) s->zoomIn();
  EXPECT_DOUBLE_EQ(s->zoom(), 4.0);
  // Above zoom 1 the page is wider than the view and the list scrolls across, centred.
  QScrollBar* across = h.list()->horizontalScrollBar();
  EXPECT_GT(across->maximum(), 0);
  EXPECT_NEAR(across->value(), across->maximum() / 2, 1);
  for (int i = 0; i < 20; ++i) s->zoomOut();
  EXPECT_DOUBLE_EQ(s->zoom(), 0.4);
  s->fit();
  EXPECT_DOUBLE_EQ(s->zoom(), 1.0);
  EXPECT_EQ(h.list()->horizontalScrollBar()->maximum(), 0);  // zoom 1 fits

  test::await(s->goToPage(5, false));
  auto config = h.view->config();
  config.layoutMode = PageLayoutMode::book;
  h.pageChanges.clear();
  h.view->setConfig(config);
  settle();
  EXPECT_EQ(s->currentPage(), 5);
  s->zoomOut();
  EXPECT_DOUBLE_EQ(s->zoom(), 1.0);
  s->zoomIn();
  EXPECT_DOUBLE_EQ(s->zoom(), 1.25);

  h.pageChanges.clear();
  config.layoutMode = PageLayoutMode::continuous;
  h.view->setConfig(config);
  EXPECT_DOUBLE_EQ(s->zoom(), 1.0);
  ASSERT_TRUE(waitUntil([&] { return !h.pageChanges.isEmpty() && h.pageChanges.last() == 5; }));
  EXPECT_EQ(s->currentPage(), 5);
  ASSERT_TRUE(h.frame(5));
  EXPECT_NEAR(h.frame(5)->mapTo(h.view.get(), QPoint(0, 0)).y(), 0.02 * h.list()->viewport()->height(), 1.5);
}

TEST(PdfRasterViewNavigation, ScrollingReportsPositionAndCurrentPage) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(6, ViewPage{}))));
  ASSERT_TRUE(waitUntil([&] { return !h.pageChanges.isEmpty(); }));
  QScrollBar* bar = h.list()->verticalScrollBar();
  const auto* listLayout = static_cast<PageListArea*>(h.list());
  h.positions.clear();
  h.pageChanges.clear();
  // Page 2's top at the top of the window: its 35 % point is past the 120 px line, page 1's is not.
  bar->setValue(static_cast<int>(listLayout->layout().frames[1].top()));
  EXPECT_EQ(h.pageChanges.last(), 2);
  EXPECT_NEAR(h.positions.last(), double(bar->value()) / bar->maximum() * 5 + 1, 1e-9);
  bar->setValue(bar->maximum());
  EXPECT_DOUBLE_EQ(h.positions.last(), 6);
  EXPECT_EQ(h.state()->currentPage(), h.pageChanges.last());

  Harness one;
  ASSERT_TRUE(one.open(one.write({ViewPage{}}), QSize(400, 300)));
  ASSERT_TRUE(waitUntil([&] { return !one.pageChanges.isEmpty(); }));
  QScrollBar* oneBar = one.list()->verticalScrollBar();
  ASSERT_GT(oneBar->maximum(), 0);
  for (int v : {oneBar->maximum() / 2, oneBar->maximum(), 0}) {
    oneBar->setValue(v);
    EXPECT_DOUBLE_EQ(one.positions.last(), 1);
  }
}

// ---- page images ---------------------------------------------------------------------------

TEST(PdfRasterViewImages, RenderSizesReuseAndSharedRenders) {
  Harness h;
  ViewPage p600, p590, wide, spare;
  p600.width = p600.height = 360;  // 600 px at the 120 dpi floor
  p590.width = p590.height = 354;  // 590 px
  wide.width = 20000;
  wide.height = 1000;
  // A small view: the frames ask for little, so each of the first pages is cached at 120 dpi.
  QList<ViewPage> pages{p600, p590, ViewPage{}, wide};
  pages.append(QList<ViewPage>(10, spare));  // page 14 lies beyond the read-ahead
  ASSERT_TRUE(h.open(h.write(pages), QSize(200, 200)));
  ASSERT_TRUE(h.waitDrawn());
  ASSERT_EQ(h.state()->pageImage(1).width(), 600);
  ASSERT_EQ(h.state()->pageImage(2).width(), 590);
  QList<int> started;
  QObject::connect(h.state(), &PdfRasterViewState::renderStarted, [&](int page) { started.append(page); });
  PdfRasterViewState* s = h.state();

  EXPECT_EQ(test::await(s->ensurePageImage(*s->pageAt(1), 1, 510)).width(), 600);  // 600 >= 0.97 x 612
  EXPECT_TRUE(started.isEmpty());
  EXPECT_EQ(s->pageImage(1).width(), 600);  // handing out a cached image keeps it cached
  EXPECT_EQ(test::await(s->ensurePageImage(*s->pageAt(2), 1, 510)).width(), 612);  // 590 is too narrow
  EXPECT_EQ(started, QList<int>{2});
  EXPECT_EQ(s->pageImage(2).width(), 612);  // the new image replaced the old one

  EXPECT_EQ(test::await(s->ensurePageImage(*s->pageAt(3), 1, 510)).size(), QSize(1020, 1320));
  EXPECT_EQ(test::await(s->ensurePageImage(*s->pageAt(4), 1, 400)).width(), 6144);

  started.clear();
  ASSERT_TRUE(s->pageImage(14).isNull());
  auto first = s->ensurePageImage(*s->pageAt(14), 1, 300);
  auto second = s->ensurePageImage(*s->pageAt(14), 1.5, 300);
  const QImage a = test::await(std::move(first));
  const QImage b = test::await(std::move(second));
  EXPECT_EQ(started, QList<int>{14});
  EXPECT_FALSE(a.isNull());
  EXPECT_EQ(a.cacheKey(), b.cacheKey());
}

TEST(PdfRasterViewImages, ByteBudgetEvictsLeastRecentlyUsedPagesOffScreen) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(12, ViewPage{}))));
  PdfRasterViewState* s = h.state();
  // The view rests first: a frame laid out late would add its image under the budget below.
  QList<int> onScreen;
  ASSERT_TRUE(waitUntil([&] {
    if (!h.waitDrawn()) return false;
    onScreen = s->cachedImagePages();
    settle(150);
    return h.waitDrawn() && s->cachedImagePages() == onScreen;
  }));
  ASSERT_FALSE(onScreen.isEmpty());
  ASSERT_FALSE(h.frame(10));
  const qint64 one = 1020ll * 1320 * 4;  // every page here is cached at 120 dpi
  s->setImageBudgetBytes(s->cachedImageBytes() + 2 * one + one / 2);
  for (int page : {10, 11, 12}) test::await(s->ensurePageImage(*s->pageAt(page), 1, 100));
  const QList<int> cached = s->cachedImagePages();
  EXPECT_FALSE(cached.contains(10));
  EXPECT_TRUE(cached.contains(11));
  EXPECT_TRUE(cached.contains(12));
  for (int page : onScreen) EXPECT_TRUE(cached.contains(page)) << page;
  EXPECT_LE(s->cachedImageBytes(), s->imageBudgetBytes());
  // Touching a page keeps it: 11 was used last, so 12 goes when 10 comes back.
  s->pageImage(11);
  test::await(s->ensurePageImage(*s->pageAt(10), 1, 100));
  EXPECT_TRUE(s->cachedImagePages().contains(11));
  EXPECT_FALSE(s->cachedImagePages().contains(12));

  // Pages scrolled away lose their protection at once.
  test::await(s->goToPage(12, false));
  ASSERT_TRUE(h.waitDrawn());
  qint64 framed = 0;
  for (int page : s->cachedImagePages())
    if (h.frame(page)) framed += s->pageImage(page).sizeInBytes();
  s->setImageBudgetBytes(framed);
  for (int page : onScreen) EXPECT_FALSE(s->cachedImagePages().contains(page)) << page;
  EXPECT_EQ(s->cachedImageBytes(), framed);
}

TEST(PdfRasterViewImages, AJumpLetsGoOfTheImagesOfPagesLeftFarBehind) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(30, ViewPage{}))));
  ASSERT_TRUE(h.waitDrawn());
  PdfRasterViewState* s = h.state();
  ASSERT_TRUE(s->cachedImagePages().contains(1));
  test::await(s->goToPage(30, false));
  ASSERT_TRUE(h.waitDrawn());
  ASSERT_TRUE(s->cachedImagePages().contains(30));
  EXPECT_FALSE(s->cachedImagePages().contains(1));
  test::await(s->goToPage(1, false));
  ASSERT_TRUE(h.waitDrawn());
  for (int page : s->cachedImagePages()) EXPECT_LE(page, 8) << "page " << page << " stayed after the jump back";
  EXPECT_TRUE(s->cachedImagePages().contains(1));
}

TEST(PdfRasterViewImages, APageThatCannotRenderShowsItsMessageAndHasNoText) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(12, textPage())), QSize(400, 300)));
  ASSERT_TRUE(h.waitDrawn());
  ASSERT_FALSE(h.frame(12));
  ASSERT_TRUE(h.state()->pageImage(12).isNull());  // beyond the read-ahead
  // The document closes under the view; page 12 has never been drawn.
  test::await(EngineDocument(*h.state()->document()).close());
  test::await(h.state()->goToPage(12, false));
  ASSERT_TRUE(h.frame(12));
  ASSERT_TRUE(h.waitDrawn());
  EXPECT_EQ(h.frame(12)->error(), QStringLiteral("empty"));
  EXPECT_TRUE(h.state()->pageImage(12).isNull());
  // The message box in its own colour (the paper tint over it is nearly clear).
  const QColor box = h.frame(12)->grab().toImage().pixelColor(10, h.frame(12)->height() / 2);
  EXPECT_NEAR(box.red(), 0xFF, 2);
  EXPECT_NEAR(box.green(), 0xF3, 2);
  EXPECT_NEAR(box.blue(), 0xCD, 2);
  EXPECT_FALSE(h.text(12));
  // Without text nothing selects and the cursor stays the arrow.
  h.hover(12, {100, 60});
  h.drag(12, {100, 60}, {300, 80});
  EXPECT_TRUE(h.selections.isEmpty());
  EXPECT_EQ(h.taps.size(), 1);
  EXPECT_EQ(&h.frame(12)->pointerLayer()->cursorShape(), &MacCursors::arrow());
}

// ---- read-ahead ----------------------------------------------------------------------------

// Scrolls the list at once so that a page's leading edge is at the top (or the left) of the view.
void scrollTo(Harness& h, int page) {
  PageListArea* list = h.list();
  const QRectF rect = list->layout().frames[page - 1];
  list->mainBar()->setValue(static_cast<int>(list->layout().axis == Qt::Vertical ? rect.top() : rect.left()));
}

// Pages of which some part shows in the list's viewport right now.
QList<int> pagesOnScreen(Harness& h) {
  QList<int> pages;
  for (int i = 1; i <= h.state()->pageCount(); ++i) {
    PageFrame* frame = h.frame(i);
    if (frame && !frame->isHidden() && frame->geometry().intersects(h.list()->viewport()->rect())) pages.append(i);
  }
  return pages;
}

TEST(PdfRasterViewImages, RoomIsMadeBeforeARenderStartsNeverFromPagesInView) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(40, ViewPage{}))));
  PdfRasterViewState* s = h.state();
  QList<int> rested;
  ASSERT_TRUE(waitUntil([&] {
    if (!h.waitDrawn()) return false;
    rested = s->cachedImagePages();
    settle(150);
    return h.waitDrawn() && s->cachedImagePages() == rested;
  }));
  const qint64 one = 1020ll * 1320 * 4;  // every page here is cached at 120 dpi
  s->setImageBudgetBytes(s->cachedImageBytes() + 2 * one);
  for (int page : {30, 31}) test::await(s->ensurePageImage(*s->pageAt(page), 1, 100));
  ASSERT_EQ(s->cachedImageBytes(), s->imageBudgetBytes());

  // When page 32's render goes to the engine, the least recently used page off screen has gone
  // already: the old pixels are not held beside the new.
  struct Seen {
    qint64 bytes = 0;
    bool thirtyCached = false, thirtyOneCached = false;
    QList<int> lost;  // pages on screen and drawn that lost their image
  };
  std::optional<Seen> seen;
  QObject::connect(h.state(), &PdfRasterViewState::renderStarted, h.view.get(), [&](int page) {
    if (page != 32) return;
    const QList<int> cached = s->cachedImagePages();
    seen = Seen{s->cachedImageBytes(), cached.contains(30), cached.contains(31), {}};
    for (int shown : pagesOnScreen(h))
      if (rested.contains(shown) && !cached.contains(shown)) seen->lost.append(shown);
  });
  EXPECT_FALSE(test::await(s->ensurePageImage(*s->pageAt(32), 1, 100)).isNull());
  ASSERT_TRUE(seen);
  EXPECT_LE(seen->bytes + one, s->imageBudgetBytes());
  EXPECT_FALSE(seen->thirtyCached);
  EXPECT_TRUE(seen->thirtyOneCached);
  EXPECT_TRUE(seen->lost.isEmpty());

  // Paging on under a budget that holds little more than the pages in view: no page in view and
  // drawn ever loses its image to a render starting.
  QList<int> lost;
  QSet<int> drawn;
  QObject::connect(h.state(), &PdfRasterViewState::renderStarted, h.view.get(), [&](int) {
    for (int shown : pagesOnScreen(h))
      if (drawn.contains(shown) && s->pageImage(shown).isNull()) lost.append(shown);
  });
  for (int page = 2; page <= 12; ++page) {
    scrollTo(h, page);
    ASSERT_TRUE(h.waitDrawn());
    for (int shown : pagesOnScreen(h)) drawn.insert(shown);
  }
  EXPECT_TRUE(lost.isEmpty()) << lost.size();
}

TEST(PdfRasterViewReadAhead, PagesAheadAreDrawnBeforeTheyComeIntoView) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(40, ViewPage{}))));
  ASSERT_TRUE(h.waitDrawn());
  h.state()->setImageBudgetBytes(qint64(1) << 30);  // depth set by the read-ahead alone
  struct Case {
    PageLayoutMode mode;
    int from, step, leap;  // paged from `from` by one step, then on by `leap` steps at once
  } cases[] = {
      {PageLayoutMode::continuous, 10, 1, 3}, {PageLayoutMode::continuous, 30, -1, 3},
      {PageLayoutMode::horizontal, 10, 1, 3}, {PageLayoutMode::horizontal, 30, -1, 3},
      {PageLayoutMode::facing, 9, 2, 4},      {PageLayoutMode::facing, 31, -2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.mode) << " from " << c.from << " by " << c.step);
    if (h.view->config().layoutMode != c.mode) {
      auto config = h.view->config();
      config.layoutMode = c.mode;
      h.pageChanges.clear();
      h.view->setConfig(config);
      ASSERT_TRUE(waitUntil([&] { return h.list() && h.list()->mode() == c.mode && !h.pageChanges.isEmpty(); }));
    }
    scrollTo(h, c.from);
    ASSERT_TRUE(h.waitDrawn());
    scrollTo(h, c.from + c.step);
    ASSERT_TRUE(h.waitDrawn());
    const QList<int> shown = pagesOnScreen(h);
    ASSERT_FALSE(shown.isEmpty());
    const QList<int> ahead = h.state()->readAheadPages();
    ASSERT_GE(ahead.size(), 3);
    EXPECT_EQ(ahead.first(), c.step > 0 ? shown.last() + 1 : shown.first() - 1);
    // Paging on past the frames built around the view lands on pages drawn already, at their width.
    scrollTo(h, c.from + c.step + c.leap * c.step);
    for (int page : pagesOnScreen(h)) {
      EXPECT_FALSE(shown.contains(page));
      const QImage image = h.state()->pageImage(page);
      ASSERT_FALSE(image.isNull()) << "page " << page << " came into view blank";
      EXPECT_GE(image.width(), 0.97 * targetImageWidth(h.view->devicePixelRatioF(), h.frame(page)->width()));
    }
  }
}

TEST(PdfRasterViewReadAhead, APageThatLeavesTheViewButIsNextKeepsItsRender) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(40, ViewPage{}))));
  ASSERT_TRUE(h.waitDrawn());
  QList<int> started;
  bool shrunk = false;
  // Page 22 is the next page and has a frame; the moment its render goes to the engine, the window
  // gets so short that its frame goes.
  QObject::connect(h.state(), &PdfRasterViewState::renderStarted, h.view.get(), [&](int page) {
    started.append(page);
    if (page == 22 && !shrunk) {
      shrunk = true;
      h.view->resize(640, 300);
    }
  });
  scrollTo(h, 20);
  ASSERT_TRUE(h.frame(22));
  ASSERT_EQ(h.state()->readAheadPages().value(0), 22);
  ASSERT_TRUE(h.waitDrawn());
  ASSERT_TRUE(shrunk);
  EXPECT_FALSE(h.frame(22));
  EXPECT_TRUE(h.state()->readAheadPages().contains(22));
  EXPECT_EQ(started.count(22), 1);  // neither abandoned nor drawn twice
  EXPECT_FALSE(h.state()->pageImage(22).isNull());
}

TEST(PdfRasterViewReadAhead, APageJustPassedKeepsItsRenderAtTheEngine) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(40, ViewPage{})), QSize(640, 300)));
  ASSERT_TRUE(h.waitDrawn());
  QList<int> started;
  bool moved = false;
  // The moment page 20's render goes to the engine, the reader steps on two pages: a render that
  // slow under load is nearly done by then, and the page may well be scrolled back to.
  QObject::connect(h.state(), &PdfRasterViewState::renderStarted, h.view.get(), [&](int page) {
    started.append(page);
    if (page == 20 && !moved) {
      moved = true;
      scrollTo(h, 22);
    }
  });
  QList<int> landed;
  QObject::connect(h.state(), &PdfRasterViewState::pageImageChanged, h.view.get(), [&](int page) { landed.append(page); });
  scrollTo(h, 20);
  ASSERT_TRUE(waitUntil([&] { return moved; }));
  ASSERT_TRUE(h.waitDrawn());
  ASSERT_FALSE(h.frame(20));
  ASSERT_TRUE(waitUntil([&] { return h.state()->rendersIdle(); }));
  EXPECT_EQ(landed.count(20), 1);  // drawn, though the budget may let it go again
  EXPECT_EQ(started.count(20), 1);
}

TEST(PdfRasterViewReadAhead, AFlingAndAJumpDrawNoneOfThePagesTheyPass) {
  Harness h;
  ASSERT_TRUE(h.open(h.write(QList<ViewPage>(60, ViewPage{}))));
  ASSERT_TRUE(h.waitDrawn());
  QList<int> started;
  QObject::connect(h.state(), &PdfRasterViewState::renderStarted, [&](int page) { started.append(page); });

  // A fling faster than any page draws: the list passes 39 pages between two turns of the event loop.
  PageListArea* list = h.list();
  const int end = static_cast<int>(list->layout().frames[39].top());
  for (int value = list->mainBar()->value(); value < end; value += list->viewport()->height() / 3)
    list->mainBar()->setValue(value);
  list->mainBar()->setValue(end);
  ASSERT_TRUE(h.waitDrawn());
  ASSERT_FALSE(started.isEmpty());
  EXPECT_EQ(started.first(), 40);  // the page in view goes first
  for (int page : started) EXPECT_GE(page, 38) << "page " << page << " was passed";

  // A jump back to page 5, animated as the reader's keys and Go to ask for.
  started.clear();
  test::await(h.state()->goToPage(5));
  ASSERT_TRUE(h.waitDrawn());
  EXPECT_EQ(h.state()->currentPage(), 5);
  ASSERT_FALSE(started.isEmpty());
  EXPECT_EQ(started.first(), 5);
  for (int page : started) EXPECT_LE(page, 8) << "page " << page << " was passed";
}

// ---- pointer layer -------------------------------------------------------------------------

struct PointerTest : ::testing::Test {
  Harness h;
  void openText(QList<ViewPage> pages = {textPage(), ViewPage{}}) {
    ASSERT_TRUE(h.open(h.write(pages)));
    ASSERT_TRUE(h.waitDrawn());
    ASSERT_TRUE(h.text(1));
    ASSERT_TRUE(h.text(1)->text.startsWith(kLine)) << h.text(1)->text.toStdString();
  }
  void setMode(PdfInteractMode mode) {
    auto config = h.view->config();
    config.interactMode = mode;
    h.view->setConfig(config);
  }
};

TEST_F(PointerTest, SmallMovesAreTapsLargerOnesSelect) {
  openText();
  const QPointF o = h.charCentre(1, 4);
  h.drag(1, o, o + QPointF(3, 0));
  ASSERT_EQ(h.taps.size(), 1);
  EXPECT_EQ(h.taps[0].pageNumber, 1);
  const PagePoint at = localToPdf(o, h.frame(1)->size(), *h.state()->pageAt(1));
  EXPECT_DOUBLE_EQ(h.taps[0].point.x, at.x);
  EXPECT_DOUBLE_EQ(h.taps[0].point.y, at.y);
  EXPECT_TRUE(h.selections.isEmpty());

  // Backwards from character 10 to character 4 selects [4, 11).
  h.drag(1, h.charCentre(1, 10), h.charCentre(1, 4));
  ASSERT_FALSE(h.selections.isEmpty());
  const PageTextRange last = h.selections.last().first();
  EXPECT_EQ(last.start, 4);
  EXPECT_EQ(last.end, 11);
  EXPECT_EQ(last.text, kLine.mid(4, 7));
  EXPECT_EQ(h.selectionEnds, 1);
  EXPECT_EQ(h.taps.size(), 1);
  EXPECT_FALSE(h.state()->selecting());
  EXPECT_FALSE(h.state()->scrollLocked());
}

TEST_F(PointerTest, ADragThatLeavesTheTextKeepsTheLastCharacter) {
  openText();
  const QPointF start = h.charCentre(1, 0);
  const QPointF reached = h.charCentre(1, 8);
  h.press(1, start);
  h.move(1, reached);
  settle(10);
  EXPECT_TRUE(h.state()->selecting());
  EXPECT_TRUE(h.state()->scrollLocked());
  EXPECT_EQ(&h.frame(1)->pointerLayer()->cursorShape(), &MacCursors::ibeam());
  const QPointF away(reached.x(), h.frame(1)->height() - 10);  // far below every character
  h.move(1, away);
  h.release(1, away);
  settle(10);
  EXPECT_EQ(h.selections.last().first().start, 0);
  EXPECT_EQ(h.selections.last().first().end, 9);
}

TEST_F(PointerTest, PressesAwayFromTextScrollAndTheLockStopsOnlyDragPanning) {
  openText({textPage(), ViewPage{}, ViewPage{}});
  QScrollBar* bar = h.list()->verticalScrollBar();
  const QPointF blank(100, h.frame(1)->height() - 40);  // more than 80 points below the text
  const int before = bar->value();
  h.press(1, blank);
  EXPECT_FALSE(h.state()->scrollLocked());
  h.move(1, blank - QPointF(0, 60));
  EXPECT_EQ(bar->value(), before + 60);  // the drag pans the list
  h.release(1, blank - QPointF(0, 60));
  settle(10);
  EXPECT_EQ(h.taps.size(), 1);  // and its release is still a tap
  EXPECT_TRUE(h.selections.isEmpty());

  // On text in hand mode the press locks; the release frees the list again.
  h.press(1, h.charCentre(1, 6));
  EXPECT_TRUE(h.state()->scrollLocked());
  h.release(1, h.charCentre(1, 6));
  settle(10);
  EXPECT_FALSE(h.state()->scrollLocked());

  // Locked: the wheel still scrolls, a drag does not pan.
  h.state()->setScrollLocked(true);
  const int locked = bar->value();
  QWheelEvent wheel(QPointF(100, 100), h.list()->viewport()->mapToGlobal(QPointF(100, 100)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(h.list()->viewport(), &wheel);
  EXPECT_GT(bar->value(), locked);
  EXPECT_TRUE(h.state()->scrollLocked());
  const int wheeled = bar->value();
  h.press(1, blank);
  h.move(1, blank - QPointF(0, 60));
  EXPECT_EQ(bar->value(), wheeled);
  h.release(1, blank - QPointF(0, 60));
}

TEST_F(PointerTest, EditAndSignModesKeepTheListLockedUntilAHandRelease) {
  openText();
  for (PdfInteractMode mode : {PdfInteractMode::edit, PdfInteractMode::write, PdfInteractMode::sign}) {
    setMode(mode);
    const auto expectedCursor = mode == PdfInteractMode::sign ? &MacCursors::precise() : &MacCursors::ibeam();
    EXPECT_EQ(&h.frame(1)->pointerLayer()->cursorShape(), expectedCursor);
    const QPointF blank(100, h.frame(1)->height() - 40);
    h.drag(1, blank, blank + QPointF(40, 0));
    EXPECT_TRUE(h.state()->scrollLocked());
  }
  // In sign mode a drag over text never selects: its release is a tap at the press point.
  h.selections.clear();
  h.taps.clear();
  const QPointF from = h.charCentre(1, 0), to = h.charCentre(1, 10);
  h.drag(1, from, to);
  EXPECT_TRUE(h.selections.isEmpty());
  ASSERT_EQ(h.taps.size(), 1);
  const PagePoint at = localToPdf(from, h.frame(1)->size(), *h.state()->pageAt(1));
  EXPECT_DOUBLE_EQ(h.taps[0].point.x, at.x);

  setMode(PdfInteractMode::hand);
  const QPointF blank(100, h.frame(1)->height() - 40);
  h.drag(1, blank, blank + QPointF(2, 0));
  EXPECT_FALSE(h.state()->scrollLocked());
  // Hover over text shows the I-beam in hand mode, the arrow elsewhere.
  h.hover(1, h.charCentre(1, 4));
  EXPECT_EQ(&h.frame(1)->pointerLayer()->cursorShape(), &MacCursors::ibeam());
  h.hover(1, blank);
  EXPECT_EQ(&h.frame(1)->pointerLayer()->cursorShape(), &MacCursors::arrow());
}

TEST_F(PointerTest, SecondaryPressesSelectTheWordAndAskForTheMenu) {
  openText();
  h.selectWord = true;
  const QPointF onSpace = h.charCentre(1, 5);
  h.mouse(1, QEvent::MouseButtonPress, onSpace, Qt::RightButton, Qt::RightButton);
  // The word is found in the page's text, which may still be loading under load.
  ASSERT_TRUE(waitUntil([&] { return !h.selections.isEmpty() && !h.contexts.isEmpty(); }));
  ASSERT_EQ(h.selections.size(), 1);
  // The word before the gap lies within reach of the press and is found first.
  EXPECT_EQ(h.selections[0].first().text, QStringLiteral("Hello"));
  ASSERT_EQ(h.contexts.size(), 1);
  EXPECT_LE((h.contexts[0].first - h.frame(1)->pointerLayer()->mapToGlobal(onSpace)).manhattanLength(), 2);
  EXPECT_EQ(h.contexts[0].second.pageNumber, 1);

  // Middle press without word selection; sign mode never selects; with the primary held: ignored.
  h.selectWord = false;
  h.mouse(1, QEvent::MouseButtonPress, onSpace, Qt::MiddleButton, Qt::MiddleButton);
  h.selectWord = true;
  setMode(PdfInteractMode::sign);
  h.mouse(1, QEvent::MouseButtonPress, onSpace, Qt::RightButton, Qt::RightButton);
  h.mouse(1, QEvent::MouseButtonPress, onSpace, Qt::RightButton, Qt::RightButton | Qt::LeftButton);
  settle(10);
  EXPECT_EQ(h.selections.size(), 1);
  EXPECT_EQ(h.contexts.size(), 3);
}

TEST_F(PointerTest, OnATurnedPageTheCharacterUnderThePointerIsHit) {
  openText({textPage(90), textPage(270)});
  for (int page : {1, 2}) {
    h.selections.clear();
    ASSERT_TRUE(h.frame(page));
    if (page == 2) test::await(h.state()->goToPage(2, false));
    ASSERT_TRUE(h.text(page));
    h.drag(page, h.charCentre(page, 4), h.charCentre(page, 10));
    ASSERT_FALSE(h.selections.isEmpty()) << page;
    EXPECT_EQ(h.selections.last().first().start, 4) << page;
    EXPECT_EQ(h.selections.last().first().end, 11) << page;
  }
}

// ---- overlays, paint layer and the look ---------------------------------------------------

TEST(PdfRasterViewFrame, PaintLayerAndOverlaysGetTheFrameRectangle) {
  Harness h;
  auto config = h.config(h.write({ViewPage{}, ViewPage{}}));
  QList<std::pair<int, QRectF>> painted;
  QHash<int, QPointer<QWidget>> pins;
  config.paintPage = [&](QPainter& painter, QRectF rect, const EnginePage& page) {
    painted.append({page.number(), rect});
    painter.fillRect(QRectF(rect.width() / 2 - 20, 40, 40, 40), QColor(255, 0, 0));
  };
  config.pageOverlays = [&](QRectF rect, const EnginePage& page) {
    if (!pins.value(page.number())) pins[page.number()] = new QWidget;
    pins[page.number()]->setGeometry(QRect(0, 0, 10, 10));
    return QList<QWidget*>{pins[page.number()].data()};
  };
  ASSERT_TRUE(h.open(config));
  ASSERT_TRUE(h.waitDrawn());
  const QImage shot = h.view->grab().toImage();
  ASSERT_FALSE(painted.isEmpty());
  PageFrame* frame = h.frame(1);
  EXPECT_EQ(painted.last().second.topLeft(), QPointF(0, 0));
  EXPECT_EQ(painted.last().second.size(), QSizeF(frame->size()));
  const QPoint red = frame->mapTo(h.view.get(), QPoint(frame->width() / 2, 60));
  EXPECT_EQ(shot.pixelColor(red * shot.devicePixelRatio()), QColor(255, 0, 0));
  // The overlay sits above the pointer layer and survives a rebuild as the same widget.
  QWidget* pin = pins[1];
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->parentWidget(), frame);
  EXPECT_EQ(frame->childAt(5, 5), pin);
  h.view->rebuild();
  EXPECT_EQ(pins[1].data(), pin);
  EXPECT_EQ(frame->childAt(5, 5), pin);
}

// Renders the harness to PNG files for a look by eye: PAGEVIEW_SHOTS=<folder>.
TEST(PdfRasterViewShots, SaveForInspection) {
  const QString out = qEnvironmentVariable("PAGEVIEW_SHOTS");
  if (out.isEmpty()) GTEST_SKIP() << "set PAGEVIEW_SHOTS to a folder";
  QDir().mkpath(out);
  Harness h;
  QList<ViewPage> pages;
  for (int i = 0; i < 5; ++i) {
    ViewPage p;
    p.lines = {ViewLine{72, 700, 28, QStringLiteral("Page %1").arg(i + 1)}, ViewLine{72, 640, 14, kLine}};
    pages.append(p);
  }
  const QString path = h.write(pages);
  auto config = h.config(path);
  config.paperColor = 0xFFF5ECD7;
  h.view = std::make_unique<PdfRasterView>(config);
  h.view->resize(800, 700);
  h.view->show();
  h.view->grab().save(out + "/opening.png");
  ASSERT_TRUE(waitUntil([&] { return h.state()->document().has_value(); }));
  for (auto [mode, name] : {std::pair{PageLayoutMode::continuous, "continuous"}, {PageLayoutMode::facing, "facing"},
                            {PageLayoutMode::horizontal, "horizontal"}}) {
    config.layoutMode = mode;
    h.view->setConfig(config);
    settle(100);
    ASSERT_TRUE(h.waitDrawn());
    h.view->grab().save(out + "/" + name + ".png");
  }
  Harness bad;
  ASSERT_TRUE(bad.open(bad.write({textPage()}, "secret"), QSize(600, 400)));
  bad.view->grab().save(out + "/error.png");

  Harness broken;
  ASSERT_TRUE(broken.open(broken.write({textPage(), textPage(), textPage()}), QSize(400, 300)));
  ASSERT_TRUE(broken.waitDrawn());
  test::await(EngineDocument(*broken.state()->document()).close());
  test::await(broken.state()->goToPage(3, false));
  ASSERT_TRUE(broken.waitDrawn());
  broken.view->grab().save(out + "/did_not_draw.png");
}

}  // namespace
}  // namespace tovrin
