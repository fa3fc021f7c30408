/*
 * Tests the file side of PdfTools: page lists parsed against a ten-page document, save and open
 * pickers driven through a scripted dialog service, batches written into a folder, and single
 * files replaced through a temporary sibling. Each dialog test queues answers before the call, and
 * the scripted service records every request so titles, extensions and flags can be checked
 * afterwards. Tasks expected to fail run through capture, so their exception reaches the test as
 * an ordinary C++ exception that EXPECT_THROW or a try block can catch.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "services/system/dialog_service.h"
#include "services/tools/pdf_tools.h"
#include "test_support.h"

namespace tovrin {
namespace {

using test::await;

// Runs a task that may fail; the failure is rethrown here instead of stalling the wait.
struct Outcome {
  // Stays null when the task finished without throwing.
  std::exception_ptr error;
};
// Awaits the task inside a coroutine of its own and keeps any exception, so the outer wait always
// gets a value back.
QCoro::Task<Outcome> capture(QCoro::Task<> task) {
  Outcome outcome;
  try {
    co_await std::move(task);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}
// Takes the task by rvalue so it is awaited once; the stored exception is rethrown on the caller's
// stack.
void awaitOrThrow(QCoro::Task<>&& task) {
  if (auto outcome = await(capture(std::move(task))); outcome.error) std::rethrow_exception(outcome.error);
}

// Inclusive on both ends; from greater than to gives an empty list.
QList<int> range(int from, int to) {
  QList<int> pages;
  for (int p = from; p <= to; ++p) pages.append(p);
  return pages;
}

QByteArray readAll(const QString& path) { return test::fileBytes(path); }

// An ASSERT in a void helper ends only the helper; the failure is still recorded against the test.
void writeAll(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(test::putFile(path, bytes)); }

TEST(ParsePagesTest, TableWithTenPages) {
  struct Row {
    const char* text;
    QList<int> pages;
  };
  // Reversed ranges give nothing, duplicates fold and come back sorted ("3, 3, 2" gives 2, 3),
  // out-of-range or non-numeric single pages are dropped, a bad or huge end runs to page 10, a
  // leading dash starts at page 1, and space-separated numbers are rejected.
  const Row rows[] = {
      {"1, 3, 5-7", {1, 3, 5, 6, 7}},
      {"-3", range(1, 3)},
      {"8-", range(8, 10)},
      {"-", range(1, 10)},
      {"7-5", {}},
      {"3, 3, 2", {2, 3}},
      {"0, 11, x", {}},
      {"2-x", range(2, 10)},
      {"1-2-9", {1, 2}},
      {"-5-3", range(1, 5)},
      {" 2 - 4 , ", {2, 3, 4}},
      {"1 2", {}},
      {"9-99999999999999", {9, 10}},
      {"", {}},
      {"   ", {}},
      {",,", {}},
  };
  // Streaming the text names the row that failed.
  for (const Row& row : rows) EXPECT_EQ(PdfTools::parsePages(QString::fromUtf8(row.text), 10), row.pages) << row.text;
}

// With zero pages even "-" yields nothing.
TEST(ParsePagesTest, NoPagesInAnEmptyDocument) {
  for (const char* text : {"1", "-", "1-5", ""}) EXPECT_TRUE(PdfTools::parsePages(QString::fromUtf8(text), 0).isEmpty());
}

class DialogTest : public ::testing::Test {
 protected:
  // The scripted service replaces the real dialogs for the whole test; TearDown removes it so the
  // next test starts without leftover answers.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    dialogs = std::make_shared<ScriptedDialogService>();
    DialogService::install(dialogs);
  }
  void TearDown() override { DialogService::install(nullptr); }
  QString path(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;
  std::shared_ptr<ScriptedDialogService> dialogs;
};

TEST_F(DialogTest, SaveBytesAddsOrKeepsTheExtension) {
  struct Row {
    QString typed;
    QString ext;
    QString written;
  };
  // The extension is added only when the typed name lacks it, compared without case: "Report.PDF"
  // stays, while "notes.v2" with txt becomes "notes.v2.txt".
  const Row rows[] = {
      {QStringLiteral("report"), QStringLiteral("pdf"), QStringLiteral("report.pdf")},
      {QStringLiteral("Report.PDF"), QStringLiteral("pdf"), QStringLiteral("Report.PDF")},
      {QStringLiteral("notes.TXT"), QStringLiteral("txt"), QStringLiteral("notes.TXT")},
      {QStringLiteral("notes.v2"), QStringLiteral("txt"), QStringLiteral("notes.v2.txt")},
  };
  for (const Row& row : rows) {
    dialogs->answerSave(path(row.typed));
    const auto written = await(PdfTools::saveBytes("bytes", QStringLiteral("suggested"), row.ext));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, path(row.written));
    EXPECT_EQ(readAll(path(row.written)), QByteArray("bytes"));
  }
  // Only the first request is checked, so its extension is the pdf of the first row.
  const auto& request = std::get<SaveFileRequest>(dialogs->requests().first());
  EXPECT_EQ(request.title, QStringLiteral("Save file"));
  EXPECT_EQ(request.suggestedName, QStringLiteral("suggested"));
  EXPECT_EQ(request.extension, QStringLiteral("pdf"));
  EXPECT_TRUE(request.confirmOverwrite);
  // Four rows, four distinct names, four files.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);
}

TEST_F(DialogTest, SaveBytesCancelledWritesNothing) {
  dialogs->answerSave(std::nullopt);
  EXPECT_FALSE(await(PdfTools::saveBytes("bytes", QStringLiteral("a.pdf"))).has_value());
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(DialogTest, SaveBytesAsksBeforeReplacingTheNameItCompleted) {
  writeAll(path(QStringLiteral("old.pdf")), "precious");
  // The typed "old" is completed to "old.pdf", which exists, so a confirmation is asked as the
  // second request, carrying the completed path.
  dialogs->answerSave(path(QStringLiteral("old")));
  dialogs->answerConfirm(false);
  EXPECT_FALSE(await(PdfTools::saveBytes("new", QStringLiteral("x"))).has_value());
  EXPECT_EQ(readAll(path(QStringLiteral("old.pdf"))), QByteArray("precious"));
  ASSERT_EQ(dialogs->requests().size(), 2);
  EXPECT_EQ(std::get<QString>(dialogs->requests().at(1)), path(QStringLiteral("old.pdf")));

  // The same name again, now confirmed, overwrites the old bytes.
  dialogs->answerSave(path(QStringLiteral("old")));
  dialogs->answerConfirm(true);
  EXPECT_EQ(await(PdfTools::saveBytes("new", QStringLiteral("x"))), path(QStringLiteral("old.pdf")));
  EXPECT_EQ(readAll(path(QStringLiteral("old.pdf"))), QByteArray("new"));
}

// Three answers are queued for three calls: "copy" gains ".pdf", "Copy.Pdf" is kept as typed, and
// the cancel yields no path.
TEST_F(DialogTest, PickSavePathNeverWrites) {
  dialogs->answerSave(path(QStringLiteral("copy")));
  dialogs->answerSave(path(QStringLiteral("Copy.Pdf")));
  dialogs->answerSave(std::nullopt);
  EXPECT_EQ(await(PdfTools::pickSavePath(QStringLiteral("a - edited.pdf"), dir.path())), path(QStringLiteral("copy.pdf")));
  EXPECT_EQ(await(PdfTools::pickSavePath(QStringLiteral("a.pdf"), dir.path())), path(QStringLiteral("Copy.Pdf")));
  EXPECT_FALSE(await(PdfTools::pickSavePath(QStringLiteral("a.pdf"), dir.path())).has_value());
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  EXPECT_EQ(std::get<SaveFileRequest>(dialogs->requests().first()).initialFolder, dir.path());
}

TEST_F(DialogTest, PickersPassTheDialogsAnswers) {
  dialogs->answerOpen({path(QStringLiteral("b.pdf")), path(QStringLiteral("a.pdf"))});
  EXPECT_EQ(await(PdfTools::pickPdfs(true)), QStringList({path(QStringLiteral("b.pdf")), path(QStringLiteral("a.pdf"))}));
  // No answer is queued for this call, and the result is empty.
  EXPECT_TRUE(await(PdfTools::pickPdfs()).isEmpty());
  EXPECT_TRUE(await(PdfTools::pickFiles()).isEmpty());
  dialogs->answerFolder(dir.path());
  EXPECT_EQ(await(PdfTools::pickOutputDirectory()), dir.path());

  // Requests are recorded in call order: PDFs with several allowed, one PDF, pictures, then the
  // folder.
  const auto& multi = std::get<OpenFilesRequest>(dialogs->requests().at(0));
  EXPECT_TRUE(multi.allowMultiple);
  EXPECT_EQ(multi.extensions, QStringList{QStringLiteral("pdf")});
  EXPECT_FALSE(std::get<OpenFilesRequest>(dialogs->requests().at(1)).allowMultiple);
  const auto& images = std::get<OpenFilesRequest>(dialogs->requests().at(2));
  EXPECT_TRUE(images.allowMultiple);
  EXPECT_EQ(images.extensions, QStringList({QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png")}));
  EXPECT_EQ(std::get<FolderRequest>(dialogs->requests().at(3)).title, QStringLiteral("Choose export folder"));
}

TEST(SaveBatchTest, CreatesTheFolderAndWritesEveryRecord) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("out/nested"));
  const QList<NamedBytes> records{NamedBytes("one", QStringLiteral("part 1.pdf")),
                                  NamedBytes("two", QStringLiteral("part 2.pdf"))};
  // The nested folder is made on the way, and the count of records written comes back.
  EXPECT_EQ(await(PdfTools::saveBatchToFolder(folder, records)), 2);
  EXPECT_EQ(readAll(folder + QStringLiteral("/part 1.pdf")), QByteArray("one"));
  EXPECT_EQ(readAll(folder + QStringLiteral("/part 2.pdf")), QByteArray("two"));

  const QString empty = dir.filePath(QStringLiteral("empty"));
  // An empty batch still creates its folder and returns 0.
  EXPECT_EQ(await(PdfTools::saveBatchToFolder(empty, {})), 0);
  EXPECT_TRUE(QDir(empty).exists());
}

TEST(SaveBatchTest, RefusesNamesThatLeaveTheFolder) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("out"));
  const QList<NamedBytes> records{NamedBytes("ok", QStringLiteral("a.png")), NamedBytes("bad", QStringLiteral("../b.png")),
                                  NamedBytes("late", QStringLiteral("c.png"))};
  // The lambda turns the valued task into the Task<> that awaitOrThrow takes; "../b.png" resolves
  // outside the folder and raises FileError.
  EXPECT_THROW(awaitOrThrow([](QString f, QList<NamedBytes> r) -> QCoro::Task<> {
                 co_await PdfTools::saveBatchToFolder(f, r);
               }(folder, records)),
               FileError);
  // All or nothing: the good names around the bad one are not written either.
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/a.png")));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("b.png"))));
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/c.png")));
}

TEST(SaveBatchTest, ALinkInTheFolderGivesWayToTheFileAndLeftoversOfAKilledBatchGo) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("out"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString outside = dir.filePath(QStringLiteral("outside.txt"));
  writeAll(outside, "not yours to change");
  // One link points at a file outside the folder, the other dangles; writing must replace each
  // link, not follow it.
  ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/part-1.pdf")));
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere.pdf")), folder + QStringLiteral("/part-2.pdf")));
  // What a batch killed while it wrote would have left.
  writeAll(PdfTools::replacementTempPath(folder + QStringLiteral("/part-2.pdf")), "half a file");

  const QList<NamedBytes> records{NamedBytes("one", QStringLiteral("part-1.pdf")),
                                  NamedBytes("two", QStringLiteral("part-2.pdf"))};
  EXPECT_EQ(await(PdfTools::saveBatchToFolder(folder, records)), 2);
  // The linked outside file keeps its bytes and the dangling target is never created.
  EXPECT_EQ(readAll(outside), QByteArray("not yours to change"));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("nowhere.pdf"))));
  for (const QString& name : {QStringLiteral("part-1.pdf"), QStringLiteral("part-2.pdf")})
    EXPECT_FALSE(QFileInfo(folder + u'/' + name).isSymLink()) << name.toStdString();
  EXPECT_EQ(readAll(folder + QStringLiteral("/part-1.pdf")), QByteArray("one"));
  // Hidden and system entries are listed too, so a leftover temporary file would show up here.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList({QStringLiteral("part-1.pdf"), QStringLiteral("part-2.pdf")}));
}

TEST(ReplaceFileTest, ReplacesOrCreatesWithoutLeavingTheTemporaryFile) {
  QTemporaryDir dir;
  const QString existing = dir.filePath(QStringLiteral("doc.pdf"));
  writeAll(existing, "old content");
  // Owner-only permissions; the replacement must carry this mode over.
  QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner);
  // A stale temporary from an earlier run sits where the new bytes are staged.
  writeAll(PdfTools::replacementTempPath(existing), "stale");
  await(PdfTools::replaceFile(existing, "new"));
  EXPECT_EQ(readAll(existing), QByteArray("new"));
  EXPECT_FALSE(QFile::permissions(existing) & (QFile::ReadGroup | QFile::ReadOther));  // the mode is kept

  const QString fresh = dir.filePath(QStringLiteral("fresh.pdf"));
  await(PdfTools::replaceFile(fresh, "created"));
  EXPECT_EQ(readAll(fresh), QByteArray("created"));
  // Only the two targets remain, with no temporary file, hidden or not.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({QStringLiteral("doc.pdf"), QStringLiteral("fresh.pdf")}));
}

TEST(ReplaceFileTest, TargetThatCannotBeReplacedIsLeftAloneWithoutATemporaryFile) {
  QTemporaryDir dir;
  // A folder with content cannot be renamed over.
  const QString target = dir.filePath(QStringLiteral("busy.pdf"));
  // A non-empty directory sits at the target's name, so the rename onto it fails.
  ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inside")));
  try {
    awaitOrThrow(PdfTools::replaceFile(target, "new bytes"));
    FAIL() << "replaceFile succeeded";
  } catch (const FileError& e) {
    // The message names the target and the system's reason.
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Could not write %1: Is a directory").arg(target));
  }
  // The staged temporary is removed after the failure, and the directory's content stays.
  EXPECT_FALSE(QFileInfo::exists(PdfTools::replacementTempPath(target)));
  EXPECT_TRUE(QDir(target + QStringLiteral("/inside")).exists());
}

TEST(ReplaceFileTest, UnwritableFolderFailsBeforeTouchingTheTarget) {
  // The folder does not exist, so the write fails with FileError before any file is made.
  EXPECT_THROW(awaitOrThrow(PdfTools::replaceFile(QStringLiteral("/nonexistent-folder/x.pdf"), "b")), FileError);
}

}  // namespace
}  // namespace tovrin
