/*
 * Turns a TextStyle into a QFont in the app's one family and gives copy-and-change helpers. The
 * two factories differ only in line height: display() fixes it at 1.15, while ui() takes it from
 * its arguments.
 */
#include "theme/app_fonts.h"

#include <cmath>

namespace tovrin {

QFont TextStyle::font() const {
  QFont f(QString::fromLatin1(AppFonts::kFamily));
  // QFont pixel sizes are whole numbers, so the size is rounded and kept at least 1: 13.6 gives
  // 14, and 0.3 gives 1.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  // Clamped to the 100..900 range of QFont::Weight, so an out-of-range weight still maps to a
  // valid weight.
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

TextStyle TextStyle::withColor(QColor c) const {
  TextStyle s = *this;
  s.color = c;
  return s;
}

TextStyle TextStyle::withWeight(int w) const {
  TextStyle s = *this;
  s.weight = w;
  return s;
}

TextStyle TextStyle::withSize(double sz) const {
  TextStyle s = *this;
  s.size = sz;
  return s;
}

namespace AppFonts {

TextStyle display(double size, DisplayArgs args) {
  return TextStyle{size, args.weight, args.letterSpacing, 1.15, args.color};
}

TextStyle ui(double size, UiArgs args) {
  return TextStyle{size, args.weight, args.letterSpacing, args.height, args.color};
}

}  // namespace AppFonts
}  // namespace tovrin
