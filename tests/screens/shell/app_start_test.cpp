#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPointer>

#include "app_harness_support.h"
#include "app_main.h"
#include "screens/reader/reader_screen.h"
#include "screens/shell/app_root.h"
#include "widgets/error_view.h"
#include "screens/shell/tovrin_app.h"
#include "services/system/host_channel.h"
#include "services/system/windows_file_association.h"
#include "services/document/open_files.h"
#include "state/preferences_store.h"
#include "state/tovrin_controller.h"
#include "widgets/pdf_raster_view.h"
#include "engine_fixtures_support.h"
#include "test_support.h"
#include "theme/app_theme.h"
#include "widgets/transient_bar.h"

using namespace tovrin;
using namespace tovrin::test;

namespace {

// Creates or truncates the file with only a PDF header line and returns its full path.
QString touch(const QTemporaryDir& dir, const QString& name) {
  QFile f(dir.filePath(name));
  f.open(QIODevice::WriteOnly);
  f.write("%PDF-1.4\n");
  return f.fileName();
}

// Replaces preferences.json in dir with the dumped JSON; the tests store each value under its key
// as a JSON string of its own.
void writePrefs(const QTemporaryDir& dir, const Json& json) {
  QFile f(dir.filePath(QStringLiteral("preferences.json")));
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray::fromStdString(json.dump()));
}

// Null when the central widget is not a TovrinApp.
TovrinApp* appOf(QMainWindow& window) { return qobject_cast<TovrinApp*>(window.centralWidget()); }

// Shows the started app's window and collects the bars it shows into `shown`.
void showCollectingBars(QMainWindow& window, QStringList& shown) {
  // The bar host is found through the app, so appMain must have set the central widget before this
  // runs; shown is held by reference and must outlive the bars collected.
  QObject::connect(TransientBars::hostFor(appOf(window)), &TransientBarHost::barShown,
                   [&shown](const QString& t) { shown << t; });
  window.resize(800, 500);
  window.show();
}

// A host double for "tovrin/open_files" that counts refresh requests and can fail them.
struct OpenFilesHostDouble {
  HostChannel& channel = HostChannel::named(QString::fromLatin1(kOpenFilesChannel));
  int refreshes = 0;
  bool fail = false;
  OpenFilesHostDouble() {
    // Only refreshAssociations is answered; a refresh is counted before fail is checked, so failed
    // refreshes count too.
    channel.setHandler(ChannelEnd::host, [this](MethodCall call) -> QCoro::Task<MethodResult> {
      if (call.method != QLatin1String("refreshAssociations")) co_return MethodResult::notImplemented();
      ++refreshes;
      if (fail) co_return MethodResult::error(QStringLiteral("shell"), QStringLiteral("refresh failed"));
      co_return MethodResult::success();
    });
  }
  // Removes the handler so the channel no longer calls into this object once it is gone.
  ~OpenFilesHostDouble() { channel.setHandler(ChannelEnd::host, {}); }
};

}  // namespace

