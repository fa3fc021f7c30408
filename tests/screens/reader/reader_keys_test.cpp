/*
 * Checks the reader's keys at three levels: a table of key and modifier pairs against
 * readerKeyCommand, a table of page steps against pageAfterStep, and then key events sent to a
 * real ReaderScreen that ReaderFixture opens on a generated PDF. The screen tests read back
 * state(), document() modes, undo history, the controller's search session and lock flag. Each
 * screen test waits for ready() before pressing anything, and press() delivers one event straight
 * to its target and lets queued work run before the test looks.
 */
#include "screens/reader/reader_keys.h"

#include "widgets/pdf_raster_view.h"

#include "reader_fixtures_support.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>

namespace tovrin {
namespace {

using test::ReaderFixture;
using test::await;
using test::waitUntil;
using K = ReaderCommandId;

// Modifiers must match exactly: Ctrl+Z is undo but Ctrl+Alt+Z is nothing, Ctrl+C copies but
// Ctrl+Shift+C does not. Meta works like Ctrl for Z and C, and Plus still zooms with Shift held. A
// nullopt row means the reader does not claim the key.
TEST(ReaderKeyMap, ExactModifiers) {
  const auto ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, meta = Qt::MetaModifier, alt = Qt::AltModifier;
  struct Row {
    int key;
    Qt::KeyboardModifiers mods;
    std::optional<K> action;
  };
  const Row rows[] = {
      {Qt::Key_Z, ctrl, K::undo},
      {Qt::Key_Z, ctrl | shift, K::redo},
      {Qt::Key_Z, ctrl | alt, std::nullopt},
      {Qt::Key_Z, Qt::NoModifier, std::nullopt},
      {Qt::Key_Y, ctrl, K::redo},
      {Qt::Key_Z, meta, K::undo},
      {Qt::Key_Z, meta | shift, K::redo},
      {Qt::Key_O, ctrl, K::open},
      {Qt::Key_F, ctrl, K::focusSearch},
      {Qt::Key_S, ctrl, K::save},
      {Qt::Key_C, ctrl, K::copy},
      {Qt::Key_C, meta, K::copy},
      {Qt::Key_C, ctrl | shift, std::nullopt},
      {Qt::Key_F3, Qt::NoModifier, K::findNext},
      {Qt::Key_F3, shift, K::findPrevious},
      {Qt::Key_G, ctrl, K::swallow},
      {Qt::Key_G, ctrl | shift, K::swallow},
      {Qt::Key_H, ctrl, K::highlight},
      {Qt::Key_N, ctrl, K::note},
      {Qt::Key_Equal, ctrl, K::zoomIn},
      {Qt::Key_Plus, ctrl, K::zoomIn},
      {Qt::Key_Plus, ctrl | shift, K::zoomIn},
      {Qt::Key_Minus, ctrl, K::zoomOut},
      {Qt::Key_Minus, ctrl | Qt::KeypadModifier, K::zoomOut},
      {Qt::Key_0, ctrl, K::fit},
      {Qt::Key_PageDown, Qt::NoModifier, K::pageDown},
      {Qt::Key_PageUp, Qt::NoModifier, K::pageUp},
      {Qt::Key_PageUp, shift, std::nullopt},
      {Qt::Key_Home, ctrl, K::firstPage},
      {Qt::Key_End, ctrl, K::lastPage},
      {Qt::Key_Home, Qt::NoModifier, std::nullopt},
      {Qt::Key_Delete, Qt::NoModifier, K::deleteActive},
      {Qt::Key_F8, Qt::NoModifier, K::toggleMenus},
      {Qt::Key_Escape, Qt::NoModifier, K::escape},
      {Qt::Key_Escape, shift, std::nullopt},
      // The tab keys belong to the tabbed view around the reader.
      {Qt::Key_T, ctrl, std::nullopt},
      {Qt::Key_W, ctrl, std::nullopt},
      {Qt::Key_Tab, ctrl, std::nullopt},
      {Qt::Key_Backtab, ctrl | shift, std::nullopt},
  };
  // Key in hex and modifiers as an integer, so a failing row can be found in the table.
  for (const Row& r : rows) {
    EXPECT_EQ(readerKeyCommand(r.key, r.mods), r.action) << "key " << std::hex << r.key << " mods " << r.mods.toInt();
  }
}

// Sends the key to target directly rather than to the focus widget, with no text and an optional
// auto-repeat flag. It returns whether the event was accepted, which is how the tests tell a
// consumed key from one passed on.
bool press(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
  QKeyEvent e(QEvent::KeyPress, key, mods, QString(), repeat);
  QApplication::sendEvent(target, &e);
  test::settle(30);
  return e.isAccepted();
}

// Page Down and Page Up show another page or pair every time: in Spread (1-2, 3-4, ...) and
// Book 2 (1, 2-3, 4-5, ...) they move by a pair, elsewhere by a page, never past either end.
TEST(ReaderPageSteps, ByAPairWherePagesStandInPairs) {
  using M = PageLayoutMode;
  // One step from page from in a document of count pages, direction +1 or -1, lands on to. In
  // Spread, from 7 of 9 goes to 9 because 9 stands alone, and from 10 back goes to 7, the start of
  // pair 7-8. In Book 2, from 3 forward goes to 4 because 2-3 is one pair. A count of 0 gives page
  // 1.
  struct Case {
    M mode;
    int from, count, direction, to;
  } cases[] = {
      {M::facing, 1, 10, 1, 3},      {M::facing, 2, 10, 1, 3},     {M::facing, 4, 10, -1, 1},
      {M::facing, 9, 10, 1, 9},      {M::facing, 9, 9, 1, 9},      {M::facing, 7, 9, 1, 9},      {M::facing, 10, 10, -1, 7},
      {M::book, 1, 10, 1, 2},        {M::book, 2, 10, 1, 4},       {M::book, 3, 10, 1, 4},
      {M::book, 3, 10, -1, 1},       {M::book, 1, 10, -1, 1},      {M::book, 10, 10, 1, 10},
      {M::continuous, 4, 10, 1, 5},  {M::horizontal, 4, 10, -1, 3}, {M::bookSingle, 10, 10, 1, 10},
      {M::continuous, 1, 1, -1, 1},  {M::facing, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pageAfterStep(c.mode, c.from, c.count, c.direction), c.to)
        << int(c.mode) << " from " << c.from << " of " << c.count << " by " << c.direction;
  }
}

// A wait has nothing to wait for when no change is expected, so a fixed settle(200) gives a wrong
// turn time to show before the page is checked.
TEST_F(ReaderFixture, PageKeysStayInsideTheDocument) {
  open(12, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  press(r, Qt::Key_PageUp);
  test::settle(200);
  EXPECT_EQ(r->state().currentPage, 1);
  press(r, Qt::Key_End, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return r->state().currentPage == 12; }));
  press(r, Qt::Key_PageDown);
  test::settle(200);
  EXPECT_EQ(r->state().currentPage, 12);
  press(r, Qt::Key_PageUp);
  ASSERT_TRUE(waitUntil([&] { return r->state().currentPage == 11; }));
  press(r, Qt::Key_Home, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return r->state().currentPage == 1; }));
}

