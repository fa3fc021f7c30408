#include "services/document/reader_document.h"

#include "state/tovrin_controller.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace tovrin {
namespace {

Markup markupWithId(const QString& id) {
  Markup m;
  m.id = id;
  m.pageNumber = 1;
  return m;
}

QStringList ids(const QList<Markup>& list) {
  QStringList out;
  for (const Markup& m : list) out << m.id;
  return out;
}

struct ReaderDocumentTest : ::testing::Test {
  QTemporaryDir dir;
  TovrinController app{dir.path()};
  const QString path = dir.filePath(QStringLiteral("doc.pdf"));
  void SetUp() override { test::await(app.load()); }

  // A markup added as the reader adds one: a checkpoint, the store, the list read back.
  void add(ReaderDocument& doc, const QString& id) {
    doc.checkpoint();
    test::await(app.addMarkup(path, markupWithId(id)));
    doc.replaceMarkups(test::await(app.markupsFor(path)));
  }
};

TEST_F(ReaderDocumentTest, UndoAndRedoRestoreTheStoreAndTellTheView) {
  ReaderDocument doc(app, path);
  int changes = 0;
  doc.onChanged = [&] { ++changes; };
  test::await(doc.load());
  add(doc, QStringLiteral("a"));
  add(doc, QStringLiteral("b"));
  doc.setActiveSignature(QStringLiteral("s"));

  test::await(doc.undo());
  EXPECT_EQ(ids(doc.markups()), QStringList{"a"});
  EXPECT_EQ(ids(test::await(app.markupsFor(path))), QStringList{"a"});
  EXPECT_FALSE(doc.activeSignatureId());
  EXPECT_EQ(changes, 1);
  test::await(doc.undo());
  EXPECT_TRUE(doc.markups().isEmpty());
  EXPECT_FALSE(doc.history().canUndo());
  test::await(doc.undo());  // nothing left: no change
  EXPECT_EQ(changes, 2);

  test::await(doc.redo());
  test::await(doc.redo());
  EXPECT_EQ(ids(doc.markups()), (QStringList{"a", "b"}));
  EXPECT_EQ(ids(test::await(app.markupsFor(path))), (QStringList{"a", "b"}));
  // A new change empties the redo history.
  test::await(doc.undo());
  add(doc, QStringLiteral("c"));
  EXPECT_FALSE(doc.history().canRedo());

  // A second document of the same file reads what the first stored.
  ReaderDocument again(app, path);
  test::await(again.load());
  EXPECT_EQ(ids(again.markups()), (QStringList{"a", "c"}));
}

TEST_F(ReaderDocumentTest, OneModeAtATimeAndThePendingSignatureLivesInSignMode) {
  ReaderDocument doc(app, path);
  doc.startSigning(QByteArray("png"));
  EXPECT_TRUE(doc.inEditMode());
  doc.setMode(ReaderMode::write);
  EXPECT_TRUE(doc.is(ReaderMode::write));
  EXPECT_FALSE(doc.is(ReaderMode::sign));
  EXPECT_FALSE(doc.pendingSignaturePng());
  // Ending the modes keeps read preview, and read preview is no editing mode.
  doc.endModes();
  EXPECT_TRUE(doc.is(ReaderMode::hand));
  doc.setMode(ReaderMode::readPreview);
  EXPECT_FALSE(doc.inEditMode());
  doc.endModes();
  EXPECT_TRUE(doc.is(ReaderMode::readPreview));
}

TEST_F(ReaderDocumentTest, ALockedDocumentUnlocksBeforeAnEdit) {
  test::await(app.markLocked(path));
  ReaderDocument doc(app, path);
  test::await(doc.load());
  EXPECT_TRUE(doc.locked());
  int changes = 0;
  doc.onChanged = [&] { ++changes; };
  EXPECT_TRUE(test::await(doc.ensureEditable()));
  EXPECT_FALSE(doc.locked());
  EXPECT_FALSE(app.isLocked(path));
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(test::await(doc.ensureEditable()));  // already editable: nothing to tell
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tovrin
