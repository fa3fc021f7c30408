/*
 * Tests for TovrinController. They cover what it keeps in preferences.json and found_pdfs.json,
 * the recent library list, the per-document lists, the locked set, coalesced progress writes, tabs
 * and the window caption. Each test gets a controller over a fresh temporary folder. Most tests
 * call load first and use restart to build a new controller over the same folder, which shows what
 * really reached the disk. The helpers read the store straight from the file, and storedValue
 * parses a second time any value that is kept as JSON text inside a string.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "state/tovrin_controller.h"
#include "test_support.h"

using namespace tovrin;
using tovrin::test::await;

namespace {

// A controller over a fresh folder, with helpers to look at what reached the disk.
class ControllerTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Members are built in the order they are declared, so the folder already exists when the
  // controller is made over it.
  std::unique_ptr<TovrinController> controller = std::make_unique<TovrinController>(dir.path());

  // Writes `bytes` copies of 'x', not a real PDF; only the file's existence and size matter.
  // Writing to an existing name overwrites it, which is how a test changes a document's size.
  QString pdf(const QString& name, int bytes = 10) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(bytes, 'x'));
    return path;
  }
  QString prefsPath() const { return dir.filePath(QStringLiteral("preferences.json")); }
  // A missing or unopenable file gives a null Json, so lookups on a store that was never written
  // find nothing.
  Json storedFile() const {
    QFile f(prefsPath());
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(f.readAll().toStdString());
  }
  Json storedValue(const QString& key) const {
    const Json file = storedFile();
    auto it = file.find(key.toStdString());
    if (it == file.end()) return Json();
    // Values stored as strings hold JSON text and are parsed again; any other value is returned as
    // it is.
    return it->is_string() ? Json::parse(it->get<std::string>()) : *it;
  }
  void writePrefs(const Json& json) {
    QFile f(prefsPath());
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::fromStdString(json.dump()));
  }
  // A controller started over whatever the folder holds now.
  void restart() {
    // The old controller goes first, so anything it still has pending reaches the file before the
    // new one loads it.
    controller.reset();
    controller = std::make_unique<TovrinController>(dir.path());
    await(controller->load());
  }
};

// Keys come out in the order the Json type iterates them; the record-form test compares that order
// exactly.
std::vector<std::string> keysOf(const Json& json) {
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  return keys;
}

QStringList tabPaths(const TovrinController& c) {
  QStringList paths;
  for (const PdfTab& t : c.tabs()) paths << t.path;
  return paths;
}

// Only the id, page and a small box are set. Every other field keeps its default, and the store
// test looks for one of those defaults in the stored text.
TextEdit edit(const QString& id) {
  TextEdit e;
  e.id = id;
  e.pageNumber = 1;
  e.right = 10;
  e.top = 10;
  return e;
}

Markup markup(const QString& id) {
  Markup m;
  m.id = id;
  m.color = 0xFFFFEB3B;
  return m;
}

// Counts the emissions of a signal.
struct Counter {
  int value = 0;
  template <typename Sender, typename Signal>
  Counter(Sender* sender, Signal signal) {
    // The lambda holds this and the connection lasts as long as the sender, so the Counter must
    // stay at its address while the sender can still emit.
    QObject::connect(sender, signal, sender, [this] { ++value; });
  }
  int count() const { return value; }
};

// A stand-in for the reader's search session: only its identity matters here.
std::shared_ptr<ReaderSearchSession> fakeSearch() {
  auto owner = std::make_shared<int>(1);
  // The aliasing constructor shares ownership of the int and points at it as a session. The
  // pointer is only compared or tested for null and is never used as a real session.
  return std::shared_ptr<ReaderSearchSession>(owner, reinterpret_cast<ReaderSearchSession*>(owner.get()));
}

}  // namespace

// Edits and markups are added to one opened document, then the raw store is checked: the library
// record's field order, a lastOpened with milliseconds and no zone, the JSON text of the lists and
// the file mode.
TEST_F(ControllerTest, StoredValuesUseTheRecordFormsOwnerOnly) {
  await(controller->load());
  const QString a = pdf(QStringLiteral("a.pdf"), 1234);
  await(controller->rememberOpened(a));
  await(controller->upsertTextEdit(a, edit(QStringLiteral("e1"))));
  await(controller->addMarkup(a, markup(QStringLiteral("m1"))));

  const Json library = storedValue(QStringLiteral("tovrin.library"));
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(keysOf(library[0]),
            (std::vector<std::string>{"path", "name", "lastOpened", "page", "pageCount", "sizeBytes", "favorite"}));
  EXPECT_EQ(library[0]["name"], "a.pdf");
  EXPECT_EQ(library[0]["sizeBytes"], 1234);
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$)"))
                  .match(QString::fromStdString(library[0]["lastOpened"].get<std::string>()))
                  .hasMatch());
  // Per-document lists are stored under keys made from the path, each as one JSON text string, so
  // the test searches the text for the default fields.
  const std::string edits = storedFile()[("tovrin.edits." + a).toStdString()].get<std::string>();
  EXPECT_NE(edits.find(R"("fontSize":12.0)"), std::string::npos) << edits;
  const std::string marks = storedFile()[("tovrin.markups." + a).toStdString()].get<std::string>();
  EXPECT_NE(marks.find(R"("note":null)"), std::string::npos) << marks;
  // Owner-only: no group or other bits.
  const auto permissions = QFileInfo(prefsPath()).permissions();
  EXPECT_TRUE(permissions.testFlag(QFile::ReadOwner));
  // The mask 0x0077 covers the group and other bits, and all of them must be clear.
  EXPECT_EQ(permissions.toInt() & 0x0077, 0);
}

TEST_F(ControllerTest, KeysAreKeptByteForByteAcrossStarts) {
  await(controller->load());
  // Backslashes, non-ASCII letters and ".." are left as written: the key is stored under exactly
  // this text, and the tidied spelling checked below is a different document.
  const QString odd = QStringLiteral("C:\\Docs\\Ünï/../x y.pdf");
  await(controller->replaceMarkups(odd, {markup(QStringLiteral("m1"))}));
  await(controller->markLocked(odd));
  restart();
  EXPECT_EQ(await(controller->markupsFor(odd)).size(), 1);
  EXPECT_TRUE(controller->isLocked(odd));
  EXPECT_FALSE(controller->isLocked(QStringLiteral("C:\\Docs\\x y.pdf")));
}

TEST_F(ControllerTest, RecentListKeepsFortyAndMovesReopenedItemsToTheFront) {
  await(controller->load());
  QStringList paths;
  // The list is filled to its 40 places, and each rememberOpened puts its path at the front.
  for (int i = 0; i < 40; ++i) paths << pdf(QStringLiteral("f%1.pdf").arg(i));
  for (const QString& p : paths) await(controller->rememberOpened(p));
  ASSERT_EQ(controller->library().size(), 40);

  // Reopening a listed document keeps its page, count and favourite, refreshes its size.
  await(controller->updateProgress(paths[5], 7, 30));
  await(controller->toggleFavorite(paths[5]));
  // The file is rewritten with 99 bytes before reopening, so the refreshed size can be told apart
  // from the old 10.
  pdf(QStringLiteral("f5.pdf"), 99);
  const LibraryItem again = await(controller->rememberOpened(paths[5]));
  EXPECT_EQ(again.page, 7);
  EXPECT_EQ(again.pageCount, 30);
  EXPECT_TRUE(again.favorite);
  EXPECT_EQ(again.sizeBytes, 99);
  EXPECT_EQ(controller->library().size(), 40);
  EXPECT_EQ(controller->library().first().path, paths[5]);

  // A new one drops the oldest (f0); a given page is stored.
  const LibraryItem fresh = await(controller->rememberOpened(pdf(QStringLiteral("new.pdf")), 12));
  EXPECT_EQ(fresh.page, 12);
  EXPECT_EQ(controller->library().size(), 40);
  EXPECT_EQ(controller->library().last().path, paths[1]);
  EXPECT_EQ(controller->continueReading()->path, fresh.path);
}

TEST_F(ControllerTest, RecentListMatchesPathsExactlyAndSurvivesUnreadableSizes) {
  await(controller->load());
  await(controller->rememberOpened(QStringLiteral("C:\\Docs\\A.pdf")));
  // Paths that differ only in case are two items. Neither file exists, and neither call fails.
  await(controller->rememberOpened(QStringLiteral("c:\\docs\\a.pdf")));
  EXPECT_EQ(controller->library().size(), 2);
  // Not a plain file: the size can't be read, the item still enters with size 0.
  QDir(dir.path()).mkdir(QStringLiteral("folder.pdf"));
  const LibraryItem item = await(controller->rememberOpened(dir.filePath(QStringLiteral("folder.pdf"))));
  EXPECT_EQ(item.sizeBytes, 0);
  EXPECT_EQ(item.name, QStringLiteral("folder.pdf"));
}

TEST_F(ControllerTest, LoadDropsMissingFilesAndReadsSettingsInTheContinuousLayout) {
  const QString kept = pdf(QStringLiteral("kept.pdf"));
  Json library = Json::array();
  library.push_back({{"path", kept.toStdString()}, {"name", "kept.pdf"}, {"page", 4}});
  library.push_back({{"path", dir.filePath(QStringLiteral("gone.pdf")).toStdString()}, {"name", "gone.pdf"}});
  // The library is JSON text inside its key, while the locked list is a real array holding a
  // duplicate "x". Load keeps the first "x" and the order. "book" is read as the continuous
  // layout.
  writePrefs({{"tovrin.library", library.dump()},
              {"tovrin.settings", R"({"themeMode":"dark","readingMode":"sepia","layoutMode":"book"})"},
              {"tovrin.locked", {"x", "y", "x"}},
              {"tovrin.foundPdfsAt", "2026-03-05T14:07:09.512"}});
  // One load, one change notification, whatever the number of keys read.
  Counter notified(controller.get(), &TovrinController::changed);
  await(controller->load());
  EXPECT_EQ(notified.count(), 1);
  ASSERT_EQ(controller->library().size(), 1);
  EXPECT_EQ(controller->library()[0].page, 4);
  EXPECT_EQ(controller->settings().themeMode, ThemeModeName::dark);
  EXPECT_EQ(controller->settings().readingMode, ReadingMode::sepia);
  EXPECT_EQ(controller->settings().layoutMode, PageLayoutMode::continuous);
  // Settings read in another layout are written back in the continuous form, unlike the library,
  // which keeps gone.pdf on disk.
  EXPECT_EQ(storedValue(QStringLiteral("tovrin.settings"))["layoutMode"], "continuous");
  EXPECT_EQ(controller->lockedPaths(), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
  EXPECT_EQ(controller->foundPdfsAt(), QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9, 512)));
  // Nothing is trimmed or written back to the library.
  EXPECT_EQ(storedValue(QStringLiteral("tovrin.library")).size(), 2u);
}

TEST_F(ControllerTest, NoStoredSettingsWritesNothing) {
  await(controller->load());
  EXPECT_FALSE(QFile::exists(prefsPath()));
  EXPECT_EQ(controller->settings().themeMode, ThemeModeName::system);
}

TEST_F(ControllerTest, ValuesThatDoNotDecodeFallBackAndStayStored) {
  const QString kept = pdf(QStringLiteral("kept.pdf"));
  // Each key is decoded on its own, so the bad library, signature image and locked list fall back
  // to empty while the good settings and signature name are still read.
  writePrefs({{"tovrin.library", "this is not JSON"},
              {"tovrin.settings", R"({"themeMode":"light"})"},
              {"tovrin.savedSignPng", "%%%"},
              {"tovrin.savedSignName", "Ann"},
              {"tovrin.locked", "not a list"}});
  await(controller->load());
  EXPECT_TRUE(controller->library().isEmpty());
  EXPECT_EQ(controller->settings().themeMode, ThemeModeName::light);
  EXPECT_FALSE(controller->savedSignaturePng().has_value());
  EXPECT_EQ(controller->savedSignatureName(), QStringLiteral("Ann"));
  EXPECT_TRUE(controller->lockedPaths().isEmpty());
  // A change of another key leaves the bad texts in the store.
  await(controller->updateSettings(controller->settings().copyWith({.readingMode = ReadingMode::night})));
  // Writing the settings rewrites only their key; the other undecodable texts stay as they were.
  EXPECT_EQ(storedFile()["tovrin.library"], "this is not JSON");
  EXPECT_EQ(storedFile()["tovrin.locked"], "not a list");

  // Bad settings: defaults, and the stored text is not overwritten by the load.
  writePrefs({{"tovrin.settings", R"({"keepScreenOn":"yes"})"}});
  restart();
  EXPECT_EQ(controller->settings().themeMode, ThemeModeName::system);
  EXPECT_EQ(storedFile()["tovrin.settings"], R"({"keepScreenOn":"yes"})");
}

TEST_F(ControllerTest, EveryStoreFileThatIsNotJsonIsKeptAsideUnderANameOfItsOwn) {
  // Two different files, one unparsable and one valid JSON that is not an object, are each put
  // aside on a restart. A preferencesProblem is not reported for either, and markLocked then
  // writes a fresh store.
  for (const QByteArray& bad : {QByteArray("{broken"), QByteArray("[\"a list, not settings\"]")}) {
    QFile f(prefsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bad);
    f.close();
    restart();
    EXPECT_FALSE(controller->preferencesProblem());
    await(controller->markLocked(QStringLiteral("a")));
  }
  QStringList kept;
  for (const QString& name : test::filesIn(dir.path())) {
    // The aside names share this prefix, and the second one does not overwrite the first. Their
    // order is not fixed, so the contents are sorted before comparing.
    if (!name.startsWith(QStringLiteral("preferences.json.unreadable-"))) continue;
    QFile aside(dir.filePath(name));
    EXPECT_TRUE(aside.open(QIODevice::ReadOnly));
    kept.append(QString::fromUtf8(aside.readAll()));
  }
  kept.sort();
  EXPECT_EQ(kept, QStringList({QStringLiteral("[\"a list, not settings\"]"), QStringLiteral("{broken")}));
  // The last fresh store holds only the lock made after the second restart.
  EXPECT_EQ(storedFile()["tovrin.locked"], Json::array({"a"}));
}

TEST_F(ControllerTest, AStoreFileThatCannotBeReadIsNeverWrittenOver) {
  writePrefs({{"tovrin.locked", Json::array({"/docs/mine.pdf"})}});
  QFile file(prefsPath());
  const QByteArray before = [&] {
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }();
  file.close();
  // With no permissions the load cannot read the file. The mode is restored after the restart so
  // that the test itself can read the bytes back.
  QFile::setPermissions(prefsPath(), {});
  {
    test::HeldToPermissions held;
    restart();
  }
  QFile::setPermissions(prefsPath(), QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(controller->preferencesProblem().has_value());
  // The problem text carries the system's error message.
  EXPECT_TRUE(controller->preferencesProblem()->contains(QStringLiteral("Permission denied")))
      << controller->preferencesProblem()->toStdString();
  EXPECT_TRUE(controller->lockedPaths().isEmpty());
  // The session goes on in memory; the file keeps the user's data through changes and the exit.
  await(controller->markLocked(QStringLiteral("/docs/other.pdf")));
  await(controller->updateSettings(controller->settings().copyWith({.readingMode = ReadingMode::night})));
  EXPECT_TRUE(controller->isLocked(QStringLiteral("/docs/other.pdf")));
  controller.reset();
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
  // The file's bytes are unchanged after later changes and the destructor, and no temporary or
  // aside file is left beside it.
  EXPECT_EQ(test::filesIn(dir.path()), QStringList{QStringLiteral("preferences.json")});
}

TEST_F(ControllerTest, PerDocumentListsCacheAndFailOnBadStoredText) {
  await(controller->load());
  const QString doc = QStringLiteral("/x/doc.pdf");
  // Nothing stored: an empty list that is cached, so the store isn't read again.
  EXPECT_TRUE(await(controller->textEditsFor(doc)).isEmpty());
  controller->prefs()->setString(TovrinController::editsKey(doc), QStringLiteral("[{\"bad\":1}]"));
  EXPECT_TRUE(await(controller->textEditsFor(doc)).isEmpty());

  // A stored list that does not decode fails the reader and the change, without a cache entry.
  controller->prefs()->setString(TovrinController::markupsKey(doc), QStringLiteral("[1]"));
  // A list that does not decode throws on reading and also on a change that needs the old list.
  // With no cache entry left behind, the repaired text is read on the next call.
  EXPECT_THROW(await(controller->markupsFor(doc)), RecordDecodeError);
  EXPECT_THROW(await(controller->addMarkup(doc, markup(QStringLiteral("m")))), RecordDecodeError);
  EXPECT_FALSE(controller->markupCache().contains(doc));
  controller->prefs()->setString(TovrinController::markupsKey(doc), QStringLiteral("[]"));
  EXPECT_TRUE(await(controller->markupsFor(doc)).isEmpty());
}

TEST_F(ControllerTest, PerDocumentChangesReplaceListsAndNotify) {
  await(controller->load());
  const QString doc = pdf(QStringLiteral("doc.pdf"));
  Counter notified(controller.get(), &TovrinController::changed);
  await(controller->upsertTextEdit(doc, edit(QStringLiteral("a"))));
  await(controller->upsertTextEdit(doc, edit(QStringLiteral("b"))));
  const QList<TextEdit> before = await(controller->textEditsFor(doc));
  // An upsert with an id already present replaces that entry in place, so "a" stays first and the
  // list keeps two entries.
  await(controller->upsertTextEdit(doc, edit(QStringLiteral("a")).copyWith({.text = QStringLiteral("new")})));
  const QList<TextEdit> after = await(controller->textEditsFor(doc));
  ASSERT_EQ(after.size(), 2);
  EXPECT_EQ(after[0].id, QStringLiteral("a"));
  EXPECT_EQ(after[0].text, QStringLiteral("new"));
  EXPECT_EQ(before[0].text, QString());  // a list handed out earlier stays as it was
  // Three upserts give three notifications, one each.
  EXPECT_EQ(notified.count(), 3);

  PdfSignature sig;
  sig.id = QStringLiteral("s");
  await(controller->upsertSignature(doc, sig));
  await(controller->markLocked(doc));
  await(controller->rememberOpened(doc));
  await(controller->remove(doc));
  // remove forgets the item, its markups and edits; signatures and the lock stay.
  EXPECT_TRUE(controller->library().isEmpty());
  EXPECT_FALSE(storedFile().contains(TovrinController::editsKey(doc).toStdString()));
  EXPECT_TRUE(storedFile().contains(TovrinController::signsKey(doc).toStdString()));
  EXPECT_TRUE(controller->isLocked(doc));
  // The restart shows that remove also cleared the edits on disk, while the signature survived.
  restart();
  EXPECT_EQ(await(controller->signaturesFor(doc)).size(), 1);
  EXPECT_TRUE(await(controller->textEditsFor(doc)).isEmpty());

  await(controller->clearSignatures(doc));
  // Clearing the signatures drops their key from the store instead of storing an empty list.
  EXPECT_FALSE(storedFile().contains(TovrinController::signsKey(doc).toStdString()));
}

TEST_F(ControllerTest, LockedSetNotifiesAsDocumented) {
  await(controller->load());
  Counter notified(controller.get(), &TovrinController::changed);
  // Unlocking a path that is not locked neither notifies nor creates the store file.
  await(controller->unlock(QStringLiteral("a")));
  EXPECT_EQ(notified.count(), 0);
  EXPECT_FALSE(QFile::exists(prefsPath()));
  await(controller->markLocked(QStringLiteral("a")));
  await(controller->markLocked(QStringLiteral("b")));
  await(controller->markLocked(QStringLiteral("a")));
  // Locking "a" a second time still notifies, but the stored set keeps "a" once and in its first
  // place.
  EXPECT_EQ(notified.count(), 3);
  EXPECT_EQ(storedFile()["tovrin.locked"], Json({"a", "b"}));
  await(controller->unlock(QStringLiteral("a")));
  EXPECT_EQ(storedFile()["tovrin.locked"], Json({"b"}));
  EXPECT_EQ(notified.count(), 4);
}

TEST_F(ControllerTest, ReadingProgressIsCoalescedAndWrittenAtExit) {
  await(controller->load());
  const QString doc = pdf(QStringLiteral("long.pdf"));
  await(controller->rememberOpened(doc));
  Counter notified(controller.get(), &TovrinController::changed);
  // Progress updates change the item in memory and notify nobody, and the disk keeps the old page
  // until the coalesced write runs.
  for (int page = 2; page <= 50; ++page) await(controller->updateProgress(doc, page, 300));
  EXPECT_EQ(notified.count(), 0);
  EXPECT_EQ(controller->library()[0].page, 50);
  EXPECT_EQ(storedValue(QStringLiteral("tovrin.library"))[0]["page"], 1);  // not yet rewritten
  // Written soon after the last change (waited for: on a busy machine the write lands well
  // after its interval)...
  QElapsedTimer clock;
  clock.start();
  while (storedValue(QStringLiteral("tovrin.library"))[0]["page"] != 50 && clock.elapsed() < 30000)
    await(QCoro::sleepFor(std::chrono::milliseconds(PreferencesStore::kCoalesceMs)));
  EXPECT_EQ(storedValue(QStringLiteral("tovrin.library"))[0]["page"], 50);
  // ...and at exit whatever is still pending.
  await(controller->updateProgress(doc, 51, 300));
  // A path that is not in the library is ignored.
  await(controller->updateProgress(QStringLiteral("/not/listed.pdf"), 3, 3));
  // Destroying the controller writes the pending page 51.
  controller.reset();
  EXPECT_EQ(storedValue(QStringLiteral("tovrin.library"))[0]["page"], 51);
}

// Writes still under way when the controller goes (its owner closed) end without it: what they
// resume into touches nothing of it, and what they carried reached the file as it went.
TEST_F(ControllerTest, WritesStillUnderWayWhenTheControllerGoesEndWithoutIt) {
  await(controller->load());
  const QString doc = pdf(QStringLiteral("doc.pdf"));
  // The tasks start but are not awaited, so they are still running when the controller is
  // destroyed just after.
  std::vector<QCoro::Task<>> writes;
  writes.push_back(controller->addMarkup(doc, markup(QStringLiteral("m"))));
  writes.push_back(controller->clearSignatures(doc));
  writes.push_back(controller->markLocked(doc));
  writes.push_back(controller->updateSettings(controller->settings()));
  writes.push_back(controller->savePersonalSignature(QByteArray("png"), QStringLiteral("Name")));
  writes.push_back(controller->rememberFoundPdfs({FoundPdf{doc, QStringLiteral("doc.pdf"), 10, {}}}, true));
  writes.push_back(controller->remove(QStringLiteral("/d/gone.pdf")));
  controller.reset();
  QElapsedTimer waited;
  waited.start();
  const auto allEnded = [&] {
    return std::all_of(writes.begin(), writes.end(), [](const QCoro::Task<>& t) { return t.isReady(); });
  };
  while (!allEnded() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(allEnded());
  // A new controller over the folder finds what the ended tasks wrote.
  restart();
  EXPECT_EQ(await(controller->markupsFor(doc)).size(), 1);
  EXPECT_TRUE(controller->isLocked(doc));
  EXPECT_EQ(controller->savedSignaturePng(), QByteArray("png"));
}

TEST_F(ControllerTest, CatalogueFileWinsOverThePreferenceCopy) {
  const QString found = pdf(QStringLiteral("found.pdf"));
  Json list = Json::array();
  list.push_back({{"path", found.toStdString()}, {"name", "found.pdf"}});
  // The catalogue is first kept only in the preference key.
  writePrefs({{"tovrin.foundPdfs", list.dump()}});
  // Missing file: the preference copy is used.
  await(controller->load());
  EXPECT_EQ(controller->foundPdfs().size(), 1);
  // A file holding an empty array gives an empty catalogue without looking at the key.
  QFile file(dir.filePath(QStringLiteral("found_pdfs.json")));
  file.open(QIODevice::WriteOnly);
  // An empty array in the file wins over the one-entry copy in the key.
  file.write("[]");
  file.close();
  restart();
  EXPECT_TRUE(controller->foundPdfs().isEmpty());
  // An unreadable file falls back again.
  file.open(QIODevice::WriteOnly);
  // Truncated JSON in the file counts as unreadable, and the key is used again.
  file.write("[{\"path\":");
  file.close();
  restart();
  EXPECT_EQ(controller->foundPdfs().size(), 1);
}

TEST_F(ControllerTest, CatalogueWritesLandInIssueOrderAndFallBackToTheKey) {
  await(controller->load());
  QList<FoundPdf> big, small;
  for (int i = 0; i < 3000; ++i) big.append(FoundPdf{QStringLiteral("/p/%1.pdf").arg(i), QStringLiteral("%1.pdf").arg(i), i, {}});
  small.append(FoundPdf{QStringLiteral("/p/last.pdf"), QStringLiteral("last.pdf"), 1, QDateTime::currentDateTime()});
  // The large write is started first and the small one second. The file holding only the small
  // list shows that they landed in that order.
  auto first = controller->rememberFoundPdfs(big, false);
  auto second = controller->rememberFoundPdfs(small, true);
  await(std::move(first));
  await(std::move(second));
  QFile file(dir.filePath(QStringLiteral("found_pdfs.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Json stored = Json::parse(file.readAll().toStdString());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["path"], "/p/last.pdf");
  EXPECT_TRUE(controller->foundPdfsAt().has_value());
  // A successful file write drops the key copy.
  EXPECT_FALSE(storedFile().contains("tovrin.foundPdfs"));
  file.close();

  // A catalogue file that can't be written: the first 400 entries go to the key instead.
  QFile::remove(file.fileName());
  // A folder with the file's name makes the file write fail, so the key gets a list cut to 400
  // entries while memory keeps all 3000.
  QDir(dir.path()).mkdir(QStringLiteral("found_pdfs.json"));
  await(controller->rememberFoundPdfs(big, false));
  EXPECT_EQ(storedValue(QStringLiteral("tovrin.foundPdfs")).size(), 400u);
  EXPECT_EQ(controller->foundPdfs().size(), 3000);
}

TEST_F(ControllerTest, TabIndexRules) {
  await(controller->load());
  const QString a = QStringLiteral("/d/A.pdf"), b = QStringLiteral("/d/B.pdf"), c = QStringLiteral("/d/C.pdf");
  // Closes every tab, opens A, B and C in that order and activates the given index.
  const auto openABC = [&](int active) {
    while (controller->hasOpenTabs()) controller->closeTab(0);
    for (const QString& p : {a, b, c}) controller->addOrFocusTab(p, 1);
    controller->activateTab(active);
  };
  struct Case { int from, to; QStringList order; int active; };
  // With B active at 1, moving A from 0 to 2 gives B, C, A with B now at 0. A target of 9 is
  // clamped to 2, and the active B follows to that place. A source of 5 is out of range, so
  // nothing moves.
  const std::vector<Case> cases = {
      {0, 2, {b, c, a}, 0},    // move A to the end, B stays active
      {2, 0, {c, a, b}, 2},    // move C to the front
      {1, 9, {a, c, b}, 2},    // the active one, target clamped
      {1, 1, {a, b, c}, 1},    // no move
      {5, 0, {a, b, c}, 1},    // from outside
  };
  for (const Case& k : cases) {
    openABC(1);
    controller->reorderTab(k.from, k.to);
    EXPECT_EQ(tabPaths(*controller), k.order) << k.from << "->" << k.to;
    EXPECT_EQ(controller->activeTabIndex(), k.active) << k.from << "->" << k.to;
  }

  openABC(2);
  Counter notified(controller.get(), &TovrinController::changed);
  // An index past the end is ignored without a notification.
  controller->activateTab(5);
  EXPECT_EQ(notified.count(), 0);
  // With C active at 2, closing index 0 moves C to 1, and it stays active.
  controller->closeTab(0);  // left of the active one: the same tab stays active
  EXPECT_EQ(controller->tabs()[controller->activeTabIndex()].path, c);
  controller->closeTab(1);  // the active last tab: the new last one
  EXPECT_EQ(controller->tabs()[controller->activeTabIndex()].path, b);
  EXPECT_EQ(controller->documentTitle(), QStringLiteral("B.pdf"));

  // Focusing an open document (same file after normalisation) keeps its page.
  controller->addOrFocusTab(a, 3);
  controller->activateTab(0);
  // This spelling resolves to A, so the open tab at index 1 is focused and its page 3 is kept
  // instead of 9.
  controller->addOrFocusTab(QStringLiteral("/d/./x/../A.pdf"), 9);
  EXPECT_EQ(controller->tabs().size(), 2);
  EXPECT_EQ(controller->activeTabIndex(), 1);
  EXPECT_EQ(controller->tabs()[1].page, 3);
}

TEST_F(ControllerTest, CaptionFollowsTheActiveTabAndClosingTheLastResetsTheShell) {
  await(controller->load());
  QWidget window;
  controller->attachWindow(&window);
  controller->addOrFocusTab(QStringLiteral("/d/a.pdf"), 1);
  controller->addOrFocusTab(QStringLiteral("/d/b.PDF"), 1);
  QCoreApplication::processEvents();
  // The caption is read only after pending events have run, and it keeps the file name's case.
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tovrin PDF Reader \u2014 b.PDF"));

  controller->openLibrary();
  EXPECT_TRUE(controller->showingLibrary());
  // Opening the library shows the home view at section 1 without closing the tabs.
  EXPECT_EQ(controller->homeSection(), 1);
  controller->returnToReader();
  EXPECT_FALSE(controller->showingLibrary());

  Counter searchNotified(controller->searchNotifier(), &ChangeNotifier::changed);
  // Setting the reader search notifies searchNotifier once.
  controller->setReaderSearch(fakeSearch());
  EXPECT_EQ(searchNotified.count(), 1);
  controller->openLibrary();
  controller->closeTab(1);
  controller->closeTab(0);
  QCoreApplication::processEvents();
  // Closing the last tab from the library view clears the caption, the title and the search,
  // leaves the library view, and sends searchNotifier no second change.
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tovrin PDF Reader"));
  EXPECT_FALSE(controller->documentTitle().has_value());
  EXPECT_FALSE(controller->readerSearch());
  EXPECT_FALSE(controller->showingLibrary());
  EXPECT_EQ(searchNotified.count(), 1);
  Counter notified(controller.get(), &TovrinController::changed);
  controller->returnToReader();  // no tab: nothing
  EXPECT_EQ(notified.count(), 0);
}

TEST_F(ControllerTest, OperationsBeforeLoadSkipTheirWrites) {
  // Before load the controller still answers from memory: the item enters with page 1 and is
  // listed.
  const LibraryItem item = await(controller->rememberOpened(QStringLiteral("/d/a.pdf")));
  EXPECT_EQ(item.page, 1);
  EXPECT_EQ(controller->library().size(), 1);
  EXPECT_TRUE(await(controller->markupsFor(QStringLiteral("/d/a.pdf"))).isEmpty());
  // No write reaches the disk, not even the store file.
  EXPECT_FALSE(QFile::exists(prefsPath()));
}
