/*
 * Tests PdfFinder's directory skip rules and the Windows and Linux start folders it derives from
 * injected environment and folder checks. It also tests scanRoots, which walks start folders for
 * PDFs and streams PdfScanUpdate snapshots through an async generator, the last marked done with
 * an empty current. A shared PdfScanJob lets the consumer cancel part-way, and the stream still
 * ends with a final snapshot. Each file is reported once despite overlapping roots and looping
 * links.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroAsyncGenerator>

#include "services/system/pdf_finder.h"
#include "test_support.h"

using namespace tovrin;

namespace {

// Creates missing parent folders first; the default content is nine bytes, which the size check in
// the non-ASCII test relies on.
void touch(const QString& path, const QByteArray& bytes = "%PDF-1.4\n") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Collects every snapshot; `onUpdate` may cancel the job part-way.
QCoro::Task<QList<PdfScanUpdate>> collect(QCoro::AsyncGenerator<PdfScanUpdate> stream,
                                          std::function<void(const PdfScanUpdate&)> onUpdate = {}) {
  QList<PdfScanUpdate> updates;
  // Each snapshot is handled in the loop body before the next one is awaited, which is how a
  // cancel from onUpdate lands part-way.
  QCORO_FOREACH(const PdfScanUpdate& update, stream) {
    updates << update;
    if (onUpdate) onUpdate(update);
  }
  co_return updates;
}

QStringList names(const PdfScanUpdate& update) {
  QStringList result;
  for (const FoundPdf& pdf : update.items) result << pdf.name;
  // Sorted so checks do not depend on walk order; the default sort is case-sensitive, putting
  // Case.pdf and Scan.PDF before case.pdf.
  result.sort();
  return result;
}

}  // namespace

TEST(PdfFinder, SkipsTheListedFolderNamesAndSystemPrefixes) {
  // Folder names such as .cache, Temp and node_modules are skipped anywhere, and drive paths match
  // regardless of case or slash direction. Windows Backup is skipped on a drive but not under
  // /srv, and tmpfiles does not count as Temp.
  const struct {
    const char* path;
    bool skipped;
  } cases[] = {
      {"/home/ann/.cache", true},          {"/home/ann/Temp", true},
      {"/home/ann/node_modules", true},    {"D:\\Windows Backup", true},
      {"D:\\Data\\Windows", true},         {"C:\\Program Files Old", true},
      {"c:/programdata/x", true},          {"E:\\$RECYCLE.BIN", true},
      {"D:\\Data", false},                 {"/home/ann/Documents", false},
      {"/srv/Windows Backup", false},      {"/home/ann/tmpfiles", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PdfFinder::skipDirectory(QString::fromUtf8(c.path)), c.skipped) << c.path;
  }
}

TEST(PdfFinder, WindowsStartFoldersInOrder) {
  // C:\Users\Public is not in this set yet is expected in the result, so the public folder is
  // listed without isFolder confirming it.
  const QSet<QString> existing{"C:\\Users\\ann\\Documents", "C:\\Users\\ann\\Google Drive", "C:\\Users",
                               "D:\\", "F:\\"};
  auto isFolder = [&](const QString& p) { return existing.contains(p); };
  auto env = [](const char* name) {
    if (qstrcmp(name, "USERPROFILE") == 0) return QStringLiteral("C:\\Users\\ann");
    if (qstrcmp(name, "PUBLIC") == 0) return QStringLiteral("C:\\Users\\Public");
    return QString();
  };
  EXPECT_EQ(PdfFinder::windowsRoots(env, isFolder),
            (QStringList{"C:\\Users\\ann\\Documents", "C:\\Users\\ann\\Google Drive", "C:\\Users",
                         "C:\\Users\\Public", "D:\\", "F:\\"}));

  auto noEnv = [](const char*) { return QString(); };
  auto onlyUsers = [](const QString& p) { return p == QStringLiteral("C:\\Users"); };
  // With no environment, only C:\Users is left among the candidates this isFolder accepts.
  EXPECT_EQ(PdfFinder::windowsRoots(noEnv, onlyUsers), QStringList{"C:\\Users"});
}

TEST(PdfFinder, LinuxStartFolders) {
  QTemporaryDir dir;
  const QString home = dir.filePath("home/ann");
  QDir().mkpath(home + "/Documents");
  QDir().mkpath(home + "/Downloads");
  QDir().mkpath(dir.filePath("media/ann/USB STICK"));
  // The missing mount folder yields nothing; the expected roots are the home's Documents and
  // Downloads, the folder of homes, and each entry under an existing mount folder.
  LinuxScanPlaces places{home, dir.filePath("home"), {dir.filePath("media/ann"), dir.filePath("missing")}};
  EXPECT_EQ(PdfFinder::linuxRoots(places),
            (QStringList{home + "/Documents", home + "/Downloads", dir.filePath("home"),
                         dir.filePath("media/ann/USB STICK")}));
}

TEST(PdfFinder, WalksTheTreeAndReportsEachPdfOnce) {
  QTemporaryDir dir;
  const QString root = dir.path();
  touch(root + "/docs/Scan.PDF");
  // The expected list keeps Scan.PDF, report.pdf, Case.pdf and case.pdf; notes.pdf.txt, the bare
  // .pdf and both files under skipped folders are left out.
  touch(root + "/docs/notes.pdf.txt");
  touch(root + "/docs/.pdf");
  touch(root + "/docs/deep/a/b/report.pdf", QByteArray(1234, 'x'));
  touch(root + "/docs/node_modules/hidden.pdf");
  touch(root + "/docs/.cache/hidden.pdf");
  touch(root + "/docs/Case.pdf");
  touch(root + "/docs/case.pdf");
  // A link back to an ancestor must not make the walk endless.
  ASSERT_TRUE(QFile::link(root + "/docs", root + "/docs/deep/loop"));

  auto job = std::make_shared<PdfScanJob>();
  // The same files reached through two start folders.
  const auto updates = test::await(collect(PdfFinder::scanRoots(job, {root + "/docs", root, root + "/nope"})));
  ASSERT_FALSE(updates.isEmpty());
  const PdfScanUpdate& last = updates.last();
  EXPECT_TRUE(last.done);
  EXPECT_TRUE(last.current.isEmpty());
  for (int i = 0; i + 1 < updates.size(); ++i) EXPECT_FALSE(updates[i].done);
  EXPECT_EQ(names(last), (QStringList{"Case.pdf", "Scan.PDF", "case.pdf", "report.pdf"}));
  for (const FoundPdf& pdf : last.items) {
    if (pdf.name == "report.pdf") EXPECT_EQ(pdf.sizeBytes, 1234);
  }
  EXPECT_GT(last.folders, 5);
  // The first folder walked already sends a snapshot.
  EXPECT_GE(updates.size(), 2);
}

// Links that lead back up their own tree, links that lead into each other and many links to one
// folder: the walk ends, walks each folder behind links once, and finds what lies beyond them.
TEST(PdfFinder, LinksThatLoopAreNotFollowedAndWhatLiesBeyondIsFound) {
  QTemporaryDir dir;
  const QString root = dir.path() + "/tree";
  touch(root + "/a/b/beyond.pdf");
  touch(root + "/y/y.pdf");
  touch(root + "/shared/s.pdf");
  touch(root + "/z/last.pdf");
  QDir().mkpath(root + "/x");
  QDir().mkpath(root + "/many");
  ASSERT_TRUE(QFile::link(root, root + "/a/b/up"));
  ASSERT_TRUE(QFile::link(root + "/a", root + "/a/b/alsoUp"));
  ASSERT_TRUE(QFile::link(root + "/y", root + "/x/toY"));
  ASSERT_TRUE(QFile::link(root + "/x", root + "/y/toX"));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(QFile::link(root + "/shared", root + QStringLiteral("/many/l%1").arg(i)));

  auto job = std::make_shared<PdfScanJob>();
  const auto updates = test::await(collect(PdfFinder::scanRoots(job, {root})));
  ASSERT_FALSE(updates.isEmpty());
  const PdfScanUpdate& last = updates.last();
  EXPECT_TRUE(last.done);
  QStringList found = names(last);
  // Names are deduplicated first, so this checks which PDFs were found, not how often.
  found.removeDuplicates();
  EXPECT_EQ(found, (QStringList{"beyond.pdf", "last.pdf", "s.pdf", "y.pdf"}));
  // Eight folders, at most one walk through x's link to y and one through a link to shared.
  EXPECT_GE(last.folders, 8);
  EXPECT_LE(last.folders, 10);
}

// Windows hands out names in its code page when asked narrowly; the walk must keep them whole.
TEST(PdfFinder, NamesOutsideAsciiComeBackWhole) {
  QTemporaryDir dir;
  const QString root = dir.path() + QStringLiteral("/Donn\u00e9es \u65e5\u672c");
  const QString pdf = root + QStringLiteral("/\u0410\u0440\u0445\u0438\u0432/\u00dcberblick \u0107.pdf");
  touch(pdf);
  auto job = std::make_shared<PdfScanJob>();
  const auto updates = test::await(collect(PdfFinder::scanRoots(job, {root})));
  ASSERT_FALSE(updates.isEmpty());
  ASSERT_EQ(updates.last().items.size(), 1);
  const FoundPdf& found = updates.last().items.first();
  EXPECT_EQ(found.name, QStringLiteral("\u00dcberblick \u0107.pdf"));
  // Compared as canonical paths, since the reported path may differ in form from the one built
  // here.
  EXPECT_EQ(QFileInfo(found.path).canonicalFilePath(), QFileInfo(pdf).canonicalFilePath());
  EXPECT_EQ(found.sizeBytes, 9);
}

TEST(PdfFinder, ItemsAreNewestFirst) {
  QTemporaryDir dir;
  touch(dir.filePath("old.pdf"));
  touch(dir.filePath("new.pdf"));
  QFile old(dir.filePath("old.pdf"));
  ASSERT_TRUE(old.open(QIODevice::ReadWrite));
  // The old file's modification time is moved three days back so the two times differ however fast
  // they were written.
  ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
  old.close();
  const auto updates = test::await(collect(PdfFinder::scanRoots(std::make_shared<PdfScanJob>(), {dir.path()})));
  ASSERT_EQ(updates.last().items.size(), 2);
  EXPECT_EQ(updates.last().items[0].name, "new.pdf");
}

TEST(PdfFinder, AnEmptyComputerSendsOneFinalSnapshot) {
  const auto updates = test::await(
      collect(PdfFinder::scanRoots(std::make_shared<PdfScanJob>(), {"/nonexistent/tovrin/a", "/nonexistent/b"})));
  ASSERT_EQ(updates.size(), 1);
  EXPECT_TRUE(updates[0].done);
  EXPECT_EQ(updates[0].folders, 0);
  EXPECT_TRUE(updates[0].items.isEmpty());
  EXPECT_TRUE(updates[0].current.isEmpty());
}

TEST(PdfFinder, ACancelEndsWithAFinalSnapshotOfWhatWasFound) {
  QTemporaryDir dir;
  for (int i = 0; i < 40; ++i) touch(dir.filePath(QStringLiteral("f%1/doc%1.pdf").arg(i)));
  auto job = std::make_shared<PdfScanJob>();
  int foundAtCancel = -1;
  const auto updates = test::await(collect(PdfFinder::scanRoots(job, {dir.path()}), [&](const PdfScanUpdate& u) {
    // Cancels on the first snapshot that is not final and records how many items it held.
    if (!u.done && !job->cancelled) {
      foundAtCancel = static_cast<int>(u.items.size());
      job->cancelled = true;
    }
  }));
  ASSERT_GE(updates.size(), 2);
  EXPECT_TRUE(updates.last().done);
  EXPECT_GE(updates.last().items.size(), foundAtCancel);
  // Fewer than 40 shows the walk stopped; at least foundAtCancel shows that nothing found before
  // the cancel was dropped.
  EXPECT_LT(updates.last().items.size(), 40);
}
