/*
 * Tests ReaderSidePane both alone and inside a reader. It covers the marks list with its titles,
 * subtitles and delete and page callbacks, the pages list with thumbnails and the marked current
 * page, and the bookmark outline tree. Tab 0 shows bookmarks, tab 1 pages and tab 2 marks. The
 * pane reports taps through onPage and onTab and runs commands through a ReaderCommandTable, and
 * only setTab changes the checked tab. The pages and bookmarks tests open fixture PDFs, so they
 * poll with waitUntil and long timeouts, and the pages suite starts the PDF engine once before its
 * first test.
 */
#include "screens/reader/reader_side_pane.h"

#include "reader_fixtures_support.h"
#include "theme/app_theme.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QTreeWidget>

#include "engine_fixtures_support.h"

#include <cstdlib>
#include <functional>

namespace tovrin {
namespace {

using test::waitUntil;

// Presses and releases the primary button at pos.
void click(QWidget* w, QPoint pos) {
  const QPointF local(pos);
  const QPointF global = w->mapToGlobal(local);
  // sendEvent delivers synchronously, so the widget's handlers have run by the time click returns.
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}


// Writes raw bytes to a file in dir and returns its path; used here for a file that is not a PDF.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

// Builds a markup from the given id, page, kind, text and optional note, leaving every other field
// at its default.
Markup mark(QString id, int page, MarkupKind kind, std::optional<QString> text, std::optional<QString> note = {}) {
  Markup m;
  m.id = std::move(id);
  m.pageNumber = page;
  m.kind = kind;
  m.text = std::move(text);
  m.note = std::move(note);
  return m;
}

TEST(SidePaneMarks, TitlesSubtitlesAndCallbacks) {
  // Text that is only spaces and a newline, or no text at all, falls back to the kind's name; any
  // other text is kept with its spaces.
  EXPECT_EQ(markupListTitle(mark("a", 1, MarkupKind::underline, QStringLiteral("  \n"))), "underline");
  EXPECT_EQ(markupListTitle(mark("a", 1, MarkupKind::strike, std::nullopt)), "strike");
  EXPECT_EQ(markupListTitle(mark("a", 1, MarkupKind::note, QStringLiteral(" kept "))), " kept ");
  // The subtitle joins the page and the note with a middle dot; without a note it is just the
  // page.
  EXPECT_EQ(markupListSubtitle(mark("a", 3, MarkupKind::note, {}, QStringLiteral("see <b>this</b>"))),
            QStringLiteral("Page 3 · see <b>this</b>"));
  EXPECT_EQ(markupListSubtitle(mark("a", 7, MarkupKind::highlight, {})), "Page 7");

  ReaderSidePane pane(QStringLiteral("/nowhere.pdf"));
  QStringList deleted;
  QList<int> pages, tabs;
  ReaderCommandTable commands;
  // The delete command receives the markup id as a QVariant.
  commands.add(ReaderCommandId::deleteMark, ReaderCommand::Run([&](const QVariant& id) { deleted << id.toString(); }));
  pane.setCommands(&commands);
  pane.onPage = [&](int n) { pages << n; };
  pane.onTab = [&](int i) { tabs << i; };
  // Tab 2 is the marks list.
  pane.setTab(2);
  pane.resize(300, 500);
  pane.show();
  auto texts = [&] {
    QStringList out;
    for (auto* l : pane.marksList()->findChildren<QLabel*>()) out << l->text();
    return out;
  };
  // With no markups, the list shows only a hint.
  EXPECT_EQ(texts(), QStringList{"Select text, then add a mark"});

  pane.setMarkups({mark("m1", 2, MarkupKind::highlight, QStringLiteral("<i>marked</i>")),
                   mark("m2", 3, MarkupKind::note, QStringLiteral(" "), QStringLiteral("why"))});
  // Processes events so the rows for the new markups are built before they are looked up.
  QApplication::processEvents();
  const auto titles = pane.marksList()->findChildren<QLabel*>(QStringLiteral("markTitle"));
  ASSERT_EQ(titles.size(), 2);
  EXPECT_EQ(titles[0]->text(), "<i>marked</i>");
  // Titles are plain text, so the tags inside a markup's text are shown as written.
  EXPECT_EQ(titles[0]->textFormat(), Qt::PlainText);
  // A blank text falls back to the kind name, as in markupListTitle.
  EXPECT_EQ(titles[1]->text(), "note");
  const auto bins = pane.marksList()->findChildren<QAbstractButton*>(QStringLiteral("markDelete"));
  ASSERT_EQ(bins.size(), 2);
  // The second bin deletes m2 by its id.
  bins[1]->click();
  EXPECT_EQ(deleted, QStringList{"m2"});
  QWidget* row = titles[0]->parentWidget();
  // A tap on a row reports that markup's page.
  click(row, QPoint(5, 5));
  EXPECT_EQ(pages, QList<int>{2});
  pane.tabButtons()[1]->click();
  EXPECT_EQ(tabs, QList<int>{1});
  EXPECT_TRUE(pane.tabButtons()[2]->isChecked());  // until the reader answers with setTab
  pane.grab().save(QDir::temp().filePath(QStringLiteral("tovrin_side_pane_marks.png")));
}

// In the dark theme, inside a reader whose palette holds light paper, the marks lie on the pane's
// dark surface and their titles read.
TEST(SidePaneMarks, RowsLieOnThePanesSurfaceInTheDarkTheme) {
  // The theme is global; it is set back to light at the end of the test.
  AppTheme::setCurrent(AppTheme::dark());
  QWidget reader;
  QPalette paper = reader.palette();
  // The parent's palette is light, so dark rows can only come from the pane's own surface.
  paper.setColor(QPalette::Window, QColor::fromRgb(0xF8F7F5));
  paper.setColor(QPalette::Base, Qt::white);
  reader.setPalette(paper);
  auto* pane = new ReaderSidePane(QStringLiteral("/nowhere.pdf"), &reader);
  pane->setTab(2);
  pane->setMarkups({mark("m1", 2, MarkupKind::highlight, QStringLiteral("marked words"))});
  pane->resize(300, 500);
  reader.resize(300, 500);
  reader.show();
  QApplication::processEvents();
  const auto titles = pane->marksList()->findChildren<QLabel*>(QStringLiteral("markTitle"));
  ASSERT_EQ(titles.size(), 1);
  const QImage shown = pane->grab().toImage();
  const QRect title(titles[0]->mapTo(pane, QPoint(0, 0)), titles[0]->size());
  const QColor surface = AppTheme::current().surface;
  // Beside the words: the surface; on them: light ink.
  EXPECT_LT(qGray(shown.pixel(title.right() - 2, title.center().y())), 40);
  int light = 0;
  // Counts pixels brighter than 180 grey inside the title; more than 10 means the words are drawn
  // light.
  for (int y = title.top(); y <= title.bottom(); ++y)
    for (int x = title.left(); x <= title.right(); ++x) light += qGray(shown.pixel(x, y)) > 180;
  EXPECT_GT(light, 10);
  // The dark theme's surface is black, which is what the dark reading above relies on.
  EXPECT_EQ(surface.rgb(), QColor(Qt::black).rgb());
  AppTheme::setCurrent(AppTheme::light());
}

class SidePanePages : public ::testing::Test {
 protected:
  // Runs once for the suite, before its first test, so each test can open files with the engine.
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }
};

TEST_F(SidePanePages, ListsPagesAndRendersThumbnailsInView) {
  QTemporaryDir dir;
  const QString path = test::writeFixturePdf(dir.path(), QStringLiteral("six.pdf"), test::fixturePages(6));
  ReaderSidePane pane(path);
  QList<int> pages;
  pane.onPage = [&](int n) { pages << n; };
  pane.resize(300, 420);
  pane.show();
  // The pane opens the file for its first tab at once; a quick open lists the pages before
  // anyone could listen.
  pane.setTab(1);
  ASSERT_TRUE(waitUntil([&] { return pane.pageEntryCount() == 6; }, 5000));
  // Page 1 sits at the top of the view, so it gets a thumbnail.
  ASSERT_TRUE(waitUntil([&] { return pane.hasThumbnail(1); }, 5000));
  // Let the queue settle: only the pages in view get thumbnails.
  waitUntil([] { return false; }, 300);
  // Page 6 lies below the 420-high view, so it gets none.
  EXPECT_FALSE(pane.hasThumbnail(6));
  pane.grab().save(QDir::temp().filePath(QStringLiteral("tovrin_side_pane_pages.png")));
  // A tap on an entry reports its page through onPage.
  click(pane.pageEntry(2), QPoint(20, 20));
  EXPECT_EQ(pages, QList<int>{2});

  // While the reader replaces the file the pane holds no document, then opens it again.
  int listed = 0;
  QObject::connect(&pane, &ReaderSidePane::pagesListed, [&] { ++listed; });
  // Busy drops the document and every entry at once, with no wait.
  pane.setFileBusy(true);
  EXPECT_FALSE(pane.holdsDocument());
  EXPECT_EQ(pane.pageEntryCount(), 0);
  pane.setFileBusy(false);
  // Clearing busy reopens the file and lists the pages again, emitting pagesListed once.
  ASSERT_TRUE(waitUntil([&] { return listed == 1; }, 5000));
  EXPECT_EQ(pane.pageEntryCount(), 6);
}

// The reader's page is marked in the list and scrolled into view, wherever it moves.
TEST_F(SidePanePages, TheCurrentPageIsMarkedAndKeptInView) {
  QTemporaryDir dir;
  const QString path = test::writeFixturePdf(dir.path(), QStringLiteral("six.pdf"), test::fixturePages(6));
  ReaderSidePane pane(path);
  pane.resize(300, 420);
  pane.show();
  // The current page is set before the tab opens, so the list must mark it when it is first built.
  pane.setCurrentPage(2);
  pane.setTab(1);
  ASSERT_TRUE(waitUntil([&] { return pane.pageEntryCount() == 6; }, 5000));
  const auto wholeInView = [&](int n) {
    QWidget* entry = pane.pageEntry(n);
    // An entry is wholly in view when its visible region is as large as the entry itself.
    return entry->visibleRegion().boundingRect().size() == entry->size();
  };
  const QColor ring = AppTheme::current().accentText;
  // Counts pixels whose red, green and blue differ from the accent by less than 40 in total.
  const auto ringPixels = [&](int n) {
    const QImage shown = pane.pageEntry(n)->grab().toImage();
    int count = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const QColor c = shown.pixelColor(x, y);
        count += std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) < 40;
      }
    return count;
  };
  EXPECT_EQ(pane.markedPage(), 2);
  // Pages far apart in both directions check scrolling down, then up, then down again.
  for (int page : {6, 1, 4}) {
    SCOPED_TRACE(page);
    pane.setCurrentPage(page);
    EXPECT_EQ(pane.markedPage(), page);
    ASSERT_TRUE(waitUntil([&] { return wholeInView(page); }, 5000));
    // Brought into view, it gets its thumbnail like any page shown there.
    EXPECT_TRUE(waitUntil([&] { return pane.hasThumbnail(page); }, 5000));
    EXPECT_GT(ringPixels(page), 200);
    // Another page, 2 when page 1 is marked and 1 otherwise, must show no ring pixels.
    EXPECT_EQ(ringPixels(page == 1 ? 2 : 1), 0);
  }
}

