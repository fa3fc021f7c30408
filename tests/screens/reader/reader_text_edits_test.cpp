#include "screens/reader/reader_text_edits.h"
#include "screens/reader/reader_edit_dock.h"

#include "reader_fixtures_support.h"
#include "services/editing/edit_overlay.h"
#include "screens/reader/reader_markups.h"
#include "services/editing/font_matcher.h"
#include "services/editing/glyph_bank.h"
#include "widgets/transient_bar.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QDir>
#include <QScrollBar>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QUuid>

namespace tovrin {
namespace {

using test::await;
using test::waitUntil;

TextEdit editAt(double left, double top, double right, double bottom) {
  TextEdit e;
  e.id = QStringLiteral("e");
  e.left = left;
  e.top = top;
  e.right = right;
  e.bottom = bottom;
  return e;
}

TEST(ReaderTextEditHit, CoversGlyphsAndBoxEachGrownByTheirOwnPad) {
  // Box 100..200 x 700..710 (height 10: pad 3); one cover of height 20 (pad 4) given as
  // right/bottom first, one glyph box, and a short entry that is skipped.
  TextEdit e = editAt(100, 710, 200, 700);
  e.covers = {{300, 500, 260, 520}, {1, 2, 3}};
  e.glyphs = {{400, 110, 410, 100}};
  struct Case {
    double x, y;
    bool in;
  } cases[] = {
      {97, 705, true},   {96.9, 705, false}, {150, 713, true},  {150, 713.1, false},  // the box
      {256, 510, true},  {304, 524, true},   {255.9, 510, false},                      // the cover
      {397, 105, true},  {413, 113, true},   {413.1, 105, false},                      // the glyph
      {2, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(editContainsPdfPoint(e, {c.x, c.y}), c.in) << c.x << "," << c.y;
}

TEST(ReaderTextEditHit, TapBoxGrowsWithLongerTextOnly) {
  TextEdit e = editAt(0, 10, 40, 0);
  e.originalText = QStringLiteral("abcd");
  const QRectF r(10, 20, 40, 12);
  e.text = QStringLiteral("abcde");
  EXPECT_EQ(editHitBoxRect(e, r, false), QRectF(10, 20, 50, 12));
  e.text = QStringLiteral("ab");
  EXPECT_EQ(editHitBoxRect(e, r, false), QRectF(10, 20, 40, 12));
  // Tiny boxes keep a minimum: 8 wide, 24 while active, 2 high.
  EXPECT_EQ(editHitBoxRect(e, QRectF(0, 0, 3, 1), false), QRectF(0, 0, 8, 2));
  EXPECT_EQ(editHitBoxRect(e, QRectF(0, 0, 3, 1), true), QRectF(0, 0, 24, 2));
  e.originalText.clear();
  EXPECT_EQ(editHitBoxRect(e, r, false), r);
  // On turned pages it grows the way the words run: down, to the left, up.
  e.originalText = QStringLiteral("abcd");
  e.text = QStringLiteral("abcdabcd");
  const QRectF down(10, 20, 12, 40);
  EXPECT_EQ(editHitBoxRect(e, down, false, 1), QRectF(10, 20, 12, 80));
  EXPECT_EQ(editHitBoxRect(e, QRectF(10, 20, 40, 12), false, 2), QRectF(-30, 20, 80, 12));
  EXPECT_EQ(editHitBoxRect(e, down, false, 3), QRectF(10, -20, 12, 80));
}

struct ReaderTextEdits : test::ReaderFixture {
  ReaderScreen* r = nullptr;
  EnginePage page;

  void openLines(int rotate = 0) {
    openOn(test::writeFixturePdf(dir.path(), QStringLiteral("edit.pdf"),
                                 {test::ViewPage{612, 792, rotate,
                                                    {test::ViewLine{72, 700, 24, QStringLiteral("Hello there")},
                                                     test::ViewLine{72, 600, 24, QStringLiteral("Total: 12 | 15")}}}}));
  }
  void openOn(const QString& file) {
    path = file;
    openFile(file);
    ASSERT_TRUE(ready());
    r = reader.get();
    page = r->rasterKey()->document()->page(1);
    ASSERT_TRUE(waitUntil([&] { return r->rasterKey()->pageFrame(1) != nullptr; }));
    // Pictures of the page compare only once it is drawn.
    ASSERT_TRUE(waitUntil([&] { return !r->rasterKey()->pageImage(1).isNull(); }));
  }
  std::shared_ptr<const PageText> text() { return await(r->rasterKey()->textFor(page)); }
  // The centre of the characters [start, end) of the page text.
  PagePoint centreOf(int start, int end) {
    const PageTextRange range = PageTextRange::of(*text(), start, end);
    return {(range.bounds.left + range.bounds.right) / 2, (range.bounds.top + range.bounds.bottom) / 2};
  }
  void editMode() {
    await(r->toggleOrEditSelection());
    ASSERT_TRUE(r->document().is(ReaderMode::edit));
  }
  QList<TextEdit> stored() { return await(app->textEditsFor(path)); }
  QImage frameImage() {
    QWidget* frame = r->rasterKey()->pageFrame(1);
    test::settle(50);
    return frame->grab().toImage();
  }
  QLineEdit* typingField() {
    QLineEdit* field = nullptr;
    waitUntil([&] { return (field = r->findChild<QLineEdit*>(QStringLiteral("editTypingField"))) != nullptr; }, 3000);
    return field;
  }
};

bool pressKey(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent e(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &e);
  test::settle(30);
  return e.isAccepted();
}

TEST_F(ReaderTextEdits, TapTypeUndoAndDelete) {
  openLines();
  editMode();
  const QImage before = frameImage();

  // A tap on "there": an edit of the tapped phrase, fitted, with covers, glyphs and a bank.
  await(r->onRasterTap(PageHit{1, centreOf(6, 11)}));
  ASSERT_EQ(r->document().textEdits().size(), 1);
  const TextEdit made = r->document().textEdits()[0];
  EXPECT_EQ(QUuid(made.id).version(), QUuid::Random);
  EXPECT_TRUE(made.text.contains(QStringLiteral("there"))) << made.text.toStdString();
  EXPECT_EQ(made.text, made.originalText);
  EXPECT_FALSE(made.freeform);
  EXPECT_EQ(made.glyphs.size(), made.originalText.size());
  EXPECT_FALSE(made.covers.isEmpty());
  EXPECT_FALSE(made.fontFamily.isEmpty());
  EXPECT_NEAR(made.fontSize, 24, 4);
  EXPECT_EQ(made.fontWeight, 400);
  EXPECT_EQ(made.paperColor, 0xFFFFFFFFu);
  EXPECT_LT(made.left, centreOf(6, 11).x);
  EXPECT_EQ(r->document().activeEditId(), made.id);
  EXPECT_EQ(r->state().activeEditLabel, made.label());
  EXPECT_TRUE(r->textEdits().hasGlyphBank(made.id));
  ASSERT_EQ(stored().size(), 1);
  EXPECT_EQ(stored()[0].id, made.id);

  // The field lies over the old words and holds their text; the page is unchanged so far.
  QLineEdit* field = typingField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), made.text);
  QWidget* frame = r->rasterKey()->pageFrame(1);
  const QRectF box = pageRectToView({made.left, made.top, made.right, made.bottom}, page,
                                    QRectF(0, 0, frame->width(), frame->height()));
  const QRect fieldRect(field->parentWidget()->geometry());
  EXPECT_NEAR(fieldRect.left(), box.left(), 1.5);
  EXPECT_NEAR(fieldRect.top(), box.top(), 1.5);
  EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }, 2000));
  // The field shows only its caret: without it the page looks as before.
  field->clearFocus();
  // A loaded machine may take more than one frame to repaint the page.
  EXPECT_TRUE(waitUntil([&] { return frameImage() == before; }, 3000));
  const int undoBefore = r->document().history().undoCount();

  // Typing: one undo step per change, the store follows and the page shows the new text.
  field->setText(QStringLiteral("Hello world"));
  pressKey(field, Qt::Key_Exclam, Qt::NoModifier, QStringLiteral("!"));
  ASSERT_TRUE(waitUntil([&] { return !stored().isEmpty() && stored()[0].text == QStringLiteral("Hello world!"); }));
  EXPECT_EQ(r->document().history().undoCount(), undoBefore + 2);
  EXPECT_EQ(r->document().textEdits()[0].originalText, made.originalText);
  // The tap box widened in proportion to the longer text.
  EXPECT_GT(field->parentWidget()->width(), box.width() + 2);
  r->grab().save(dir.filePath(QStringLiteral("inplace_reader.png")));
  // The focused field draws its caret alone, in the edit's ink.
  field->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 2000));
  const QImage caret = field->grab().toImage();
  int inked = 0;
  for (int x = 0; x < caret.width(); ++x)
    for (int y = 0; y < caret.height(); ++y)
      if (qAlpha(caret.pixel(x, y)) > 200 && qGray(caret.pixel(x, y)) < 60) ++inked;
  EXPECT_GT(inked, 0);
  EXPECT_LE(inked, caret.height());
  int caretX = -1;
  for (int x = 0; x < caret.width() && caretX < 0; ++x)
    for (int y = 0; y < caret.height(); ++y)
      if (qAlpha(caret.pixel(x, y)) > 200 && qGray(caret.pixel(x, y)) < 60) caretX = x;
  field->clearFocus();
  const QImage after = frameImage();
  after.save(dir.filePath(QStringLiteral("inplace_typed.png")));
  // The caret at the end stands just right of the painted text's last ink, not inside the "!".
  const QPoint origin = field->mapTo(frame, QPoint(0, 0));
  int lastInk = -1;
  for (int x = origin.x(); x < std::min(after.width(), origin.x() + field->width()); ++x)
    for (int y = origin.y(); y < std::min(after.height(), origin.y() + field->height()); ++y)
      if (qGray(after.pixel(x, y)) < 128) lastInk = x;
  ASSERT_GE(caretX, 0);
  EXPECT_GE(origin.x() + caretX, lastInk);
  EXPECT_LE(origin.x() + caretX, lastInk + 6);
  EXPECT_NE(after, before);
  // The patch hides the old words: the middle of the old box is paper or new ink, and the area
  // right of the old text now holds ink of the added characters.
  int changed = 0;
  for (int x = static_cast<int>(box.left()); x < static_cast<int>(box.right()); ++x)
    for (int y = static_cast<int>(box.top()); y < static_cast<int>(box.bottom()); ++y)
      if (after.pixel(x, y) != before.pixel(x, y)) ++changed;
  EXPECT_GT(changed, 30);

  // Ctrl+Z with the reader holding the keys: back to the old text, nothing painted.
  field->clearFocus();
  r->setFocus();
  pressKey(r, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return !stored().isEmpty() && stored()[0].text == QStringLiteral("Hello world"); }));
  // The store holds the text before the undo has put it on screen; the next key waits for that.
  ASSERT_TRUE(waitUntil([&] { return !r->document().history().restoring(); }));
  pressKey(r, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return !stored().isEmpty() && stored()[0].text == made.text; }));
  // The reader takes the lists once the last write of the undo is done.
  ASSERT_TRUE(waitUntil([&] { return !r->document().textEdits().isEmpty() && r->document().textEdits()[0].text == made.text; }));
  EXPECT_TRUE(waitUntil([&] { return !r->document().activeEditId(); }, 3000));
  EXPECT_TRUE(waitUntil([&] { return frameImage() == before; }, 3000));

  // The tap box over the unchanged edit takes a click and makes it active again.
  QWidget* hitBox = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (hitBox = frame->findChild<QWidget*>(QStringLiteral("editHitBox"))) != nullptr; }));
  r->document().setMode(ReaderMode::hand);
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(2, 2), hitBox->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(hitBox, &click);
  ASSERT_TRUE(waitUntil([&] { return r->document().activeEditId() == made.id; }));
  EXPECT_TRUE(r->document().is(ReaderMode::edit));
  EXPECT_EQ(r->state().editFieldText, made.text);
  ASSERT_NE(typingField(), nullptr);
  r->document().setActiveEdit(std::nullopt);
  r->rebuild();

  // Tapping inside the edit again selects it; Delete removes it, and undo brings it back.
  await(r->onRasterTap(PageHit{1, {made.right + 2, made.bottom - 2}}));
  ASSERT_EQ(r->document().textEdits().size(), 1);
  EXPECT_EQ(r->document().activeEditId(), made.id);
  test::settle(50);
  if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
  r->setFocus();
  pressKey(r, Qt::Key_Delete);
  ASSERT_TRUE(waitUntil([&] { return r->document().textEdits().isEmpty(); }));
  EXPECT_TRUE(stored().isEmpty());
  EXPECT_FALSE(r->textEdits().hasGlyphBank(made.id));
  EXPECT_FALSE(r->document().activeEditId());
  EXPECT_TRUE(r->state().editFieldText.isEmpty());
  await(r->undo());
  ASSERT_EQ(stored().size(), 1);
  EXPECT_EQ(stored()[0].id, made.id);
}

