#include "screens/reader/reader_typed_boxes.h"

#include "reader_fixtures_support.h"
#include "screens/reader/reader_edit_dock.h"
#include "screens/reader/reader_text_edits.h"
#include "services/engine/program/page_placement.h"
#include "theme/app_theme.h"
#include "widgets/icon_button.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QUuid>

namespace tovrin {
namespace {

using test::await;
using test::waitUntil;

TEST(TypedBoxGeometry, NewBoxStaysOnThePage) {
  struct Case {
    PagePoint tap;
    double W, H;
    PageRect box;  // left, top, right, bottom
  } cases[] = {
      {{100, 400}, 612, 792, {100, 400, 122.4, 382.5}},  // 1.6 s wide, 1.25 s high
      {{100, 5}, 612, 792, {100, 16.8, 122.4, 0}},       // never starts below 1.2 s
      {{612, 400}, 612, 792, {598, 400, 612, 382.5}},    // right edge: left = W - s
      {{50, 5}, 612, 10, {50, 10, 72.4, 0}},             // a page lower than 1.2 s
  };
  for (const Case& c : cases) {
    const PageRect r = typewriterBoxAt(c.tap, 14, c.W, c.H);
    EXPECT_NEAR(r.left, c.box.left, 1e-9) << c.tap.x << "," << c.tap.y;
    EXPECT_NEAR(r.top, c.box.top, 1e-9) << c.tap.x << "," << c.tap.y;
    EXPECT_NEAR(r.right, c.box.right, 1e-9) << c.tap.x << "," << c.tap.y;
    EXPECT_NEAR(r.bottom, c.box.bottom, 1e-9) << c.tap.x << "," << c.tap.y;
  }
}

TEST(TypedBoxGeometry, FittingKeepsTheTopLeftAndAMinimumSize) {
  TextEdit e;
  e.freeform = true;
  e.fontSize = 20;
  e.left = 50;
  e.top = 300;
  e.right = 82;
  e.bottom = 275;
  const TextEdit empty = sizedFreeform(e, QString());
  EXPECT_EQ(empty.left, 50);
  EXPECT_EQ(empty.top, 300);
  EXPECT_GE(empty.right - empty.left, 0.8 * 20 - 1e-9);
  EXPECT_NEAR(empty.top - empty.bottom, 1.2 * 20, 1e-9);
  const TextEdit one = sizedFreeform(e, QStringLiteral("A fairly long line of words"));
  EXPECT_GT(one.right - one.left, 150);
  EXPECT_EQ(one.text, QStringLiteral("A fairly long line of words"));
  const TextEdit three = sizedFreeform(e, QStringLiteral("a\nb\nc"));
  EXPECT_NEAR(three.top - three.bottom, 60, 1e-9);
  EXPECT_EQ(three.top, 300);
}

TEST(TypedBoxGeometry, DragStopsAtThePageEdges) {
  TextEdit e;
  e.freeform = true;
  e.left = 100;
  e.right = 150;
  e.top = 400;
  e.bottom = 380;
  const QSizeF frame(306, 396);  // half a point per pixel... 0.5 px per point
  // 10 px right and 20 px down at 0.5 px/pt: 20 pt right, 40 pt lower.
  const TextEdit moved = *nudgedFreeform(e, 612, 792, frame, {10, 20});
  EXPECT_NEAR(moved.left, 120, 1e-9);
  EXPECT_NEAR(moved.bottom, 340, 1e-9);
  EXPECT_NEAR(moved.right - moved.left, 50, 1e-9);
  EXPECT_NEAR(moved.top - moved.bottom, 20, 1e-9);
  const TextEdit far = *nudgedFreeform(e, 612, 792, frame, {1000, -1000});
  EXPECT_NEAR(far.left, 562, 1e-9);
  EXPECT_NEAR(far.top, 792, 1e-9);
  // Wider than the page: the left edge pins at 0.
  e.right = 800;
  EXPECT_NEAR(nudgedFreeform(e, 612, 792, frame, {30, 0})->left, 0, 1e-9);
  EXPECT_FALSE(nudgedFreeform(e, 612, 792, QSizeF(0, 0), {1, 1}));
}

struct ReaderTypedBoxes : test::ReaderFixture {
  ReaderScreen* r = nullptr;

