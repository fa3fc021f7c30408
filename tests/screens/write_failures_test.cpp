// The screens' own writers against a full disk, a read-only folder and a missing folder: the user
// reads the system's cause, the file that was there stays byte for byte, nothing is left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "reader_fixtures_support.h"
#include "screens/print_dialog.h"
#include "services/dialog_service.h"
#include "services/print_service.h"
#include "screens/reader_commands.h"
#include "widgets/transient_bar.h"

namespace tovrin {
namespace {

using test::buttonWithText;
using test::waitUntil;

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT here only returns from this helper when the file cannot be opened.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

enum class Failure { fullDisk, readOnlyFolder, missingFolder };
constexpr Failure kFailures[] = {Failure::fullDisk, Failure::readOnlyFolder, Failure::missingFolder};
// Byte cap on file size used for the full-disk case. The old content is written before the cap
// takes effect.
constexpr qint64 kLimit = 4096;

const char* nameOf(Failure f) {
  return f == Failure::fullDisk ? "full disk" : f == Failure::readOnlyFolder ? "read-only folder" : "missing folder";
}

// Sets up the folder `out` with the old file (none when it is to be missing), arranges the
// failure around `act` and gives the system's cause it should name.
QString underFailure(Failure failure, const QString& out, const QString& oldFile, const QByteArray& old,
                     const std::function<void()>& act) {
  // Each case starts from an empty folder, so files from the previous case cannot satisfy its
  // checks.
  QDir(out).removeRecursively();
  if (failure == Failure::missingFolder) {
    // The folder is never recreated, so the action writes into a path whose directory is absent.
    act();
    return QStringLiteral("No such file or directory");
  }
  QDir().mkpath(out);
  writeAll(oldFile, old);
  if (failure == Failure::fullDisk) {
    // The limit applies only while it is in scope, covering just the action. The cause is read
    // before the limit is released.
    test::FileSizeLimit limit(kLimit);
    act();
    return test::FileSizeLimit::cause();
  }
  test::ReadOnlyFolder readOnly(out);
  // Empty when a read-only folder cannot be made here; callers assert that the cause is non-empty.
  if (!readOnly.active()) return {};
  act();
  return readOnly.cause();
}

// No print server is needed for Print to PDF.
class NoPrinters : public CupsPrintService {
 public:
  QCoro::Task<QList<Printer>> printers() override {
    // Throwing makes printer listing fail. The co_return is never reached but makes this function
    // a coroutine.
    throw PrintServiceError("no print server");
    co_return {};
  }
};

TEST(WriteFailures, PrintToPdfKeepsTheOldFileAndSaysWhy) {
  test::await(PdfEngine::initialize());
  QTemporaryDir dir;
  auto files = std::make_shared<ScriptedDialogService>();
  DialogService::install(files);
  const QString doc = test::writeFixturePdf(dir.path(), QStringLiteral("report.pdf"), test::fixturePages(2));
  PrintDialog dialog(PrintDialogInputs{doc, 1, 2, {}, {}, {}}, std::make_shared<NoPrinters>());
  dialog.show();
  ASSERT_TRUE(waitUntil([&] { return dialog.loaded(); }));
  const QString out = dir.filePath(QStringLiteral("out"));
  const QString target = out + QStringLiteral("/report-print.pdf");
  const QByteArray old = "%PDF-1.4 an older print";
  for (const Failure failure : kFailures) {
    SCOPED_TRACE(nameOf(failure));
    // Each Print to PDF consumes one save answer, so one is queued on every pass.
    files->answerSave(target);
    const QString cause = underFailure(failure, out, target, old, [&] {
      buttonWithText(&dialog, QStringLiteral("Print to PDF"))->click();
      // Inside the lambda, a failed ASSERT only leaves the lambda. The wait allows up to 60
      // seconds.
      ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }, 60000));
    });
    ASSERT_FALSE(cause.isEmpty()) << "no read-only folder could be made here";
    EXPECT_EQ(dialog.status(), QStringLiteral("Could not save: Could not write %1: %2").arg(target, cause));
    // In the missing-folder case there is no old file or folder to inspect.
    if (failure != Failure::missingFolder) {
      EXPECT_EQ(readAll(target), old);
      // Only the original file remains, so no temporary output was left behind.
      EXPECT_EQ(test::filesIn(out), QStringList{QStringLiteral("report-print.pdf")});
    }
  }
  dialog.reject();
  // The global dialog service is removed so later tests do not inherit it.
  DialogService::install(nullptr);
}

struct ExportFailures : test::ReaderFixture {
  std::shared_ptr<ScriptedDialogService> dialogs = std::make_shared<ScriptedDialogService>();
  void SetUp() override {
    ReaderFixture::SetUp();
    // Installed after the base setup, and removed in TearDown before the base teardown runs.
    DialogService::install(dialogs);
  }
  void TearDown() override {
    DialogService::install(nullptr);
    ReaderFixture::TearDown();
  }
};

TEST_F(ExportFailures, ExportCopyKeepsTheOldFileAndSaysWhy) {
  open(2, 1);
  ASSERT_TRUE(ready());
  TextEdit box;
  box.id = QStringLiteral("box");
  box.pageNumber = 1;
  // A freeform text edit gives the export changes to write.
  box.freeform = true;
  box.left = 72, box.top = 500, box.right = 300, box.bottom = 470;
  box.text = QStringLiteral("Typed words");
  reader->state().textEdits = {box};
  const QString out = dir.filePath(QStringLiteral("out"));
  const QString target = out + QStringLiteral("/doc - edited.pdf");
  const QByteArray old = "%PDF-1.4 last week's copy";
  // The host on which the reader's export shows its messages.
  TransientBarHost* bars = TransientBars::hostFor(reader.get());
  for (const Failure failure : kFailures) {
    SCOPED_TRACE(nameOf(failure));
    dialogs->answerSave(target);
    const QString cause = underFailure(failure, out, target, old, [&] {
      reader->commands().trigger(ReaderCommandId::exportCopy);
      // Waits up to 30 seconds for a failure message. On timeout it prints whatever text the bar
      // shows instead.
      ASSERT_TRUE(waitUntil([&] { return bars->currentText().startsWith(QStringLiteral("Could not export")); }, 30000))
          << bars->currentText().toStdString();
    });
    ASSERT_FALSE(cause.isEmpty()) << "no read-only folder could be made here";
    EXPECT_EQ(bars->currentText().toStdString(), QStringLiteral("Could not export: Could not write %1: %2").arg(target, cause).toStdString());
    if (failure != Failure::missingFolder) {
      EXPECT_EQ(readAll(target), old);
      EXPECT_EQ(test::filesIn(out), QStringList{QStringLiteral("doc - edited.pdf")});
    }
    // Dismissing the bar keeps this message from satisfying the next case's wait.
    bars->dismiss();
  }
}

}  // namespace
}  // namespace tovrin