TEST_F(SidePanePages, LockedOrBrokenFileListsNothing) {
  QTemporaryDir dir;
  // One file holds bytes that are not a PDF; the other is a 2-page PDF locked with a password the
  // pane is never given.
  const QStringList paths = {
      writeFile(dir, QStringLiteral("broken.pdf"), "not a pdf"),
      test::writeFixturePdf(dir.path(), QStringLiteral("locked.pdf"), test::fixturePages(2), QStringLiteral("pw")),
  };
  for (const QString& path : paths) {
    ReaderSidePane pane(path);
    pane.show();
    int listed = 0;
    QObject::connect(&pane, &ReaderSidePane::pagesListed, [&] { ++listed; });
    pane.setTab(1);
    // No pagesListed may arrive within 800 ms, and no entries are made.
    EXPECT_FALSE(waitUntil([&] { return listed > 0; }, 800)) << path.toStdString();
    EXPECT_EQ(pane.pageEntryCount(), 0);
  }
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// Opens the side pane from the reader as a user would, then switches it to the bookmarks tab.
struct SidePaneBookmarks : test::ReaderFixture {
  ReaderSidePane* openPane() {
    // The reader's Pages button shows the pane.
    click(test::buttonWithText(reader.get(), QStringLiteral("Pages")), QPoint(5, 5));
    ReaderSidePane* pane = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (pane = reader->sidePane()) && pane->isVisible(); }));
    // EXPECT is used rather than ASSERT because gtest's ASSERT works only in functions returning
    // void; a missing pane returns null for the test to check.
    if (!pane) return nullptr;
    QAbstractButton* segment = pane->tabButtons().value(0);
    click(segment, QPoint(5, 5));
    // Waits until the pane has read the file's outline, whether or not it has entries.
    EXPECT_TRUE(waitUntil([&] { return pane->outlineRead(); }, 5000));
    return pane;
  }
};