// Two PDFs are given among a flag and a text file, and b has a remembered page 7 in the library.
// Expected: two tabs in argument order, a at page 1 with no entry, b at 7 and active, and the
// library listing b before a.
TEST(AppStart, OpensThePdfArgumentsAtTheirRememberedPages) {
  QTemporaryDir dir;
  // The upper-case extension still counts as a PDF, while notes.txt is left out.
  const QString a = touch(dir, QStringLiteral("a.pdf")), b = touch(dir, QStringLiteral("b.PDF"));
  touch(dir, QStringLiteral("notes.txt"));
  Json library = Json::array();
  // The library is a JSON array dumped to a string, which is then stored inside the preferences
  // object.
  library.push_back({{"path", b.toStdString()}, {"name", "b.PDF"}, {"page", 7}, {"pageCount", 10}});
  writePrefs(dir, {{"tovrin.library", library.dump()}});

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Tovrin PDF Reader"));
  ASSERT_TRUE(await(appMain(&window, {QStringLiteral("--verbose"), a, dir.filePath(QStringLiteral("notes.txt")), b},
                            dir.path())));
  AppHarness::settle();
  TovrinController* c = appOf(window)->controller();
  ASSERT_EQ(c->tabs().size(), 2);
  EXPECT_EQ(c->tabs()[0].path, a);
  EXPECT_EQ(c->tabs()[0].page, 1);
  EXPECT_EQ(c->tabs()[1].path, b);
  EXPECT_EQ(c->tabs()[1].page, 7);
  EXPECT_EQ(c->activeTabIndex(), 1);
  ASSERT_GE(c->library().size(), 2);
  EXPECT_EQ(c->library()[0].path, b);
  EXPECT_EQ(c->library()[1].path, a);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tovrin PDF Reader \u2014 b.PDF"));
  EXPECT_FALSE(appOf(window)->root()->showingShell());
  // The tabs open before the recent list is written; it is on disk all the same.
  QFile written(dir.filePath(QStringLiteral("preferences.json")));
  // Reads the file again on each poll. Parsing with exceptions off yields a discarded value on bad
  // input, so a partly written file fails is_object or is_array instead of throwing.
  const auto recentWritten = [&] {
    if (!written.open(QIODevice::ReadOnly)) return false;
    const Json prefs = Json::parse(written.readAll().toStdString(), nullptr, false);
    written.close();
    if (!prefs.is_object() || !prefs.contains("tovrin.library")) return false;
    const Json stored = Json::parse(prefs["tovrin.library"].get<std::string>(), nullptr, false);
    return stored.is_array() && stored.size() >= 2 && stored[0]["path"] == b.toStdString() &&
           stored[1]["path"] == a.toStdString();
  };
  QElapsedTimer waited;
  waited.start();
  while (!recentWritten() && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(recentWritten());
}

// The library value is not JSON, yet the start goes on and the dark theme from the settings still
// applies. A grab of the shell is saved to the temporary folder.
TEST(AppStart, NoArgumentsShowTheShellAndABadLibraryDoesNotStopTheStart) {
  QTemporaryDir dir;
  writePrefs(dir, {{"tovrin.library", "not JSON at all"}, {"tovrin.settings", R"({"themeMode":"dark"})"}});
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Tovrin PDF Reader"));
  ASSERT_TRUE(await(appMain(&window, {}, dir.path())));
  AppHarness::settle();
  TovrinApp* app = appOf(window);
  EXPECT_FALSE(app->controller()->hasOpenTabs());
  EXPECT_TRUE(app->root()->showingShell());
  EXPECT_EQ(app->controller()->settings().themeMode, ThemeModeName::dark);
  EXPECT_EQ(app->themeMode(), ToolkitThemeMode::dark);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tovrin PDF Reader"));
  const QString png = QDir::temp().filePath(QStringLiteral("tovrin_app_start_shell.png"));
  window.resize(800, 500);
  EXPECT_TRUE(window.grab().save(png));
}

TEST(AppStart, PreferencesThatCannotBeReadAreKeptAndTheUserIsToldOnce) {
  QTemporaryDir dir;
  writePrefs(dir, {{"tovrin.settings", R"({"themeMode":"dark"})"}});
  const QString prefs = dir.filePath(QStringLiteral("preferences.json"));
  // With an empty permission set, the start cannot read the file.
  QFile::setPermissions(prefs, {});
  QMainWindow window;
  {
    HeldToPermissions held;
    ASSERT_TRUE(await(appMain(&window, {}, dir.path())));
  }
  TovrinApp* app = appOf(window);
  QStringList shown;
  showCollectingBars(window, shown);
  ASSERT_TRUE(settleUntil([&] { return !shown.isEmpty(); }));
  EXPECT_EQ(shown.first(), QStringLiteral("Settings cannot be saved this session: %1 could not be read (Permission denied).")
                               .arg(prefs));
  // The user goes on; nothing reaches the file, and the bar is not shown again.
  await(app->controller()->updateSettings(app->controller()->settings().copyWith({.readingMode = ReadingMode::sepia})));
  window.hide();
  window.show();
  AppHarness::settle();
  EXPECT_EQ(shown.size(), 1);
  // Permissions come back first so the test itself can read the file; its bytes are still exactly
  // what writePrefs wrote.
  QFile::setPermissions(prefs, QFile::ReadOwner | QFile::WriteOwner);
  QFile file(prefs);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray(R"({"tovrin.settings":"{\"themeMode\":\"dark\"}"})"));
}

TEST(AppStart, PreferencesSetAsideAreToldOnceWithTheNameTheyWereKeptAs) {
  // Not settings, not a regular file (never read: a device would be read without end), too big.
  const std::vector<std::pair<const char*, std::function<bool(const QString&)>>> cases{
      {"broken", [](const QString& prefs) { return putFile(prefs, "{\"tovrin.settings\": broken"); }},
      {"a link to a device", [](const QString& prefs) { return QFile::link(QStringLiteral("/dev/zero"), prefs); }},
      {"a folder", [](const QString& prefs) { return QDir().mkdir(prefs); }},
      {"too big", [](const QString& prefs) {
         // The string alone is kMaxFileBytes long, so the whole file exceeds the limit by the
         // length of the wrapping JSON.
         return putFile(prefs, "{\"tovrin.settings\": \"" + QByteArray(PreferencesStore::kMaxFileBytes, 'x') + "\"}");
       }}};
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    QTemporaryDir dir;
    const QString prefs = dir.filePath(QStringLiteral("preferences.json"));
    ASSERT_TRUE(make(prefs));
    QMainWindow window;
    ASSERT_TRUE(await(appMain(&window, {}, dir.path())));
    QStringList shown;
    showCollectingBars(window, shown);
    ASSERT_TRUE(settleUntil([&] { return !shown.isEmpty(); }));
    QStringList kept;
    // Folders and system entries are listed too, so a set-aside folder or device link is also
    // found.
    for (const QString& entry : QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot))
      if (entry.startsWith(QStringLiteral("preferences.json.unreadable-"))) kept << entry;
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Your settings could not be read and were kept as %1; the program "
                                                "started with fresh settings.")
                                     .arg(kept.first())});
    window.hide();
    window.show();
    AppHarness::settle();
    EXPECT_EQ(shown.size(), 1);
    // The settings start afresh and are saved.
    await(appOf(window)->controller()->updateSettings(
        appOf(window)->controller()->settings().copyWith({.readingMode = ReadingMode::sepia})));
    EXPECT_TRUE(QFileInfo(prefs).isFile());
  }
}

