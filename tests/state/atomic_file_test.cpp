/*
 * Tests for AtomicFile and TovrinController::sameFile over a temporary folder. A write goes first
 * to the temporary file named by tempPathFor and only then takes the target's name. The tests also
 * check that links and file modes survive a write, that leftover temporaries are removed, and that
 * sameFile matches paths through relative parts and links but not across a difference in case.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "state/atomic_file.h"
#include "state/tovrin_controller.h"
#include "test_support.h"

using namespace tovrin;

namespace {

QByteArray readAll(const QString& path) { return test::fileBytes(path); }

// ASSERT_TRUE in a helper that returns void ends only the helper on failure; the calling test
// keeps running.
void writeAll(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(test::putFile(path, bytes)); }

TEST(AtomicFileTest, TheTemporaryFileHasNoNameUntilItIsComplete) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("doc.pdf"));
  writeAll(target, "old");
  {
    // The inner scope ends this replacement without the rename, so its destructor runs before the
    // checks that follow the scope.
    AtomicFile::Replacement replacement(target);
    replacement.writeBytes("new and complete");
    // A crash now leaves the folder as it was.
    EXPECT_EQ(test::filesIn(dir.path()), QStringList{QStringLiteral("doc.pdf")});
    // After sealing, the complete bytes sit in the temporary file, yet the checks after the scope
    // show that dropping the replacement still removes it.
    replacement.seal();
    EXPECT_EQ(readAll(AtomicFile::tempPathFor(target)), QByteArray("new and complete"));
    // Given up before the rename: the temporary file goes, the target stays.
  }
  EXPECT_EQ(test::filesIn(dir.path()), QStringList{QStringLiteral("doc.pdf")});
  EXPECT_EQ(readAll(target), QByteArray("old"));
}

TEST(AtomicFileTest, ALinkStaysALinkAndTheFileBehindItIsReplacedWithItsMode) {
  QTemporaryDir dir;
  const QString real = dir.filePath(QStringLiteral("real.pdf"));
  const QString link = dir.filePath(QStringLiteral("link.pdf"));
  writeAll(real, "old");
  QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(QFile::link(real, link));
  AtomicFile::write(link, "new");
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(readAll(real), QByteArray("new"));
  // The mask keeps only the permission bits, so this checks that the owner read and write mode set
  // on the real file before linking is carried over to the new bytes.
  EXPECT_EQ(QFile::permissions(real) & 0x0FFF, QFile::ReadUser | QFile::WriteUser);
  EXPECT_EQ(test::filesIn(dir.path()), QStringList({QStringLiteral("link.pdf"), QStringLiteral("real.pdf")}));
}

TEST(AtomicFileTest, StaleTemporaryOfADocumentGoesWhenItIsOpenedAgain) {
  QTemporaryDir dir;
  const QString doc = dir.filePath(QStringLiteral("guide.pdf"));
  writeAll(doc, "%PDF-1.4 whole");
  writeAll(AtomicFile::tempPathFor(doc), "%PDF-1.4 half-writ");
  // The controller works over the same folder, so opening the document removes the leftover
  // temporary and leaves the document's bytes untouched.
  TovrinController controller(dir.path());
  test::await(controller.load());
  test::await(controller.rememberOpened(doc));
  EXPECT_EQ(readAll(doc), QByteArray("%PDF-1.4 whole"));
  EXPECT_FALSE(QFileInfo::exists(AtomicFile::tempPathFor(doc)));

  // A write that finds one under its name replaces it and leaves nothing.
  writeAll(AtomicFile::tempPathFor(doc), "stale");
  AtomicFile::write(doc, "new");
  EXPECT_EQ(readAll(doc), QByteArray("new"));
  EXPECT_FALSE(QFileInfo::exists(AtomicFile::tempPathFor(doc)));
}

TEST(AtomicFileTest, SameFileSeesThroughRelativePathsAndLinks) {
  QTemporaryDir dir;
  const QString doc = dir.filePath(QStringLiteral("doc.pdf"));
  writeAll(doc, "x");
  ASSERT_TRUE(QFile::link(doc, dir.filePath(QStringLiteral("alias.pdf"))));
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath(QStringLiteral("folder-link"))));
  const QString cwd = QDir::currentPath();
  // Relative names below resolve against the temporary folder. The old working directory is put
  // back at the end, and failing EXPECTs do not skip that step.
  QDir::setCurrent(dir.path());
  EXPECT_TRUE(TovrinController::sameFile(QStringLiteral("doc.pdf"), doc));
  EXPECT_TRUE(TovrinController::sameFile(QStringLiteral("./sub/../doc.pdf"), doc));
  EXPECT_TRUE(TovrinController::sameFile(dir.filePath(QStringLiteral("alias.pdf")), doc));
  EXPECT_TRUE(TovrinController::sameFile(dir.filePath(QStringLiteral("folder-link/doc.pdf")), doc));
  // new.pdf does not exist, so a path through the folder link to it does not count as the
  // document.
  EXPECT_FALSE(TovrinController::sameFile(dir.filePath(QStringLiteral("folder-link/new.pdf")), doc));
  EXPECT_FALSE(TovrinController::sameFile(QStringLiteral("Doc.pdf"), doc));
  QDir::setCurrent(cwd);
}

}  // namespace
