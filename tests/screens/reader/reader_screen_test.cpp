/*
 * Drives a ReaderScreen through ReaderFixture against fixture PDFs and the TovrinController. It
 * covers opening at a remembered page and saving progress, password prompts and open failures, the
 * go-to-page dialog, undo and redo of markups, window state and the stacking of page overlays.
 * Most tests call open with a page count and a start page, wait for ready, then poll with
 * waitUntil, because rendering and storage answer later. Controller calls return tasks that await
 * runs to completion, so each check after an await sees the stored result. The helpers markup and
 * recordMarkup build and record markups the same way the reader's markup step does.
 */
#include "screens/reader/reader_screen.h"

#include "reader_fixtures_support.h"
#include "screens/reader/reader_screen_dialogs.h"
#include "state/tovrin_controller.h"
#include "test_support.h"
#include "theme/app_theme.h"
#include "widgets/icon_button.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace tovrin {
namespace {

using test::ViewLine;
using test::ViewPage;
using test::await;
using test::waitUntil;
using test::ReaderFixture;
using test::writeFixturePdf;
using test::buttonWithText;

// Builds a markup on page 1 with id m<i>, so each index gives a distinct id, while every index
// shares the same rectangle.
Markup markup(int i) {
  Markup m;
  m.id = QStringLiteral("m%1").arg(i);
  m.pageNumber = 1;
  m.left = 10;
  m.top = 50;
  m.right = 40;
  m.bottom = 30;
  return m;
}

TEST_F(ReaderFixture, OpensAtRememberedPageWritesProgressAndNeverReopens) {
  open(12, 5);
  ASSERT_TRUE(ready());
  PdfRasterViewState* key = reader->rasterKey();
  ASSERT_TRUE(key);
  // Opening with 5 as the remembered page must land the key on page 5 of 12 before the reader's
  // own state is read.
  ASSERT_TRUE(waitUntil([&] { return key->currentPage() == 5; }));
  EXPECT_EQ(reader->state().currentPage, 5);
  // Progress is written to the stored library item as both page and pageCount.
  auto item = storedLibraryItem();
  EXPECT_EQ(item.value("page", 0), 5);
  EXPECT_EQ(item.value("pageCount", 0), 12);
  ASSERT_TRUE(waitUntil([&] { return reader->windowTitle() == QStringLiteral("Tovrin PDF Reader \u2014 doc.pdf"); }));

  // Notifications refresh in place: same page view, same open document.
  const int docId = key->document()->id();
  // Kept to compare by pointer: a rebuilt view would have a new address, and a reopened document
  // would have a new id.
  PdfRasterView* view = reader->pageView();
  await(app->toggleFavorite(path));
  await(app->updateSettings(app->settings().copyWith({.readingMode = ReadingMode::sepia})));
  test::settle();
  EXPECT_EQ(reader->pageView(), view);
  EXPECT_EQ(reader->rasterKey()->document()->id(), docId);
  // The new reading mode reaches the existing view's config, and it is the same value paperFor
  // gives for sepia.
  EXPECT_EQ(view->config().paperColor, 0xFFF3EFE6u);

  // Moving the key directly, not through the reader, must still update the stored page.
  await(key->goToPage(7, false));
  ASSERT_TRUE(waitUntil([&] { return reader->state().currentPage == 7; }));
  EXPECT_EQ(storedLibraryItem().value("page", 0), 7);
  EXPECT_EQ(storedLibraryItem().value("pageCount", 0), 12);
}

// paperFor is static, so it is checked without a fixture or an open file.
TEST(ReaderPaper, ThreeReadingModes) {
  EXPECT_EQ(ReaderScreen::paperFor(ReadingMode::paper), 0xFFF7F7F5u);
  EXPECT_EQ(ReaderScreen::paperFor(ReadingMode::sepia), 0xFFF3EFE6u);
  EXPECT_EQ(ReaderScreen::paperFor(ReadingMode::night), 0xFF000000u);
}

TEST_F(ReaderFixture, PasswordPromptUnlocksOrCancels) {
  struct Case {
    bool unlock;
  };
  // Both cases share the fixture: reset drops the previous reader, so each run opens the file and
  // raises the prompt afresh.
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.unlock ? "unlock" : "cancel");
    reader.reset();
    // The third argument gives the fixture PDF a password, so opening it raises the lock prompt.
    open(2, 1, QStringLiteral("s3cret"));
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = test::shownDialog(QStringLiteral("This PDF is locked"))); }));
    bool hasLabel = false;
    for (auto* l : dialog->findChildren<QLabel*>()) hasLabel |= l->text() == QStringLiteral("Password");
    EXPECT_TRUE(hasLabel);
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    ASSERT_TRUE(buttonWithText(dialog, QStringLiteral("Cancel")));
    ASSERT_TRUE(buttonWithText(dialog, QStringLiteral("Unlock")));
    if (c.unlock) {
      field->setText(QStringLiteral("s3cret"));
      buttonWithText(dialog, QStringLiteral("Unlock"))->click();
      // With the right password the document opens and reports its 2 pages.
      ASSERT_TRUE(waitUntil([&] { return reader->state().pageCount == 2; }));
    } else {
      buttonWithText(dialog, QStringLiteral("Cancel"))->click();
      // Cancel supplies no password, so the open fails with the engine's message and the reader
      // keeps no pages.
      ASSERT_TRUE(waitUntil([&] { return reader->rasterKey()->openError().has_value(); }));
      EXPECT_TRUE(reader->rasterKey()->openError()->contains(QStringLiteral("No password supplied by PasswordProvider.")));
      EXPECT_EQ(reader->state().pageCount, 0);
    }
  }
}