  void openPage() {
    open(1, 1, {}, 1000);
    reader->resize(1000, 900);
    ASSERT_TRUE(ready());
    r = reader.get();
    ASSERT_TRUE(waitUntil([&] { return r->rasterKey()->pageFrame(1) != nullptr; }));
  }
  QList<TextEdit> stored() { return await(app->textEditsFor(path)); }
  ReaderEditDock* dock() { return r->editDock(); }
  QPlainTextEdit* boxField() {
    QPlainTextEdit* field = nullptr;
    waitUntil([&] { return (field = r->findChild<QPlainTextEdit*>(QStringLiteral("typewriterField"))) != nullptr; },
              3000);
    return field;
  }
  void grab(const char* name) {
    test::settle(60);
    r->grab().save(QDir::temp().filePath(QString::fromLatin1(name)));
  }
  void click(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(w->rect().center()), w->mapToGlobal(QPointF(w->rect().center())),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    test::settle(30);
  }
};

TEST_F(ReaderTypedBoxes, WriteModeTapTypeRestyleAndRemove) {
  openPage();
  await(r->toggleWrite());
  ASSERT_TRUE(r->document().is(ReaderMode::write));
  ASSERT_NE(dock(), nullptr);
  // No box yet: the write style, a disabled field and only Save PDF.
  EXPECT_EQ(dock()->heading()->text(), QStringLiteral("Tap anywhere on the page to type"));
  EXPECT_FALSE(dock()->styleRow()->isHidden());
  EXPECT_FALSE(dock()->field()->isEnabled());
  EXPECT_EQ(dock()->field()->placeholderText(), QStringLiteral("Type on the page, or here."));
  EXPECT_TRUE(dock()->removeAllButton()->isHidden());
  EXPECT_TRUE(dock()->removeButton()->isHidden());
  EXPECT_FALSE(dock()->saveButton()->isHidden());
  EXPECT_EQ(dock()->familyMenu()->currentText(), QStringLiteral("Arial"));
  EXPECT_EQ(dock()->sizeMenu()->currentText(), QStringLiteral("14 pt"));
  EXPECT_TRUE(dock()->swatches()[0]->isCurrent());
  grab("tovrin_dock_write.png");

  // A restyle without a box changes only the next box.
  const int undo0 = r->document().history().undoCount();
  await(r->typedBoxes().restyle({.fontSize = 20}));
  EXPECT_EQ(r->state().writeFontSize, 20);
  EXPECT_EQ(r->document().history().undoCount(), undo0);
  EXPECT_TRUE(stored().isEmpty());

  // A tap makes a box of the write style, stored and active, its inline field focused.
  await(r->onRasterTap(PageHit{1, {300, 600}}));
  ASSERT_EQ(stored().size(), 1);
  const TextEdit made = stored()[0];
  EXPECT_EQ(QUuid(made.id).version(), QUuid::Random);
  EXPECT_TRUE(made.freeform);
  EXPECT_EQ(made.fontSize, 20);
  EXPECT_NEAR(made.right - made.left, 32, 1e-9);
  EXPECT_NEAR(made.top - made.bottom, 25, 1e-9);
  EXPECT_TRUE(made.text.isEmpty());
  EXPECT_EQ(r->document().activeEditId(), made.id);
  EXPECT_EQ(r->document().history().undoCount(), undo0 + 1);
  QPlainTextEdit* field = boxField();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }, 2000));
  EXPECT_EQ(dock()->heading()->text(), QStringLiteral("Drag the handle to move. Type at the caret."));
  EXPECT_TRUE(dock()->field()->isEnabled());
  EXPECT_FALSE(dock()->removeButton()->isHidden());

  // Typing in the dock is the box's text: the box grows to fit, one undo step per change.
  dock()->field()->setPlainText(QStringLiteral("Hello box"));
  ASSERT_TRUE(waitUntil([&] { return stored()[0].text == QStringLiteral("Hello box"); }));
  EXPECT_GT(stored()[0].right - stored()[0].left, 60);
  EXPECT_EQ(stored()[0].top, made.top);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("Hello box"));
  EXPECT_EQ(r->document().history().undoCount(), undo0 + 2);

  // Bold from the dock: the active box and the write style together.
  click(dock()->boldToggle());
  ASSERT_TRUE(waitUntil([&] { return stored()[0].fontWeight == 700; }));
  EXPECT_TRUE(r->state().writeBold);
  EXPECT_TRUE(dock()->boldToggle()->isOn());
  click(dock()->swatches()[2]);
  ASSERT_TRUE(waitUntil([&] { return stored()[0].color == 0xFF9B2C2Cu; }));
  EXPECT_TRUE(dock()->swatches()[2]->isCurrent());
  grab("tovrin_dock_box.png");

  // A tap inside the box selects it instead of making another one.
  r->document().setActiveEdit(std::nullopt);
  r->rebuild();
  const TextEdit now = stored()[0];
  await(r->onRasterTap(PageHit{1, {now.left + 5, now.top - 5}}));
  EXPECT_EQ(stored().size(), 1);
  EXPECT_EQ(r->document().activeEditId(), now.id);
  EXPECT_EQ(r->state().writeColor, 0xFF9B2C2Cu);

  // Undo takes back the colour; Remove deletes the box.
  await(r->undo());
  EXPECT_EQ(stored()[0].color, made.color);
  r->document().setActiveEdit(now.id);
  r->rebuild();
  dock()->removeButton()->click();
  ASSERT_TRUE(waitUntil([&] { return stored().isEmpty() && !r->document().activeEditId(); }));
}

