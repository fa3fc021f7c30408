/*
 * Registers the program as a PDF reader for the current user. On Windows it derives an icon
 * location, builds reg.exe add commands for keys under HKCU and runs each one whose value does not
 * already hold its data, then writes a PowerShell script to a unique temporary file to create a
 * Start Menu shortcut, and finally asks ie4uinit to refresh icons; making it the default adds
 * opening the Default apps settings page. On Linux it copies the logo into the icon folder and
 * writes a desktop entry through AtomicFile, and making it the default then runs xdg-mime. The
 * setup structs gather every path from the environment, so tests can pass their own and a
 * recording runner.
 */
#include "services/system/windows_file_association.h"

#include "state/atomic_file.h"
#include "theme/app_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace tovrin {

namespace {

constexpr const char* kAppName = "Tovrin PDF Reader";

// The path is split at the last separator of either kind, and empty is returned when there is
// none. Example: "C:\app\x.exe" gives "C:\app", and "C:\x.exe" gives "C:\".
QString windowsFolderOf(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
  if (cut < 0) return QString();
  QString folder = path.left(cut);
  if (folder.endsWith(u':')) folder += u'\\';  // "C:" alone would mean the drive's current folder
  return folder;
}

// One backslash is added before each part unless the base already ends with a separator. Example:
// "C:\Windows" with System32 and reg.exe gives "C:\Windows\System32\reg.exe".
QString joinWindows(QString base, const QStringList& parts) {
  for (const QString& part : parts) {
    if (!base.endsWith(u'\\') && !base.endsWith(u'/')) base += u'\\';
    base += part;
  }
  return base;
}

QString system32(const QString& systemRoot, const QString& file) {
  return joinWindows(systemRoot, {QStringLiteral("System32"), file});
}

// A string value of a desktop entry: backslash and control characters escaped.
QString desktopValue(const QString& text) {
  QString out;
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '\\': out += QLatin1String("\\\\"); break;
      case '\n': out += QLatin1String("\\n"); break;
      case '\t': out += QLatin1String("\\t"); break;
      case '\r': out += QLatin1String("\\r"); break;
      default: out += c;
    }
  }
  return out;
}

// The shortcut step: every failure is swallowed, the registration goes on without it.
QCoro::Task<> createStartMenuShortcut(WindowsAssociationSetup setup, QString iconLocation, ProcessRunner& runner) {
  try {
    // Without APPDATA there is no place for the shortcut, so the step ends quietly.
    if (setup.appData.isEmpty()) co_return;
    const QString script = WindowsFileAssociation::shortcutScript(
        WindowsFileAssociation::startMenuLinkPath(setup.appData), setup.programPath, iconLocation);
    // A unique file, so that nobody can plant or swap the script between its write and its run.
    QTemporaryFile file(QDir(setup.tempFolder).filePath(QStringLiteral("tovrin_shortcut-XXXXXX.ps1")));
    if (!file.open()) co_return;
    // The byte-order mark makes Windows PowerShell read the script as UTF-8 rather than in the
    // ANSI code page, so paths outside ASCII arrive intact.
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += script.toUtf8();
    // A short write or a failed flush drops the shortcut rather than running a partial script.
    if (file.write(bytes) != bytes.size() || !file.flush()) co_return;
    // Closed so the bytes are on disk before the run; the QTemporaryFile still removes the file
    // when it goes out of scope after the run.
    file.close();
    // The exit code is ignored; a start failure throws and is swallowed by the catch.
    co_await runner.run(WindowsFileAssociation::powershellCommand(setup.systemRoot, file.fileName()));
  } catch (...) {
  }
}

// Whether the value that a "reg add" command writes already holds its data.
bool alreadyStored(const ProcessCommand& command,
                   const std::function<std::optional<QString>(const QString&, const QString&)>& storedValue) {
  // The layout read is the one registryCommands builds: a[1] is the key, a[3] the value name after
  // /v, and the item after /d the data; with /ve the name stays empty, meaning the key's default
  // value. A list too short or without data returns false, so the command runs.
  const QStringList& a = command.arguments;
  const qsizetype data = a.indexOf(QStringLiteral("/d"));
  if (a.size() < 3 || data < 0 || data + 1 >= a.size()) return false;
  const QString name = a[2] == QLatin1String("/v") && a.size() > 3 ? a[3] : QString();
  // A missing value, nullopt, never equals the data, so it gets written.
  return storedValue(a[1], name) == a[data + 1];
}

