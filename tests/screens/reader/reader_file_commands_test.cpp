/*
 * Exercises the reader's file commands (save, export copy, lock, unlock and replace-and-reload)
 * against real PDF files, plus the plain rules for the lock label, the export name and which text
 * edits count. Each fixture test installs a scripted dialog service, opens a reader on a fixture
 * file, seeds records through the app, then copies them into the reader's document with `reload`.
 * Outcomes are read from the transient bar's text, the file's bytes, the page text the engine
 * extracts and the records the app stores. The service must be installed before a command asks for
 * a file name, and removed before the base fixture tears down.
 */
#include "screens/reader/reader_file_commands.h"

#include "hostile_fixtures_support.h"
#include "reader_fixtures_support.h"
#include "services/system/dialog_service.h"
#include "services/engine/program/pdf_engine.h"
#include "widgets/transient_bar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::waitUntil;

// A 40×20 solid red image encoded as PNG, used as the signature's picture.
QByteArray redPng() {
  QImage image(40, 20, QImage::Format_ARGB32);
  image.fill(Qt::red);
  return test::pngOf(image);
}

// One signature on page 1. `showCaption` decides whether the lock label adds the signer and date
// after the name, as the rules test shows.
PdfSignature signature(bool showCaption) {
  PdfSignature s;
  s.id = QStringLiteral("sig");
  s.pageNumber = 1;
  // The comma operator sets all four bounds in one statement. As in `typedBox`, top is given a
  // larger value than bottom.
  s.left = 100, s.top = 300, s.right = 220, s.bottom = 240;
  s.png = redPng();
  s.signer = QStringLiteral("Ada Byron");
  s.signedAt = QDateTime(QDate(2026, 3, 5), QTime(12, 0));
  s.showCaption = showCaption;
  return s;
}

// A freeform edit on page 1 with the given text. Whether it counts depends only on that text not
// being blank, as the rules test checks.
TextEdit typedBox(QString text) {
  TextEdit e;
  e.id = QStringLiteral("box");
  e.pageNumber = 1;
  e.freeform = true;
  e.left = 72, e.top = 500, e.right = 300, e.bottom = 470;
  e.text = std::move(text);
  return e;
}

// Yields an empty array when the file cannot be opened, so a missing file compares unequal to any
// non-empty content.
QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opens the file in its own engine document, measures the extracted text of one page, and awaits
// the close before returning. A length of 0 is how the tests tell that a page became a picture.
int pageTextLength(const QString& path, int page) {
  EngineDocument doc = test::await(EngineDocument::open(path));
  const int length = static_cast<int>(test::await(doc.page(page).loadText()).text.size());
  test::await(doc.close());
  return length;
}

struct ReaderFileCommands : test::ReaderFixture {
  // Shared so the service installed for the app and the test's own handle are the same object.
  // Answers queued with answerSave are what the save dialog returns, and requests() records what
  // was asked.
  std::shared_ptr<ScriptedDialogService> dialogs = std::make_shared<ScriptedDialogService>();

  // The base fixture is set up first, then the scripted dialogs replace the real ones for the
  // whole test.
  void SetUp() override {
    ReaderFixture::SetUp();
    DialogService::install(dialogs);
  }
  void TearDown() override {
    // Uninstalled before the base fixture tears down, which reverses the order of SetUp.
    DialogService::install(nullptr);
    ReaderFixture::TearDown();
  }
  // The text currently shown in the reader's transient bar, which is where every file command
  // reports its outcome.
  QString bar() { return TransientBars::hostFor(reader.get())->currentText(); }
  // Records written through the app are not seen by the reader's document until its three lists
  // are replaced from storage. This copies markups, text edits and signatures across.
  void reload() {
    ReaderRecords lists;
    lists.markups = test::await(app->markupsFor(path));
    lists.textEdits = test::await(app->textEditsFor(path));
    lists.signatures = test::await(app->signaturesFor(path));
    reader->document().replaceMarkups(lists.markups);
    reader->document().replaceTextEdits(lists.textEdits);
    reader->document().replaceSignatures(lists.signatures);
  }
};