// The dock's field shows a box's text in its ink where that reads on the field, and in the
// theme's text colour where it does not (the default near-black ink in the dark theme).
TEST_F(ReaderTypedBoxes, TheDockFieldReadsInBothThemes) {
  openPage();
  await(r->toggleWrite());
  await(r->onRasterTap(PageHit{1, {300, 600}}));
  ASSERT_EQ(stored().size(), 1);
  const QColor ink = QColor::fromRgba(stored()[0].color);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    AppTheme::setCurrent(dark ? AppTheme::dark() : AppTheme::light());
    dock()->field()->setPlainText(dark ? QStringLiteral("Dark") : QStringLiteral("Light"));
    ASSERT_TRUE(waitUntil([&] { return stored()[0].text == dock()->field()->toPlainText(); }));
    const QPalette shown = dock()->field()->palette();
    EXPECT_GE(contrastRatio(shown.color(QPalette::Text), shown.color(QPalette::Base)), 4.5);
    if (!dark) EXPECT_EQ(shown.color(QPalette::Text), ink);
  }
  AppTheme::setCurrent(AppTheme::light());
}

TEST_F(ReaderTypedBoxes, HandleDragMovesTheBox) {
  openPage();
  await(r->toggleWrite());
  await(r->onRasterTap(PageHit{1, {300, 600}}));
  ASSERT_NE(boxField(), nullptr);
  const TextEdit before = stored()[0];
  QWidget* handle = r->findChild<QWidget*>(QStringLiteral("typewriterHandle"));
  ASSERT_NE(handle, nullptr);
  const QPointF at = handle->rect().center();
  const QPointF g = handle->mapToGlobal(at);
  auto send = [&](QEvent::Type type, QPointF d, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at + d, g + d, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(handle, &e);
  };
  send(QEvent::MouseButtonPress, {}, Qt::LeftButton);
  send(QEvent::MouseMove, {40, 30}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {40, 30}, Qt::NoButton);
  ASSERT_TRUE(waitUntil([&] { return stored()[0].left != before.left; }));
  const double k = r->rasterKey()->pageFrame(1)->height() / 792.0;
  EXPECT_NEAR(stored()[0].left, before.left + 40 / k, 0.5);
  EXPECT_NEAR(stored()[0].bottom, before.bottom - 30 / k, 0.5);
  EXPECT_NEAR(stored()[0].right - stored()[0].left, before.right - before.left, 1e-6);

  // At rest a box shows its text; a click on it in another mode selects it and Write takes over.
  boxField()->setPlainText(QStringLiteral("Moved"));
  ASSERT_TRUE(waitUntil([&] { return stored()[0].text == QStringLiteral("Moved"); }));
  r->cancelModes();
  EXPECT_TRUE(waitUntil([&] {
    auto* f = r->findChild<QPlainTextEdit*>(QStringLiteral("typewriterField"));
    return !f || !f->isVisible();
  }, 2000));
  QWidget* box = r->findChild<QWidget*>(QStringLiteral("typewriterBox"));
  ASSERT_NE(box, nullptr);
  test::settle(30);
  const QImage shown = box->grab().toImage();
  int inked = 0;
  for (int x = 0; x < shown.width(); ++x)
    for (int y = 0; y < shown.height(); ++y)
      if (qAlpha(shown.pixel(x, y)) > 200 && qGray(shown.pixel(x, y)) < 100) ++inked;
  EXPECT_GT(inked, 10);
  click(box);
  ASSERT_TRUE(waitUntil([&] { return r->document().activeEditId() == before.id; }));
  EXPECT_TRUE(r->document().is(ReaderMode::write));
  EXPECT_FALSE(r->document().is(ReaderMode::edit));
  EXPECT_NE(boxField(), nullptr);
}