TEST_F(SidePaneBookmarks, ShowsTheOutlineNestedGoesToItsPagesAndMarksWhereTheReaderIs) {
  // Part one on page 1 holds Chapter 1 on page 2, with Section 1.1 on page 4, and Chapter 2 on
  // page 6; Part two is on page 8 of 9.
  const QList<test::FixtureBookmark> outline = {
      {QStringLiteral("Part one"), 1,
       {{QStringLiteral("Chapter 1"), 2, {{QStringLiteral("Section 1.1"), 4, {}}}},
        {QStringLiteral("Chapter 2"), 6, {}}}},
      {QStringLiteral("Part two"), 8, {}, false},
  };
  openFile(test::writeFixture(dir.path(), QStringLiteral("book.pdf"), test::makeOutlinedPdf(9, outline)));
  ASSERT_TRUE(ready());
  ReaderSidePane* pane = openPane();
  ASSERT_TRUE(pane);
  QTreeWidget* tree = pane->bookmarksTree();
  ASSERT_TRUE(tree->isVisible());
  EXPECT_FALSE(pane->noBookmarksText()->isVisible());
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* part = tree->topLevelItem(0);
  EXPECT_EQ(part->text(0), QStringLiteral("Part one"));
  ASSERT_EQ(part->childCount(), 2);
  EXPECT_EQ(part->child(1)->text(0), QStringLiteral("Chapter 2"));
  ASSERT_EQ(part->child(0)->childCount(), 1);
  QTreeWidgetItem* section = part->child(0)->child(0);
  EXPECT_EQ(section->text(0), QStringLiteral("Section 1.1"));
  // Part one and Chapter 1 are shown expanded.
  EXPECT_TRUE(part->isExpanded() && part->child(0)->isExpanded());
  EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem*>{part}) << "page 1 lies under the first part";

  // A tap on the section goes to its page; the mark follows the reader there.
  const QRect row = tree->visualItemRect(section);
  ASSERT_FALSE(row.isEmpty());
  // The click goes to the viewport, which is where the tree takes mouse input.
  click(tree->viewport(), row.center());
  ASSERT_TRUE(waitUntil([&] { return reader->state().currentPage == 4; }, 5000));
  EXPECT_TRUE(waitUntil([&] { return tree->selectedItems() == QList<QTreeWidgetItem*>{section}; }));
  test::await(reader->rasterKey()->goToPage(7, false));
  // Page 7 lies past Chapter 2's page 6 and before Part two's page 8, so Chapter 2 is the marked
  // entry.
  EXPECT_TRUE(waitUntil([&] { return tree->selectedItems() == QList<QTreeWidgetItem*>{part->child(1)}; }));
  pane->grab().save(QDir::temp().filePath(QStringLiteral("tovrin_side_pane_bookmarks.png")));
}

TEST_F(SidePaneBookmarks, AFileWithoutAnOutlineSaysSo) {
  // The plain 3-page fixture has no outline.
  open(3, 1);
  ASSERT_TRUE(ready());
  ReaderSidePane* pane = openPane();
  ASSERT_TRUE(pane);
  EXPECT_TRUE(pane->noBookmarksText()->isVisible());
  EXPECT_FALSE(pane->bookmarksTree()->isVisible());
  // The empty state is a single label.
  const auto labels = pane->noBookmarksText()->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), QStringLiteral("No bookmarks in this file"));
}

}  // namespace
}  // namespace tovrin