// The folder is swapped for a file after the start. Of two failed saves only one bar is shown,
// carrying the system's reason and ending in a full stop, while the newer value stays in memory.
TEST(AppStart, SettingsThatCannotBeWrittenAreToldOnce) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("app"));
  QMainWindow window;
  ASSERT_TRUE(await(appMain(&window, {}, folder)));
  QStringList shown;
  showCollectingBars(window, shown);
  AppHarness::settle();
  // The settings' folder is gone and a file stands in its place: no write can succeed.
  QDir(folder).removeRecursively();
  ASSERT_TRUE(putFile(folder, "not a folder"));
  TovrinController* c = appOf(window)->controller();
  await(c->updateSettings(c->settings().copyWith({.readingMode = ReadingMode::sepia})));
  await(c->updateSettings(c->settings().copyWith({.readingMode = ReadingMode::night})));
  AppHarness::settle();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Your settings could not be saved: "))) << shown.first().toStdString();
  EXPECT_TRUE(shown.first().contains(QStringLiteral("Not a directory"))) << shown.first().toStdString();
  EXPECT_TRUE(shown.first().endsWith(u'.'));
  EXPECT_EQ(c->settings().readingMode, ReadingMode::night);  // kept in memory
}

TEST(AppStart, AFolderOrADeviceGivenAsAnArgumentSaysWhyItCannotBeOpened) {
  QTemporaryDir dir;
  // Each path is given as the only argument, and the visible reader's open message puts the reason
  // on the line below the general one.
  for (const auto& [path, reason] : {std::pair{dir.path(), QStringLiteral("It is a folder.")},
                                     std::pair{QStringLiteral("/dev/zero"), QStringLiteral("It is not a regular file.")}}) {
    SCOPED_TRACE(path.toStdString());
    QMainWindow window;
    window.resize(1000, 800);
    ASSERT_TRUE(await(appMain(&window, {path}, dir.filePath(QStringLiteral("app")))));
    window.show();
    const auto message = [&]() -> QString {
      for (ReaderScreen* r : window.findChildren<ReaderScreen*>())
        if (r->isVisible()) return r->rasterKey()->openMessage();
      return {};
    };
    ASSERT_TRUE(settleUntil([&] { return !message().isEmpty(); }));
    // The message is polled because it appears only once the reader has tried the path.
    EXPECT_EQ(message(), QStringLiteral("This PDF could not be opened.\n") + reason);
  }
}

