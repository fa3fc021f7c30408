/*
 * Checks the platform file-association code by handing it a RecordingRunner that logs each
 * ProcessCommand instead of starting a process. Each test then compares that log with the expected
 * reg.exe writes, the PowerShell shortcut script and the icon refresh. setupIn builds a
 * WindowsAssociationSetup whose program path holds an apostrophe, so quoting in the registry data
 * and in the script is exercised. regArgs builds the argument list that one "reg add" call should
 * carry. The Linux tests point the XDG folders into a temporary directory through ScopedEnv, then
 * read back the desktop entry, the copied icon and what xdg-mime reports.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "services/system/windows_file_association.h"
#include "test_support.h"

using namespace tovrin;

namespace {

// Records every command instead of running it; keeps the script that PowerShell is handed.
class RecordingRunner : public ProcessRunner {
 public:
  // Every command in the order it was called, including one that throws, because the append comes
  // before the failure check.
  QList<ProcessCommand> commands;
  // Bytes of the last PowerShell script, read during the call because the file no longer exists
  // once registerWindows returns.
  QByteArray script;
  QString scriptPath;
  // Compared for exact equality with the program, so it must be a full path such as kPowershell.
  QString failingProgram;  // this program "cannot be started"

  QCoro::Task<int> run(ProcessCommand command) override {
    commands.append(command);
    // Throwing models a program that cannot start; registerWindows decides for each step whether
    // that error is passed on or swallowed.
    if (command.program == failingProgram) throw ProcessStartError(QStringLiteral("cannot start ") + command.program);
    if (command.program.endsWith(QLatin1String("powershell.exe"))) {
      // The script path is the last argument, after -NoProfile -ExecutionPolicy Bypass -File.
      scriptPath = command.arguments.last();
      QFile file(scriptPath);
      if (file.open(QIODevice::ReadOnly)) script = file.readAll();
    }
    // Every started command reports exit code 0, so no test here covers a non-zero exit.
    co_return 0;
  }
};

// The systemRoot given to every setup; the program paths below all sit under it.
const QString kRoot = QStringLiteral("C:\\Windows");
const QString kReg = QStringLiteral("C:\\Windows\\System32\\reg.exe");
const QString kIe4uinit = QStringLiteral("C:\\Windows\\System32\\ie4uinit.exe");
const QString kPowershell = QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");

// The apostrophe in the path must survive both the registry data and PowerShell's single-quoted
// literals; iconFileExists true selects the .ico beside the program, and an empty appData means no
// Start menu shortcut.
WindowsAssociationSetup setupIn(const QTemporaryDir& temp, QString appData) {
  WindowsAssociationSetup setup;
  setup.programPath = QStringLiteral("C:\\Users\\O'Neil\\App\\tovrin.exe");
  setup.iconFileExists = true;
  setup.appData = std::move(appData);
  setup.systemRoot = kRoot;
  // The test's own temp folder, so it can check that the script file left nothing behind.
  setup.tempFolder = temp.path();
  return setup;
}

// A null name writes the key's default value with /ve, otherwise /v names it; /f overwrites
// without asking. Example: regArgs(k, nullptr, d) gives add, k, /ve, /t, REG_SZ, /d, d, /f, so the
// data sits at index 6; with a name it sits at index 7.
QStringList regArgs(const char* key, const char* name, const QString& data) {
  QStringList args{QStringLiteral("add"), QString::fromLatin1(key)};
  if (name) {
    args << QStringLiteral("/v") << QString::fromLatin1(name);
  } else {
    args << QStringLiteral("/ve");
  }
  return args << QStringLiteral("/t") << QStringLiteral("REG_SZ") << QStringLiteral("/d") << data
              << QStringLiteral("/f");
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // Remembers whether the variable existed, because an unset variable and one set to empty are
  // restored differently.
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    old_ = qgetenv(name);
    qputenv(name, value);
  }
  // Puts the earlier value back, or unsets the variable if it had none, so later tests see the
  // environment they started with.
  ~ScopedEnv() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  // Points at the caller's string, which must outlive this object; the tests pass string literals.
  const char* name_;
  bool had_;
  QByteArray old_;
};

}  // namespace

// One full registration gives fifteen commands: thirteen reg writes in a fixed order, then
// PowerShell for the shortcut, then ie4uinit -show.
TEST(WindowsFileAssociation, RegisterWritesTheThirteenValuesThenTheShortcutThenRefreshesIcons) {
  QTemporaryDir temp;
  RecordingRunner runner;
  test::await(WindowsFileAssociation::registerWindows(setupIn(temp, QStringLiteral("C:\\Users\\O'Neil\\AppData\\Roaming")),
                                                      runner));

  // Both the program path and %1 are quoted, so paths with spaces arrive as one argument each.
  const QString open = QStringLiteral("\"C:\\Users\\O'Neil\\App\\tovrin.exe\" \"%1\"");
  // With iconFileExists true, DefaultIcon names the .ico beside the program, icon index 0.
  const QString icon = QStringLiteral("C:\\Users\\O'Neil\\App\\tovrin_pdf.ico,0");
  const QList<QStringList> expected{
      regArgs("HKCU\\Software\\Classes\\TovrinPDF.Document", nullptr, "PDF Document"),
      regArgs("HKCU\\Software\\Classes\\TovrinPDF.Document", "FriendlyTypeName", "PDF Document"),
      regArgs("HKCU\\Software\\Classes\\TovrinPDF.Document\\DefaultIcon", nullptr, icon),
      regArgs("HKCU\\Software\\Classes\\TovrinPDF.Document\\shell\\open", nullptr, "Open"),
      regArgs("HKCU\\Software\\Classes\\TovrinPDF.Document\\shell\\open\\command", nullptr, open),
      regArgs("HKCU\\Software\\Classes\\.pdf\\OpenWithProgids", "TovrinPDF.Document", ""),
      regArgs("HKCU\\Software\\Classes\\Applications\\tovrin_pdf_reader.exe\\shell\\open\\command", nullptr, open),
      regArgs("HKCU\\Software\\Classes\\Applications\\tovrin_pdf_reader.exe", "FriendlyAppName", "Tovrin PDF Reader"),
      regArgs("HKCU\\Software\\Classes\\Applications\\tovrin_pdf_reader.exe\\SupportedTypes", ".pdf", ""),
      regArgs("HKCU\\Software\\Tovrin\\Tovrin PDF Reader\\Capabilities", "ApplicationName", "Tovrin PDF Reader"),
      regArgs("HKCU\\Software\\Tovrin\\Tovrin PDF Reader\\Capabilities", "ApplicationDescription",
              "Read and mark up PDF files"),
      regArgs("HKCU\\Software\\Tovrin\\Tovrin PDF Reader\\Capabilities\\FileAssociations", ".pdf",
              "TovrinPDF.Document"),
      regArgs("HKCU\\Software\\RegisteredApplications", "Tovrin PDF Reader",
              "Software\\Tovrin\\Tovrin PDF Reader\\Capabilities"),
  };
  // ASSERT rather than EXPECT, because the indexing below would read past the list if fewer
  // commands ran.
  ASSERT_EQ(runner.commands.size(), 15);
  for (int i = 0; i < expected.size(); ++i) {
    // The streamed number counts from one, so a failure names the value as it is listed above.
    EXPECT_EQ(runner.commands[i], (ProcessCommand{kReg, expected[i]})) << "value " << i + 1;
  }
  EXPECT_EQ(runner.commands[13].program, kPowershell);
  // Only the first four arguments are fixed; the last is the script path, which is unique to each
  // run.
  EXPECT_EQ(runner.commands[13].arguments.mid(0, 4),
            (QStringList{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File"}));
  EXPECT_EQ(runner.commands[14], (ProcessCommand{kIe4uinit, {"-show"}}));

  // The script, with every single quote doubled inside its single-quoted literals.
  // UTF-8 with its byte-order mark, so that Windows PowerShell does not read it as ANSI.
  EXPECT_EQ(runner.script,
            QByteArray("\xEF\xBB\xBF") +
                "$shell = New-Object -ComObject WScript.Shell\n"
                "$shortcut = $shell.CreateShortcut('C:\\Users\\O''Neil\\AppData\\Roaming\\Microsoft\\Windows\\Start "
                "Menu\\Programs\\Tovrin PDF Reader.lnk')\n"
                "$shortcut.TargetPath = 'C:\\Users\\O''Neil\\App\\tovrin.exe'\n"
                "$shortcut.WorkingDirectory = 'C:\\Users\\O''Neil\\App'\n"
                "$shortcut.IconLocation = 'C:\\Users\\O''Neil\\App\\tovrin_pdf.ico,0'\n"
                "$shortcut.Description = 'Tovrin PDF Reader'\n"
                "$shortcut.Save()\n");
  // A unique script file, gone once PowerShell has run.
  EXPECT_TRUE(QFileInfo(runner.scriptPath).fileName().startsWith("tovrin_shortcut-"));
  // The runner read the file while it still existed, so its absence now shows the file is deleted
  // after PowerShell returns.
  EXPECT_FALSE(QFile::exists(runner.scriptPath));
  EXPECT_TRUE(QDir(temp.path()).isEmpty());

  // A second run gives the same commands: every "reg add" overwrites.
  RecordingRunner again;
  // Same setup and a fresh runner; only the thirteen registry commands are compared, because the
  // script path differs from run to run.
  test::await(WindowsFileAssociation::registerWindows(setupIn(temp, QStringLiteral("C:\\Users\\O'Neil\\AppData\\Roaming")),
                                                      again));
  EXPECT_EQ(again.commands.mid(0, 13), runner.commands.mid(0, 13));
}

// With no appData there is no Start menu folder for a shortcut, so PowerShell is skipped: thirteen
// writes plus the refresh make fourteen commands.
TEST(WindowsFileAssociation, WithoutAppDataNoScriptRunsButTheIconsAreRefreshed) {
  QTemporaryDir temp;
  RecordingRunner runner;
  WindowsAssociationSetup setup = setupIn(temp, QString());
  // Without the .ico, DefaultIcon falls back to the program's own first icon, index 0.
  setup.iconFileExists = false;
  test::await(WindowsFileAssociation::registerWindows(setup, runner));
  ASSERT_EQ(runner.commands.size(), 14);
  // Index 6 holds the data of a default-value write: add, key, /ve, /t, REG_SZ, /d, data.
  EXPECT_EQ(runner.commands[2].arguments[6], "C:\\Users\\O'Neil\\App\\tovrin.exe,0");
  EXPECT_EQ(runner.commands.last(), (ProcessCommand{kIe4uinit, {"-show"}}));
  EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

// Start errors from reg and explorer propagate to the caller, while those from PowerShell and
// ie4uinit are swallowed.
TEST(WindowsFileAssociation, StartFailuresStopRegistrationExceptInTheShortcutAndIconSteps) {
  QTemporaryDir temp;
  {
    // PowerShell missing: swallowed, the refresh still runs.
    RecordingRunner runner;
    runner.failingProgram = kPowershell;
    // appData is set here, so the shortcut step runs and it is its failure that gets swallowed.
    test::await(WindowsFileAssociation::registerWindows(setupIn(temp, "C:\\AppData"), runner));
    EXPECT_EQ(runner.commands.last().program, kIe4uinit);
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
  }
  {
    // No icon refresh program (Wine has none): the registration stands all the same.
    RecordingRunner runner;
    runner.failingProgram = kIe4uinit;
    // An empty appData skips PowerShell, so the fourteen commands are the thirteen writes plus the
    // failed refresh.
    test::await(WindowsFileAssociation::registerWindows(setupIn(temp, QString()), runner));
    EXPECT_EQ(runner.commands.size(), 14);
    // The same runner is reused, so last() is the explorer call appended after the earlier
    // fourteen.
    test::await(WindowsFileAssociation::makeDefaultWindows(setupIn(temp, QString()), runner));
    EXPECT_EQ(runner.commands.last(), (ProcessCommand{"C:\\Windows\\explorer.exe", {"ms-settings:defaultapps"}}));
  }
  {
    // "reg" missing: the first value fails and nothing else runs.
    RecordingRunner runner;
    runner.failingProgram = kReg;
    EXPECT_THROW(test::await(WindowsFileAssociation::registerWindows(setupIn(temp, "C:\\AppData"), runner)),
                 ProcessStartError);
    // The runner appends before throwing, so the single entry is the failed first reg add.
    EXPECT_EQ(runner.commands.size(), 1);
  }
  {
    // makeDefault registers, then opens the Default apps page; a missing explorer is an error.
    RecordingRunner runner;
    test::await(WindowsFileAssociation::makeDefaultWindows(setupIn(temp, QString()), runner));
    EXPECT_EQ(runner.commands.last(), (ProcessCommand{"C:\\Windows\\explorer.exe", {"ms-settings:defaultapps"}}));
    RecordingRunner failing;
    // With explorer failing, makeDefaultWindows passes the start error on instead of swallowing
    // it.
    failing.failingProgram = "C:\\Windows\\explorer.exe";
    EXPECT_THROW(test::await(WindowsFileAssociation::makeDefaultWindows(setupIn(temp, QString()), failing)),
                 ProcessStartError);
  }
}

// storedValue lets the code look up a value before writing it, and only values whose stored data
// differ are sent to reg.
TEST(WindowsFileAssociation, ValuesThatAlreadyHoldTheirDataAreNotWrittenAgain) {
  QTemporaryDir temp;
  WindowsAssociationSetup setup = setupIn(temp, QString());
  // Everything from an earlier start is in place but the open command, which names another path.
  setup.storedValue = [&](const QString& key, const QString& name) -> std::optional<QString> {
    for (const ProcessCommand& c : WindowsFileAssociation::registryCommands(
             setup.programPath, WindowsFileAssociation::iconLocation(setup.programPath, true), kRoot)) {
      // A default value, written with /ve, has no name, so it is looked up with an empty name.
      const QString storedName = c.arguments[2] == "/v" ? c.arguments[3] : QString();
      if (c.arguments[1] != key || storedName != name) continue;
      // Two keys end in shell\open\command; the contains check picks the document class's one and
      // leaves the Applications entry matching.
      if (key.endsWith("shell\\open\\command") && key.contains("TovrinPDF")) return QStringLiteral("\"C:\\Old\\tovrin.exe\" \"%1\"");
      // The data always follows /d, whichever of /v or /ve came before it.
      return c.arguments[c.arguments.indexOf("/d") + 1];
    }
    return std::nullopt;
  };
  RecordingRunner runner;
  test::await(WindowsFileAssociation::registerWindows(setup, runner));
  // One changed value plus the icon refresh; with no appData there is no PowerShell step, so two
  // commands.
  ASSERT_EQ(runner.commands.size(), 2);
  EXPECT_EQ(runner.commands[0].arguments[1], "HKCU\\Software\\Classes\\TovrinPDF.Document\\shell\\open\\command");
  EXPECT_EQ(runner.commands[1], (ProcessCommand{kIe4uinit, {"-show"}}));
}

TEST(WindowsFileAssociation, DesktopExecArgumentFollowsTheQuotingAndEscapeRules) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/tovrin/tovrin_pdf_reader", "\"/opt/tovrin/tovrin_pdf_reader\""},
      {"/home/ann/My Apps/tovrin", "\"/home/ann/My Apps/tovrin\""},
      // Inside quotes: " ` $ \ take a backslash; the value rules then double every backslash.
      {"/a\"b`c$d\\e", "\"/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e\""},
      {"/100%/app", "\"/100%%/app\""},
      {"/o'neil;x&y/app", "\"/o'neil;x&y/app\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsFileAssociation::desktopExecArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec))
        << c.path;
  }
}

// The data and config homes lie under the temp folder, and the system data and config dirs point
// at a folder the test never creates.
TEST(WindowsFileAssociation, LinuxRegisterWritesTheDesktopEntryAndMakeDefaultSetsIt) {
  QTemporaryDir temp;
  ScopedEnv data("XDG_DATA_HOME", (temp.path() + "/data").toUtf8());
  ScopedEnv config("XDG_CONFIG_HOME", (temp.path() + "/config").toUtf8());
  ScopedEnv dataDirs("XDG_DATA_DIRS", (temp.path() + "/none").toUtf8());
  ScopedEnv configDirs("XDG_CONFIG_DIRS", (temp.path() + "/none").toUtf8());

  // system() reads these variables, so the applications folder comes out under the temp data home.
  const LinuxAssociationPlaces places = LinuxAssociationPlaces::system();
  EXPECT_EQ(places.applicationsFolder, temp.path() + "/data/applications");
  test::await(WindowsFileAssociation::registerAssociation());

  QFile entry(temp.path() + "/data/applications/tovrin-pdf-reader.desktop");
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(text.contains("\nMimeType=application/pdf;\n"));
  // Exec is the escaped program path followed by %f, which stands for a single file.
  EXPECT_TRUE(text.contains("\nExec=" + WindowsFileAssociation::desktopExecArgument(places.programPath) + " %f\n"));
  EXPECT_TRUE(QFileInfo(places.programPath).isAbsolute());
  // The logo goes into the user's icon theme under the name the entry gives.
  EXPECT_TRUE(text.contains("\nIcon=tovrin-pdf-reader\n"));
  // StartupWMClass is the program's file name.
  EXPECT_TRUE(text.contains("\nStartupWMClass=" + QFileInfo(places.programPath).fileName() + "\n"));
  QFile icon(temp.path() + "/data/icons/hicolor/512x512/apps/tovrin-pdf-reader.png");
  QFile logo(places.logoPath);
  ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
  ASSERT_TRUE(logo.open(QIODevice::ReadOnly));
  // The installed icon is a byte-for-byte copy of the logo file.
  EXPECT_EQ(icon.readAll(), logo.readAll());

  test::await(WindowsFileAssociation::makeDefault());
  QProcess query;
  // The child process inherits the redirected XDG variables, so the query reads the default
  // written under the temp config.
  query.start("/usr/bin/xdg-mime", {"query", "default", "application/pdf"});
  // Waits up to thirty seconds.
  ASSERT_TRUE(query.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(query.readAllStandardOutput()).trimmed(), "tovrin-pdf-reader.desktop");
}

// With xdg-mime pointed at a missing file, makeDefaultLinux throws a ProcessStartError that
// mentions xdg-utils.
TEST(WindowsFileAssociation, LinuxMakeDefaultWithoutXdgMimeSaysSo) {
  QTemporaryDir temp;
  LinuxAssociationPlaces places;
  places.programPath = "/opt/tovrin/tovrin_pdf_reader";
  places.applicationsFolder = temp.path() + "/applications";
  places.xdgMime = temp.path() + "/missing/xdg-mime";
  RecordingRunner runner;
  try {
    test::await(WindowsFileAssociation::makeDefaultLinux(places, runner));
    FAIL() << "no error";
  } catch (const ProcessStartError& error) {
    EXPECT_TRUE(QString::fromUtf8(error.what()).contains("install xdg-utils")) << error.what();
  }
  // The tool is checked before any runner call, so the runner stays empty.
  EXPECT_TRUE(runner.commands.isEmpty());
  // The entry itself is written all the same.
  EXPECT_TRUE(QFile::exists(places.applicationsFolder + "/tovrin-pdf-reader.desktop"));
}