TEST_F(ReaderFixture, FilesThatDoNotOpenSayWhyAndOnlyTheEncryptedOneAsksForAPassword) {
  // Each row names a file that cannot be opened, the reason expected, and whether it is the
  // encrypted one.
  for (const test::UnopenablePdf& row : test::unopenablePdfs(dir.path())) {
    SCOPED_TRACE(row.what.toStdString());
    reader = std::make_unique<ReaderScreen>(*app, row.path, 1);
    reader->resize(1000, 700);
    reader->show();
    bool prompted = false;
    // The prompt is cancelled from inside the poll, so the wait carries on until the open error
    // arrives; prompted records whether any prompt appeared.
    ASSERT_TRUE(waitUntil([&] {
      if (QDialog* prompt = test::shownDialog(QStringLiteral("This PDF is locked"))) {
        prompted = true;
        buttonWithText(prompt, QStringLiteral("Cancel"))->click();
      }
      return reader->rasterKey() && reader->rasterKey()->openError().has_value();
    }));
    EXPECT_EQ(prompted, row.needsPassword);
    // The message is a fixed first line plus the row's reason, or the password error for the
    // encrypted file.
    EXPECT_EQ(reader->rasterKey()->openMessage(),
              QStringLiteral("This PDF could not be opened.\n") +
                  (row.needsPassword ? QStringLiteral("PdfException: No password supplied by PasswordProvider.") : row.reason));
    EXPECT_EQ(reader->state().pageCount, 0);
  }
  // Opened, but nothing to show.
  const QString empty = writeFixturePdf(dir.path(), QStringLiteral("no-pages.pdf"), {});
  reader = std::make_unique<ReaderScreen>(*app, empty, 1);
  reader->resize(1000, 700);
  reader->show();
  ASSERT_TRUE(waitUntil([&] { return reader->rasterKey() && reader->rasterKey()->openError().has_value(); }));
  EXPECT_EQ(reader->rasterKey()->openMessage(), QStringLiteral("This PDF has no pages."));
  EXPECT_EQ(reader->state().pageCount, 0);
}

TEST_F(ReaderFixture, GoToPageDialogParsesAndClamps) {
  open(12, 3);
  ASSERT_TRUE(ready());
  struct Case {
    const char* entry;
    int page;
  };
  // Cases run in order on one 12-page document starting at page 3: abc is not a number and leaves
  // page 3, 99 clamps to 12, 0 clamps to 1, and surrounding spaces are accepted, so " 4 " goes to
  // 4.
  for (const Case c : {Case{"abc", 3}, Case{"99", 12}, Case{"0", 1}, Case{" 4 ", 4}}) {
    SCOPED_TRACE(c.entry);
    // The task starts before the dialog exists and is awaited only after Go is clicked, since it
    // finishes only once the dialog is answered.
    auto task = reader->goToPage();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = test::shownDialog(QStringLiteral("Go to page"))); }));
    auto* field = dialog->findChild<QLineEdit*>();
    // The field opens holding the current page.
    EXPECT_EQ(field->text(), QString::number(reader->state().currentPage));
    field->setText(QString::fromLatin1(c.entry));
    buttonWithText(dialog, QStringLiteral("Go"))->click();
    await(std::move(task));
    ASSERT_TRUE(waitUntil([&] { return reader->rasterKey()->currentPage() == c.page; }));
    ASSERT_TRUE(waitUntil([&] { return reader->state().currentPage == c.page; }));
  }
  // Cancel changes nothing.
  auto task = reader->goToPage();
  QDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = test::shownDialog(QStringLiteral("Go to page"))); }));
  dialog->findChild<QLineEdit*>()->setText(QStringLiteral("8"));
  buttonWithText(dialog, QStringLiteral("Cancel"))->click();
  await(std::move(task));
  test::settle();
  // The last case left the reader on page 4, and the cancelled entry of 8 must not move it.
  EXPECT_EQ(reader->state().currentPage, 4);
}

// Only whole numbers parse: a fraction, letters or an empty string give no page.
TEST(ReaderPageEntry, WholeNumbersOnly) {
  EXPECT_EQ(parsePageEntry(QStringLiteral("12")), 12);
  EXPECT_EQ(parsePageEntry(QStringLiteral("abc")), std::nullopt);
  EXPECT_EQ(parsePageEntry(QStringLiteral("2.5")), std::nullopt);
  EXPECT_EQ(parsePageEntry(QString()), std::nullopt);
}