// The edit dock takes its height from the pages: the line being edited is scrolled back into
// view above it, so the user never types blind.
TEST_F(ReaderTextEdits, TheLineBeingEditedStaysInViewAboveTheDock) {
  openOn(test::writeFixturePdf(dir.path(), QStringLiteral("low.pdf"),
                               {test::ViewPage{612, 792, 0, {test::ViewLine{72, 40, 24, QStringLiteral("Last line here")}}},
                                test::ViewPage{612, 792, 0, {}}}));
  QWidget* frame = r->rasterKey()->pageFrame(1);
  auto* area = qobject_cast<QAbstractScrollArea*>(frame->parentWidget()->parentWidget());
  ASSERT_TRUE(area);
  // The line just above the bottom of the view, as after scrolling down to it.
  const QRectF line = pageRectToView({72, 64, 300, 34}, page, QRectF(0, 0, frame->width(), frame->height()));
  QScrollBar* bar = area->verticalScrollBar();
  const int lineBottom = frame->mapTo(area->viewport(), line.bottomLeft().toPoint()).y();
  bar->setValue(bar->value() + lineBottom - (area->viewport()->height() - 6));
  test::settle(50);
  editMode();
  await(r->onRasterTap(PageHit{1, centreOf(0, 4)}));
  ASSERT_TRUE(r->document().activeEditId().has_value());
  QWidget* dock = r->editDock();
  ASSERT_TRUE(dock && dock->isVisible());
  QLineEdit* field = typingField();
  ASSERT_TRUE(field);
  QWidget* box = field->parentWidget();
  EXPECT_TRUE(waitUntil([&] {
    const QRect shown = box->visibleRegion().boundingRect();
    const int bottom = box->mapToGlobal(QPoint(0, box->height())).y();
    return shown.size() == box->size() && bottom <= dock->mapToGlobal(QPoint(0, 0)).y();
  })) << "box " << box->mapToGlobal(QPoint(0, box->height())).y() << " dock " << dock->mapToGlobal(QPoint(0, 0)).y();
}

