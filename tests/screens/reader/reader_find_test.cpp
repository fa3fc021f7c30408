// Find in the document, in the app as appMain assembles it: Ctrl+F, typing into the find field
// that shows over the pages, Enter, Shift+Enter, F3 and Escape, with the count the field shows,
// the page the reader turns to and the marks on the page's pixels.
#include "app_main.h"
#include "reader_fixtures_support.h"
#include "screens/reader/reader_find.h"
#include "theme/app_theme.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace tovrin {
namespace {

using test::settle;
using test::waitUntil;

struct AssembledFind : ::testing::Test {
  QTemporaryDir dir;
  std::unique_ptr<QMainWindow> window;

  void open(const QString& path, int timeoutMs = 20000) {
    window = std::make_unique<QMainWindow>();
    window->resize(1200, 900);
    ASSERT_TRUE(test::await(appMain(window.get(), {path}, dir.filePath(QStringLiteral("app")))));
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(waitUntil(
        [&] {
          ReaderScreen* r = reader();
          return r && r->loaded() && r->state().pageCount > 0 && r->rasterKey()->pageFrame(1);
        },
        timeoutMs));
    settle(100);
  }
  void TearDown() override {
    window.reset();
    settle();
  }
  ReaderScreen* reader() const {
    for (ReaderScreen* r : window->findChildren<ReaderScreen*>())
      if (r->isVisible()) return r;
    return nullptr;
  }
  ReaderFind& find() const { return reader()->find(); }
  QLineEdit* field() const { return reader()->searchController(); }
  QString count() const { return find().bar()->findChild<QLabel*>(QStringLiteral("findCount"))->text(); }
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window.get(), static_cast<Qt::Key>(k), mods);
    settle(20);
  }
  // Ctrl+F, then the text typed into what has the keyboard.
  void search(const QString& text) {
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return field()->hasFocus() && field()->isVisible(); }));
    QTest::keyClicks(QApplication::focusWidget(), text);
  }
  bool settled() const { return !find().counting() && !count().endsWith(QChar(0x2026)); }
  // The reader rests on the page: the view turned there and reported it.
  bool onPage(int page) const { return reader()->state().currentPage == page; }
};

// Pages with a line of text each, at the top of a Letter page.
QList<test::ViewPage> pagesWith(const QList<QStringList>& lines) {
  QList<test::ViewPage> pages;
  for (const QStringList& page : lines) {
    test::ViewPage p{612, 792, 0, {}};
    double y = 700;
    for (const QString& line : page) {
      p.lines.append(test::ViewLine{72, y, 20, line});
      y -= 26;
    }
    pages.append(p);
  }
  return pages;
}

TEST_F(AssembledFind, TypingFindsAndEnterAndShiftEnterMoveBetweenPlaces) {
  const QString doc = test::writeFixturePdf(
      dir.path(), QStringLiteral("find.pdf"),
      pagesWith({{QStringLiteral("Tovrin finds words in long docu-"), QStringLiteral("ments as they are read.")},
                 {QStringLiteral("Nothing to see here.")},
                 {QStringLiteral("Words again, and words")},
                 {QStringLiteral("A page that breaks the line"), QStringLiteral("between two words.")},
                 {QStringLiteral("The last WORDS.")}}));
  open(doc);
  struct Case {
    const char* query;
    const char* found;           // right after typing
    std::vector<int> pages;      // after Enter, Enter, Shift+Enter
    std::vector<const char*> counts;
  };
  const std::vector<Case> cases = {
      {"tovrin", "1 of 1", {1, 1, 1}, {"1 of 1", "1 of 1", "1 of 1"}},
      {"words", "1 of 5", {3, 3, 3}, {"2 of 5", "3 of 5", "2 of 5"}},
      {"zebra", "No matches", {1, 1, 1}, {"No matches", "No matches", "No matches"}},
      {"long documents", "1 of 1", {1, 1, 1}, {"1 of 1", "1 of 1", "1 of 1"}},
      {"line between", "1 of 1", {4, 4, 4}, {"1 of 1", "1 of 1", "1 of 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    search(QString::fromLatin1(c.query));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(count(), QString::fromLatin1(c.found));
    EXPECT_TRUE(find().bar()->isVisible());
    const int keys[3][2] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier},
                            {Qt::Key_Return, Qt::ShiftModifier}};
    for (int i = 0; i < 3; ++i) {
      key(keys[i][0], Qt::KeyboardModifiers(keys[i][1]));
      EXPECT_TRUE(waitUntil([&] { return count() == QString::fromLatin1(c.counts[size_t(i)]); })) << count().toStdString();
      EXPECT_TRUE(waitUntil([&] { return onPage(c.pages[size_t(i)]); })) << "step " << i;
    }
    // Escape clears the field and hides it; the marks go with it.
    key(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !find().bar()->isVisible(); }));
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_EQ(find().matchCount(), 0);
    // Back at the start for the next query.
    key(Qt::Key_Home, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return onPage(1); }));
  }
}