TEST(ReaderFileCommandsRules, LabelsNamesAndWhatCounts) {
  EXPECT_EQ(lockLabelFor({signature(false)}), QStringLiteral("Signed and locked · Ada Byron"));
  EXPECT_EQ(lockLabelFor({signature(true)}), QStringLiteral("Signed and locked · Signed by Ada Byron · 05/03/2026"));
  // Only the directory and the final ".pdf" are stripped; inner dots stay, and " - edited.pdf" is
  // appended.
  EXPECT_EQ(exportCopyName(QStringLiteral("/a/b/report.v2.pdf")), QStringLiteral("report.v2 - edited.pdf"));
  TextEdit inPlace;
  inPlace.originalText = inPlace.text = QStringLiteral("Same");
  // An in-place edit whose text still equals its original counts as no change.
  EXPECT_FALSE(textEditCounts(inPlace));
  inPlace.text = QStringLiteral("Other");
  EXPECT_TRUE(textEditCounts(inPlace));
  // A typed box holding only spaces does not count, while any visible text does.
  EXPECT_FALSE(textEditCounts(typedBox(QStringLiteral("  "))));
  EXPECT_TRUE(textEditCounts(typedBox(QStringLiteral("Hi"))));
}

// Save writes nothing to the PDF. It only reports whether the document holds something worth
// keeping.
TEST_F(ReaderFileCommands, SaveOnlyReportsWhetherThereIsAnythingToKeep) {
  open(1, 1);
  ASSERT_TRUE(ready());
  const QByteArray before = test::fileBytes(path);
  TextEdit unchanged;
  unchanged.id = QStringLiteral("e");
  unchanged.originalText = unchanged.text = QStringLiteral("Page 1");
  reader->document().replaceTextEdits({unchanged});
  // Triggered through the command table without awaiting, so the test polls the bar for the
  // report.
  reader->commands().trigger(ReaderCommandId::save);
  EXPECT_TRUE(waitUntil([&] { return bar() == QStringLiteral("doc.pdf is up to date"); }));

  Markup m;
  m.id = QStringLiteral("m");
  reader->document().replaceMarkups({m});
  // Awaited directly, so the bar can be read right after without polling.
  test::await(reader->fileCommands().confirmSaved());
  EXPECT_EQ(bar(), QStringLiteral("Changes saved. Continue editing, or use Export copy for a finished PDF."));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Neither report changed the file, even with a markup present.
  EXPECT_EQ(f.readAll(), before);  // nothing written
}

TEST_F(ReaderFileCommands, ExportWritesAFinishedCopyAndRefusesTheWorkingFile) {
  open(2, 1);
  ASSERT_TRUE(ready());
  reader->document().replaceTextEdits({typedBox(QStringLiteral("Typed words"))});

  // The working file under another spelling of its path is refused.
  dialogs->answerSave(dir.path() + QStringLiteral("/./doc.pdf"));
  test::await(reader->fileCommands().exportCopy());
  EXPECT_EQ(bar(), QStringLiteral("Choose a different filename. Export keeps the working PDF editable."));
  // The first recorded request comes from the refused attempt. Its suggested name is built by the
  // same rule as `exportCopyName`.
  const auto& request = std::get<SaveFileRequest>(dialogs->requests().first());
  EXPECT_EQ(request.suggestedName, QStringLiteral("doc - edited.pdf"));

  // Without signatures only the edited page is rasterised: page 2 keeps its text.
  const QString target = dir.filePath(QStringLiteral("copy.pdf"));
  dialogs->answerSave(target);
  test::await(reader->fileCommands().exportCopy());
  EXPECT_EQ(bar(), QStringLiteral("Exported copy.pdf"));
  ASSERT_TRUE(QFile::exists(target));
  // The typed box sits on page 1, so only page 1 loses its text.
  EXPECT_EQ(pageTextLength(target, 1), 0);
  EXPECT_GT(pageTextLength(target, 2), 0);
  EXPECT_GT(pageTextLength(path, 1), 0);  // the working file is untouched
  // Exporting leaves the typed box in the reader's document, ready for further editing.
  EXPECT_EQ(reader->document().textEdits().size(), 1);

  // A cancelled dialog does nothing; a reader closed while flattening writes no file.
  test::await(reader->fileCommands().exportCopy());
  const QString late = dir.filePath(QStringLiteral("late.pdf"));
  dialogs->answerSave(late);
  // Kept un-awaited so the reader can be destroyed while the export is in flight. Awaiting
  // afterwards lets the coroutine finish before checking that no file appeared.
  auto exporting = reader->fileCommands().exportCopy();
  ASSERT_TRUE(waitUntil([&] { return bar() == QStringLiteral("Exporting finished PDF…"); }));
  reader.reset();
  test::await(std::move(exporting));
  EXPECT_FALSE(QFile::exists(late));
}

