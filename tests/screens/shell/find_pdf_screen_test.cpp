/*
 * Drives FindPdfScreen with a scripted scanner and a recording opener over a real TovrinController
 * in a temporary folder. It checks the summary texts, when the found-PDF catalogue is saved,
 * stopping and cancelling a scan, filtering and opening, page scrolling and the empty states.
 * ScriptedScan acts as the scanner: each scan the screen starts yields the listed snapshots one
 * event-loop turn apart and runs a hook before each, so a test can read or act on the screen
 * mid-scan. A FindFixture is built first and show() is then called with the scan; from that point
 * each changed notification of the controller is counted as a save.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QWheelEvent>
#include <QScrollBar>
#include <QScrollArea>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTimer>

#include "app_harness_support.h"
#include "screens/shell/find_pdf_screen.h"
#include "state/tovrin_controller.h"
#include "test_support.h"
#include "widgets/empty_state.h"
#include "widgets/icon_button.h"

using namespace tovrin;

namespace {

// Builds a found PDF whose name is the last path segment and whose time is 9:30 on the given day
// of December 2026, so pdf("/a/b.pdf") is named "b.pdf".
FoundPdf pdf(const QString& path, qint64 size = 2048, int day = 1) {
  return {path, path.section(u'/', -1), size, QDateTime(QDate(2026, 12, day), QTime(9, 30))};
}

// Names run file-0.pdf to file-(count-1).pdf in one folder, so a longer list starts with the
// entries of a shorter one.
QList<FoundPdf> pdfs(int count) {
  QList<FoundPdf> list;
  for (int i = 0; i < count; ++i) list << pdf(QStringLiteral("/home/ann/Documents/file-%1.pdf").arg(i));
  return list;
}

// A finished snapshot carries an empty current folder; an unfinished one carries the given folder.
PdfScanUpdate snapshot(int items, int folders, bool done = false, QString current = "/home/ann") {
  return {pdfs(items), folders, done ? QString() : current, done};
}

// A scan that hands over the given snapshots, running beforeEach(i) just before snapshot i.
struct ScriptedScan {
  QList<PdfScanUpdate> updates;
  std::function<void(int)> beforeEach;
  // Counts the scans the screen asked for: 0 is expected when a stored catalogue is shown, 1 on a
  // first visit.
  int started = 0;
  // The job of the latest scan, kept so a test can see whether the screen cancelled it.
  std::shared_ptr<PdfScanJob> job;

  FindPdfScreen::Scanner scanner() {
    // Captures this, so the ScriptedScan must outlive every scan it hands out; the list and hook
    // are read when the scan starts, so a hook set after show() but before the scan begins is
    // used.
    return [this](std::shared_ptr<PdfScanJob> j) {
      ++started;
      job = j;
      return run(updates, beforeEach);
    };
  }
  // The list and hook are taken by value, so the coroutine frame owns its own copies for the whole
  // scan.
  static QCoro::AsyncGenerator<PdfScanUpdate> run(QList<PdfScanUpdate> updates, std::function<void(int)> beforeEach) {
    for (int i = 0; i < updates.size(); ++i) {
      // A real scan hands over its snapshots on later turns of the event loop.
      co_await QCoro::sleepFor(std::chrono::milliseconds(1));
      // The hook runs before snapshot i is yielded, so with i == 0 it sees the screen before any
      // snapshot.
      if (beforeEach) beforeEach(i);
      co_yield updates[i];
    }
  }
};

struct FindFixture {
  QTemporaryDir dir;
  std::unique_ptr<TovrinController> controller;
  QWidget window;
  FindPdfScreen* screen = nullptr;
  QStringList opened;
  // The catalogue size at each notification of the controller: one per save.
  QList<qsizetype> saves;

  explicit FindFixture(QList<FoundPdf> stored = {}) {
    controller = std::make_unique<TovrinController>(dir.path());
    test::await(controller->load());
    // The catalogue is seeded before the changed connection below, so seeding never shows up in
    // saves.
    if (!stored.isEmpty()) test::await(controller->rememberFoundPdfs(stored, true));
    QObject::connect(controller.get(), &TovrinController::changed,
                     [this] { saves << controller->foundPdfs().size(); });
    window.resize(1000, 760);
  }
  void show(ScriptedScan& scan) {
    // The opener only records each path; the screen is a child of window and is destroyed with it
    // unless a test deletes it first.
    screen = new FindPdfScreen(controller.get(), &window, scan.scanner(), [this](QWidget*, QString path) -> QCoro::Task<> {
      opened << path;
      co_return;
    });
    screen->resize(window.size());
    window.show();
    test::AppHarness::settle();
  }
};

}  // namespace

TEST(FindPdfTexts, SummariesSizesAndDates) {
  // One PDF reads in the singular; the current folder goes on a second line only when it is
  // non-empty.
  EXPECT_EQ(FindPdfTexts::scanning(12, 1, ""), "Looked in 12 folders \u00B7 1 PDF");
  EXPECT_EQ(FindPdfTexts::scanning(1, 3, "/home/ann"), "Looked in 1 folders \u00B7 3 PDFs\n/home/ann");
  // With no scan time the summary ignores the count.
  EXPECT_EQ(FindPdfTexts::idle(std::nullopt, 0), "Not scanned yet");
  EXPECT_EQ(FindPdfTexts::idle(QDateTime(QDate(2026, 12, 14), QTime(15, 4)), 3),
            "Remembered Dec 14, 2026 3:04\u202FPM \u00B7 3 PDFs");
  // Hour 0 reads as 12 AM, and a narrow no-break space separates the minutes from AM or PM.
  EXPECT_EQ(FindPdfTexts::idle(QDateTime(QDate(2026, 1, 2), QTime(0, 5)), 1), "Remembered Jan 2, 2026 12:05\u202FAM \u00B7 1 PDF");
  // The time of day is dropped, even at 23:59.
  EXPECT_EQ(FindPdfTexts::date(QDateTime(QDate(2026, 12, 14), QTime(23, 59))), "Dec 14, 2026");
  EXPECT_EQ(FindPdfTexts::shown(3), "3 shown");

  const struct {
    qint64 bytes;
    const char* text;
  } sizes[] = {
      {0, "0 B"},          {1023, "1023 B"},      {1024, "1 KB"},        {2560, "3 KB"},  // halves go up
      {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1310720, "1.3 MB"},   {5347737, "5.1 MB"},
  };
  // Below 1024 bytes a size is shown in whole bytes. Below 1048576 it is shown in whole kilobytes,
  // rounded with halves up, so 2560 (2.5 KB) gives 3 KB and 1048575 gives 1024 KB. From 1048576 it
  // is shown in megabytes with one decimal, so 1310720 (1.25) gives 1.3 MB. The byte count is
  // streamed to name a failing case.
  for (const auto& c : sizes) EXPECT_EQ(FindPdfTexts::size(c.bytes), c.text) << c.bytes;
}

TEST(FindPdfScreen, FirstVisitScansAndSavesEveryTwentyFiveMoreAndAtTheEnd) {
  FindFixture f;
  ScriptedScan scan;
  // Catalogue sizes run 1, 10, 31, 40, 57, 60. A save falls due once 25 more have been found than
  // at the last save, so 31 (0+25 ≤ 31) and 57 (31+25 = 56 ≤ 57) save and 40 does not; the
  // finished snapshot of 60 saves as well.
  scan.updates = {snapshot(1, 12, false, "/home/ann/Documents"), snapshot(10, 20), snapshot(31, 30),
                  snapshot(40, 40), snapshot(57, 50), snapshot(60, 61, true)};
  QStringList summaries;
  scan.beforeEach = [&](int i) {
    summaries << f.screen->summaryText();
    // With TOVRIN_GRAB_DIR set, an image of the window mid-scan, taken just before the fourth
    // snapshot, is saved there.
    if (const QByteArray out = qgetenv("TOVRIN_GRAB_DIR"); i == 3 && !out.isEmpty()) {
      f.window.grab().save(QString::fromUtf8(out) + "/find_pdf_scanning.png");
    }
  };
  f.show(scan);
  // Both conditions are awaited, so the checks below see the finished screen and every save the
  // scan caused.
  ASSERT_TRUE(test::settleUntil([&] { return !f.screen->isScanning() && f.saves.size() == 3; }));

  EXPECT_EQ(scan.started, 1);
  // Read before snapshot 0 arrived: zero counts and a starting line are shown until the first
  // snapshot.
  EXPECT_EQ(summaries[0], "Looked in 0 folders \u00B7 0 PDFs\nStarting\u2026");
  // Read before snapshot 1, so it shows snapshot 0 with its folder on the second line.
  EXPECT_EQ(summaries[1], "Looked in 12 folders \u00B7 1 PDF\n/home/ann/Documents");
  // One entry per changed notification, holding the catalogue size at that moment.
  EXPECT_EQ(f.saves, (QList<qsizetype>{31, 57, 60}));
  ASSERT_TRUE(f.controller->foundPdfsAt().has_value());
  EXPECT_TRUE(f.screen->summaryText().startsWith("Remembered "));
  EXPECT_TRUE(f.screen->summaryText().endsWith(" \u00B7 60 PDFs"));
  EXPECT_EQ(f.screen->shownText(), "60 shown");
  EXPECT_EQ(f.screen->model()->rowCount(), 60);
  // The stop button is hidden once the screen is idle again.
  EXPECT_FALSE(f.screen->stopButton()->isVisible());
}

TEST(FindPdfScreen, AStoredCatalogueIsShownWithoutScanningAndLeavingCancelsAScan) {
  FindFixture f(pdfs(3));
  ScriptedScan scan;
  scan.updates = {snapshot(1, 1), snapshot(2, 2, true)};
  f.show(scan);
  // With a stored catalogue nothing is scanned on show; the rows come from the controller.
  EXPECT_EQ(scan.started, 0);
  EXPECT_EQ(f.screen->shownText(), "3 shown");
  EXPECT_TRUE(f.screen->summaryText().endsWith(" \u00B7 3 PDFs"));

  // A scan that is still running when the screen goes is cancelled.
  scan.beforeEach = [&](int i) {
    // The screen is deleted before the finished snapshot, so that snapshot arrives after the
    // screen is gone.
    if (i == 1) delete f.screen;
  };
  f.screen->scanButton()->click();
  // Waits for the screen's destruction to mark the job cancelled.
  EXPECT_TRUE(test::settleUntil([&] { return scan.job && scan.job->cancelled; }));
  // One more settle lets the generator yield its last snapshot before the catalogue is checked.
  test::AppHarness::settle();
  // The final snapshot arrived after the screen had gone: it is dropped, not saved.
  EXPECT_EQ(f.controller->foundPdfs().size(), 3);
  EXPECT_TRUE(f.saves.isEmpty());
}

TEST(FindPdfScreen, StopAndKeepStoresWhatWasShown) {
  // Each case starts from a stored catalogue of three and presses Stop just before snapshot
  // stopBefore. Stop after an empty snapshot leaves the catalogue and its time alone. Stop after
  // seven PDFs stores those seven. Stop before any snapshot keeps the three but stamps a new time.
  const struct {
    const char* name;
    int stopBefore;       // the snapshot before which Stop is pressed
    int shownItems;       // items of the snapshot before it
    qsizetype stored;     // catalogue afterwards
    bool timeUpdated;
  } cases[] = {
      {"after an empty snapshot", 1, 0, 3, false},
      {"after seven PDFs", 1, 7, 7, true},
      {"before the first snapshot", 0, 0, 3, true},
  };
  for (const auto& c : cases) {
    FindFixture f(pdfs(3));
    const std::optional<QDateTime> storedAt = f.controller->foundPdfsAt();
    ScriptedScan scan;
    scan.updates = {snapshot(c.shownItems, 4), snapshot(40, 9), snapshot(80, 12, true)};
    scan.beforeEach = [&](int i) {
      // stop() is called from inside the scan, between snapshots, so the next snapshot never
      // reaches the screen.
      if (i == c.stopBefore) f.screen->stop();
    };
    f.show(scan);
    // Counting starts at the scan button, so only saves caused by the scan and Stop are checked.
    f.saves.clear();
    f.screen->scanButton()->click();
    ASSERT_TRUE(test::settleUntil([&] { return !f.screen->isScanning(); })) << c.name;
    // Waits for a save only in the cases that expect one; in the others the wait would just run
    // out.
    if (c.timeUpdated) EXPECT_TRUE(test::settleUntil([&] { return !f.saves.isEmpty(); })) << c.name;
    test::AppHarness::settle();
    EXPECT_EQ(f.controller->foundPdfs().size(), c.stored) << c.name;
    // Comparing the optionals tells whether a new scan time was stored.
    EXPECT_EQ(f.controller->foundPdfsAt() != storedAt, c.timeUpdated) << c.name;
    EXPECT_EQ(f.saves.size(), c.timeUpdated ? 1 : 0) << c.name;
    EXPECT_EQ(f.screen->shownText(), QStringLiteral("%1 shown").arg(c.stored)) << c.name;
  }
}

TEST(FindPdfScreen, FilterMatchesNameOrFolderInAnyCaseAndClickOpens) {
  FindFixture f({pdf("/home/ann/invoice-2023.pdf", 10, 3), pdf("/home/ann/Work/INVOICES/march.pdf", 20, 2),
                 pdf("/home/ann/recipes/soup.pdf", 30, 1)});
  ScriptedScan scan;
  f.show(scan);
  if (const QByteArray out = qgetenv("TOVRIN_GRAB_DIR"); !out.isEmpty()) {
    f.window.grab().save(QString::fromUtf8(out) + "/find_pdf_screen.png");
  }
  // Padding and case are ignored: "Invoice" matches invoice-2023.pdf by its name and march.pdf by
  // its INVOICES folder, but not soup.pdf.
  f.screen->filterField()->setText("  Invoice ");
  EXPECT_EQ(f.screen->shownText(), "2 shown");
  ASSERT_EQ(f.screen->model()->rowCount(), 2);
  // march.pdf is the second match, so the click below targets it.
  EXPECT_EQ(f.screen->model()->items()[1].name, "march.pdf");
  EXPECT_EQ(f.screen->shownEmptyState(), nullptr);

  // A click on the second card opens its file.
  QListView* list = f.screen->listView();
  // Centre of the second row's rectangle in viewport coordinates, where the list receives its
  // mouse events.
  const QPoint at = list->visualRect(f.screen->model()->index(1)).center();
  // A press with the left button held, then a release with no buttons held, makes a full click
  // sent straight to the viewport.
  QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &press);
  QApplication::sendEvent(list->viewport(), &release);
  // Settling lets the opener coroutine started by the click record its path.
  test::AppHarness::settle();
  EXPECT_EQ(f.opened, QStringList{"/home/ann/Work/INVOICES/march.pdf"});

  f.screen->filterField()->setText("zzz");
  ASSERT_NE(f.screen->shownEmptyState(), nullptr);
  // A filter with no match shows this state instead of an empty list.
  EXPECT_EQ(f.screen->shownEmptyState()->title(), "Nothing matches");
  EXPECT_EQ(f.screen->shownText(), "0 shown");
  // Title and message 10 apart, the message in a column as wide as the room allows up to 420.
  test::AppHarness::settle();
  const QRect title = f.screen->shownEmptyState()->titleLabel()->geometry();
  const QRect message = f.screen->shownEmptyState()->messageLabel()->geometry();
  // QRect::bottom() is top + height - 1, so the gap is measured from the first row below the
  // title.
  EXPECT_EQ(message.top() - (title.bottom() + 1), 10);
  // The 1000-wide window leaves more room than the cap, so the expected width is the cap less 28
  // on each side.
  EXPECT_EQ(message.width(), EmptyState::kMaxWidth - 2 * 28);
}

// Many results: the page scrolls with its header, filter and cards as one; the list has no scroll
// of its own, and a wheel over the cards moves the page.
TEST(FindPdfScreen, ThePageScrollsNotAnInnerBox) {
  QList<FoundPdf> many;
  // 40 rows, more than a 760-high window holds.
  for (int i = 0; i < 40; ++i) many << pdf(QStringLiteral("/home/ann/docs/file-%1.pdf").arg(i), 10 + i, i);
  FindFixture f(many);
  ScriptedScan scan;
  f.show(scan);
  test::AppHarness::settle();
  QListView* list = f.screen->listView();
  QScrollArea* page = f.screen->pageScroll();
  ASSERT_EQ(f.screen->model()->rowCount(), 40);
  // The list has nothing to scroll, as it is at least as tall as all its rows.
  EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
  EXPECT_GE(list->height(), 40 * list->sizeHintForRow(0));
  EXPECT_GT(page->verticalScrollBar()->maximum(), 0);

  // A wheel over the cards is left to the page (the window system hands an ignored wheel on to
  // the parents), and turns the page.
  auto wheelOn = [](QWidget* target) {
    const QPointF at(40, 40);
    // One notch downward (angle delta -120) with no pixel delta, delivered at 40,40 inside the
    // target.
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
    // sendEvent does not pass an ignored wheel on to parents, so the page viewport is sent its own
    // wheel below.
    return wheel.isAccepted();
  };
  EXPECT_FALSE(wheelOn(list->viewport()));
  EXPECT_TRUE(wheelOn(page->viewport()));
  EXPECT_GT(page->verticalScrollBar()->value(), 0);

  // Filtered down to nothing, the page is no taller than the window.
  f.screen->filterField()->setText("zzz");
  test::AppHarness::settle();
  // With no rows the list collapses to zero height, and the page fits the window.
  EXPECT_EQ(list->height(), 0);
  EXPECT_EQ(page->verticalScrollBar()->maximum(), 0) << page->widget()->height();
}

TEST(FindPdfScreen, AScanThatFindsNothingShowsNoCatalogYet) {
  FindFixture f;
  ScriptedScan scan;
  // A single finished snapshot that found nothing.
  scan.updates = {snapshot(0, 0, true)};
  f.show(scan);
  // The final save, with an empty list, still happens.
  ASSERT_TRUE(test::settleUntil([&] { return !f.screen->isScanning() && f.saves.size() == 1; }));
  EXPECT_EQ(scan.started, 1);
  ASSERT_NE(f.screen->shownEmptyState(), nullptr);
  EXPECT_EQ(f.screen->shownEmptyState()->title(), "No catalog yet");
  // With no catalogue the count text is empty rather than "0 shown".
  EXPECT_EQ(f.screen->shownText(), QString());
}