TEST(AppStart, ForwardedFilesQueuedDuringStartOpenTogetherAfterTheFirstFrame) {
  OpenFilesHostDouble host;
  OpenFiles::listen();
  // With no root view attached, forwarded files wait in the queue, as the assertion on queued()
  // relies on.
  OpenFiles::attachRootView(nullptr);
  QTemporaryDir dir;
  const QString a = touch(dir, QStringLiteral("a.pdf")), b = touch(dir, QStringLiteral("b.pdf"));
  HostChannel& channel = HostChannel::named(QString::fromLatin1(kOpenFilesChannel));
  // Two forwarded starts while the first one is still loading.
  channel.post(ChannelEnd::app, QStringLiteral("open"), a);
  await(channel.send(ChannelEnd::app, QStringLiteral("open"), QVariantList{a, b}));
  // Three forwarded paths come down to a then b: the repeated a is dropped and first-seen order
  // kept.
  ASSERT_EQ(OpenFiles::unique(OpenFiles::queued()), (QStringList{a, b}));

  host.fail = true;  // a failed refresh still lets the queue open
  QMainWindow window;
  ASSERT_TRUE(await(appMain(&window, {}, dir.path())));
  TovrinApp* app = appOf(window);
  bool done = false;
  QObject::connect(app, &TovrinApp::firstFrameTaskDone, [&] { done = true; });
  window.show();
  ASSERT_TRUE(settleUntil([&] { return done; }));
  // The refresh runs once and fails, and the queue still opens both files as tabs once the first
  // frame is done.
  EXPECT_EQ(host.refreshes, 1);
  EXPECT_TRUE(OpenFiles::queued().isEmpty());
  ASSERT_EQ(app->controller()->tabs().size(), 2);
  EXPECT_EQ(app->controller()->tabs()[1].path, b);

  // Once the router exists a forwarded file opens at once.
  const QString c = touch(dir, QStringLiteral("c.pdf"));
  await(channel.send(ChannelEnd::app, QStringLiteral("open"), c));
  EXPECT_EQ(app->controller()->tabs().size(), 3);
}

TEST(AppStart, TheStartsChoresComeAfterTheFirstPageOfTheDocumentItOpens) {
  QTemporaryDir dir;
  const QString pdf = writeFixture(dir.path(), QStringLiteral("pages.pdf"), makeManyPagesPdf(30, 40));
  // The desktop entry under XDG_DATA_HOME is removed first, so its creation during the start can
  // be seen.
  const QString entry = QDir(qEnvironmentVariable("XDG_DATA_HOME"))
                            .filePath(QStringLiteral("applications/") + QLatin1String(WindowsFileAssociation::kDesktopEntryName));
  QFile::remove(entry);
  QMainWindow window;
  window.resize(1000, 800);
  ASSERT_TRUE(await(appMain(&window, {pdf}, dir.filePath(QStringLiteral("app")))));
  bool done = false;
  QObject::connect(appOf(window), &TovrinApp::firstFrameTaskDone, [&] { done = true; });
  const auto pageShown = [&] {
    for (PdfRasterView* view : window.findChildren<PdfRasterView*>())
      if (!view->state()->cachedImagePages().isEmpty()) return true;
    return false;
  };
  bool entryBeforePage = false;
  window.show();
  // Each poll notes whether the entry existed while no page image was cached yet; that must never
  // have happened by the time the first-frame task ends.
  ASSERT_TRUE(settleUntil([&] {
    entryBeforePage = entryBeforePage || (QFile::exists(entry) && !pageShown());
    return done;
  }));
  EXPECT_FALSE(entryBeforePage);
  EXPECT_TRUE(pageShown());
  EXPECT_TRUE(QFile::exists(entry));
}