#ifdef Q_OS_WIN
std::optional<QString> currentUserValue(const QString& key, const QString& name) {
  static const QString prefix = QStringLiteral("HKCU\\");
  if (!key.startsWith(prefix)) return std::nullopt;
  const std::wstring subKey = key.mid(prefix.size()).toStdWString();
  const std::wstring valueName = name.toStdWString();
  const wchar_t* named = name.isEmpty() ? nullptr : valueName.c_str();
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, subKey.c_str(), named, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, subKey.c_str(), named, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The string is cut at its first null, dropping the terminator and the spare character.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return QString::fromStdWString(value);
}
#endif

}  // namespace

// Arguments starting with '-' are taken as options and skipped, file: URIs are turned into paths,
// and only paths whose base name ends in .pdf, in any case, are kept and normalised. Example: "-x"
// is skipped, "notes.txt" dropped, "Report.PDF" kept.
QStringList WindowsFileAssociation::pdfsFromArgs(const QStringList& arguments, pathrules::PathStyle style) {
  QStringList paths;
  for (const QString& argument : arguments) {
    if (argument.startsWith(QLatin1Char('-'))) continue;
    QString path = argument.trimmed();
    if (path.startsWith(QLatin1String("file:"))) {
      // A URI without a file path (a query, a fragment) is skipped rather than ending start-up.
      const auto converted = pathrules::fileUriToPath(path, style);
      if (!converted) continue;
      path = *converted;
    }
    if (pathrules::extensionOf(pathrules::baseName(path, style)).toLower() != QLatin1String(".pdf")) continue;
    paths.append(pathrules::normalize(path, style));
  }
  return paths;
}

// systemRoot keeps its default when SystemRoot is unset, and storedValue is set only on Windows,
// so elsewhere every registry command runs.
WindowsAssociationSetup WindowsAssociationSetup::system() {
  WindowsAssociationSetup setup;
  setup.programPath = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
  // The icon file is looked for next to the executable.
  setup.iconFileExists = QFileInfo::exists(QDir(QCoreApplication::applicationDirPath()).filePath("tovrin_pdf.ico"));
  setup.appData = qEnvironmentVariable("APPDATA");
  const QString root = qEnvironmentVariable("SystemRoot");
  if (!root.isEmpty()) setup.systemRoot = root;
  setup.tempFolder = QDir::tempPath();
#ifdef Q_OS_WIN
  setup.storedValue = &currentUserValue;
#endif
  return setup;
}

LinuxAssociationPlaces LinuxAssociationPlaces::system() {
  LinuxAssociationPlaces places;
  places.programPath = QCoreApplication::applicationFilePath();
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  // The base-directory rules ignore a relative value.
  if (dataHome.isEmpty() || QDir::isRelativePath(dataHome)) dataHome = QDir::homePath() + "/.local/share";
  places.applicationsFolder = QDir(dataHome).filePath(QStringLiteral("applications"));
  places.iconsFolder = QDir(dataHome).filePath(QStringLiteral("icons"));
  places.logoPath = AppAssets::path(QString::fromLatin1(AppAssets::kLogo));
  return places;
}

// PowerShell single quotes take text literally except the quote itself, which is doubled. Example:
// it's becomes 'it''s'.
QString WindowsFileAssociation::psQuote(const QString& text) {
  QString inner = text;
  inner.replace(u'\'', QLatin1String("''"));
  return u'\'' + inner + u'\'';
}

// ",0" picks the first icon in the file. The .ico next to the program is used when it exists, else
// the executable itself.
QString WindowsFileAssociation::iconLocation(const QString& programPath, bool iconFileExists) {
  const QString file =
      iconFileExists ? joinWindows(windowsFolderOf(programPath), {QStringLiteral("tovrin_pdf.ico")}) : programPath;
  return file + QLatin1String(",0");
}