TEST_F(ReaderTextEdits, OnATurnedPageTheNewTextRunsAlongTheOldWords) {
  openLines(90);
  editMode();
  const QImage before = frameImage();
  await(r->onRasterTap(PageHit{1, centreOf(6, 11)}));
  ASSERT_EQ(r->document().textEdits().size(), 1);
  const TextEdit made = r->document().textEdits()[0];
  await(r->textEdits().typeInto(QStringLiteral("Hi")));
  ASSERT_TRUE(waitUntil([&] { return r->document().textEdits()[0].text == QStringLiteral("Hi"); }));
  QLineEdit* field = typingField();
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 2000));
  const QImage typing = frameImage();
  field->clearFocus();
  const QImage after = frameImage();
  QWidget* frame = r->rasterKey()->pageFrame(1);
  const QRect box = pageRectToView({made.left, made.top, made.right, made.bottom}, page,
                                   QRectF(0, 0, frame->width(), frame->height()))
                        .toAlignedRect();
  // The old words stand down the page; so does the new ink, inside their box.
  EXPECT_GT(box.height(), box.width());
  QRect ink;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      if (qGray(after.pixel(x, y)) < 100) ink = ink.united(QRect(x, y, 1, 1));
  ASSERT_FALSE(ink.isEmpty());
  EXPECT_GT(ink.height(), ink.width());
  EXPECT_LT(ink.height(), box.height() * 0.6);  // "Hi" is shorter than the old phrase
  EXPECT_NE(after, before);
  // While typing, the field adds nothing but a caret turned with the words: one row across the
  // run, just after the new text; no upright caret, text or selection over the page's words.
  QRect added;
  for (int y = 0; y < typing.height(); ++y)
    for (int x = 0; x < typing.width(); ++x)
      if (typing.pixel(x, y) != after.pixel(x, y)) added = added.united(QRect(x, y, 1, 1));
  ASSERT_FALSE(added.isEmpty());
  EXPECT_EQ(added.height(), 1);
  EXPECT_GE(added.width(), box.width() / 2);
  EXPECT_NEAR(added.top(), ink.bottom(), 0.3 * box.width());
}