TEST(AppStart, ThemeFollowsTheSettingOnlyWhenTheModeChanges) {
  AppHarness h;
  // themeModeChanged is counted: light then dark must end on dark, and a reading mode change must
  // not emit it.
  int rebuilds = 0;
  ToolkitThemeMode last = h.app->themeMode();
  QObject::connect(h.app, &TovrinApp::themeModeChanged, [&](ToolkitThemeMode m) {
    ++rebuilds;
    last = m;
  });
  await(h.controller->updateSettings(h.controller->settings().copyWith({.themeMode = ThemeModeName::light})));
  await(h.controller->updateSettings(h.controller->settings().copyWith({.themeMode = ThemeModeName::dark})));
  EXPECT_EQ(last, ToolkitThemeMode::dark);
  EXPECT_TRUE(AppTheme::current().isDark());
  const int afterDark = rebuilds;
  await(h.controller->updateSettings(h.controller->settings().copyWith({.readingMode = ReadingMode::sepia})));
  EXPECT_EQ(rebuilds, afterDark);
  await(h.controller->updateSettings(h.controller->settings().copyWith({.themeMode = ThemeModeName::light})));
  EXPECT_FALSE(AppTheme::current().isDark());
}

// "System" after Dark reads the platform (light under the offscreen platform, no portal on the
// bus), not the dark palette the app had put in place; each change fades over 200 ms.
TEST(AppStart, SystemThemeIsReadFromThePlatformAndChangesFade) {
  // The bus address is cleared so the system mode has no portal to ask.
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  AppHarness h;
  await(h.controller->updateSettings(h.controller->settings().copyWith({.themeMode = ThemeModeName::dark})));
  EXPECT_TRUE(AppTheme::current().isDark());
  // Right after a change a fade overlay covers the whole app, and it is gone once the fade ends.
  ASSERT_TRUE(h.app->themeFade());
  EXPECT_EQ(h.app->themeFade()->geometry(), h.app->rect());
  ASSERT_TRUE(settleUntil([&] { return !h.app->themeFade(); }));
  await(h.controller->updateSettings(h.controller->settings().copyWith({.themeMode = ThemeModeName::system})));
  EXPECT_EQ(h.app->themeMode(), ToolkitThemeMode::system);
  EXPECT_FALSE(AppTheme::current().isDark());
  QElapsedTimer fading;
  fading.start();
  ASSERT_TRUE(h.app->themeFade());
  ASSERT_TRUE(settleUntil([&] { return !h.app->themeFade(); }));
  // Timing the second fade shows it runs for most of its length, not a single frame.
  EXPECT_GE(fading.elapsed(), 150);
  if (!bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

TEST(ErrorView, StandsInForAViewThatFailsToBuild) {
  ErrorView::install();
  QWidget parent;
  // The builder throws, and guard returns an ErrorView under parent with the generic text and its
  // own background, checked at pixel (2, 2).
  QWidget* built = ErrorView::guard([]() -> QWidget* { throw std::runtime_error("no"); }, &parent);
  auto* error = qobject_cast<ErrorView*>(built);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), QStringLiteral("Something went wrong"));
  error->resize(150, 40);
  const QImage image = error->grab().toImage();
  EXPECT_EQ(image.pixel(2, 2), ErrorView::kBackground);
  EXPECT_TRUE(image.save(QDir::temp().filePath(QStringLiteral("tovrin_error_view.png"))));
  // A builder that succeeds gets its own widget back, not an ErrorView.
  QWidget* fine = ErrorView::guard([&] { return new QWidget(&parent); }, &parent);
  EXPECT_FALSE(qobject_cast<ErrorView*>(fine));
}