TEST_F(ReaderTypedBoxes, DockShowsTheActiveInPlaceEdit) {
  openPage();
  TextEdit e;
  e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  e.left = 72;
  e.top = 720;
  e.right = 160;
  e.bottom = 698;
  e.text = QStringLiteral("New words");
  e.originalText = QStringLiteral("  ");
  e.fontFamily = QStringLiteral("Found Sans");
  e.fontSize = 13;
  e.fontWeight = 600;
  await(app->upsertTextEdit(path, e));
  r->document().replaceTextEdits(stored());
  r->document().setMode(ReaderMode::edit);
  r->textEdits().select(e);
  ASSERT_NE(dock(), nullptr);
  EXPECT_EQ(dock()->heading()->text(), QStringLiteral("Using ") + e.label());
  EXPECT_FALSE(dock()->originalLine()->isHidden());
  EXPECT_EQ(dock()->originalLine()->shownValue(), QStringLiteral("—"));
  EXPECT_EQ(dock()->editedLine()->shownValue(), QStringLiteral("New words"));
  EXPECT_TRUE(dock()->styleRow()->isHidden());
  EXPECT_FALSE(dock()->removeAllButton()->isHidden());
  EXPECT_EQ(dock()->field()->toPlainText(), QStringLiteral("New words"));
  grab("tovrin_dock_inplace.png");

  // The same edit as a typed box: outside the lists the menus show Arial and 14, weight 600 is
  // not bold, and tapping bold sets 700 without touching the family.
  TextEdit box = e;
  box.freeform = true;
  box.originalText.clear();
  await(app->upsertTextEdit(path, box));
  r->document().replaceTextEdits(stored());
  r->document().setMode(ReaderMode::hand);
  r->document().setMode(ReaderMode::write);
  r->textEdits().select(box);
  EXPECT_EQ(dock()->familyMenu()->currentText(), QStringLiteral("Arial"));
  EXPECT_EQ(dock()->sizeMenu()->currentText(), QStringLiteral("14 pt"));
  EXPECT_FALSE(dock()->boldToggle()->isOn());
  click(dock()->boldToggle());
  ASSERT_TRUE(waitUntil([&] { return stored()[0].fontWeight == 700; }));
  EXPECT_EQ(stored()[0].fontFamily, QStringLiteral("Found Sans"));
  EXPECT_EQ(stored()[0].fontSize, 13);

  // Remove all keeps the typed box; the dock goes with the modes.
  r->document().replaceTextEdits(stored());
  TextEdit inPlace = e;
  inPlace.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  await(app->upsertTextEdit(path, inPlace));
  r->document().replaceTextEdits(stored());
  r->rebuild();
  dock()->removeAllButton()->click();
  ASSERT_TRUE(waitUntil([&] { return r->document().textEdits().size() == 1 && !r->document().activeEditId(); }));
  ASSERT_EQ(stored().size(), 1);
  EXPECT_TRUE(stored()[0].freeform);
  r->cancelModes();
  EXPECT_EQ(dock(), nullptr);
}