// F3 and Shift+F3 move too, wrapping at both ends, and work once the field has let go of the
// keyboard; the current place is marked more strongly than the others, on the page's pixels.
TEST_F(AssembledFind, F3WrapsAndThePagesShowTheMarks) {
  const QString doc = test::writeFixturePdf(dir.path(), QStringLiteral("marks.pdf"),
                                            pagesWith({{QStringLiteral("mark one, mark two")}, {QStringLiteral("plain")},
                                                       {QStringLiteral("mark three")}}));
  open(doc);
  search(QStringLiteral("mark"));
  ASSERT_TRUE(waitUntil([&] { return count() == QStringLiteral("1 of 3"); }));
  reader()->setFocus();
  ASSERT_TRUE(waitUntil([&] { return !field()->hasFocus(); }));
  EXPECT_TRUE(find().bar()->isVisible()) << "the field still holds text";

  // Orange of the current place, amber of the others, on the first page as the screen shows it.
  const auto tints = [&] {
    QWidget* frame = reader()->rasterKey()->pageFrame(1);
    const QImage shown = frame->grab().toImage();
    std::pair<int, int> n{0, 0};
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const QColor c = shown.pixelColor(x, y);
        if (c.red() > 200 && c.blue() < 120 && c.green() < 190 && c.green() > 100) ++n.first;  // orange
        else if (c.red() > 230 && c.green() > 200 && c.blue() < 190) ++n.second;               // amber
      }
    return n;
  };
  const auto [current, others] = tints();
  EXPECT_GT(current, 50);
  EXPECT_GT(others, 50);

  key(Qt::Key_F3);
  EXPECT_TRUE(waitUntil([&] { return count() == QStringLiteral("2 of 3"); }));
  key(Qt::Key_F3);
  EXPECT_TRUE(waitUntil([&] { return count() == QStringLiteral("3 of 3") && onPage(3); }));
  key(Qt::Key_F3);
  EXPECT_TRUE(waitUntil([&] { return count() == QStringLiteral("1 of 3") && onPage(1); })) << "wraps to the first";
  key(Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_TRUE(waitUntil([&] { return count() == QStringLiteral("3 of 3") && onPage(3); })) << "and back to the last";
}