// A page like a typeset guide's: a heading and text in fonts named as TeX names them (embedded),
// and a table in Helvetica.
QString writeTypesetPage(const QString& dir) {
  struct Piece {
    const char* font;
    double size, x, y;
    const char* text;
  } pieces[] = {{"F0", 14.4, 72, 700, "Introduction"},
                {"F1", 10, 72, 680, "This guide was written by the authors of the library."},
                {"F2", 10, 72, 640, "Paris"},
                {"F2", 10, 200, 640, "58728"},
                {"F2", 10, 72, 626, "Lyon"},
                {"F2", 10, 200, 626, "4512"}};
  QByteArray content;
  for (const Piece& p : pieces)
    content += QByteArray("BT /") + p.font + ' ' + QByteArray::number(p.size) + " Tf " + QByteArray::number(p.x) + ' ' +
               QByteArray::number(p.y) + " Td (" + p.text + ") Tj ET\n";
  const QString fonts = QStringLiteral("/usr/share/fonts/truetype/liberation2/");
  QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
                            "<< /F0 5 0 R /F1 8 0 R /F2 11 0 R >> >> >>",
                            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream"};
  objects += test::embeddedFontObjects("ABCDEF+SFBX1440", fonts + "LiberationSerif-Bold.ttf", 5);
  objects += test::embeddedFontObjects("GHIJKL+SFRM1000", fonts + "LiberationSerif-Regular.ttf", 8);
  objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  const QString file = dir + QStringLiteral("/typeset.pdf");
  if (!test::putFile(file, test::assemblePdf(objects))) return {};
  return file;
}

