// Print to PDF against a full disk, a read-only folder and a missing folder: the user
// reads the system's cause, the file that was there stays byte for byte, nothing is left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "reader_fixtures_support.h"
#include "screens/print/print_dialog.h"
#include "services/system/dialog_service.h"
#include "services/print/print_service.h"

namespace tovrin {
namespace {

using test::buttonWithText;
using test::waitUntil;

using test::WriteFailure;

// No print server is needed for Print to PDF.
class NoPrinters : public CupsPrintService {
 public:
  QCoro::Task<QList<Printer>> printers() override {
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
  for (const WriteFailure failure : test::kWriteFailures) {
    SCOPED_TRACE(test::nameOf(failure));
    files->answerSave(target);
    const QString cause = test::underWriteFailure(failure, out, target, old, [&] {
      buttonWithText(&dialog, QStringLiteral("Print to PDF"))->click();
      ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }, 60000));
    });
    ASSERT_FALSE(cause.isEmpty()) << "no read-only folder could be made here";
    // A full disk is found as soon as the print's own temporary files fill it, before the target.
    const QString where = failure == WriteFailure::fullDisk ? QStringLiteral("the printed pages' temporary file") : target;
    EXPECT_EQ(dialog.status(), QStringLiteral("Could not save: Could not write %1: %2").arg(where, cause));
    if (failure != WriteFailure::missingFolder) {
      EXPECT_EQ(test::fileBytes(target), old);
      EXPECT_EQ(test::filesIn(out), QStringList{QStringLiteral("report-print.pdf")});
    }
  }
  dialog.reject();
  DialogService::install(nullptr);
}

}  // namespace
}  // namespace tovrin
