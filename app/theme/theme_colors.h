#pragma once
// The named colours in a header of their own (app_theme.h includes it), so that code that paints
// in one of them need not take in the whole theme.
#include <QRgb>

namespace tovrin {

// The colours the app's look is made of (ARGB), by name: the themes are built from them, and
// views that paint in one of them whatever the theme use the name.
namespace ThemeColor {
inline constexpr QRgb accent = 0xFF0071E3;          // the app's blue, primary of both themes
inline constexpr QRgb accentSeedDark = 0xFF0A84FF;  // the dark theme's seed
inline constexpr QRgb accentText = 0xFF0058B0;      // the blue as text on light surfaces
inline constexpr QRgb accentTextDark = 0xFF409CFF;  // ... and on dark ones
inline constexpr QRgb amber = 0xFFE39B12;           // secondary of both themes; notes, selection frames
inline constexpr QRgb red = 0xFFFF3B30;             // tertiary of the light theme
inline constexpr QRgb ink = 0xFF1D1D1F;             // text on light surfaces
inline constexpr QRgb inkDark = 0xFFF5F5F7;         // text on dark surfaces
inline constexpr QRgb muted = 0xFF6E6E73;           // small grey text on light surfaces
inline constexpr QRgb mutedDark = 0xFF98989D;       // ... and on dark ones
inline constexpr QRgb cardFill = 0xFFF5F5F7;
inline constexpr QRgb cardFillDark = 0xFF1C1C1E;
inline constexpr QRgb raisedDark = 0xFF2C2C2E;      // sheets, bars and tool tips over dark surfaces
inline constexpr QRgb hairline = 0xFFD2D2D7;        // dividers and outlines
inline constexpr QRgb hairlineDark = 0xFF636366;    // outlines on dark surfaces
inline constexpr QRgb pageEdge = 0xFFD1D1D6;        // the outline of a light page
inline constexpr QRgb brandGreen = 0xFF2F6B4F;      // the lock label and banner, the guide's captions
inline constexpr QRgb brandInk = 0xFF1C2320;        // dark ink for titles, typed text and signatures
}  // namespace ThemeColor

}  // namespace tovrin
