/*
 * Tests the reader's markup code at three levels. Pure functions come first: they turn a text
 * range into one padded box per line, build records, hit-test points, list menu entries, place
 * note pins, format copied text and paint tints. Dialog tests follow, each starting a coroutine,
 * finding the shown dialog by title, pressing a button, then awaiting the result. Wiring tests
 * drive a live ReaderScreen from the fixture and await the app's asynchronous markup store. They
 * compare the document's markups with what is stored under the prefs key "tovrin.markups." plus
 * the path, and check that each change is one undo step.
 */
#include "screens/reader/reader_markups.h"

#include "reader_fixtures_support.h"
#include "screens/reader/reader_scrubber.h"
#include "screens/reader/reader_side_pane.h"
#include "widgets/transient_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPainter>
#include <QSet>
#include <QUuid>

namespace tovrin {
namespace {

// Text of boxes laid out by hand: one box per unit.
PageText textOf(const QString& text, const QList<PageRect>& boxes) {
  // Boxes are matched to characters by index, so callers pass exactly one box per character of the
  // text, including zero-size boxes for spaces and line breaks.
  PageText t;
  t.text = text;
  t.boxes = boxes;
  return t;
}

// Converts a width and height into PageRect's left, top, right, bottom order in page space, where
// y grows upward: box(10, 700, 6, 10) gives top 710 and bottom 700.
PageRect box(double left, double bottom, double width, double height) {
  return {left, bottom + height, left + width, bottom};
}

TEST(MarkupBoxes, OneBoxPerLinePaddedAndEmptyRanges) {
  // Three lines of two 10 pt characters each.
  const PageText t = textOf(QStringLiteral("abcdef"),
                            {box(10, 700, 6, 10), box(16, 700, 6, 10), box(10, 680, 6, 10), box(16, 680, 6, 10),
                             box(10, 660, 6, 10), box(16, 660, 6, 10)});
  // The baselines are 20 pt apart with 10 pt characters, so no two rows overlap; left 9.4 is 10 -
  // 0.6 and top 710.8 is 710 + 0.8.
  const QList<PageRect> lines = markupBoxesForRange(t, 0, 6);
  ASSERT_EQ(lines.size(), 3);
  // pad = max(0.08 * 10, 0.4) = 0.8; sides grow by 0.6.
  EXPECT_DOUBLE_EQ(lines[0].left, 9.4);
  EXPECT_DOUBLE_EQ(lines[0].right, 22.6);
  EXPECT_DOUBLE_EQ(lines[0].top, 710.8);
  EXPECT_DOUBLE_EQ(lines[0].bottom, 699.2);
  EXPECT_DOUBLE_EQ(lines[2].bottom, 659.2);

  // A range past the boxes is cut to them; one with no characters gives nothing.
  EXPECT_EQ(markupBoxesForRange(t, 4, 99).size(), 1);
  // An empty range and a range starting at the end of the boxes both give an empty list rather
  // than a zero-size box.
  EXPECT_TRUE(markupBoxesForRange(t, 3, 3).isEmpty());
  EXPECT_TRUE(markupBoxesForRange(t, 6, 9).isEmpty());
}

TEST(MarkupBoxes, OneLineIsOneBoxWhateverItsCharacters) {
  // "La," then a superscript, a full stop and a quote mark, on one 10 pt line: the comma hangs
  // below it, the superscript and the quote sit high, the full stop is tiny.
  const PageText line = textOf(QStringLiteral("La,2.'b"),
                               {box(0, 100, 6, 10), box(6, 100, 5, 7), box(11, 97.6, 2, 3.4), box(13, 106, 3, 6),
                                box(16, 100, 2, 1.5), box(18, 107, 2, 3), box(20, 100, 5, 10)});
  // The comma dips to 97.6 and the superscript rises to 112, yet all seven join; left -0.6 is 0 -
  // 0.6 and right 25.6 is 25 + 0.6.
  const QList<PageRect> one = markupBoxesForRange(line, 0, 7);
  ASSERT_EQ(one.size(), 1);
  EXPECT_DOUBLE_EQ(one[0].left, -0.6);
  EXPECT_DOUBLE_EQ(one[0].right, 25.6);
  // A line that starts with a raised quote mark is one box too.
  const PageText quoted = textOf(QStringLiteral("'ab"), {box(0, 107, 2, 3), box(2, 100, 5, 7), box(7, 100, 5, 10)});
  // The raised first character spans 107..110 while the rest sit on 100, so the band is not fixed
  // by the first box alone.
  EXPECT_EQ(markupBoxesForRange(quoted, 0, 3).size(), 1);

  // The next line opens a new box, with or without a line break in the page's text; the
  // break alone ends a line even where the boxes would join.
  const PageText two = textOf(QStringLiteral("ab\ncd"), {box(0, 100, 5, 10), box(5, 100, 5, 10), box(10, 100, 0, 0),
                                                        box(0, 86, 5, 10), box(5, 86, 5, 10), box(10, 86, 0, 0)});
  // The rows are 14 pt apart with 10 pt characters, and the zero-size box at each break adds
  // nothing to either line.
  EXPECT_EQ(markupBoxesForRange(two, 0, 6).size(), 2);
  const PageText unbroken = textOf(QStringLiteral("abcd"), {box(0, 100, 5, 10), box(5, 100, 5, 10), box(0, 86, 5, 10),
                                                           box(5, 86, 5, 10)});
  EXPECT_EQ(markupBoxesForRange(unbroken, 0, 4).size(), 2);

  // Pieces of one line that the page's text breaks apart still make one box: no two overlap.
  const PageText pieces = textOf(QStringLiteral("ab\ncd"), {box(0, 100, 5, 10), box(5, 100, 5, 10), box(10, 100, 0, 0),
                                                           box(12, 100, 5, 10), box(17, 100, 5, 10)});
  // After the break the boxes continue on baseline 100 at x 12, so the two pieces merge into a
  // single line box.
  EXPECT_EQ(markupBoxesForRange(pieces, 0, 5).size(), 1);

  // Tiny characters use max(h, 2): centres 1.2 apart stay together, 1.4 apart split.
  const PageText tiny = textOf(QStringLiteral("ab"), {box(0, 0, 1, 0.5), box(1, 1.2, 1, 0.5)});
  EXPECT_EQ(markupBoxesForRange(tiny, 0, 2).size(), 1);
  const PageText tinyApart = textOf(QStringLiteral("ab"), {box(0, 0, 1, 0.5), box(1, 1.4, 1, 0.5)});
  EXPECT_EQ(markupBoxesForRange(tinyApart, 0, 2).size(), 2);
}

// A typeset manual: every line of a page, commas, full stops, hyphens and mathematics included,
// makes one box, and three lines make three.
TEST(MarkupBoxes, EveryLineOfARealManualIsOneBox) {
  // The test relies on a manual installed by the system's documentation package and skips itself
  // when the file is absent.
  const QString path = QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf");
  if (!QFile::exists(path)) GTEST_SKIP() << "no typeset manual on this machine";
  EngineDocument doc = test::await(EngineDocument::open(path));
  int lines = 0;
  for (int n : {3, 5, 8}) {
    const PageText text = test::await(doc.page(n).loadStructuredText());
    // Each entry is the index after a newline, bracketed by 0 and the text length, so consecutive
    // pairs delimit one line with its trailing break.
    QList<int> starts{0};
    for (int i = 0; i < text.text.size(); ++i)
      if (text.text.at(i) == u'\n') starts << i + 1;
    starts << static_cast<int>(text.text.size());
    for (int k = 0; k + 1 < starts.size(); ++k) {
      const QString line = text.text.mid(starts[k], starts[k + 1] - starts[k]).trimmed();
      // Blank rows and single-glyph rows are skipped, so page numbers and stray marks do not count
      // as lines.
      if (line.size() < 2) continue;
      ++lines;
      EXPECT_EQ(markupBoxesForRange(text, starts[k], starts[k + 1]).size(), 1)
          << "page " << n << ": " << line.toStdString();
      // Three consecutive lines may give fewer than three boxes when some of them are empty, hence
      // at most rather than exactly.
      if (k + 3 < starts.size())
        EXPECT_LE(markupBoxesForRange(text, starts[k], starts[k + 3]).size(), 3) << line.toStdString();
    }
  }
  // Keeps the test from passing with no lines checked, for example if text extraction returned
  // nothing.
  EXPECT_GT(lines, 60);
  test::await(doc.close());
}

TEST(MarkupBoxes, ZeroSizeBoxesNeverWidenALine) {
  // The middle box is zero-size and far away at (300, 500); right stays 20.6 (20 + 0.6) and top
  // stays 110.8, so it adds nothing to the line.
  const PageText t = textOf(QStringLiteral("a b"), {box(10, 100, 5, 10), box(300, 500, 0, 0), box(15, 100, 5, 10)});
  const QList<PageRect> lines = markupBoxesForRange(t, 0, 3);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_DOUBLE_EQ(lines[0].right, 20.6);
  EXPECT_DOUBLE_EQ(lines[0].top, 110.8);

  // Only zero-size boxes: the union of them, unpadded.
  const PageText empty = textOf(QStringLiteral("  "), {box(3, 4, 0, 0), box(8, 9, 0.01, 0.005)});
  // With no box of real size, the result is the plain union: left 3, right 8 + 0.01, bottom 4, top
  // 9 + 0.005, with no padding.
  const QList<PageRect> u = markupBoxesForRange(empty, 0, 2);
  ASSERT_EQ(u.size(), 1);
  EXPECT_DOUBLE_EQ(u[0].left, 3);
  EXPECT_DOUBLE_EQ(u[0].right, 8.01);
  EXPECT_DOUBLE_EQ(u[0].bottom, 4);
  EXPECT_DOUBLE_EQ(u[0].top, 9.005);
}

TEST(MarkupRecords, ThreeLinesGiveThreeRecordsWithDistinctV4Ids) {
  // Index 0 is the leading space and indexes 3 and 6 are the line breaks, all given zero-size
  // boxes.
  auto t = std::make_shared<PageText>(textOf(
      QStringLiteral(" ab\ncd\nef"), {box(0, 0, 0, 0), box(10, 700, 6, 10), box(16, 700, 6, 10), box(22, 700, 0, 0),
                                      box(10, 680, 6, 10), box(16, 680, 6, 10), box(22, 680, 0, 0),
                                      box(10, 660, 6, 10), box(16, 660, 6, 10)}));
  // A selection is {page, shared text, start, end}; a range spanning three rows yields three
  // separate records.
  const QList<Markup> made =
      markupsForSelections({{3, t, 0, 9}}, MarkupKind::highlight, kDefaultMarkupColor, std::nullopt);
  ASSERT_EQ(made.size(), 3);
  QSet<QString> ids;
  for (const Markup& m : made) {
    const QUuid id(m.id);
    // Each record gets its own random UUID, checked by its version field, so records can be
    // removed one at a time.
    EXPECT_EQ(id.version(), QUuid::Random) << m.id.toStdString();
    ids.insert(m.id);
    EXPECT_EQ(m.pageNumber, 3);
    EXPECT_EQ(m.kind, MarkupKind::highlight);
    EXPECT_EQ(m.color, 0xFFF4D35Eu);
    EXPECT_FALSE(m.note.has_value());
    EXPECT_EQ(m.text, QStringLiteral(" ab\ncd\nef"));  // untrimmed, the same for every line
  }
  EXPECT_EQ(ids.size(), 3);
  // The second row has baseline 680 and height 10, so its top is 690 + 0.8 padding: records carry
  // the padded box.
  EXPECT_DOUBLE_EQ(made[1].top, 690.8);

  // The note is stored exactly as given, with its surrounding spaces kept.
  const QList<Markup> notes = markupsForSelections({{3, t, 1, 3}}, MarkupKind::note, kNoteColor, QStringLiteral(" hi "));
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes[0].note, QStringLiteral(" hi "));
}

TEST(MarkupHit, PaddedBoxOnItsPageAndNewestWins) {
  // Both pairs of sides are given reversed (right < left and top < bottom) to show the hit test
  // orders them itself.
  Markup a;
  a.pageNumber = 2;
  a.left = 100;
  a.right = 50;  // sides in either order
  a.top = 200;
  a.bottom = 210;
  // height 10: pad = max(3.5, 3) = 3.5
  struct Case {
    int page;
    double x, y;
    bool in;
  } cases[] = {{2, 46.5, 205, true}, {2, 46.4, 205, false}, {2, 103.5, 213.5, true},
               {2, 75, 196.4, false}, {1, 75, 205, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(markupContainsPoint(a, {c.page, {c.x, c.y}}), c.in) << c.x << "," << c.y;
  }
  Markup b = a;
  b.kind = MarkupKind::note;
  Markup far = a;
  far.left = 400;
  far.right = 420;
  // Both a and b contain (75, 205) and far does not, so index 1 wins: the later entry in the list
  // counts as the newer one.
  EXPECT_EQ(hitMarkupIndex({a, b, far}, {2, {75, 205}}), 1);
  // No markup lies on page 3, so the miss value -1 comes back.
  EXPECT_EQ(hitMarkupIndex({a, b, far}, {3, {75, 205}}), -1);
}

TEST(MarkupMenu, EntriesForNoteHighlightAndPlainText) {
  // Flattens entries into one pipe-joined string, writing "-" for each divider, so a whole menu
  // compares in one assertion.
  auto values = [](const QList<MarkupMenuEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << (e.divider() ? QStringLiteral("-") : e.text);
    return out.join(QLatin1Char('|'));
  };
  ReaderCommandState note;
  note.hasText = true;
  note.pointedMarkup = MarkupKind::note;
  ReaderCommandState hl = note;
  hl.pointedMarkup = MarkupKind::highlight;
  // A pointed note adds both an open entry and a remove entry; a pointed highlight adds only the
  // remove entry.
  EXPECT_EQ(values(markupMenuEntries(note)), "Copy|-|Highlight|Underline|Strike|Note|-|Open comment|Remove note");
  EXPECT_EQ(values(markupMenuEntries(hl)), "Copy|-|Highlight|Underline|Strike|Note|-|Remove highlight");
  const auto plain = markupMenuEntries(ReaderCommandState{});
  EXPECT_EQ(values(plain), "Copy|-|Highlight|Underline|Strike|Note");
  // With no selected text, Copy (entry 0) and Note (entry 5) are disabled.
  EXPECT_FALSE(plain[0].enabled);
  EXPECT_FALSE(plain[5].enabled);
  EXPECT_EQ(markupRemovedText(MarkupKind::highlight), "highlight removed");
}

TEST(MarkupNotePin, StaysInsideThePage) {
  // A note in the top-right corner of a 200 x 300 page.
  EXPECT_EQ(notePinPosition({200, 300}, QRectF(180, 0, 20, 10)), QPointF(176, 0));
  EXPECT_EQ(notePinPosition({200, 300}, QRectF(50, 100, 20, 10)), QPointF(58, 88));
  // Narrower than the pin: at the left edge.
  EXPECT_EQ(notePinPosition({20, 300}, QRectF(0, 100, 20, 10)), QPointF(0, 88));
  Markup m;
  // A markup without a note gets the word "Comment"; a note is returned as written, tags included.
  EXPECT_EQ(notePinToolTip(m), "Comment");
  m.note = QStringLiteral("<b>x</b>");
  EXPECT_EQ(notePinToolTip(m), "<b>x</b>");
}

TEST(MarkupCopy, JoinsTrimmedTextsAndShortensLongBars) {
  // Each text is trimmed, blank ones are dropped, and the rest are joined by newlines.
  EXPECT_EQ(copiedText({QStringLiteral(" one "), QStringLiteral("  "), QStringLiteral("two\nthree")}),
            "one\ntwo\nthree");
  EXPECT_TRUE(copiedText({QStringLiteral(" \n "), QString()}).isEmpty());
  // Newlines become spaces; 40 + 1 + 39 = 80 characters still show in full, while 81 switch to a
  // character count.
  EXPECT_EQ(copiedBarText(QStringLiteral("a\nb")), "Copied: a b");
  EXPECT_EQ(copiedBarText(QString(40, 'x') + "\n" + QString(39, 'y')),
            "Copied: " + QString(40, 'x') + " " + QString(39, 'y'));
  EXPECT_EQ(copiedBarText(QString(81, 'x')), "Copied 81 characters");

  QWidget host;
  // Writes the same trimmed, joined text to the system clipboard.
  copySelection(&host, {QStringLiteral(" first "), QStringLiteral("second")});
  EXPECT_EQ(QApplication::clipboard()->text(), "first\nsecond");
}

TEST(MarkupPainting, SelectionAndMarkupsLandOnTheirRects) {
  // A 100 x 100 pt page drawn into 200 x 200 px at (10, 10).
  QImage img(220, 220, QImage::Format_ARGB32);
  img.fill(Qt::white);
  auto t = std::make_shared<PageText>(textOf(QStringLiteral("a"), {box(10, 80, 10, 10)}));
  Markup hl;
  hl.pageNumber = 1;
  hl.color = 0xFF00FF00;
  hl.left = 50;
  hl.right = 70;
  hl.top = 40;
  hl.bottom = 30;
  Markup other = hl;
  other.pageNumber = 2;
  other.left = 0;
  other.right = 100;
  {
    QPainter p(&img);
    const QRectF page(10, 10, 200, 200);
    // The page-2 selection and markup are given alongside the page-1 ones, to show that only page
    // 1's entries are drawn.
    paintSelections(p, page, 1, 100, 100, 0, {{1, t, 0, 1}, {2, t, 0, 1}});
    paintMarkups(p, page, 1, 100, 100, 0, {hl, other});
  }
  // Selection: x 9.4..20.6 pt -> 28.8..51.2 px + 10; y top 90.8 -> (100-90.8)*2+10 = 28.4.
  const QColor sel = img.pixelColor(50, 35);
  EXPECT_LT(sel.red(), 200);
  EXPECT_GT(sel.blue(), sel.red());
  // Highlight at 34 %: x 110..150 px, y 130..150 px.
  const QColor h = img.pixelColor(130, 140);
  EXPECT_GT(h.green(), 240);
  EXPECT_LT(h.red(), 200);
  EXPECT_GT(h.red(), 140);
  // The page-2 markup is not painted here.
  EXPECT_EQ(img.pixelColor(30, 140), QColor(Qt::white));
}

// Finds the shown dialog and acts on it once the dialog's coroutine waits.
QDialog* dialogTitled(const QString& title) {
  // Polls for up to 3000 ms and returns null if no dialog with that title appears, so callers
  // assert the result.
  QDialog* d = nullptr;
  test::waitUntil([&] { return (d = test::shownDialog(title)) != nullptr; }, 3000);
  return d;
}

TEST(MarkupDialogs, NoteReturnsTheTextAsTypedOrNone) {
  QWidget owner;
  auto saved = askNote(&owner);
  QDialog* d = dialogTitled("Note");
  ASSERT_NE(d, nullptr);
  // The typed text has leading spaces, tags and a trailing newline, all expected back unchanged.
  d->findChild<QPlainTextEdit*>("noteField")->setPlainText(QStringLiteral("  <b>mine</b>\n"));
  test::buttonWithText(d, "Save")->click();
  EXPECT_EQ(test::await(std::move(saved)), QStringLiteral("  <b>mine</b>\n"));

  auto cancelled = askNote(&owner);
  d = dialogTitled("Note");
  ASSERT_NE(d, nullptr);
  d->findChild<QPlainTextEdit*>("noteField")->setPlainText(QStringLiteral("x"));
  test::buttonWithText(d, "Cancel")->click();
  // Cancel yields no value even though text was typed.
  EXPECT_FALSE(test::await(std::move(cancelled)).has_value());
}

TEST(MarkupDialogs, CommentShowsThePlainNoteAndReportsRemove) {
  QWidget owner;
  Markup m;
  m.kind = MarkupKind::note;
  m.pageNumber = 3;
  m.note = QStringLiteral("  <i>why</i> \n");
  auto closed = showComment(&owner, m);
  QDialog* d = dialogTitled(QStringLiteral("Comment · Page 3"));
  ASSERT_NE(d, nullptr);
  auto* text = d->findChild<QLabel*>("commentText");
  // The label shows the trimmed note as plain text, so the tags appear literally rather than as
  // formatting.
  EXPECT_EQ(text->text(), "<i>why</i>");
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  d->grab().save(QDir::temp().filePath(QStringLiteral("tovrin_comment.png")));
  test::buttonWithText(d, "Close")->click();
  // Close resolves to false and Remove to true, which is how the caller learns the note should be
  // deleted.
  EXPECT_FALSE(test::await(std::move(closed)));
  auto removed = showComment(&owner, m);
  d = dialogTitled(QStringLiteral("Comment · Page 3"));
  ASSERT_NE(d, nullptr);
  test::buttonWithText(d, "Remove")->click();
  EXPECT_TRUE(test::await(std::move(removed)));
}

using ReaderMarkupsWiring = test::ReaderFixture;

TEST_F(ReaderMarkupsWiring, CopyKeyAndScrubberReachTheReader) {
  open(10, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  TransientBarHost* bars = TransientBars::hostFor(r);
  // Copy with nothing selected copies nothing and shows a hint in the transient bar.
  r->commands().trigger(ReaderCommandId::copy);
  EXPECT_EQ(bars->currentText(), "Select text first, then copy.");
  // The second range trims to nothing, so the clipboard gets only the first line, without its
  // leading space or newline.
  r->document().select({PageTextRange{0, 6, QStringLiteral(" Page 1\n"), {}}, PageTextRange{0, 1, QStringLiteral(" "), {}}});
  r->commands().trigger(ReaderCommandId::copy);
  EXPECT_EQ(QApplication::clipboard()->text(), "Page 1");
  EXPECT_EQ(bars->currentText(), "Copied: Page 1");

  ReaderScrubber* scrubber = r->scrubber();
  ASSERT_NE(scrubber, nullptr);
  EXPECT_EQ(scrubber->count(), 10);
  test::settle(400);  // the view's own first jump to the opening page lands first
  scrubber->seekTo(true, 1e6, 100);  // the right end: the last page
  EXPECT_TRUE(test::waitUntil([&] { return r->state().currentPage == 10; })) << r->state().currentPage;
}

TEST_F(ReaderMarkupsWiring, SidePaneDeleteIsOneUndoStep) {
  open(3, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  Markup m;
  m.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  m.pageNumber = 3;
  m.kind = MarkupKind::note;
  m.note = QStringLiteral("why");
  m.text = QStringLiteral("Page 3");
  // The markup is stored first and the document reloaded from the store, so both agree before the
  // delete.
  test::await(app->addMarkup(path, m));
  r->document().replaceMarkups(test::await(app->markupsFor(path)));
  r->state().sidePaneOpen = true;
  r->state().sidePaneTab = 2;
  r->rebuild();
  ASSERT_NE(r->sidePane(), nullptr);
  const auto subtitles = r->sidePane()->marksList()->findChildren<QLabel*>("markSubtitle");
  ASSERT_EQ(subtitles.size(), 1);
  // The subtitle joins the page number and the note with a middle dot.
  EXPECT_EQ(subtitles[0]->text(), QStringLiteral("Page 3 · why"));
  r->grab().save(QDir::temp().filePath(QStringLiteral("tovrin_reader_marks.png")));
  r->sidePane()->marksList()->findChild<QAbstractButton*>("markDelete")->click();
  ASSERT_TRUE(test::waitUntil([&] { return r->document().markups().isEmpty(); }));
  EXPECT_TRUE(test::await(app->markupsFor(path)).isEmpty());
  // One undo brings the markup back in the store and in the document together.
  test::await(r->undo());
  ASSERT_EQ(test::await(app->markupsFor(path)).size(), 1);
  EXPECT_EQ(r->document().markups().size(), 1);

  r->state().sidePaneOpen = false;
  r->rebuild();
  // Closing the pane and rebuilding destroys the pane widget rather than hiding it.
  EXPECT_EQ(r->sidePane(), nullptr);
}

// Ctrl+Z pressed twice before the first undo has written its lists: two steps back, and each
// redo brings back one of them.
TEST_F(ReaderMarkupsWiring, TwoQuickUndosTakeTwoStepsAndEachRedoBringsOneBack) {
  open(3, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  for (const char* note : {"one", "two"}) {
    Markup m;
    m.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m.pageNumber = 1;
    m.kind = MarkupKind::note;
    m.note = QString::fromLatin1(note);
    // A checkpoint before each addition makes every note its own undo step.
    r->checkpoint();
    test::await(app->addMarkup(path, m));
    r->document().replaceMarkups(test::await(app->markupsFor(path)));
  }
  // Both undos start before either is awaited; the test expects them to take two distinct steps
  // rather than both undoing the same one.
  auto first = r->undo();
  auto second = r->undo();
  test::await(std::move(first));
  test::await(std::move(second));
  EXPECT_TRUE(r->document().markups().isEmpty());
  EXPECT_TRUE(test::await(app->markupsFor(path)).isEmpty());
  test::await(r->redo());
  ASSERT_EQ(r->document().markups().size(), 1);
  // Redo restores steps in order, so the first redo brings back only the earlier note.
  EXPECT_EQ(r->document().markups()[0].note, QStringLiteral("one"));
  test::await(r->redo());
  EXPECT_EQ(r->document().markups().size(), 2);
  EXPECT_EQ(test::await(app->markupsFor(path)).size(), 2);
}

TEST_F(ReaderMarkupsWiring, ThreeLinesMakeThreeHighlightsAndOneUndoStep) {
  open(1, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  auto text = std::make_shared<PageText>(test::await(r->rasterKey()->document()->page(1).loadStructuredText()));
  ASSERT_FALSE(text->boxes.isEmpty());
  // Three lines of the page's own text, as boxes: "Page 1" on three baselines.
  PageText lines;
  // The page's own boxes are copied three times, each row 40 pt lower, with a zero-size box per
  // newline, so the range spans three lines.
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < text->text.size(); ++i) {
      PageRect b = text->boxes[i];
      b.top -= 40 * row;
      b.bottom -= 40 * row;
      lines.text += text->text[i];
      lines.boxes << b;
    }
    lines.text += QLatin1Char('\n');
    lines.boxes << PageRect{};
  }
  auto shared = std::make_shared<PageText>(lines);
  r->document().select({PageTextRange::of(lines, 0, lines.text.size())});

  // Adding with an empty selection list stores nothing and shows a hint instead.
  test::await(r->markups().add({}, MarkupKind::highlight, r->state().markupColor));
  EXPECT_EQ(TransientBars::hostFor(r)->currentText(), "Select text first, then mark it.");
  EXPECT_TRUE(r->document().markups().isEmpty());

  test::await(r->markups().add({{1, shared, 0, static_cast<int>(lines.text.size())}}, MarkupKind::highlight,
                              r->state().markupColor));
  // The stored value is a JSON array with one object per line, each holding the same full,
  // untrimmed text.
  const auto stored = nlohmann::json::parse(app->prefs()->string("tovrin.markups." + path)->toStdString());
  ASSERT_EQ(stored.size(), 3u);
  QSet<QString> ids;
  for (const auto& m : stored) {
    ids.insert(QString::fromStdString(m["id"].get<std::string>()));
    EXPECT_EQ(m["color"].get<quint32>(), 0xFFF4D35Eu);
    EXPECT_TRUE(m["note"].is_null());
    EXPECT_EQ(QString::fromStdString(m["text"].get<std::string>()), lines.text);
  }
  EXPECT_EQ(ids.size(), 3);
  // Marking clears the selection.
  EXPECT_TRUE(r->document().selections().isEmpty());
  test::await(r->undo());
  // One undo removes all three stored records, leaving an empty array.
  EXPECT_EQ(nlohmann::json::parse(app->prefs()->string("tovrin.markups." + path)->toStdString()).size(), 0u);

  // A cancelled note stores nothing and takes no undo step.
  const bool couldUndo = r->document().history().canUndo();
  auto noting = r->markups().add({{1, shared, 0, 4}}, MarkupKind::note, kNoteColor);
  QDialog* d = dialogTitled("Note");
  ASSERT_NE(d, nullptr);
  // A sheet in the reader's window, beside the marked text rather than over it.
  EXPECT_FALSE(d->isWindow());
  EXPECT_EQ(d->window(), r->window());
  // The page frame can be null; the overlap check only runs when one exists.
  if (QWidget* frame = r->rasterKey()->pageFrame(1)) {
    const QRect local = pageRectToView(PageTextRange::of(lines, 0, 4).bounds, r->rasterKey()->document()->page(1),
                                       QRectF(frame->rect()))
                            .toAlignedRect();
    const QRect marked(frame->mapToGlobal(local.topLeft()), local.size());
    const QRect sheet(d->mapToGlobal(QPoint(0, 0)), d->size());
    EXPECT_FALSE(sheet.intersects(marked));
  }
  d->findChild<QPlainTextEdit*>("noteField")->setPlainText(QStringLiteral("   "));
  test::buttonWithText(d, "Save")->click();
  test::await(std::move(noting));
  EXPECT_TRUE(r->document().markups().isEmpty());
  EXPECT_EQ(r->document().history().canUndo(), couldUndo);
}

TEST_F(ReaderMarkupsWiring, CtrlHMarksThreeRealLinesWithTheirPage) {
  // Two 612 x 792 pages; the three lines on page 1 sit 30 pt apart, and page 2 holds other text.
  path = test::writeFixturePdf(dir.path(), QStringLiteral("lines.pdf"),
                               {test::ViewPage{612, 792, 0,
                                                  {test::ViewLine{72, 700, 20, QStringLiteral("First line")},
                                                   test::ViewLine{72, 670, 20, QStringLiteral("Second line")},
                                                   test::ViewLine{72, 640, 20, QStringLiteral("Third line")}}},
                                test::ViewPage{612, 792, 0, {test::ViewLine{72, 700, 20, QStringLiteral("Other")}}}});
  test::await(app->rememberOpened(path, 1));
  reader = std::make_unique<ReaderScreen>(*app, path, 1);
  app->attachWindow(reader.get());
  reader->resize(1000, 700);
  reader->show();
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  // The text comes from the page view's own text source, as a real drag would use.
  const auto text = test::await(r->rasterKey()->textFor(r->rasterKey()->document()->page(1)));
  ASSERT_TRUE(text);
  // What the page view reports for a drag over the whole page text.
  r->document().select({PageTextRange::of(*text, 0, static_cast<int>(text->text.size()))});
  r->commands().trigger(ReaderCommandId::highlight);
  ASSERT_TRUE(test::waitUntil([&] { return r->document().markups().size() == 3; }));
  for (const Markup& m : r->document().markups()) {
    EXPECT_EQ(m.pageNumber, 1);
    EXPECT_EQ(m.text, text->text);
  }
  // Markups come in top-to-bottom order, and the 30 pt spacing keeps each padded box clear of the
  // next.
  EXPECT_GT(r->document().markups()[0].bottom, r->document().markups()[1].top);
  r->grab().save(QDir::temp().filePath(QStringLiteral("tovrin_reader_highlights.png")));
}

TEST_F(ReaderMarkupsWiring, ASelectionIsTintedOnThePageItCameFrom) {
  path = test::writeFixturePdf(dir.path(), QStringLiteral("tint.pdf"),
                               {test::ViewPage{612, 792, 0, {test::ViewLine{72, 700, 20, QStringLiteral("First line")}}},
                                test::ViewPage{612, 792, 0, {test::ViewLine{72, 700, 20, QStringLiteral("Other page")}}}});
  test::await(app->rememberOpened(path, 1));
  reader = std::make_unique<ReaderScreen>(*app, path, 1);
  reader->resize(1000, 700);
  reader->show();
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  const EngineDocument& doc = *r->rasterKey()->document();
  const auto text = test::await(r->rasterKey()->textFor(doc.page(2)));
  ASSERT_TRUE(text);
  PageTextRange range = PageTextRange::of(*text, 0, 5);
  // The range is built from page 2's text and tagged with page 2 explicitly, as the page view
  // would report it.
  range.pageNumber = 2;
  const PdfRasterViewConfig& config = r->pageView()->config();
  // The selection is reported through the view's callback rather than set on the document
  // directly.
  config.onSelection({range});
  // The page view paints through the reader: page 2 shows the tint over "Other", page 1 none.
  auto paintedAt = [&](int pageNumber) {
    QImage image(612, 792, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Paints one page through the config's paint hook and samples the centre of the range's bounds
    // on that page.
    config.paintPage(painter, QRectF(0, 0, 612, 792), doc.page(pageNumber));
    painter.end();
    const QRectF box = pageRectToView(range.bounds, doc.page(pageNumber), QRectF(0, 0, 612, 792));
    return image.pixel(box.center().toPoint());
  };
  // The tint is polled until it appears rather than checked once.
  ASSERT_TRUE(test::waitUntil([&] { return paintedAt(2) != qRgb(255, 255, 255); }));
  EXPECT_EQ(paintedAt(1), qRgb(255, 255, 255));
  // Once nothing is selected, nothing is tinted.
  config.onSelection({});
  EXPECT_EQ(paintedAt(2), qRgb(255, 255, 255));
}

QMenu* shownMenu() {
  QMenu* menu = nullptr;
  test::waitUntil(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          // Scans all top-level widgets and keeps the last visible menu it finds.
          if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
        }
        return menu != nullptr;
      },
      3000);
  return menu;
}

TEST_F(ReaderMarkupsWiring, ContextMenuOffersTheNewestMarkupAndRemovesIt) {
  open(1, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  Markup older;
  older.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  older.kind = MarkupKind::note;
  older.left = 100;
  older.right = 200;
  older.top = 710;
  older.bottom = 690;
  Markup newer = older;
  newer.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  newer.kind = MarkupKind::highlight;
  test::await(app->addMarkup(path, older));
  test::await(app->addMarkup(path, newer));
  r->document().replaceMarkups(test::await(app->markupsFor(path)));

  // The point (150, 700) lies inside both markups, which span x 100..200 and y 690..710.
  auto task = r->markups().contextMenu(r->mapToGlobal(QPoint(50, 50)), PageHit{1, {150, 700}});
  QMenu* menu = shownMenu();
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  QAction* remove = nullptr;
  for (QAction* a : menu->actions()) {
    texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The remove entry is found by the command id in its data, not by its label.
    if (a->data().toInt() == static_cast<int>(ReaderCommandId::removeMarkup)) remove = a;
  }
  // Only the newer highlight is offered for removal, not the older note beneath it.
  EXPECT_EQ(texts.join('|'), "Copy|-|Highlight|Underline|Strike|Note|-|Remove highlight");
  ASSERT_NE(remove, nullptr);
  remove->trigger();
  menu->close();
  test::await(std::move(task));
  // The menu's entry runs the reader's command, which removes the markup on its own.
  test::waitUntil([&] { return r->document().markups().size() == 1; });
  ASSERT_EQ(r->document().markups().size(), 1);
  EXPECT_EQ(r->document().markups()[0].id, older.id);
  EXPECT_EQ(TransientBars::hostFor(r)->currentText(), "highlight removed");

  // The note left over gets a pin inside its page, not in read preview.
  const EnginePage page = r->rasterKey()->document()->page(1);
  const QList<QWidget*> pins = r->markups().pins(QRectF(0, 0, 612, 792), page);
  ASSERT_EQ(pins.size(), 1);
  // At scale 1 the note's top-right corner is (200, 792 - 710 = 82); minus 12 that gives (188, 70)
  // for a 24-pixel pin.
  EXPECT_EQ(pins[0]->geometry(), QRect(188, 70, 24, 24));
  qDeleteAll(pins);
  r->document().setMode(ReaderMode::readPreview);
  // Read preview mode gives no pins at all.
  EXPECT_TRUE(r->markups().pins(QRectF(0, 0, 612, 792), page).isEmpty());
}

}  // namespace
}  // namespace tovrin
