/*
 * Decides whether the system prefers a dark look. On Windows it reads the user's registry value.
 * Elsewhere it calls the freedesktop portal's Settings.Read on the session bus, with a timeout,
 * but only when a bus address or socket exists. If neither gives an answer, the lightness of the
 * platform palette's window colour decides. The one watcher subscribes to the portal's
 * SettingChanged signal and re-emits changed() only for the colour-scheme key.
 */
#include "theme/system_theme.h"

#include "theme/app_theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#ifdef _WIN32
#include <windows.h>
#else
#include <QDBusMessage>
#include <QDBusVariant>
#endif

namespace tovrin {
namespace {

#ifdef _WIN32
// The user's app theme: "AppsUseLightTheme" 0 is dark; no readable value gives none.
std::optional<bool> windowsPrefersDark() {
  DWORD value = 1;
  DWORD size = sizeof value;
  // RRF_RT_REG_DWORD accepts only a DWORD value, so a missing key, a missing value or a value of
  // another type gives no preference.
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value == 0;
}
#else

// The session bus, when this process has one; never started on demand.
bool hasSessionBus() {
  // Checks the bus address variable first, then the default socket at $XDG_RUNTIME_DIR/bus;
  // callers touch QDBusConnection::sessionBus() only after this returns true.
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

// Portal values come wrapped in one or two variants, by portal version.
std::optional<uint> unwrapUint(QVariant value) {
  // Unwraps at most three layers, and only while the value really is a QDBusVariant; the userType
  // check stops a looser canConvert match from being unwrapped.
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
       ++depth)
    value = qvariant_cast<QDBusVariant>(value).variant();
  bool ok = false;
  const uint number = value.toUInt(&ok);
  // A reply that is not a number gives no preference.
  if (!ok) return std::nullopt;
  return number;
}
#endif

}  // namespace

#ifndef _WIN32
std::optional<bool> SystemTheme::darkFromColorScheme(uint value) {
  if (value == 1) return true;
  if (value == 2) return false;
  return std::nullopt;
}

std::optional<bool> SystemTheme::portalPrefersDark(const QDBusConnection& bus, int timeoutMs) {
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                     QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
  read << QString::fromLatin1(kAppearance) << QString::fromLatin1(kColorScheme);
  // QDBus::Block waits for the reply for up to timeoutMs, 500 by default, and holds the calling
  // thread meanwhile.
  const QDBusMessage reply = QDBusConnection(bus).call(read, QDBus::Block, timeoutMs);
  // Error replies, timeouts and empty replies all end here without a value.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  const std::optional<uint> value = unwrapUint(reply.arguments().first());
  return value ? darkFromColorScheme(*value) : std::nullopt;
}

#endif

QPalette SystemTheme::platformPalette() {
  if (!qApp) return {};
  // An application palette that sets no role takes every role from the platform theme (and
  // the style); the app's own palette is put back at once.
  const QPalette ours = QGuiApplication::palette();
  // A resolve mask of 0 marks every role as unset, so setting this palette leaves the application
  // with the platform's colours in every role.
  QPalette probe(Qt::gray);
  probe.setResolveMask(0);
  QApplication::setPalette(probe);
  // Read while the probe is still set, before the app's palette is put back.
  const QPalette platform = QGuiApplication::palette();
  QApplication::setPalette(ours);
  // Setting the application's palette drops the scroll bars' own.
  QApplication::setPalette(AppTheme::current().scrollBarPalette(), "QScrollBar");
  return platform;
}

bool SystemTheme::prefersDark() {
#ifdef _WIN32
  if (const std::optional<bool> dark = windowsPrefersDark()) return *dark;
#else
  if (hasSessionBus()) {
    if (const std::optional<bool> dark = portalPrefersDark(QDBusConnection::sessionBus())) return *dark;
  }
#endif
  // The fallback treats a window lightness below 128 (out of 255) as dark: a #303030 window has
  // lightness 48.
  return platformPalette().color(QPalette::Window).lightness() < 128;
}

SystemTheme* SystemTheme::watcher() {
  // Created on first call; this code never deletes it.
  static auto* instance = new SystemTheme;
  return instance;
}

#ifdef _WIN32
SystemTheme::SystemTheme() = default;
#else
SystemTheme::SystemTheme() {
  // Without a session bus nothing is connected, so this object never emits changed() on its own.
  if (!hasSessionBus()) return;
  QDBusConnection::sessionBus().connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                        QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                                        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

void SystemTheme::onSettingChanged(const QString& group, const QString& key, const QDBusVariant&) {
  // The signal carries no value; receivers have to ask prefersDark() again.
  if (group == QLatin1String(kAppearance) && key == QLatin1String(kColorScheme)) Q_EMIT changed();
}

#endif

}  // namespace tovrin