// Each case reaches the working file by a different path spelling: relative, through a symlink, or
// with a symlink as the target. The export must refuse every one of them and leave the bytes
// alone.
TEST_F(ReaderFileCommands, ExportRefusesTheWorkingFileThroughLinksAndRelativePaths) {
  const QString real = test::writeFixturePdf(dir.path(), QStringLiteral("real.pdf"), test::fixturePages(1));
  const QByteArray before = test::fileBytes(real);
  const QString link = dir.filePath(QStringLiteral("link.pdf"));
  // Creates a symbolic link to the real file; the assertion stops the test where links cannot be
  // made.
  ASSERT_TRUE(QFile::link(real, link));
  const QString cwd = QDir::currentPath();
  // Makes the relative name "real.pdf" resolve to the fixture file. The old directory is restored
  // after the loop.
  QDir::setCurrent(dir.path());
  struct Case {
    const char* what;
    QString opened;
    QString target;
  };
  for (const Case& c : {Case{"opened by a relative path", QStringLiteral("real.pdf"), real},
                        Case{"opened through a link", link, real},
                        Case{"a link to the working file as target", real, link}}) {
    SCOPED_TRACE(c.what);
    // Each case opens a fresh reader on its own path, which destroys the previous reader.
    reader = std::make_unique<ReaderScreen>(*app, c.opened, 1);
    reader->resize(1000, 700);
    reader->show();
    ASSERT_TRUE(waitUntil([&] { return reader->loaded() && reader->state().pageCount > 0; }));
    reader->document().replaceTextEdits({typedBox(QStringLiteral("Typed words"))});
    dialogs->answerSave(c.target);
    reader->commands().trigger(ReaderCommandId::exportCopy);
    EXPECT_TRUE(waitUntil([&] { return bar() == QStringLiteral("Choose a different filename. Export keeps the working PDF editable."); }))
        << bar().toStdString();
    // Gives any late write time to land before the bytes are compared.
    test::settle(200);
    QFile f(real);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // The link must still be a link, so the export did not replace it with a file.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
  }
  QDir::setCurrent(cwd);
}

TEST_F(ReaderFileCommands, ExportCopyThatCannotBeWrittenKeepsTheOldFileAndSaysWhy) {
  open(2, 1);
  ASSERT_TRUE(ready());
  reader->document().replaceTextEdits({typedBox(QStringLiteral("Typed words"))});
  const QString out = dir.filePath(QStringLiteral("out"));
  const QString target = out + QStringLiteral("/doc - edited.pdf");
  // Content already in the target before each attempt. A failed export must leave it as it was.
  const QByteArray old = "%PDF-1.4 last week's copy";
  for (const test::WriteFailure failure : test::kWriteFailures) {
    SCOPED_TRACE(test::nameOf(failure));
    dialogs->answerSave(target);
    // Arranges the named failure in the folder around the target, runs the export inside it, and
    // returns the system's reason. An empty reason means the failure could not be arranged here.
    const QString cause = test::underWriteFailure(failure, out, target, old, [&] {
      reader->commands().trigger(ReaderCommandId::exportCopy);
      ASSERT_TRUE(waitUntil([&] { return bar().startsWith(QStringLiteral("Could not export")); }, 30000)) << bar().toStdString();
    });
    ASSERT_FALSE(cause.isEmpty()) << "no read-only folder could be made here";
    // The report nests the write error, with target and cause filled in, inside the export
    // message.
    EXPECT_EQ(bar(), QStringLiteral("Could not export: Could not write %1: %2").arg(target, cause));
    // With the folder missing there is no old file to keep, so the content and listing checks are
    // skipped.
    if (failure != test::WriteFailure::missingFolder) {
      EXPECT_EQ(test::fileBytes(target), old);
      // Only the target remains in the folder, so no partial or temporary file was left behind.
      EXPECT_EQ(test::filesIn(out), QStringList{QStringLiteral("doc - edited.pdf")});
    }
    // Clears the bar so the next iteration's wait cannot match this iteration's message.
    TransientBars::hostFor(reader.get())->dismiss();
  }
}