TEST_F(ReaderTypedBoxes, OnATurnedPageTheBoxRunsAcrossTheScreenAndShowsAllItsText) {
  for (int rotate : {90, 270}) {
    SCOPED_TRACE(rotate);
    path = test::writeFixturePdf(dir.path(), QStringLiteral("turned%1.pdf").arg(rotate),
                                 {test::ViewPage{612, 792, rotate, {}}});
    openFile(path);
    ASSERT_TRUE(ready());
    r = reader.get();
    // The page as the user sees it: drawn, so its turn is known.
    QWidget* frame = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      return (frame = r->rasterKey()->pageFrame(1)) != nullptr && !r->rasterKey()->pageImage(1).isNull();
    }));
    const EnginePage page = *r->rasterKey()->pageAt(1);
    ASSERT_TRUE(page.rotationKnown());
    const PagePlacement shown = PagePlacement::inFrame(page, QRectF(QPointF(0, 0), frame->size()));

    // A tap near the top left of the page as the user sees it.
    await(r->toggleWrite());
    const QPointF tap(80, 60);
    await(r->onRasterTap(PageHit{1, shown.pagePoint(tap)}));
    QPlainTextEdit* field = boxField();
    ASSERT_NE(field, nullptr);
    field->setPlainText(QStringLiteral("ROT NOTE"));
    ASSERT_TRUE(waitUntil([&] { return !stored().isEmpty() && stored()[0].text == QStringLiteral("ROT NOTE"); }));
    const TextEdit typed = stored()[0];
    // Fitted across the screen: wider than high as shown, its top left where the tap was.
    const QRectF box = shown.rect({typed.left, typed.top, typed.right, typed.bottom});
    EXPECT_GT(box.width(), 2.5 * box.height());
    EXPECT_NEAR(box.left(), tap.x(), 1.5);
    EXPECT_NEAR(box.top(), tap.y(), 1.5);

    // At rest the whole text shows: its ink ends inside the box, short of the view's edge.
    r->cancelModes();
    QWidget* view = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      view = r->findChild<QWidget*>(QStringLiteral("typewriterBox"));
      auto* f = r->findChild<QPlainTextEdit*>(QStringLiteral("typewriterField"));
      return view && (!f || !f->isVisible());
    }));
    test::settle(30);
    const QImage picture = view->grab().toImage();
    int right = -1;
    for (int x = 0; x < picture.width(); ++x)
      for (int y = 0; y < picture.height(); ++y)
        if (qAlpha(picture.pixel(x, y)) > 200 && qGray(picture.pixel(x, y)) < 100) right = std::max(right, x);
    EXPECT_GT(right, 0.6 * box.width()) << "both words";
    EXPECT_LT(right, picture.width() - 2) << "not cut at the view's edge";

    // A drag to the right on screen moves it right on screen.
    await(r->typedBoxes().nudge(typed.id, page, QRectF(QPointF(0, 0), frame->size()), QPointF(40, 0)));
    const TextEdit moved = stored()[0];
    const QRectF after = shown.rect({moved.left, moved.top, moved.right, moved.bottom});
    EXPECT_NEAR(after.left(), box.left() + 40, 1);
    EXPECT_NEAR(after.top(), box.top(), 1);
    EXPECT_NEAR(after.width(), box.width(), 1e-6);
  }
}

}  // namespace
}  // namespace tovrin
