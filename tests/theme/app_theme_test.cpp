/*
 * Checks the theme layer's fixed values and behaviour: text-style defaults and overrides, the
 * light and dark colour sets and text roles, that each listed icon has a glyph in the icon font
 * and paints ink, and how the system theme reads the platform palette and the desktop portal's
 * colour scheme. The portal test starts its own dbus-daemon and serves a fake Settings object from
 * a second thread. It then checks the answer for each scheme value and tears down the connections,
 * the thread and the daemon in turn.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QFontInfo>
#include <QProcess>
#include <QRawFont>
#include <QTemporaryDir>
#include <QThread>

#include "theme/app_theme.h"
#include "theme/system_theme.h"
#include "widgets/icon.h"

namespace tovrin {
namespace {

TEST(AppFontsTest, DefaultsOfBothStyles) {
  const TextStyle display = AppFonts::display(12);
  EXPECT_EQ(display.weight, 600);
  EXPECT_DOUBLE_EQ(display.letterSpacing, -0.22);
  EXPECT_DOUBLE_EQ(display.height, 1.15);
  EXPECT_FALSE(display.color.has_value());

  const TextStyle ui = AppFonts::ui(12);
  EXPECT_EQ(ui.weight, 500);
  EXPECT_DOUBLE_EQ(ui.letterSpacing, -0.08);
  EXPECT_DOUBLE_EQ(ui.height, 1.2);

  // The override sets colour, spacing and weight at once; only weight and colour are checked here.
  const TextStyle named = AppFonts::display(11, {.color = QColor(Qt::red), .letterSpacing = 1.4, .weight = 700});
  EXPECT_EQ(named.weight, 700);
  EXPECT_EQ(named.color, QColor(Qt::red));
}

// QFontInfo reports the family actually matched rather than the one asked for, so this fails when
// Inter is not available to the process.
TEST(AppFontsTest, FontResolvesToInstalledInter) {
  const QFont font = AppFonts::ui(14, {.weight = 600}).font();
  const QFontInfo info(font);
  EXPECT_EQ(info.family(), QStringLiteral("Inter"));
  EXPECT_EQ(font.pixelSize(), 14);
  EXPECT_EQ(font.weight(), QFont::DemiBold);
  EXPECT_NEAR(font.letterSpacing(), -0.08, 0.01);
}

TEST(AppThemeTest, LightAndDarkValues) {
  const AppTheme light = AppTheme::light();
  const AppTheme dark = AppTheme::dark();
  EXPECT_EQ(light.primary.rgba(), 0xFF0071E3u);
  EXPECT_EQ(light.seed.rgba(), 0xFF0071E3u);
  EXPECT_EQ(dark.seed.rgba(), 0xFF0A84FFu);
  EXPECT_EQ(light.secondary.rgba(), 0xFFE39B12u);
  EXPECT_EQ(dark.secondary.rgba(), 0xFFE39B12u);
  EXPECT_EQ(light.tertiary.rgba(), 0xFFFF3B30u);
  EXPECT_EQ(light.surface.rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(dark.surface.rgba(), 0xFF000000u);
  EXPECT_EQ(light.onSurface.rgba(), 0xFF1D1D1Fu);
  EXPECT_EQ(dark.onSurface.rgba(), 0xFFF5F5F7u);
  EXPECT_EQ(light.cardFill.rgba(), 0xFFF5F5F7u);
  EXPECT_EQ(dark.cardFill.rgba(), 0xFF1C1C1Eu);
  EXPECT_EQ(light.surfaceTint.alpha(), 0);
  EXPECT_EQ(light.divider.rgba(), 0xFFD2D2D7u);
  // The indicator's alpha is 12 percent of 255, rounded: 30.6 becomes 31.
  EXPECT_EQ(light.navIndicator.alpha(), qRound(0.12 * 255));
}

TEST(AppThemeTest, TextRoles) {
  struct Row {
    TextRole role;
    double size;
    int weight;
    double spacing;
  };
  const Row rows[] = {
      {TextRole::displayLarge, 40, 700, -0.8},  {TextRole::headlineMedium, 20, 600, -0.3},
      {TextRole::titleLarge, 17, 600, -0.2},    {TextRole::bodyLarge, 15, 400, -0.08},
      {TextRole::bodySmall, 12, 400, 0},        {TextRole::labelSmall, 10, 600, 0.4},
  };
  // The same size, weight and spacing table must hold for both themes.
  for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
    for (const Row& row : rows) {
      const TextStyle& s = theme.text(row.role);
      EXPECT_DOUBLE_EQ(s.size, row.size);
      EXPECT_EQ(s.weight, row.weight);
      EXPECT_DOUBLE_EQ(s.letterSpacing, row.spacing);
      EXPECT_DOUBLE_EQ(s.height, 1.25);
    }
    // Grey small text, lightened on the dark theme to read at 4.5:1 on its cards.
    EXPECT_EQ(theme.text(TextRole::bodySmall).color->rgba(), theme.isDark() ? 0xFF98989Du : 0xFF6E6E73u);
    // bodyLarge takes the theme's onSurface colour, so it follows the theme.
    EXPECT_EQ(theme.text(TextRole::bodyLarge).color, theme.onSurface);
  }
}

TEST(IconFontTest, EveryGlyphIsInTheFont) {
  ASSERT_TRUE(Icons::fontAvailable());
  const QRawFont raw = QRawFont::fromFont(Icons::font(24));
  EXPECT_EQ(raw.familyName(), QStringLiteral("Material Icons"));
  // Each icon's enum value is used as its code point in the font, cast to a 16-bit character; on
  // failure the value is printed in hex.
  for (Icon icon : {Icon::home, Icon::findInPage, Icon::build, Icon::tune, Icon::folderOpen, Icon::folder, Icon::pdf,
                    Icon::description, Icon::chevronRight, Icon::close, Icon::star, Icon::starBorder,
                    Icon::arrowBack, Icon::add, Icon::eco, Icon::play, Icon::search, Icon::info})
    EXPECT_TRUE(raw.supportsCharacter(QChar(static_cast<char16_t>(icon)))) << std::hex << int(icon);
}

// More than 100 of the 32 x 32 = 1024 pixels must be over half opaque, so a blank or nearly blank
// glyph fails.
TEST(IconFontTest, PaintsInk) {
  const QImage img = Icons::pixmap(Icon::home, Qt::black, 32).toImage();
  int inked = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) inked += qAlpha(img.pixel(x, y)) > 128;
  EXPECT_GT(inked, 100);
}

// The platform's palette is read past the app's own: after the dark theme replaced the
// application palette, the platform (offscreen here: light) still reads light.
TEST(SystemThemeTest, PlatformPaletteIsNotTheAppsPalette) {
  // Read before setCurrent, so the later comparison shows the platform value did not follow the
  // application palette.
  const QColor platformWindow = SystemTheme::platformPalette().color(QPalette::Window);
  AppTheme::setCurrent(AppTheme::dark());
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_EQ(SystemTheme::platformPalette().color(QPalette::Window), platformWindow);
  EXPECT_GE(platformWindow.lightness(), 128);
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(Qt::black));  // ours again
  // Restores the light theme so later tests in the same process start from it.
  AppTheme::setCurrent(AppTheme::light());
}

// A stand-in for the desktop portal's settings, served on a private bus from its own thread.
class FakePortalSettings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  // Atomic because the test thread writes it while the serving thread reads it inside Read.
  std::atomic<uint> scheme{0};
 public Q_SLOTS:
  // Any other group or key gets an empty variant.
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group != QLatin1String(SystemTheme::kAppearance) || key != QLatin1String(SystemTheme::kColorScheme))
      return QDBusVariant(QVariant());
    // Older portals wrap the value twice.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme.load()))));
  }
};

// Scheme 1 is dark, 2 is light, and 0 yields no answer.
TEST(SystemThemeTest, PortalColorSchemeDecidesWhereAPortalAnswers) {
  EXPECT_EQ(SystemTheme::darkFromColorScheme(1), std::optional<bool>(true));
  EXPECT_EQ(SystemTheme::darkFromColorScheme(2), std::optional<bool>(false));
  EXPECT_EQ(SystemTheme::darkFromColorScheme(0), std::nullopt);

  const QString daemon = QStringLiteral("/usr/bin/dbus-daemon");
  if (!QFileInfo(daemon).isExecutable()) GTEST_SKIP() << "no dbus-daemon to serve a portal";
  QTemporaryDir dir;
  const QString address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus"));
  QProcess bus;
  bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                     QStringLiteral("--address=") + address});
  // The daemon is taken as ready once its socket file appears; the wait runs up to 10 seconds in
  // 20 ms steps.
  QDeadlineTimer deadline(10000);
  while (!QFileInfo::exists(dir.filePath(QStringLiteral("bus"))) && !deadline.hasExpired()) QThread::msleep(20);

  QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("theme-client"));
  ASSERT_TRUE(client.isConnected());
  // With no portal service registered, the short 300 ms timeout is enough to get nullopt.
  EXPECT_EQ(SystemTheme::portalPrefersDark(client, 300), std::nullopt);  // no portal on this bus

  // The portal lives on the stack but is moved to serving, so its slots run on that thread while
  // the test thread blocks in the calls below.
  FakePortalSettings portal;
  QThread serving;
  portal.moveToThread(&serving);
  serving.start();
  bool registered = false;
  // BlockingQueuedConnection waits until the lambda has run on the serving thread, so registered
  // is set before it is asserted, and the side connection is made on the thread that serves the
  // object.
  QMetaObject::invokeMethod(
      &portal,
      [&] {
        QDBusConnection side = QDBusConnection::connectToBus(address, QStringLiteral("theme-portal"));
        registered = side.registerService(QString::fromLatin1(SystemTheme::kPortalService)) &&
                     side.registerObject(QString::fromLatin1(SystemTheme::kPortalPath), &portal,
                                         QDBusConnection::ExportAllSlots);
      },
      Qt::BlockingQueuedConnection);
  ASSERT_TRUE(registered);
  // Each scheme is set, then read through the client with a 3000 ms timeout, since a reply is due
  // this time.
  for (const auto& [scheme, dark] : {std::pair{1u, std::optional<bool>(true)}, std::pair{2u, std::optional<bool>(false)},
                                     std::pair{0u, std::optional<bool>()}}) {
    portal.scheme = scheme;
    EXPECT_EQ(SystemTheme::portalPrefersDark(client, 3000), dark) << scheme;
  }
  // The portal's connection is closed on its own thread before that thread quits; then the
  // client's connection closes, and the daemon stops last.
  QMetaObject::invokeMethod(
      &portal, [] { QDBusConnection::disconnectFromBus(QStringLiteral("theme-portal")); }, Qt::BlockingQueuedConnection);
  serving.quit();
  serving.wait();
  QDBusConnection::disconnectFromBus(QStringLiteral("theme-client"));
  bus.terminate();
  bus.waitForFinished(5000);
}

}  // namespace
}  // namespace tovrin

#include "app_theme_test.moc"