TEST_F(ReaderTextEdits, EditsOfATypesetPageTakeThePagesFonts) {
  openOn(writeTypesetPage(dir.path()));
  editMode();
  const QString pageText = text()->text;
  auto tap = [&](const QString& word) {
    const int at = static_cast<int>(pageText.indexOf(word));
    EXPECT_GE(at, 0) << word.toStdString();
    await(r->onRasterTap(PageHit{1, centreOf(at, at + static_cast<int>(word.size()))}));
    const TextEdit* edit = r->document().activeEditId() ? r->document().findEdit(*r->document().activeEditId()) : nullptr;
    EXPECT_NE(edit, nullptr) << word.toStdString();
    return edit ? *edit : TextEdit{};
  };
  const TextEdit text = tap(QStringLiteral("authors"));
  EXPECT_TRUE(text.originalText.contains(QStringLiteral("authors")));
  EXPECT_EQ(FontMatcher::classOfFamily(text.fontFamily), FontClass::serif) << text.fontFamily.toStdString();
  EXPECT_EQ(text.fontWeight, 400);
  EXPECT_FALSE(text.italic);
  EXPECT_NEAR(text.fontSize, 10, 0.5);
  await(r->textEdits().typeInto(QString(text.originalText).replace(QStringLiteral("authors"), QStringLiteral("writers"))));

  const TextEdit heading = tap(QStringLiteral("Introduction"));
  EXPECT_EQ(FontMatcher::classOfFamily(heading.fontFamily), FontClass::serif) << heading.fontFamily.toStdString();
  EXPECT_EQ(heading.fontWeight, 700);
  EXPECT_NEAR(heading.fontSize, 14.4, 0.5);
  await(r->textEdits().typeInto(QStringLiteral("Overview")));

  const TextEdit city = tap(QStringLiteral("Paris"));
  const TextEdit figures = tap(QStringLiteral("58728"));
  EXPECT_EQ(figures.originalText, QStringLiteral("58728"));
  EXPECT_EQ(FontMatcher::classOfFamily(figures.fontFamily), FontClass::sans) << figures.fontFamily.toStdString();
  EXPECT_EQ(figures.fontWeight, 400);
  EXPECT_NEAR(figures.fontSize, city.fontSize, 0.5);
  EXPECT_EQ(figures.fontFamily, city.fontFamily);
  await(r->textEdits().typeInto(QStringLiteral("60000")));
  ASSERT_TRUE(waitUntil([&] {
    QStringList texts;
    for (const TextEdit& e : stored()) texts << e.text;
    return texts.contains(QStringLiteral("Overview")) && texts.contains(QStringLiteral("60000"));
  }));
  // After the refit on typing they keep the page's type.
  for (const TextEdit& e : stored()) {
    if (e.text == QStringLiteral("Overview")) EXPECT_EQ(e.fontWeight, 700);
    if (e.text == QStringLiteral("60000")) EXPECT_EQ(e.fontFamily, city.fontFamily);
  }
  frameImage().save(dir.filePath(QStringLiteral("typeset_edits.png")));
}