TEST_F(ReaderFileCommands, AFailedExportIsReportedAndWritesNothing) {
  open(1, 1);
  ASSERT_TRUE(ready());
  reader->document().replaceTextEdits({typedBox(QStringLiteral("Typed"))});
  // The parent folder does not exist, so the write cannot succeed.
  const QString target = dir.filePath(QStringLiteral("missing-folder/copy.pdf"));
  dialogs->answerSave(target);
  test::await(reader->fileCommands().exportCopy());
  EXPECT_TRUE(bar().startsWith(QStringLiteral("Could not export: "))) << bar().toStdString();
  EXPECT_FALSE(QFile::exists(target));
}

// A page that cannot be drawn, also in a fresh engine process, is never passed off as finished:
// the lock says which and leaves the file, the records and the mark as they were; the export
// copies the page as it was and says so.
TEST_F(ReaderFileCommands, APageThatCannotBeDrawnFailsTheLockAndIsNamedByTheExport) {
  // Replaces the fixture's path with a file written below, which is then opened instead of the
  // default one.
  path = dir.filePath(QStringLiteral("doc.pdf"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::slowPagePdf(3, true));  // page 1 draws far slower than the bound below
  }
  const QByteArray before = bytesOf(path);
  openFile(path);
  ASSERT_TRUE(ready());
  test::await(app->upsertSignature(path, signature(false)));
  reload();
  // A 300 ms bound makes the slow page fail to draw. The Restore guard resets the bound to ten
  // seconds when the test leaves, including through an early ASSERT return.
  PdfEngine::setRenderWorkBound(std::chrono::milliseconds(300));
  struct Restore {
    ~Restore() { PdfEngine::setRenderWorkBound(std::chrono::seconds(10)); }
  } restore;

  test::await(reader->fileCommands().lock());
  // The lock names the page that failed, and the three checks after it show the file, the lock
  // mark and the stored signature all unchanged.
  EXPECT_EQ(bar(), QStringLiteral("Could not lock: Page 1 could not be drawn."));
  EXPECT_EQ(bytesOf(path), before);
  EXPECT_FALSE(app->isLocked(path));
  EXPECT_EQ(test::await(app->signaturesFor(path)).size(), 1);

  const QString target = dir.filePath(QStringLiteral("copy.pdf"));
  dialogs->answerSave(target);
  test::await(reader->fileCommands().exportCopy());
  // The export still writes the file but reports that the page was copied as it was, not
  // flattened.
  EXPECT_EQ(bar(), QStringLiteral("Exported copy.pdf. Flattened 0 of 1 pages: page 1 could not be drawn."));
  EXPECT_TRUE(QFile::exists(target));
}