// Uses the return value of press() for acceptance, and state() and document() for the effect.
TEST_F(ReaderFixture, KeysTakenRepeatedAndLeftAlone) {
  open(3, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  // Swallowed keys are consumed, and so is F3 with nothing found; the tab keys pass on.
  EXPECT_TRUE(press(r, Qt::Key_F3));
  // Ctrl+Shift+G is swallowed as Ctrl+G is, and Ctrl+T is left unaccepted for the tabbed view
  // around the reader.
  EXPECT_TRUE(press(r, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_FALSE(press(r, Qt::Key_T, Qt::ControlModifier));
  // F8 fires on auto-repeat too.
  press(r, Qt::Key_F8);
  EXPECT_TRUE(r->state().menusHidden);
  // The repeat flag is set here, so F8 toggles back: repeats are not filtered out for it.
  press(r, Qt::Key_F8, Qt::NoModifier, true);
  EXPECT_FALSE(r->state().menusHidden);

  // Escape closes the side pane and the modes, never read preview.
  r->state().sidePaneOpen = true;
  r->document().setMode(ReaderMode::edit);
  r->state().activeEditLabel = QStringLiteral("Arial 12");
  press(r, Qt::Key_Escape);
  EXPECT_FALSE(r->state().sidePaneOpen);
  EXPECT_FALSE(r->document().is(ReaderMode::edit));
  // Leaving edit mode by Escape keeps the label, unlike the second toggleOrEditSelection in
  // ModeTransitions, which clears it.
  EXPECT_EQ(r->state().activeEditLabel, QStringLiteral("Arial 12"));
  r->document().setMode(ReaderMode::readPreview);
  press(r, Qt::Key_Escape);
  EXPECT_TRUE(r->document().is(ReaderMode::readPreview));
  // Back to hand so the busy checks below start from the plain mode.
  r->document().setMode(ReaderMode::hand);

  // Zoom and page keys do nothing while the page view is gone.
  r->setBusy(true);
  // Busy takes the page view away, and zoom and page keys are still accepted while it is gone.
  EXPECT_EQ(r->pageView(), nullptr);
  EXPECT_TRUE(press(r, Qt::Key_Equal, Qt::ControlModifier));
  EXPECT_TRUE(press(r, Qt::Key_End, Qt::ControlModifier));
  r->setBusy(false);
  ASSERT_TRUE(r->pageView());
  // The page view made after busy opens on page 1, so the Ctrl+End pressed while busy turned
  // nothing.
  EXPECT_EQ(r->pageView()->config().initialPage, 1);
}

TEST_F(ReaderFixture, UndoAndRedoKeys) {
  open(2, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  // A checkpoint before the markup is added gives undo exactly one step to take back.
  r->checkpoint();
  Markup m;
  m.id = QStringLiteral("m1");
  await(app->addMarkup(path, m));
  r->document().replaceMarkups(await(app->markupsFor(path)));
  // Ctrl+Alt+Z maps to nothing, so the history still holds its one undo step.
  press(r, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(r->document().history().undoCount(), 1);
  press(r, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return r->document().markups().isEmpty(); }));
  press(r, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(waitUntil([&] { return r->document().markups().size() == 1; }));
  // Redo also writes back to the controller's markup cache, not only to the document.
  EXPECT_EQ(app->markupCache().value(path).size(), 1);
}

TEST_F(ReaderFixture, AFocusedFieldOwnsItsEditingKeys) {
  open(2, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  r->checkpoint();
  // Parented to the reader so the field sits inside it as the edit dock's field would.
  auto* field = new QLineEdit(r);  // as the edit dock's field
  field->setText(QStringLiteral("abc"));
  field->show();
  r->activateWindow();
  field->setFocus();
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
  // Ctrl+Z, Ctrl+H, Ctrl+C and Delete go to the focused field. An unchanged history afterwards
  // shows the reader's undo did not run on any of them.
  for (auto [key, mods] : {std::pair{Qt::Key_Z, Qt::ControlModifier}, std::pair{Qt::Key_H, Qt::ControlModifier},
                           std::pair{Qt::Key_C, Qt::ControlModifier}, std::pair{Qt::Key_Delete, Qt::NoModifier}}) {
    press(field, key, mods);
  }
  EXPECT_EQ(r->document().history().undoCount(), 1);
  EXPECT_EQ(r->document().history().redoCount(), 0);
  // Escape lets go of the field: the reader's keys work again.
  press(field, Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), r);
  press(r, Qt::Key_F8);
  EXPECT_TRUE(r->state().menusHidden);
}

TEST_F(ReaderFixture, EscapeClearsTheSearchFirst) {
  open(2, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  // Opening a reader gives the controller that reader's search session.
  EXPECT_EQ(app->readerSearch(), r->searchSession());
  r->searchController()->setText(QStringLiteral("needle"));
  r->state().sidePaneOpen = true;
  // With text in the search, Escape clears only the text: the side pane stays open.
  press(r, Qt::Key_Escape);
  EXPECT_TRUE(r->searchController()->text().isEmpty());
  EXPECT_TRUE(r->state().sidePaneOpen);
  // Ctrl+F shows the menus and focuses the search; Escape hands the keyboard back.
  r->state().menusHidden = true;
  r->activateWindow();
  press(r, Qt::Key_F, Qt::ControlModifier);
  EXPECT_FALSE(r->state().menusHidden);
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == r->searchController(); }));
  press(r->searchController(), Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), r);
  EXPECT_TRUE(r->state().sidePaneOpen);
  // The newest session is the controller's; the closing reader takes it back.
  EXPECT_EQ(app->readerSearch(), r->searchSession());
  // The closing reader takes its own session back from the controller.
  reader.reset();
  EXPECT_EQ(app->readerSearch(), nullptr);

  // A reader whose session is no longer the current one leaves the controller's value alone.
  open(2, 1);
  ASSERT_TRUE(ready());
  // Another session is installed after the reader opened, so the reader's is no longer current.
  auto other = std::make_shared<ReaderSearchSession>(nullptr);
  app->setReaderSearch(other);
  reader.reset();
  EXPECT_EQ(app->readerSearch(), other);
}

TEST_F(ReaderFixture, ModeTransitions) {
  open(2, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  auto& s = r->state();
  ReaderDocument& d = r->document();
  TextEdit inPlace;
  inPlace.id = QStringLiteral("inplace");
  TextEdit typed;
  typed.id = QStringLiteral("typed");
  typed.freeform = true;
  // One in-place edit and one freeform (typed) edit, used by the Write-off loop below.
  d.replaceTextEdits({inPlace, typed});

  // Edit text twice: on, then off forgetting the active edit.
  d.setMode(ReaderMode::readPreview);
  // From read preview, turning edit on also leaves read preview and moves both the menu tab and
  // the page view's interact mode to edit.
  await(r->toggleOrEditSelection());
  EXPECT_TRUE(d.is(ReaderMode::edit));
  EXPECT_FALSE(d.is(ReaderMode::readPreview));
  EXPECT_EQ(s.menuTab, ReaderMenuTab::edit);
  EXPECT_EQ(r->pageView()->config().interactMode, PdfInteractMode::edit);
  d.setActiveEdit(QStringLiteral("inplace"));
  s.activeEditLabel = QStringLiteral("Arial 12");
  await(r->toggleOrEditSelection());
  EXPECT_FALSE(d.is(ReaderMode::edit));
  EXPECT_FALSE(d.activeEditId());
  EXPECT_FALSE(s.activeEditLabel);

  // Write off keeps an in-place edit selected, forgets a typed box.
  for (auto [id, kept] : {std::pair{"inplace", true}, std::pair{"typed", false}}) {
    // Write is turned on, an edit is made active, and write is turned off again. Only the in-place
    // edit stays active.
    await(r->toggleWrite());
    EXPECT_TRUE(d.is(ReaderMode::write));
    d.setActiveEdit(QString::fromLatin1(id));
    await(r->toggleWrite());
    EXPECT_EQ(d.activeEditId().has_value(), kept) << id;
  }

  // Hand leaves read preview and the side pane alone; the eye clears the modes too.
  s.sidePaneOpen = true;
  d.setMode(ReaderMode::write);
  // cancelModes clears write but leaves read preview and the side pane alone, as the second call
  // shows.
  r->cancelModes();
  EXPECT_FALSE(d.is(ReaderMode::write));
  d.setMode(ReaderMode::readPreview);
  r->cancelModes();
  EXPECT_TRUE(d.is(ReaderMode::readPreview));
  EXPECT_TRUE(s.sidePaneOpen);
  r->toggleReadPreview();
  EXPECT_FALSE(d.is(ReaderMode::readPreview));
  d.setMode(ReaderMode::edit);
  // Turning read preview on from edit ends edit and puts the page view back in hand mode.
  r->toggleReadPreview();
  EXPECT_TRUE(d.is(ReaderMode::readPreview));
  EXPECT_FALSE(d.is(ReaderMode::edit));
  EXPECT_EQ(r->pageView()->config().interactMode, PdfInteractMode::hand);
}

TEST_F(ReaderFixture, TapsClearOnlyVisibleSelections) {
  open(2, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  // A whitespace-only selection is not visible, so the hand-mode tap below leaves it.
  r->document().select({PageTextRange{0, 2, QStringLiteral("  \n")}});
  await(r->onRasterTap(PageHit{1, {}}));
  EXPECT_EQ(r->document().selections().size(), 1);
  r->document().select(r->document().selections() + QList{PageTextRange{3, 6, QStringLiteral("word")}});
  r->document().setMode(ReaderMode::readPreview);
  // In read preview a tap clears nothing, even with a visible word selected.
  await(r->onRasterTap(PageHit{1, {}}));
  EXPECT_EQ(r->document().selections().size(), 2);
  r->document().setMode(ReaderMode::hand);
  // In hand mode, with one selection visible, the tap clears every selection, the whitespace one
  // too.
  await(r->onRasterTap(PageHit{1, {}}));
  EXPECT_TRUE(r->document().selections().isEmpty());
}

TEST_F(ReaderFixture, EditingALockedDocumentUnlocksItSilently) {
  open(2, 1);
  // The lock is set before the reader finishes loading, so the document starts locked.
  await(app->markLocked(path));
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  EXPECT_TRUE(r->document().locked());
  // Turning write on clears the lock in the document and in the controller, and the mode still
  // switches to write.
  await(r->toggleWrite());
  EXPECT_FALSE(r->document().locked());
  EXPECT_FALSE(app->isLocked(path));
  EXPECT_TRUE(r->document().is(ReaderMode::write));
}

}  // namespace
}  // namespace tovrin
