/*
 * Builds the app's light and dark themes from the named colours: light() and dark() each pass a
 * ColorScheme to base(), which derives every colour field and fills the text styles from a table
 * of roles. The current theme is a function-local static, light until changed. setCurrent()
 * replaces it and, when an application exists, pushes its palette, scroll-bar palette, tool-tip
 * palette and font; it then emits ThemeNotifier::changed in every case. Free helpers compute
 * contrast ratios and scale a colour's alpha.
 */
#include "theme/app_theme.h"

#include <cmath>

#include <QApplication>
#include <QToolTip>

namespace tovrin {
namespace {

// One row of the role table: pixel size, weight and letter spacing.
struct RoleSpec {
  double size;
  int weight;
  double spacing;
};

// Rows follow the order of TextRole, one per role, because base() indexes the table by the enum's
// value; a missing row would be zero-filled rather than rejected.
constexpr std::array<RoleSpec, kTextRoleCount> kRoles{{
    {40, 700, -0.8},
    {34, 700, -0.6},
    {28, 600, -0.4},
    {24, 600, -0.35},
    {20, 600, -0.3},
    {18, 600, -0.24},
    {17, 600, -0.2},
    {15, 600, -0.12},
    {13, 600, -0.08},
    {15, 400, -0.08},
    {13, 400, -0.06},
    {12, 400, 0},
    {13, 600, -0.08},
    {11, 600, 0.2},
    {10, 600, 0.4},
}};

// A tone of the seed's hue turned by 60 degrees, as a seeded scheme's tertiary would be.
QColor tertiaryFromSeed(const QColor& seed, Brightness brightness) {
  float h = 0, s = 0, l = 0;
  seed.getHslF(&h, &s, &l);
  // QColor reports hue -1 for greys and other colours without hue; such a seed is treated as hue
  // 0.
  if (h < 0) h = 0;
  // Hue is a fraction of a full turn, so 60 degrees adds 1/6 and fmod wraps it: a hue of 0.9
  // becomes about 0.067.
  const float turned = std::fmod(h + 60.0f / 360.0f, 1.0f);
  // Saturation is fixed at 0.55, and only the lightness depends on the brightness: lighter for the
  // dark theme.
  return QColor::fromHslF(turned, 0.55f, brightness == Brightness::dark ? 0.78f : 0.40f);
}

AppTheme& currentTheme() {
  static AppTheme theme = AppTheme::light();
  return theme;
}

}  // namespace

double contrastRatio(QColor a, QColor b) {
  const auto luminance = [](QColor c) {
    // Converts one sRGB channel in 0..1 to linear light.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // Relative luminance: the linear channels weighted green most and blue least.
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // The lighter luminance always goes on top, so argument order does not matter: white against
  // black gives (1 + 0.05) / (0 + 0.05) = 21, and a colour against itself gives 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor withOpacity(QColor color, double opacity) {
  // Multiplies the existing alpha rather than replacing it, so a half-transparent colour at
  // opacity 0.5 ends at 0.25; the clamp keeps the result within 0..1 for opacities above 1 or
  // below 0.
  color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
  return color;
}

AppTheme AppTheme::light() {
  // The light scheme uses the accent as both seed and primary and sets red as its tertiary.
  return base(ColorScheme{QColor::fromRgba(ThemeColor::accent), QColor::fromRgba(ThemeColor::accent),
                          QColor::fromRgba(ThemeColor::amber), QColor::fromRgba(ThemeColor::red)},
              Brightness::light);
}

AppTheme AppTheme::dark() {
  // The dark scheme leaves the tertiary unset, so base() derives it from the brighter seed.
  return base(ColorScheme{QColor::fromRgba(ThemeColor::accentSeedDark), QColor::fromRgba(ThemeColor::accent),
                          QColor::fromRgba(ThemeColor::amber), std::nullopt},
              Brightness::dark);
}

AppTheme AppTheme::base(const ColorScheme& scheme, Brightness brightness) {
  const bool dark = brightness == Brightness::dark;
  AppTheme t;
  t.brightness = brightness;
  t.seed = scheme.seed;
  t.primary = scheme.primary;
  t.secondary = scheme.secondary;
  // value_or evaluates its argument eagerly, so the derived tone is computed either way but used
  // only when the scheme has no tertiary.
  t.tertiary = scheme.tertiary.value_or(tertiaryFromSeed(scheme.seed, brightness));
  t.surface = dark ? QColor(Qt::black) : QColor(Qt::white);
  t.onSurface = QColor::fromRgba(dark ? ThemeColor::inkDark : ThemeColor::ink);
  // Small grey text keeps 4.5:1 on the dark cards too.
  t.mutedText = QColor::fromRgba(dark ? ThemeColor::mutedDark : ThemeColor::muted);
  t.accentText = QColor::fromRgba(dark ? ThemeColor::accentTextDark : ThemeColor::accentText);
  // On the dark theme, text on a selection is the ordinary text colour; on the light theme it is
  // the darker accent blue.
  t.selectedText = dark ? t.onSurface : QColor::fromRgba(ThemeColor::accentText);
  t.cardFill = QColor::fromRgba(dark ? ThemeColor::cardFillDark : ThemeColor::cardFill);
  // Only the dark theme tints surfaces, using its seed; the light tint is fully transparent.
  t.surfaceTint = dark ? scheme.seed : QColor(Qt::transparent);
  // Dividers use the light hairline in both themes.
  t.divider = QColor::fromRgba(ThemeColor::hairline);

  t.appBarBackground = t.surface;
  t.appBarForeground = t.onSurface;
  t.navBackground = t.surface;
  t.navUnselected = withOpacity(t.onSurface, 0.55);
  t.navSelected = QColor::fromRgba(ThemeColor::accent);
  t.navIndicator = withOpacity(QColor::fromRgba(ThemeColor::accent), 0.12);
  // Near-black labels would vanish on the dark surface; the dark theme keeps them readable.
  t.outlinedForeground = dark ? t.onSurface : QColor::fromRgba(ThemeColor::ink);
  t.outlinedBorder = QColor::fromRgba(ThemeColor::hairline);
  t.fabBackground = QColor::fromRgba(ThemeColor::accent);
  t.fabForeground = Qt::white;
  t.fieldFocusBorder = QColor::fromRgba(ThemeColor::accent);

  for (int i = 0; i < kTextRoleCount; ++i) {
    const RoleSpec& r = kRoles[static_cast<size_t>(i)];
    // bodySmall is the only role drawn in the muted grey; every role shares the line height 1.25.
    const bool small = static_cast<TextRole>(i) == TextRole::bodySmall;
    t.textStyles[static_cast<size_t>(i)] =
        TextStyle{r.size, r.weight, r.spacing, 1.25, small ? t.mutedText : t.onSurface};
  }
  return t;
}

QPalette AppTheme::palette() const {
  QPalette p;
  p.setColor(QPalette::Window, surface);
  p.setColor(QPalette::WindowText, onSurface);
  p.setColor(QPalette::Base, cardFill);
  p.setColor(QPalette::AlternateBase, cardFill);
  p.setColor(QPalette::Text, onSurface);
  p.setColor(QPalette::PlaceholderText, withOpacity(onSurface, 0.45));
  p.setColor(QPalette::Button, cardFill);
  p.setColor(QPalette::ButtonText, onSurface);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, primary);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, primary);
  // Tool tips sit on near-black ink in the light theme and on the raised grey in the dark one,
  // with white text in both.
  p.setColor(QPalette::ToolTipBase, QColor::fromRgba(isDark() ? ThemeColor::raisedDark : ThemeColor::ink));
  p.setColor(QPalette::ToolTipText, Qt::white);
  p.setColor(QPalette::Mid, divider);
  p.setColor(QPalette::Dark, withOpacity(onSurface, 0.3));
  // Disabled text in all three text roles is onSurface at 38% of its alpha.
  p.setColor(QPalette::Disabled, QPalette::Text, withOpacity(onSurface, 0.38));
  p.setColor(QPalette::Disabled, QPalette::WindowText, withOpacity(onSurface, 0.38));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, withOpacity(onSurface, 0.38));
  return p;
}

