#include "theme/system_theme.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>

namespace tovrin {
namespace {

// The session bus, when this process has one; never started on demand.
bool hasSessionBus() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

// Portal values come wrapped in one or two variants, by portal version.
std::optional<uint> unwrapUint(QVariant value) {
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
       ++depth)
    value = qvariant_cast<QDBusVariant>(value).variant();
  bool ok = false;
  const uint number = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  return number;
}

}  // namespace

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
  const QDBusMessage reply = QDBusConnection(bus).call(read, QDBus::Block, timeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  const std::optional<uint> value = unwrapUint(reply.arguments().first());
  return value ? darkFromColorScheme(*value) : std::nullopt;
}

QPalette SystemTheme::platformPalette() {
  if (!qApp) return {};
  // An application palette that sets no role takes every role from the platform theme (and
  // the style); the app's own palette is put back at once.
  const QPalette ours = QGuiApplication::palette();
  QPalette probe(Qt::gray);
  probe.setResolveMask(0);
  QApplication::setPalette(probe);
  const QPalette platform = QGuiApplication::palette();
  QApplication::setPalette(ours);
  return platform;
}

bool SystemTheme::prefersDark() {
  if (hasSessionBus()) {
    if (const std::optional<bool> dark = portalPrefersDark(QDBusConnection::sessionBus())) return *dark;
  }
  return platformPalette().color(QPalette::Window).lightness() < 128;
}

SystemTheme* SystemTheme::watcher() {
  static auto* instance = new SystemTheme;
  return instance;
}

SystemTheme::SystemTheme() {
  if (!hasSessionBus()) return;
  QDBusConnection::sessionBus().connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                        QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                                        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

void SystemTheme::onSettingChanged(const QString& group, const QString& key, const QDBusVariant&) {
  if (group == QLatin1String(kAppearance) && key == QLatin1String(kColorScheme)) Q_EMIT changed();
}

}  // namespace tovrin