TEST_F(ReaderTextEdits, EmptyPaperSwitchesToWriteMode) {
  openLines();
  editMode();
  await(r->onRasterTap(PageHit{1, {400, 200}}));
  EXPECT_TRUE(r->document().is(ReaderMode::write));
  EXPECT_FALSE(r->document().is(ReaderMode::edit));
  EXPECT_EQ(r->state().menuTab, ReaderMenuTab::edit);
  // A typed box is made at the tap and becomes the active edit.
  ASSERT_EQ(stored().size(), 1);
  EXPECT_TRUE(stored()[0].freeform);
  EXPECT_DOUBLE_EQ(stored()[0].left, 400);
  EXPECT_DOUBLE_EQ(stored()[0].top, 200);
  EXPECT_EQ(r->document().activeEditId(), stored()[0].id);
}

TEST_F(ReaderTextEdits, SelectionMakesOneEditPerRunAndKeepsAChangedOne) {
  openLines();
  const std::shared_ptr<const PageText> t = text();
  const int start = static_cast<int>(t->text.indexOf(QStringLiteral("Total")));
  ASSERT_GE(start, 0);
  PageTextRange range = PageTextRange::of(*t, start, static_cast<int>(t->text.size()));
  range.pageNumber = 1;

  // Nothing selected: the hint.
  r->document().setMode(ReaderMode::edit);
  await(r->textEdits().fromSelections());
  EXPECT_EQ(TransientBars::hostFor(r)->currentText(), QString::fromUtf8(kEditNothingText));

  // Edit text with a selection: the separator ends a run, the second one is selected.
  r->document().setMode(ReaderMode::hand);
  r->document().select({range});
  await(r->toggleOrEditSelection());
  ASSERT_EQ(r->document().textEdits().size(), 2);
  EXPECT_TRUE(r->document().is(ReaderMode::edit));
  // The words are edits now: their selection tint goes.
  EXPECT_TRUE(r->document().selections().isEmpty());
  EXPECT_EQ(r->document().textEdits()[0].text.trimmed(), QStringLiteral("Total: 12"));
  EXPECT_EQ(r->document().textEdits()[1].text.trimmed(), QStringLiteral("15"));
  EXPECT_EQ(r->document().activeEditId(), r->document().textEdits()[1].id);
  EXPECT_TRUE(r->textEdits().hasGlyphBank(r->document().textEdits()[1].id));
  EXPECT_FALSE(r->textEdits().hasGlyphBank(r->document().textEdits()[0].id));

  // Change the first; select the whole line again: the changed edit stays with its new text and
  // the unchanged one the new run also covers goes.
  const TextEdit first = r->document().textEdits()[0];
  r->textEdits().select(first);
  await(r->textEdits().typeInto(QStringLiteral("Total: 99")));
  // A run over both edits' characters.
  TextRun whole;
  for (const TextEdit& e : r->document().textEdits()) {
    whole.text += e.originalText;
    for (const QList<double>& g : e.glyphs) whole.rects << PageRect{g[0], g[1], g[2], g[3]};
  }
  const TextEdit kept = await(r->textEdits().upsertFromRun(page, whole));
  EXPECT_EQ(kept.id, first.id);
  EXPECT_EQ(kept.text, QStringLiteral("Total: 99"));
  EXPECT_EQ(kept.originalText, first.originalText);
  EXPECT_GT(kept.right, first.right);
  const QList<TextEdit> left = stored();
  ASSERT_EQ(left.size(), 1);
  EXPECT_EQ(left[0].id, first.id);
}