// A long document: the first place shows while later pages are still searched, the field says
// it is still counting, and a new letter drops the search before it.
TEST_F(AssembledFind, ALongDocumentCountsAsItGoesAndANewLetterStartsAgain) {
  QList<QStringList> lines;
  for (int p = 1; p <= 1000; ++p) {
    QStringList page{QStringLiteral("Page %1 of the long one").arg(p)};
    if (p == 2) page << QStringLiteral("a needle in the hay");
    if (p == 999) page << QStringLiteral("another needle here");
    lines.append(page);
  }
  open(test::writeFixturePdf(dir.path(), QStringLiteral("long.pdf"), pagesWith(lines)), 60000);
  // What the field said each time the pages showed something new.
  std::vector<std::pair<int, bool>> seen;
  QObject::connect(reader(), &ReaderScreen::rebuilt, reader(),
                   [&] { seen.emplace_back(find().matchCount(), find().counting()); });
  search(QStringLiteral("needle"));
  ASSERT_TRUE(waitUntil([&] { return find().matchCount() > 0; }, 60000));
  const auto first = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.first > 0; });
  ASSERT_NE(first, seen.end());
  EXPECT_TRUE(first->second) << "the first place came before the last page was searched";
  EXPECT_TRUE(waitUntil([&] { return onPage(2); }));
  ASSERT_TRUE(waitUntil([&] { return settled(); }, 120000));
  EXPECT_EQ(count(), QStringLiteral("1 of 2"));

  // "Page 77 of" is on one page; the search for "Page " before it (on every page) is dropped.
  key(Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field(), QStringLiteral("Page "));
  ASSERT_TRUE(waitUntil([&] { return find().matchCount() > 0; }, 60000));
  QTest::keyClicks(field(), QStringLiteral("77 of"));
  ASSERT_TRUE(waitUntil([&] { return settled(); }, 120000));
  EXPECT_EQ(count(), QStringLiteral("1 of 1"));
  EXPECT_TRUE(waitUntil([&] { return onPage(77); }));
}

// Reads well in both themes: the field's text and the count against the bar, at 4.5:1 or more.
TEST_F(AssembledFind, TheFindBarReadsInBothThemes) {
  const AppTheme before = AppTheme::current();
  open(test::writeFixturePdf(dir.path(), QStringLiteral("look.pdf"), pagesWith({{QStringLiteral("Look here")}})));
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    AppTheme::setCurrent(dark ? AppTheme::dark() : AppTheme::light());
    search(QStringLiteral("zebra"));
    ASSERT_TRUE(waitUntil([&] { return count() == QStringLiteral("No matches"); }));
    settle(50);
    // The text's ink against the most common colour around it, as the bar shows it.
    QWidget* bar = find().bar();
    const QImage shown = bar->grab().toImage();
    const auto inkContrast = [&](QWidget* w) {
      const QRect r(w->mapTo(bar, QPoint()), w->size());
      std::map<QRgb, int> counts;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[shown.pixel(x * shown.width() / bar->width(), y * shown.height() / bar->height())];
      const QRgb background =
          std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
      double best = 1;
      for (const auto& [rgb, n] : counts) best = std::max(best, contrastRatio(QColor(rgb), QColor(background)));
      return best;
    };
    EXPECT_GE(inkContrast(bar->findChild<QLabel*>(QStringLiteral("findCount"))), 4.5);
    EXPECT_GE(inkContrast(field()), 4.5);
    // Dressed as it shows, in the theme it shows in (the theme changed while it was hidden).
    EXPECT_TRUE(field()->isClearButtonEnabled());
    EXPECT_EQ(field()->styleSheet(), AppTheme::current().textFieldStyle());
    key(Qt::Key_Escape);
  }
  AppTheme::setCurrent(before);
}

// A typeset manual of the machine's: a common word is found on many pages; Enter, Enter and
// Shift+Enter walk its places and turn the pages to them.
TEST_F(AssembledFind, RealManual) {
  const QString path = QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf");
  if (!QFile::exists(path)) GTEST_SKIP() << "no typeset manual on this machine";
  open(path);
  search(QStringLiteral("definitions"));
  ASSERT_TRUE(waitUntil([&] { return settled(); }, 30000));
  ASSERT_GE(find().matchCount(), 3) << count().toStdString();
  const FoundPlace first = *find().current();
  EXPECT_EQ(count(), QStringLiteral("1 of %1").arg(find().matchCount()));
  key(Qt::Key_Return);
  key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return count().startsWith(QStringLiteral("3 of ")); }));
  const FoundPlace third = *find().current();
  EXPECT_TRUE(waitUntil([&] { return onPage(third.page); }));
  key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(waitUntil([&] { return count().startsWith(QStringLiteral("2 of ")); }));
  EXPECT_GE(third.page, first.page);
}

}  // namespace
}  // namespace tovrin