// One recorded change as the markup step makes it: checkpoint, then the controller, then the list.
void recordMarkup(ReaderScreen& reader, TovrinController& app, int i) {
  // The checkpoint must come before the change, so that undo brings back the list as it was
  // without this markup.
  reader.checkpoint();
  await(app.addMarkup(reader.path(), markup(i)));
  // The reader's own list is refreshed from the controller, so it matches what was stored.
  reader.document().replaceMarkups(await(app.markupsFor(reader.path())));
}

TEST_F(ReaderFixture, UndoKeepsAHundredStepsAndANewChangeEmptiesRedo) {
  open(2, 1);
  ASSERT_TRUE(ready());
  // 101 recorded changes go to a history that keeps 100, so the oldest step is dropped.
  for (int i = 1; i <= 101; ++i) recordMarkup(*reader, *app, i);
  EXPECT_EQ(reader->document().history().undoCount(), 100);
  // An active edit and typed field text are set so the test can see undo clear them.
  reader->document().setActiveEdit(QStringLiteral("e1"));
  reader->state().editFieldText = QStringLiteral("typed");
  // Undoing all 100 kept steps leaves m1 in both the store and the list, because m1's own step was
  // the one dropped.
  for (int i = 0; i < 100; ++i) await(reader->undo());
  EXPECT_EQ(await(app->markupsFor(path)).size(), 1);
  EXPECT_EQ(reader->document().markups().size(), 1);
  EXPECT_FALSE(reader->document().activeEditId());
  EXPECT_TRUE(reader->state().editFieldText.isEmpty());
  await(reader->undo());  // nothing left
  EXPECT_EQ(await(app->markupsFor(path)).size(), 1);

  // Redo brings back m2; 99 more steps stay redoable, so canRedo is still true.
  await(reader->redo());
  EXPECT_EQ(await(app->markupsFor(path)).size(), 2);
  EXPECT_TRUE(reader->document().history().canRedo());
  // A new change after an undo empties the redo list, and no restore is left running.
  recordMarkup(*reader, *app, 200);
  EXPECT_FALSE(reader->document().history().canRedo());
  EXPECT_FALSE(reader->document().history().restoring());
}

TEST_F(ReaderFixture, FollowsTheWindowState) {
  open(2, 1);
  ASSERT_TRUE(ready());
  // Both maximised and full screen count as expanded; only the normal state clears it.
  reader->showMaximized();
  ASSERT_TRUE(waitUntil([&] { return reader->state().windowExpanded; }));
  reader->showNormal();
  ASSERT_TRUE(waitUntil([&] { return !reader->state().windowExpanded; }));
  reader->showFullScreen();
  ASSERT_TRUE(waitUntil([&] { return reader->state().windowExpanded; }));
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// Later overlays lie above earlier ones: note pins, then typed boxes, then the tap boxes of
// in-place edits, then signatures.
TEST_F(ReaderFixture, PageOverlaysStackPinsTypedBoxesEditBoxesThenSignatures) {
  open(1, 1);
  ASSERT_TRUE(ready());
  ReaderDocument& d = reader->document();
  Markup note;
  note.id = QStringLiteral("n");
  note.kind = MarkupKind::note;
  note.pageNumber = 1;
  note.left = 100, note.top = 700, note.right = 160, note.bottom = 680;
  TextEdit typed;
  typed.id = QStringLiteral("t");
  // freeform makes this a typed box; the in-place edit below is not freeform and carries
  // originalText.
  typed.freeform = true;
  typed.pageNumber = 1;
  typed = typed.copyWith({.left = 100, .top = 500, .right = 200, .bottom = 480, .text = QStringLiteral("typed")});
  TextEdit inPlace;
  inPlace.id = QStringLiteral("e");
  inPlace.pageNumber = 1;
  inPlace = inPlace.copyWith({.left = 100, .top = 400, .right = 200, .bottom = 380, .text = QStringLiteral("new"),
                              .originalText = QStringLiteral("old")});
  PdfSignature signature;
  signature.id = QStringLiteral("s");
  signature.pageNumber = 1;
  signature.left = 100, signature.top = 300, signature.right = 200, signature.bottom = 260;
  // Listed in the opposite order, so that only the reader's own order can put them right.
  d.replaceSignatures({signature});
  d.replaceTextEdits({inPlace, typed});
  d.replaceMarkups({note});
  // The overlay builder needs the engine's page, which is read from the open document.
  const std::optional<EnginePage> page = reader->rasterKey()->pageAt(1);
  ASSERT_TRUE(page);
  // A 612 by 792 page rectangle is passed; each returned widget is named by its kind, so the order
  // can be read from objectName.
  const QList<QWidget*> overlays = reader->pageViewConfig().pageOverlays(QRectF(0, 0, 612, 792), *page);
  QStringList names;
  for (QWidget* w : overlays) names << w->objectName();
  EXPECT_EQ(names, (QStringList{"notePin", "typewriterBox", "editHitBox", "signatureBox"}));
  // The test deletes the returned widgets itself.
  qDeleteAll(overlays);
}

}  // namespace
}  // namespace tovrin
