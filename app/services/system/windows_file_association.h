#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "services/system/process_runner.h"
#include "state/path_rules.h"

namespace tovrin {

// What the Windows registration needs from the machine; the real values come from
// WindowsAssociationSetup::system() on Windows, tests give their own.
struct WindowsAssociationSetup {
  QString programPath;          // full path of the running program
  bool iconFileExists = false;  // "tovrin_pdf.ico" beside the program
  QString appData;              // APPDATA; empty: no Start-menu shortcut
  QString systemRoot = QStringLiteral("C:\\Windows");
  QString tempFolder;           // where the shortcut script is written
  // The value a registry key (as "HKCU\…") holds under a name (empty: its default value), or
  // none; with no reader every value is written.
  std::function<std::optional<QString>(const QString& key, const QString& name)> storedValue;
  static WindowsAssociationSetup system();
};

// Where the Linux registration goes; injectable for tests.
struct LinuxAssociationPlaces {
  QString programPath;         // absolute path of the running program
  QString applicationsFolder;  // $XDG_DATA_HOME/applications
  QString iconsFolder;         // $XDG_DATA_HOME/icons: the user's icon themes
  QString logoPath;            // the app's logo, installed as the entry's icon
  QString xdgMime = QStringLiteral("/usr/bin/xdg-mime");
  static LinuxAssociationPlaces system();
};

class WindowsFileAssociation {
 public:
  static constexpr const char* kProgId = "TovrinPDF.Document";
  static constexpr const char* kDesktopEntryName = "tovrin-pdf-reader.desktop";
  // The icon's name in the icon theme, and the file under the icons folder that holds it.
  static constexpr const char* kIconName = "tovrin-pdf-reader";
  static constexpr const char* kIconFile = "hicolor/512x512/apps/tovrin-pdf-reader.png";

  // The PDF paths among the command-line arguments, in order, normalised; options ("-...")
  // and "file:" texts that name no file path are skipped. Existence is not tested and repeats
  // are kept. The style says whose path rules apply (the platform's at run time).
  static QStringList pdfsFromArgs(const QStringList& arguments,
                                  pathrules::PathStyle style = pathrules::kNativeStyle);

  // Registers the program for PDF files (run after the first frame of every start): the
  // registry values, Start-menu shortcut and icon refresh on Windows; the desktop entry on Linux.
  static QCoro::Task<> registerAssociation();
  // Registers, then asks for the program to be the PDF reader: the Default apps page on
  // Windows, xdg-mime on Linux.
  static QCoro::Task<> makeDefault();

#ifdef Q_OS_WIN
  static constexpr bool kWindows = true;
#else
  static constexpr bool kWindows = false;
#endif
  // What Settings says of the default reader, and its bar once makeDefault has run, in each
  // platform's own terms: Windows leaves the choice to the user's confirmation, Linux makes it.
  static QString defaultReaderNote(bool windows = kWindows);
  static QString madeDefaultText(bool windows = kWindows);

  // Windows, as pure functions and a flow over an injected runner.
  static QString psQuote(const QString& text);
  static QString iconLocation(const QString& programPath, bool iconFileExists);
  static QString openCommand(const QString& programPath);
  static QList<ProcessCommand> registryCommands(const QString& programPath, const QString& iconLocation,
                                                const QString& systemRoot);
  static QString startMenuLinkPath(const QString& appData);
  static QString shortcutScript(const QString& linkPath, const QString& programPath, const QString& iconLocation);
  static ProcessCommand powershellCommand(const QString& systemRoot, const QString& scriptPath);
  static ProcessCommand iconRefreshCommand(const QString& systemRoot);
  static ProcessCommand defaultAppsCommand(const QString& systemRoot);
  static QCoro::Task<> registerWindows(WindowsAssociationSetup setup, ProcessRunner& runner);
  static QCoro::Task<> makeDefaultWindows(WindowsAssociationSetup setup, ProcessRunner& runner);

  // Linux.
  static QString desktopEntry(const QString& programPath);
  // One Exec argument, quoted and escaped by the desktop-entry rules.
  static QString desktopExecArgument(const QString& argument);
  static QCoro::Task<> registerLinux(LinuxAssociationPlaces places);
  static QCoro::Task<> makeDefaultLinux(LinuxAssociationPlaces places, ProcessRunner& runner);
};

}  // namespace tovrin
