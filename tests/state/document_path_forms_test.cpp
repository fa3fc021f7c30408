/*
 * Tests that DocumentPathForms, built for one path style, maps every spelling of a document path
 * to the first form it adopted, and that the merge helpers sharing it keep one entry per document.
 * These helpers cover the library, the path set, found files and stored record keys. Under the
 * Windows style, differences of case and separator name one document; under the POSIX style they
 * stay apart. The Windows-only test writes a preferences file holding two forms of one path. It
 * then checks that loading, opening, locking and tabs all agree on the native form, and that the
 * saved store keeps one markups key.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "models/markup.h"
#include "models/record_json.h"
#include "state/document_path_forms.h"
#include "state/tovrin_controller.h"
#include "test_support.h"

using namespace tovrin;
using pathrules::PathStyle;

namespace {

// Builds a library entry named by the Windows base-name rule, so "C:/Docs/b.pdf" gets the name
// "b.pdf" whatever style the test uses.
LibraryItem item(const QString& path, bool favorite = false, int page = 1) {
  LibraryItem i;
  i.path = path;
  i.name = pathrules::baseNameWindows(path);
  i.page = page;
  i.favorite = favorite;
  return i;
}

// A stored markup list with these ids.
QString list(std::initializer_list<const char*> ids) {
  // Each id becomes a Markup serialised by toJson, and the array is dumped to text, the form a
  // record list takes in the store.
  Json json = Json::array();
  for (const char* id : ids) {
    Markup markup;
    markup.id = QString::fromLatin1(id);
    json.push_back(markup.toJson());
  }
  return QString::fromStdString(json.dump());
}

QStringList idsOf(const QString& text) {
  QStringList ids;
  // Keeps only each record's "id", in order, so tests can check the order a merge produced.
  for (const Json& record : Json::parse(text.toStdString())) ids << QString::fromStdString(record["id"].get<std::string>());
  return ids;
}

}  // namespace

TEST(DocumentPathForms, WindowsFormsOfOnePathBecomeTheFirstMet) {
  DocumentPathForms forms(PathStyle::windows);
  // The first adopt also normalises: slashes become backslashes.
  EXPECT_EQ(forms.adopt(QStringLiteral("C:/Users/Ann/Tables.pdf")), QStringLiteral("C:\\Users\\Ann\\Tables.pdf"));
  // A later spelling differing in case and separators gets back the first form, not its own.
  EXPECT_EQ(forms.adopt(QStringLiteral("c:\\users\\ann\\tables.pdf")), QStringLiteral("C:\\Users\\Ann\\Tables.pdf"));
  // known looks a path up without adopting it, so an unknown document stays unknown.
  EXPECT_EQ(forms.known(QStringLiteral("C:\\USERS\\ANN\\TABLES.PDF")), QStringLiteral("C:\\Users\\Ann\\Tables.pdf"));
  EXPECT_FALSE(forms.known(QStringLiteral("C:\\Users\\Ann\\other.pdf")));

  // On Linux two spellings are two files.
  DocumentPathForms posix(PathStyle::posix);
  EXPECT_EQ(posix.adopt(QStringLiteral("/home/ann/Tables.pdf")), QStringLiteral("/home/ann/Tables.pdf"));
  // Under POSIX rules "Tables.pdf" and "tables.pdf" each keep their own form.
  EXPECT_EQ(posix.adopt(QStringLiteral("/home/ann/tables.pdf")), QStringLiteral("/home/ann/tables.pdf"));
}

TEST(DocumentPathForms, RecentListLockedSetAndCatalogueKeepEachDocumentOnce) {
  DocumentPathForms forms(PathStyle::windows);
  const QList<LibraryItem> library = mergeLibrary(
      {item("C:\\Docs\\a.pdf", false, 7), item("C:/Docs/b.pdf"), item("c:/docs/A.pdf", true, 2)}, forms);
  // "C:\Docs\a.pdf" and "c:/docs/A.pdf" fold together, so three items give two.
  ASSERT_EQ(library.size(), 2);
  // The newer item stays with its page; the older one's favourite mark is not lost.
  EXPECT_EQ(library[0].path, QStringLiteral("C:\\Docs\\a.pdf"));
  // The first-listed copy keeps page 7 over page 2, while its favourite mark comes from the later
  // copy.
  EXPECT_EQ(library[0].page, 7);
  EXPECT_TRUE(library[0].favorite);
  EXPECT_EQ(library[1].path, QStringLiteral("C:\\Docs\\b.pdf"));

  // "c:/docs/B.PDF" comes first yet yields "C:\Docs\b.pdf", because the shared forms adopted that
  // spelling during the library merge; "D:/x.pdf" becomes "D:\x.pdf".
  EXPECT_EQ(mergePathSet({"c:/docs/B.PDF", "C:\\Docs\\b.pdf", "D:/x.pdf"}, forms),
            (QStringList{"C:\\Docs\\b.pdf", "D:\\x.pdf"}));

  FoundPdf one;
  one.path = QStringLiteral("C:/Docs/a.pdf");
  FoundPdf again = one;
  again.path = QStringLiteral("C:\\DOCS\\A.pdf");
  const QList<FoundPdf> found = mergeFound({one, again}, forms);
  ASSERT_EQ(found.size(), 1);
  // Both spellings map to the form "C:\Docs\a.pdf", which the library merge adopted earlier on the
  // same forms.
  EXPECT_EQ(found[0].path, QStringLiteral("C:\\Docs\\a.pdf"));
}

TEST(DocumentPathForms, RecordListsOfOneDocumentJoinUnderTheKeptKey) {
  DocumentPathForms forms(PathStyle::windows);
  // Adopting first makes this spelling the kept key for the whole merge.
  forms.adopt(QStringLiteral("C:\\Docs\\a.pdf"));
  const QString m = QStringLiteral("tovrin.markups.");
  const QString e = QStringLiteral("tovrin.edits.");
  const RecordKeyMerge merge = mergeRecordKeys(
      {
          {m + "C:/Docs/a.pdf", list({"h1", "h2"})},
          {m + "C:\\Docs\\a.pdf", list({"h2", "h3"})},
          {e + "c:/docs/A.pdf", list({"e1"})},
          {m + "C:\\Docs\\only.pdf", list({"x"})},
          {QStringLiteral("tovrin.library"), QStringLiteral("[]")},
      },
      {m, e, QStringLiteral("tovrin.signs.")}, forms);
  // The kept key's list first; a record under both keys once.
  ASSERT_TRUE(merge.writes.contains(m + "C:\\Docs\\a.pdf"));
  // h2 and h3 come from the kept key, then h1 from the other key; h2, present under both, appears
  // once.
  EXPECT_EQ(idsOf(merge.writes.value(m + "C:\\Docs\\a.pdf")), (QStringList{"h2", "h3", "h1"}));
  // The edits list lives only under another spelling, so it is rewritten under the kept form.
  EXPECT_EQ(idsOf(merge.writes.value(e + "C:\\Docs\\a.pdf")), (QStringList{"e1"}));
  // "only.pdf" has one key and "tovrin.library" matches no prefix, so neither is written.
  EXPECT_EQ(merge.writes.size(), 2);
  QStringList removed = merge.removals;
  removed.sort();
  // Only the spellings other than the kept one are removed; the kept key is written, not removed.
  EXPECT_EQ(removed, (QStringList{e + "c:/docs/A.pdf", m + "C:/Docs/a.pdf"}));

  // A list that does not read leaves its document's keys as they are.
  const RecordKeyMerge kept =
      mergeRecordKeys({{m + "C:/Docs/a.pdf", list({"h1"})}, {m + "c:\\docs\\a.pdf", QStringLiteral("not json")}},
                      {m}, forms);
  // The second list is not JSON, so this document's keys produce neither writes nor removals.
  EXPECT_TRUE(kept.isEmpty());
  // Linux keys are never touched.
  DocumentPathForms posix(PathStyle::posix);
  // "/a/./b.pdf" and "/a/b.pdf" name one file under POSIX rules, yet keys in POSIX style are left
  // as stored.
  EXPECT_TRUE(mergeRecordKeys({{m + "/a/./b.pdf", list({"h"})}, {m + "/a/b.pdf", list({"i"})}}, {m}, posix).isEmpty());
}

#ifdef Q_OS_WIN
// The controller under Windows rules: a store written under two forms of one path (the open
// dialog's and the command line's) is merged once, and either form opens the same records.
TEST(DocumentPathForms, ControllerMergesStoredFormsOnceAndOpensEitherFormAsOne) {
  QTemporaryDir dir;
  // filePath joins with forward slashes, which is the open dialog's form.
  const QString slashed = dir.filePath(QStringLiteral("tables.pdf"));  // "C:/…/tables.pdf"
  QFile file(slashed);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("%PDF-1.4\n");
  file.close();
  const QString native = QDir::toNativeSeparators(slashed);
  Json prefs;
  prefs["tovrin.library"] = QString::fromStdString(Json::array({item(slashed).toJson()}).dump()).toStdString();
  prefs[("tovrin.markups." + slashed).toStdString()] = list({"h1"}).toStdString();
  prefs[("tovrin.markups." + native).toStdString()] = list({"h2"}).toStdString();
  // The locked set holds a third spelling, lower-case, that still has to match the native form.
  prefs["tovrin.locked"] = Json::array({slashed.toLower().toStdString()});
  QFile stored(dir.filePath(QStringLiteral("preferences.json")));
  ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
  stored.write(QByteArray::fromStdString(prefs.dump()));
  stored.close();

  auto controller = std::make_unique<TovrinController>(dir.path());
  test::await(controller->load());
  EXPECT_EQ(controller->library().first().path, native);
  EXPECT_TRUE(controller->isLocked(native));
  // Both stored lists, h1 and h2, are joined under one document.
  EXPECT_EQ(test::await(controller->markupsFor(native)).size(), 2);
  const LibraryItem reopened = test::await(controller->rememberOpened(slashed.toLower()));
  EXPECT_EQ(reopened.path, native);
  controller->addOrFocusTab(slashed, 1);
  controller->addOrFocusTab(native, 1);
  // Two spellings of one file focus the same tab rather than opening a second.
  EXPECT_EQ(controller->tabs().size(), 1);
  EXPECT_EQ(controller->tabs().first().path, native);
  // The store is read back only after the controller is gone.
  controller.reset();

  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  const Json after = Json::parse(stored.readAll().toStdString());
  int markupKeys = 0;
  // startsWith gives a bool, which adds 0 or 1 to the count.
  for (auto it = after.begin(); it != after.end(); ++it) markupKeys += QString::fromStdString(it.key()).startsWith("tovrin.markups.");
  EXPECT_EQ(markupKeys, 1);
  EXPECT_TRUE(after.contains(("tovrin.markups." + native).toStdString()));
}
#endif
