#pragma once
#include <QColor>
#include <QObject>
#include <QPalette>

#include <array>

#include "theme/app_fonts.h"
#include "theme/theme_colors.h"

namespace tovrin {

enum class Brightness { light, dark };

enum class TextRole {
  displayLarge,
  displayMedium,
  displaySmall,
  headlineLarge,
  headlineMedium,
  headlineSmall,
  titleLarge,
  titleMedium,
  titleSmall,
  bodyLarge,
  bodyMedium,
  bodySmall,
  labelLarge,
  labelMedium,
  labelSmall,
};
inline constexpr int kTextRoleCount = 15;

// The colours a theme starts from; AppTheme derives the rest.
struct ColorScheme {
  QColor seed;
  QColor primary;
  QColor secondary;
  std::optional<QColor> tertiary;  // none: derived from the seed
};

// The look of the app. Views read AppTheme::current() when they are built or painted and
// repaint when ThemeNotifier reports a change.
struct AppTheme {
  Brightness brightness = Brightness::light;
  QColor seed;
  QColor primary;
  QColor secondary;  // amber
  QColor tertiary;
  QColor surface;  // also the page background
  QColor onSurface;
  QColor mutedText;  // body small
  QColor accentText;    // text in the accent colour on the surface or a card, readable at 4.5:1
  QColor selectedText;  // text on a selection tinted with the primary colour, readable at 4.5:1
  QColor cardFill;   // also the filled input fill
  QColor surfaceTint;
  QColor divider;
  double dividerThickness = 0.5;
  double cardRadius = 14;

  QColor appBarBackground;
  QColor appBarForeground;

  QColor navBackground;
  QColor navUnselected;
  QColor navSelected;
  QColor navIndicator;
  int bottomBarHeight = 64;

  QColor outlinedForeground;
  QColor outlinedBorder;
  QColor fabBackground;
  QColor fabForeground;
  double fabRadius = 16;
  QColor fieldFocusBorder;
  double fieldFocusWidth = 1.2;

  std::array<TextStyle, kTextRoleCount> textStyles;

  bool isDark() const { return brightness == Brightness::dark; }
  const TextStyle& text(TextRole role) const { return textStyles[static_cast<int>(role)]; }
  QPalette palette() const;
  // A style sheet for slim, quiet scroll bars of a scroll area.
  QString scrollBarStyle() const;
  // For the toolkit's own scroll bars (those without scrollBarStyle): a thumb that stands out of
  // its track, 5.2:1 on the dark card fill and 3:1 on the light one.
  QPalette scrollBarPalette() const;
  static constexpr QRgb kScrollThumb = 0xFF8E8E93;
  // The text-field look for a line edit (or another text widget class): the input fill, no
  // border at rest, the accent border when focused.
  QString textFieldStyle(const char* widgetClass = "QLineEdit") const;

  static AppTheme light();
  static AppTheme dark();

  static const AppTheme& current();
  // Makes the theme current, applies its palette to the application and notifies.
  static void setCurrent(const AppTheme& theme);

 private:
  static AppTheme base(const ColorScheme& scheme, Brightness brightness);
};

// The colour with its alpha multiplied by opacity (0..1).
QColor withOpacity(QColor color, double opacity);

// The contrast ratio of two opaque colours as the accessibility guidelines define it (1 to 21;
// text reads at 4.5 or more).
double contrastRatio(QColor a, QColor b);

class ThemeNotifier : public QObject {
  Q_OBJECT
 public:
  static ThemeNotifier* instance();
 Q_SIGNALS:
  void changed();
};

}  // namespace tovrin