// Example: C:\App\r.exe gives "C:\App\r.exe" "%1", where %1 takes the opened file's path.
QString WindowsFileAssociation::openCommand(const QString& programPath) {
  return u'"' + programPath + QLatin1String("\" \"%1\"");
}

QList<ProcessCommand> WindowsFileAssociation::registryCommands(const QString& programPath,
                                                               const QString& iconLocation,
                                                               const QString& systemRoot) {
  struct Value {
    const char* key;
    const char* name;  // null: the key's default value
    QString data;
  };
  const QString open = openCommand(programPath);
  const QString docType = QStringLiteral("PDF Document");
  // The ProgID gets its type name, icon and open command; .pdf lists the ProgID under
  // OpenWithProgids; the executable gets an Applications entry; and RegisteredApplications points
  // at the Capabilities key that maps .pdf to the ProgID.
  const Value values[] = {
      {"HKCU\\Software\\Classes\\TovrinPDF.Document", nullptr, docType},
      {"HKCU\\Software\\Classes\\TovrinPDF.Document", "FriendlyTypeName", docType},
      {"HKCU\\Software\\Classes\\TovrinPDF.Document\\DefaultIcon", nullptr, iconLocation},
      {"HKCU\\Software\\Classes\\TovrinPDF.Document\\shell\\open", nullptr, QStringLiteral("Open")},
      {"HKCU\\Software\\Classes\\TovrinPDF.Document\\shell\\open\\command", nullptr, open},
      {"HKCU\\Software\\Classes\\.pdf\\OpenWithProgids", kProgId, QString()},
      {"HKCU\\Software\\Classes\\Applications\\tovrin_pdf_reader.exe\\shell\\open\\command", nullptr, open},
      {"HKCU\\Software\\Classes\\Applications\\tovrin_pdf_reader.exe", "FriendlyAppName", kAppName},
      {"HKCU\\Software\\Classes\\Applications\\tovrin_pdf_reader.exe\\SupportedTypes", ".pdf", QString()},
      {"HKCU\\Software\\Tovrin\\Tovrin PDF Reader\\Capabilities", "ApplicationName", kAppName},
      {"HKCU\\Software\\Tovrin\\Tovrin PDF Reader\\Capabilities", "ApplicationDescription",
       QStringLiteral("Read and mark up PDF files")},
      {"HKCU\\Software\\Tovrin\\Tovrin PDF Reader\\Capabilities\\FileAssociations", ".pdf", kProgId},
      {"HKCU\\Software\\RegisteredApplications", kAppName,
       QStringLiteral("Software\\Tovrin\\Tovrin PDF Reader\\Capabilities")},
  };
  const QString reg = system32(systemRoot, QStringLiteral("reg.exe"));
  QList<ProcessCommand> commands;
  for (const Value& value : values) {
    QStringList arguments{QStringLiteral("add"), QString::fromLatin1(value.key)};
    if (value.name) {
      arguments << QStringLiteral("/v") << QString::fromLatin1(value.name);
    } else {
      arguments << QStringLiteral("/ve");
    }
    // Each value is written as REG_SZ, and /f overwrites without a prompt.
    arguments << QStringLiteral("/t") << QStringLiteral("REG_SZ") << QStringLiteral("/d") << value.data
              << QStringLiteral("/f");
    commands.append({reg, arguments});
  }
  return commands;
}

// Example: with APPDATA "C:\U\AppData\Roaming" the link is
// "C:\U\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Tovrin PDF Reader.lnk".
QString WindowsFileAssociation::startMenuLinkPath(const QString& appData) {
  return joinWindows(appData, {QStringLiteral("Microsoft"), QStringLiteral("Windows"), QStringLiteral("Start Menu"),
                               QStringLiteral("Programs"), QStringLiteral("Tovrin PDF Reader.lnk")});
}

