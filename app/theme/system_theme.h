#pragma once
// Whether the system asks for a light or a dark look: on Windows the user's "AppsUseLightTheme"
// value; elsewhere the desktop portal's colour-scheme setting where a portal answers, else the
// platform theme's own palette. The app's palette is never asked: once a theme is applied it
// is ours, not the system's.
#include <QObject>
#ifndef _WIN32
#include <QDBusConnection>
#include <QDBusVariant>
#endif
#include <QPalette>

#include <optional>

namespace tovrin {

class SystemTheme : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
  static constexpr const char* kAppearance = "org.freedesktop.appearance";
  static constexpr const char* kColorScheme = "color-scheme";

#ifndef _WIN32
  // The portal's value: 1 prefers dark, 2 prefers light, anything else states no preference.
  static std::optional<bool> darkFromColorScheme(uint value);
  // Asks the portal on the bus; no value when nothing answers in time or it has no preference.
  static std::optional<bool> portalPrefersDark(const QDBusConnection& bus, int timeoutMs = 500);
#endif
  // The palette the platform theme gives the application, whatever palette the app has set.
  static QPalette platformPalette();
  // The portal on the session bus when there is one, else the platform palette's window colour.
  static bool prefersDark();

  // Reports changes of the colour scheme (the portal's; on Windows the program's window hears
  // them and the app library emits changed()); one per process.
  static SystemTheme* watcher();

 Q_SIGNALS:
  void changed();

#ifndef _WIN32
 private Q_SLOTS:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
#endif

 private:
  SystemTheme();
};

}  // namespace tovrin