QPalette AppTheme::scrollBarPalette() const {
  // The toolkit's scroll bars draw the thumb in the button colour on the base colour, both the
  // card fill here: the thumb gets a grey of its own that stands out of the track.
  QPalette p = palette();
  // Only the button role changes, to the fixed grey kScrollThumb, whatever the theme.
  p.setColor(QPalette::Button, QColor::fromRgba(kScrollThumb));
  return p;
}

QString AppTheme::scrollBarStyle() const {
  // At least 3:1 against what lies behind the bar: 4.9:1 on black, 3:1 on white.
  const QColor handle = withOpacity(onSurface, isDark() ? 0.5 : 0.45);
  // The colour is written out channel by channel, with the alpha as an integer from 0 to 255.
  const QString rgba = QStringLiteral("rgba(%1,%2,%3,%4)").arg(handle.red()).arg(handle.green()).arg(handle.blue()).arg(handle.alpha());
  return QStringLiteral(
             "QScrollBar:vertical{background:transparent;width:8px;margin:2px;}"
             "QScrollBar:horizontal{background:transparent;height:4px;margin:0;}"
             "QScrollBar::handle{background:%1;border-radius:2px;min-height:32px;min-width:32px;}"
             "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
             "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}"
             "QScrollArea{background:transparent;}")
      .arg(rgba);
}

QString AppTheme::textFieldStyle(const char* widgetClass) const {
  // At rest the border is transparent but has the same width as the focus border, so the text does
  // not shift when the field gains focus.
  return QStringLiteral(
             "%5 { background: %1; color: %2; border: %3px solid transparent; border-radius: 10px;"
             " padding: 8px 12px; selection-background-color: %4; selection-color: white; }"
             "%5:focus { border: %3px solid %4; }")
      .arg(cardFill.name(QColor::HexArgb), onSurface.name(QColor::HexArgb))
      .arg(fieldFocusWidth)
      .arg(fieldFocusBorder.name(QColor::HexArgb), QString::fromLatin1(widgetClass));
}

const AppTheme& AppTheme::current() { return currentTheme(); }

void AppTheme::setCurrent(const AppTheme& theme) {
  currentTheme() = theme;
  // Without an application object, for example in tests, the theme is only stored and the
  // notification is still sent.
  if (qApp) {
    QApplication::setPalette(theme.palette());
    // After the application's palette, which drops the palettes of single classes.
    QApplication::setPalette(theme.scrollBarPalette(), "QScrollBar");
    QToolTip::setPalette(theme.palette());
    // The application font is the ui style at 13 pixels.
    QApplication::setFont(AppFonts::ui(13).font());
  }
  Q_EMIT ThemeNotifier::instance()->changed();
}

ThemeNotifier* ThemeNotifier::instance() {
  // Created on first use; this code never deletes it.
  static auto* notifier = new ThemeNotifier;
  return notifier;
}

}  // namespace tovrin
