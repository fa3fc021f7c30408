// Every writer of the program against a full disk, a read-only folder and a missing folder: the
// file it would replace stays byte for byte, nothing temporary is left, and what is said names
// the system's cause.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include "services/system/dialog_service.h"
#include "services/tools/pdf_tools.h"
#include "state/preferences_store.h"
#include "state/tovrin_controller.h"
#include "test_support.h"

namespace tovrin {
namespace {

using test::await;

// Runs a task and gives what it failed with, or an empty text.
QString failureOf(QCoro::Task<> task) {
  try {
    await(std::move(task));
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

const QByteArray kNew(64 * 1024, 'n');

struct Writer {
  const char* name;
  QString file;            // the file it replaces, in its folder
  bool createsFolder;      // a missing folder is made, not a failure
  QByteArray old;          // what the file holds before
  // Writes into the folder; what the user or the log was told (empty: nothing went wrong).
  std::function<QString(const QString& folder)> write;
};

using test::WriteFailure;

class WriteFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    dialogs = std::make_shared<ScriptedDialogService>();
    DialogService::install(dialogs);
    home = qgetenv("HOME");
    qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
  }
  void TearDown() override {
    qputenv("HOME", home);
    DialogService::install(nullptr);
  }

  QList<Writer> writers() {
    QList<Writer> list;
    const QByteArray pdf = "%PDF-1.4 the user's own bytes";
    list.append({"single save", QStringLiteral("doc.pdf"), false, pdf, [this](const QString& folder) {
                   dialogs->answerSave(folder + QStringLiteral("/doc.pdf"));
                   return failureOf([]() -> QCoro::Task<> { co_await PdfTools::saveBytes(kNew, QStringLiteral("x.pdf")); }());
                 }});
    // The first record fits the "disk", the second does not: the first stays as it was too.
    list.append({"batch", QStringLiteral("tovrin-page-1.png"), true, "an old picture", [](const QString& folder) {
                   const QList<NamedBytes> records{NamedBytes("small", QStringLiteral("tovrin-page-1.png")),
                                                   NamedBytes(kNew, QStringLiteral("tovrin-page-2.png"))};
                   return failureOf([](QString f, QList<NamedBytes> r) -> QCoro::Task<> {
                     co_await PdfTools::saveBatchToFolder(f, r);
                   }(folder, records));
                 }});
    list.append({"document replacement", QStringLiteral("doc.pdf"), false, pdf, [](const QString& folder) {
                   return failureOf(PdfTools::replaceFile(folder + QStringLiteral("/doc.pdf"), kNew));
                 }});
    list.append({"preferences", QString::fromLatin1(PreferencesStore::kFileName), true,
                 R"({"tovrin.keep":"yes"})", [](const QString& folder) {
                   test::WarningLog log;
                   auto store = PreferencesStore::open(folder);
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
                   for (int i = 0; i < 800; ++i)
                     items.append(FoundPdf{QStringLiteral("/docs/file-%1.pdf").arg(i), QStringLiteral("file-%1.pdf").arg(i), i, {}});
                   await(controller.rememberFoundPdfs(items, false));
                   return log.text();
                 }});
    list.append({"welcome guide", QString::fromLatin1(PdfTools::kWelcomeFileName), true, pdf, [](const QString&) {
                   return failureOf([]() -> QCoro::Task<> { co_await PdfTools::ensureWelcomeFile(); }());
                 }});
    return list;
  }

  // The folder each writer writes into.
  QString folderOf(const Writer& writer) const {
    return QString::fromLatin1(writer.name) == QLatin1String("welcome guide") ? root.filePath(QStringLiteral("home/Documents"))
                                                                               : root.filePath(QStringLiteral("out"));
  }

  QTemporaryDir root;
  std::shared_ptr<ScriptedDialogService> dialogs;
  QByteArray home;
};

TEST_F(WriteFailuresTest, OldFileStaysNoTemporaryIsLeftAndTheCauseIsNamed) {
  for (const WriteFailure failure : test::kWriteFailures) {
    for (const Writer& writer : writers()) {
      SCOPED_TRACE(std::string(writer.name) + " / " + test::nameOf(failure));
      const QString folder = folderOf(writer);
      const QString target = folder + u'/' + writer.file;
      QString told;
      const QString cause = test::underWriteFailure(failure, folder, target, writer.old, [&] { told = writer.write(folder); });
      ASSERT_FALSE(cause.isEmpty()) << "no read-only folder could be made here";
      if (failure == WriteFailure::missingFolder && writer.createsFolder) {
        // Made where it belongs, whole.
        EXPECT_TRUE(told.isEmpty()) << told.toStdString();
        EXPECT_TRUE(QFile::exists(target));
        EXPECT_FALSE(test::filesIn(folder).join(u' ').contains(QStringLiteral(".tovrin.tmp")));
        continue;
      }
      EXPECT_TRUE(told.contains(cause)) << told.toStdString();
      EXPECT_FALSE(told.contains(QStringLiteral("Unknown error"))) << told.toStdString();
      if (failure != WriteFailure::missingFolder) {
        EXPECT_EQ(test::fileBytes(target), writer.old);
        EXPECT_EQ(test::filesIn(folder), QStringList{writer.file});
      } else {
        EXPECT_FALSE(QFileInfo::exists(folder));
      }
    }
  }
}

}  // namespace
}  // namespace tovrin
