// Every writer of the program against a full disk, a read-only folder and a missing folder: the
// file it would replace stays byte for byte, nothing temporary is left, and what is said names
// the system's cause.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include "services/dialog_service.h"
#include "services/pdf_tools.h"
#include "state/preferences_store.h"
#include "state/tovrin_controller.h"
#include "test_support.h"

namespace tovrin {
namespace {

using test::await;

// An unreadable or missing file reads as empty bytes, which never equals any writer's old content,
// since none is empty.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // An ASSERT in a void helper only returns from the helper; the test goes on without the file.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Runs a task and gives what it failed with, or an empty text.
QString failureOf(QCoro::Task<> task) {
  try {
    // Exceptions not derived from std::exception are not caught here and end the test.
    await(std::move(task));
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

constexpr qint64 kLimit = 4096;  // the "disk" holds this much per file
// 64 KiB, far over kLimit, so under the size limit every writer of kNew fails partway.
const QByteArray kNew(64 * 1024, 'n');

struct Writer {
  const char* name;
  QString file;            // the file it replaces, in its folder
  bool createsFolder;      // a missing folder is made, not a failure
  QByteArray old;          // what the file holds before
  // Writes into the folder; what the user or the log was told (empty: nothing went wrong).
  std::function<QString(const QString& folder)> write;
};

// Each writer runs once under each of these, its folder rebuilt in between.
enum class Failure { fullDisk, readOnlyFolder, missingFolder };

class WriteFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every path below lies in root, so nothing can run without it.
    ASSERT_TRUE(root.isValid());
    dialogs = std::make_shared<ScriptedDialogService>();
    // Dialogs answer from a script, so the single save gets its path from answerSave instead of
    // from a user.
    DialogService::install(dialogs);
    home = qgetenv("HOME");
    // Writers that find their folder through HOME, such as the welcome guide, land inside root.
    qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
  }
  void TearDown() override {
    qputenv("HOME", home);
    // Uninstalled so later tests do not reach this fixture's scripted dialogs.
    DialogService::install(nullptr);
  }

  // Called again for each failure, so every run gets writers built anew.
  QList<Writer> writers() {
    QList<Writer> list;
    const QByteArray pdf = "%PDF-1.4 the user's own bytes";
    list.append({"single save", QStringLiteral("doc.pdf"), false, pdf, [this](const QString& folder) {
                   // The path comes from the save dialog's answer, and x.pdf is only the suggested
                   // name.
                   dialogs->answerSave(folder + QStringLiteral("/doc.pdf"));
                   return failureOf([]() -> QCoro::Task<> { co_await PdfTools::saveBytes(kNew, QStringLiteral("x.pdf")); }());
                 }});
    // The first record fits the "disk", the second does not: the first stays as it was too.
    list.append({"batch", QStringLiteral("tovrin-page-1.png"), true, "an old picture", [](const QString& folder) {
                   // "small" is 5 bytes and fits the 4096-byte limit; kNew does not.
                   const QList<NamedBytes> records{NamedBytes("small", QStringLiteral("tovrin-page-1.png")),
                                                   NamedBytes(kNew, QStringLiteral("tovrin-page-2.png"))};
                   // folder and records are parameters, not captures, so the coroutine frame holds
                   // its own copies after the lambda object is gone.
                   return failureOf([](QString f, QList<NamedBytes> r) -> QCoro::Task<> {
                     co_await PdfTools::saveBatchToFolder(f, r);
                   }(folder, records));
                 }});
    list.append({"document replacement", QStringLiteral("doc.pdf"), false, pdf, [](const QString& folder) {
                   // replaceFile already returns a task, so no wrapping lambda is needed.
                   return failureOf(PdfTools::replaceFile(folder + QStringLiteral("/doc.pdf"), kNew));
                 }});
    list.append({"preferences", QString::fromLatin1(PreferencesStore::kFileName), true,
                 R"({"tovrin.keep":"yes"})", [](const QString& folder) {
                   // This writer reports through the warning log instead of throwing, so told is
                   // what was logged.
                   test::WarningLog log;
                   auto store = PreferencesStore::open(folder);
                   // A 64 KiB value makes the preferences file outgrow the limit.
                   store->setString(QStringLiteral("tovrin.big"), QString::fromLatin1(kNew));
                   await(store->commit());
                   return log.text();
                 }});
    list.append({"catalogue", QString::fromLatin1(TovrinController::kCatalogueFileName), true,
                 "[]", [](const QString& folder) {
                   test::WarningLog log;
                   TovrinController controller(folder);
                   await(controller.load());
                   QList<FoundPdf> items;
                   // 800 entries to make the written catalogue large.
                   for (int i = 0; i < 800; ++i)
                     items.append(FoundPdf{QStringLiteral("/docs/file-%1.pdf").arg(i), QStringLiteral("file-%1.pdf").arg(i), i, {}});
                   await(controller.rememberFoundPdfs(items, false));
                   return log.text();
                 }});
    // The folder is ignored: the guide goes to Documents under HOME, which folderOf gives for this
    // writer.
    list.append({"welcome guide", QString::fromLatin1(PdfTools::kWelcomeFileName), true, pdf, [](const QString&) {
                   return failureOf([]() -> QCoro::Task<> { co_await PdfTools::ensureWelcomeFile(); }());
                 }});
    return list;
  }

  // The folder each writer writes into.
  QString folderOf(const Writer& writer) const {
    // Matched by name; every other writer shares the out folder.
    return QString::fromLatin1(writer.name) == QLatin1String("welcome guide") ? root.filePath(QStringLiteral("home/Documents"))
                                                                               : root.filePath(QStringLiteral("out"));
  }

  QTemporaryDir root;
  std::shared_ptr<ScriptedDialogService> dialogs;
  QByteArray home;
};

TEST_F(WriteFailuresTest, OldFileStaysNoTemporaryIsLeftAndTheCauseIsNamed) {
  for (const Failure failure : {Failure::fullDisk, Failure::readOnlyFolder, Failure::missingFolder}) {
    for (const Writer& writer : writers()) {
      const QString folder = folderOf(writer);
      const QString target = folder + u'/' + writer.file;
      // Cleared and made anew, so each run starts with the old file alone.
      QDir(folder).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(folder));
      // For a missing folder the freshly made folder is removed again, so the writer finds nothing
      // there.
      if (failure != Failure::missingFolder) writeAll(target, writer.old);
      else QDir(folder).removeRecursively();
      // The listing to compare against once the writer has run.
      const QStringList before = test::filesIn(folder);
      SCOPED_TRACE(std::string(writer.name) + (failure == Failure::fullDisk         ? " / full disk"
                                               : failure == Failure::readOnlyFolder ? " / read-only folder"
                                                                                     : " / missing folder"));
      QString told;
      QString cause;
      if (failure == Failure::fullDisk) {
        test::FileSizeLimit limit(kLimit);
        // The system's text for this failure, which told must contain.
        cause = test::FileSizeLimit::cause();
        told = writer.write(folder);
      } else if (failure == Failure::readOnlyFolder) {
        test::ReadOnlyFolder readOnly(folder);
        // Where a folder cannot be made read-only, the case is reported as a failure and skipped.
        if (!readOnly.active()) {
          ADD_FAILURE() << "no read-only folder could be made here";
          continue;
        }
        cause = readOnly.cause();
        told = writer.write(folder);
      } else {
        // The system's text for a path that does not exist.
        cause = QStringLiteral("No such file or directory");
        told = writer.write(folder);
      }

      // Writers that make their folder must succeed here, so they are checked for a whole file
      // instead of a message.
      if (failure == Failure::missingFolder && writer.createsFolder) {
        // Made where it belongs, whole.
        EXPECT_TRUE(told.isEmpty()) << told.toStdString();
        EXPECT_TRUE(QFile::exists(target));
        // No temporary named with .tovrin.tmp may be left beside the file.
        EXPECT_FALSE(test::filesIn(folder).join(u' ').contains(QStringLiteral(".tovrin.tmp")));
        continue;
      }
      // The message carries the system's own words, not a generic "Unknown error".
      EXPECT_TRUE(told.contains(cause)) << told.toStdString();
      EXPECT_FALSE(told.contains(QStringLiteral("Unknown error"))) << told.toStdString();
      // Nothing added or removed: every temporary is gone and the old file is still the only one.
      EXPECT_EQ(test::filesIn(folder), before);
      if (failure != Failure::missingFolder) {
        // The old bytes survive, so the batch's first record, which would have fit, did not
        // replace them either.
        EXPECT_EQ(readAll(target), writer.old);
      }
    }
  }
}

}  // namespace
}  // namespace tovrin