// Every path passes through psQuote, so a quote in a path cannot end its string literal; the
// script ends with a newline.
QString WindowsFileAssociation::shortcutScript(const QString& linkPath, const QString& programPath,
                                               const QString& iconLocation) {
  const QStringList lines{
      QStringLiteral("$shell = New-Object -ComObject WScript.Shell"),
      QStringLiteral("$shortcut = $shell.CreateShortcut(") + psQuote(linkPath) + u')',
      QStringLiteral("$shortcut.TargetPath = ") + psQuote(programPath),
      QStringLiteral("$shortcut.WorkingDirectory = ") + psQuote(windowsFolderOf(programPath)),
      QStringLiteral("$shortcut.IconLocation = ") + psQuote(iconLocation),
      QStringLiteral("$shortcut.Description = 'Tovrin PDF Reader'"),
      QStringLiteral("$shortcut.Save()"),
  };
  return lines.join(u'\n') + u'\n';
}

// -NoProfile keeps the user's profile scripts out of the run, and Bypass lets the temporary script
// run whatever the execution policy.
ProcessCommand WindowsFileAssociation::powershellCommand(const QString& systemRoot, const QString& scriptPath) {
  return {system32(systemRoot, QStringLiteral("WindowsPowerShell\\v1.0\\powershell.exe")),
          {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
           QStringLiteral("-File"), scriptPath}};
}

ProcessCommand WindowsFileAssociation::iconRefreshCommand(const QString& systemRoot) {
  return {system32(systemRoot, QStringLiteral("ie4uinit.exe")), {QStringLiteral("-show")}};
}

// explorer.exe sits directly in the system root, not in System32; it is given the settings URI to
// open.
ProcessCommand WindowsFileAssociation::defaultAppsCommand(const QString& systemRoot) {
  return {joinWindows(systemRoot, {QStringLiteral("explorer.exe")}), {QStringLiteral("ms-settings:defaultapps")}};
}

QCoro::Task<> WindowsFileAssociation::registerWindows(WindowsAssociationSetup setup, ProcessRunner& runner) {
  const QString icon = iconLocation(setup.programPath, setup.iconFileExists);
  // Exit codes are not looked at; a "reg" that cannot start ends the registration. A value that
  // already holds its data is left as it is: after the first start nothing needs writing, and
  // each "reg" is a process of its own.
  for (ProcessCommand& command : registryCommands(setup.programPath, icon, setup.systemRoot)) {
    // A value is skipped only when a reader of stored values is set and the value already matches.
    if (setup.storedValue && alreadyStored(command, setup.storedValue)) continue;
    co_await runner.run(std::move(command));
  }
  co_await createStartMenuShortcut(setup, icon, runner);
  // The refresh only redraws the shell's icons, which the shell also does by itself: a system
  // without the program (Wine has none) keeps the registration all the same.
  try {
    co_await runner.run(iconRefreshCommand(setup.systemRoot));
  } catch (const ProcessStartError&) {
  }
}

QCoro::Task<> WindowsFileAssociation::makeDefaultWindows(WindowsAssociationSetup setup, ProcessRunner& runner) {
  // The registration comes first, so the settings page is opened with the app already registered.
  co_await registerWindows(setup, runner);
  // Unlike the icon refresh, a failed start here is not caught and reaches the caller.
  co_await runner.run(defaultAppsCommand(setup.systemRoot));
}

QString WindowsFileAssociation::desktopExecArgument(const QString& argument) {
  QString quoted;
  quoted.reserve(argument.size() + 2);
  quoted += u'"';
  for (const QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    // A lone "%" would read as a field code.
    if (c == u'%') quoted += u'%';
    quoted += c;
  }
  quoted += u'"';
  return desktopValue(quoted);
}