TEST_F(ReaderFileCommands, LockBurnsInTheSignatureAndUnlockOnlyClearsTheMark) {
  open(1, 1);
  ASSERT_TRUE(ready());
  test::await(reader->fileCommands().lock());
  // With no signature stored, lock refuses and only asks for one.
  EXPECT_EQ(bar(), QStringLiteral("Add a signature first, then lock the PDF."));

  // A markup, a signature and a typed box are stored so that lock's effect on each kind can be
  // told apart.
  Markup m;
  m.id = QStringLiteral("m");
  m.pageNumber = 1;
  test::await(app->addMarkup(path, m));
  test::await(app->upsertSignature(path, signature(false)));
  test::await(app->upsertTextEdit(path, typedBox(QStringLiteral("Typed"))));
  reload();
  test::await(reader->fileCommands().lock());
  EXPECT_EQ(bar(), QStringLiteral("Locked doc.pdf"));
  EXPECT_TRUE(app->isLocked(path));
  EXPECT_TRUE(reader->document().locked());
  // The signature and text edit are burnt into the page and cleared from both the document and the
  // store. The markup is kept.
  EXPECT_TRUE(reader->document().signatures().isEmpty());
  EXPECT_TRUE(reader->document().textEdits().isEmpty());
  EXPECT_TRUE(test::await(app->signaturesFor(path)).isEmpty());
  EXPECT_EQ(test::await(app->markupsFor(path)).size(), 1);
  EXPECT_EQ(pageTextLength(path, 1), 0);  // the page is a picture now
  // No temporary file is left beside the working file after the replacement.
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tovrin.tmp")));
  // The reader shows the replaced file again, with the banner.
  ASSERT_TRUE(waitUntil([&] { return reader->pageView() && reader->state().pageCount == 1; }));
  // The banner comes with the reader's next sync after the reopen, not with the lock's return.
  QWidget* banner = nullptr;
  EXPECT_TRUE(waitUntil([&] {
    banner = reader->findChild<QWidget*>(QStringLiteral("lockedBanner"));
    return banner && banner->isVisible();
  }));
  // Saves a picture of the locked reader into the test folder; nothing below reads it.
  reader->grab().save(dir.filePath(QStringLiteral("locked.png")));

  // The banner's Unlock clears the mark; the pages stay as locking left them.
  auto* unlock = reader->findChild<QAbstractButton*>(QStringLiteral("lockedBannerUnlock"));
  ASSERT_TRUE(unlock);
  unlock->click();
  ASSERT_TRUE(waitUntil([&] { return !app->isLocked(path); }));
  EXPECT_TRUE(waitUntil([&] { return bar() == QStringLiteral("Unlocked. You can edit, write, and sign again."); }));
  EXPECT_TRUE(waitUntil([&] { return !reader->findChild<QWidget*>(QStringLiteral("lockedBanner")); }));
  // Unlocking clears only the mark: page 1 still has no extractable text.
  EXPECT_EQ(pageTextLength(path, 1), 0);
}

TEST_F(ReaderFileCommands, LockReopensThePageTheReaderWasOn) {
  open(6, 1);
  ASSERT_TRUE(ready());
  ReaderScreen* r = reader.get();
  // Moves to page 4 before locking so the reopen has a page other than the first to restore.
  test::await(r->rasterKey()->goToPage(4, false));
  ASSERT_TRUE(waitUntil([&] { return r->state().currentPage == 4; }));
  test::await(app->upsertSignature(path, signature(false)));
  reload();
  test::await(r->fileCommands().lock());
  ASSERT_EQ(bar(), QStringLiteral("Locked doc.pdf"));
  ASSERT_TRUE(waitUntil([&] { return r->pageView() && r->state().pageCount == 6; }));
  // The raster view has to land on page 4 after the reopen. The settle and the second check catch
  // a later jump back to page 1.
  EXPECT_TRUE(waitUntil([&] { return r->rasterKey() && r->rasterKey()->currentPage() == 4; }));
  test::settle(200);
  EXPECT_EQ(r->rasterKey()->currentPage(), 4);
  EXPECT_EQ(r->state().currentPage, 4);
}

TEST_F(ReaderFileCommands, AFailedReplacementStepKeepsTheListsAndReportsIt) {
  open(1, 1);
  ASSERT_TRUE(ready());
  test::await(app->upsertSignature(path, signature(false)));
  reload();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray same = f.readAll();
  // The `co_return` makes the lambda a coroutine, so the exception is held in the task and
  // surfaces when the task is awaited, not when the lambda is called.
  auto failing = []() -> QCoro::Task<> {
    throw std::runtime_error("the records could not be written");
    co_return;
  };
  // The step fails before anything is replaced; the current bytes are passed, and the success text
  // must never reach the bar.
  test::await(reader->fileCommands().replaceAndReload(failing, same, QStringLiteral("never shown")));
  // The failure report appends the exception's message to a fixed prefix.
  EXPECT_EQ(bar(), QStringLiteral("Could not replace the file: the records could not be written"));
  EXPECT_FALSE(app->isLocked(path));
  EXPECT_EQ(reader->document().signatures().size(), 1);
  // The busy flag is cleared even though the step threw, and the reader still shows its page
  // afterwards.
  EXPECT_FALSE(reader->state().busy);
  EXPECT_TRUE(waitUntil([&] { return reader->pageView() != nullptr && reader->state().pageCount == 1; }));
}

}  // namespace
}  // namespace tovrin