TEST_F(ReaderTextEdits, RefitRewritesOnlyBeyondItsTolerances) {
  openLines();
  editMode();
  await(r->onRasterTap(PageHit{1, centreOf(0, 5)}));
  ASSERT_EQ(r->document().textEdits().size(), 1);
  const TextEdit made = r->document().textEdits()[0];
  for (const auto& [shift, rewritten] : {std::pair{0.5, false}, std::pair{1.0, true}}) {
    const TextEdit off = made.copyWith({.fontSize = made.fontSize + shift});
    await(app->upsertTextEdit(path, off));
    r->document().replaceTextEdits({off});
    await(r->textEdits().ensureGlyphBank(off));
    EXPECT_EQ(r->document().textEdits()[0].fontSize == made.fontSize, rewritten) << shift;
    EXPECT_EQ(stored()[0].fontSize == made.fontSize, rewritten) << shift;
  }
}

TEST_F(ReaderTextEdits, RemoveAllKeepsTypedBoxesAndABanklessEditPaintsItsStoredColours) {
  openLines();
  TextEdit typed = editAt(300, 300, 400, 280);
  typed.freeform = true;
  typed.text = QStringLiteral("typed");
  TextEdit typed2 = typed;
  typed2.id = QStringLiteral("t2");
  TextEdit inPlace = editAt(72, 724, 200, 696);
  inPlace.id = QStringLiteral("inplace");
  inPlace.originalText = QStringLiteral("Hello");
  inPlace.text = QStringLiteral("Howdy");
  inPlace.paperColor = 0xFFFF0000;
  inPlace.color = 0xFF00FF00;
  for (const TextEdit& e : {typed, inPlace, typed2}) await(app->upsertTextEdit(path, e));
  r->document().replaceTextEdits(stored());

  // No bank yet: the patch is the stored paper colour.
  QImage image(612, 792, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  r->textEdits().paint(painter, QRectF(0, 0, 612, 792), page);
  painter.end();
  EXPECT_EQ(image.pixel(pageRectToView({75, 722, 76, 721}, page, QRectF(0, 0, 612, 792)).center().toPoint()),
            qRgb(255, 0, 0));
  // The typed boxes are views of their own, not painted here.
  EXPECT_EQ(image.pixel(pageRectToView({350, 290, 351, 289}, page, QRectF(0, 0, 612, 792)).center().toPoint()),
            qRgb(255, 255, 255));

  await(r->textEdits().removeAll());
  const QList<TextEdit> left = stored();
  ASSERT_EQ(left.size(), 2);
  EXPECT_EQ(left[0].id, typed.id);
  EXPECT_EQ(left[1].id, typed2.id);
  EXPECT_EQ(r->document().textEdits().size(), 2);
  await(r->undo());
  EXPECT_EQ(stored().size(), 3);
}

}  // namespace
}  // namespace tovrin