QString WindowsFileAssociation::desktopEntry(const QString& programPath) {
  QString entry;
  entry += QLatin1String("[Desktop Entry]\n");
  entry += QLatin1String("Type=Application\n");
  entry += QLatin1String("Name=Tovrin PDF Reader\n");
  entry += QLatin1String("Comment=Read and mark up PDF files\n");
  // %f hands the program one file path per start.
  entry += QLatin1String("Exec=") + desktopExecArgument(programPath) + QLatin1String(" %f\n");
  entry += QLatin1String("Icon=") + QLatin1String(kIconName) + QLatin1String("\n");
  // On X11 the window is known by its class (the program's file name); elsewhere by the
  // desktop file name the program sets.
  entry += QLatin1String("StartupWMClass=") + desktopValue(QFileInfo(programPath).fileName()) + QLatin1String("\n");
  entry += QLatin1String("Terminal=false\n");
  entry += QLatin1String("MimeType=application/pdf;\n");
  entry += QLatin1String("Categories=Office;Viewer;\n");
  return entry;
}

QCoro::Task<> WindowsFileAssociation::registerLinux(LinuxAssociationPlaces places) {
  // The icon first, so that the entry never names an icon the theme lacks; a missing logo
  // leaves the desktop's generic icon.
  QFile logo(places.logoPath);
  // A missing folder, an empty path or an unreadable logo skips the icon without an error.
  if (!places.iconsFolder.isEmpty() && !places.logoPath.isEmpty() && logo.open(QIODevice::ReadOnly)) {
    const QString icon = QDir(places.iconsFolder).filePath(QString::fromLatin1(kIconFile));
    AtomicFile::makeFolder(QFileInfo(icon).absolutePath());
    AtomicFile::write(icon, logo.readAll());
  }
  // The applications folder is created when missing, before the entry is written.
  AtomicFile::makeFolder(places.applicationsFolder);
  const QString path = QDir(places.applicationsFolder).filePath(QString::fromLatin1(kDesktopEntryName));
  AtomicFile::write(path, desktopEntry(places.programPath).toUtf8());
  co_return;
}

QCoro::Task<> WindowsFileAssociation::makeDefaultLinux(LinuxAssociationPlaces places, ProcessRunner& runner) {
  co_await registerLinux(places);
  // The tool is checked first, so its absence gives a message naming the package instead of a bare
  // start failure.
  if (!QFileInfo(places.xdgMime).isExecutable()) {
    throw ProcessStartError(
        QStringLiteral("%1 was not found; install xdg-utils to make Tovrin the PDF reader").arg(places.xdgMime));
  }
  ProcessCommand command;
  command.program = places.xdgMime;
  command.arguments << QStringLiteral("default") << QString::fromLatin1(kDesktopEntryName)
                    << QStringLiteral("application/pdf");
  const int code = co_await runner.run(std::move(command));
  // Any non-zero exit is reported with its code.
  if (code != 0) {
    throw std::runtime_error(QStringLiteral("xdg-mime could not make Tovrin the PDF reader (exit code %1)")
                                 .arg(code)
                                 .toStdString());
  }
}

// The flag, not the build, chooses the platform's text.
QString WindowsFileAssociation::defaultReaderNote(bool windows) {
  if (windows)
    return QStringLiteral("Tovrin registers itself for PDF files when it starts. Windows still asks you to confirm the "
                          "default app the first time.");
  return QStringLiteral("Tovrin adds itself to your desktop's apps when it starts. Use for PDF files makes it the app "
                        "that opens PDF files.");
}

QString WindowsFileAssociation::madeDefaultText(bool windows) {
  if (windows) return QStringLiteral("Choose Tovrin PDF Reader for PDF files in Default apps.");
  return QStringLiteral("Tovrin PDF Reader now opens your PDF files.");
}

// The platform is chosen at build time, with the real setup and the real runner.
QCoro::Task<> WindowsFileAssociation::registerAssociation() {
#ifdef Q_OS_WIN
  co_await registerWindows(WindowsAssociationSetup::system(), ProcessRunner::system());
#else
  co_await registerLinux(LinuxAssociationPlaces::system());
#endif
}

QCoro::Task<> WindowsFileAssociation::makeDefault() {
#ifdef Q_OS_WIN
  co_await makeDefaultWindows(WindowsAssociationSetup::system(), ProcessRunner::system());
#else
  co_await makeDefaultLinux(LinuxAssociationPlaces::system(), ProcessRunner::system());
#endif
}

}  // namespace tovrin
