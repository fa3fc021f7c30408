#pragma once
#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace tovrin {

// A text style: what a label or painted text needs beyond its string. Sizes, spacing and line
// height are in logical pixels; the line height is a multiple of the size.
struct TextStyle {
  double size = 14;
  int weight = 400;
  double letterSpacing = 0;
  double height = 1.2;
  std::optional<QColor> color;  // none: the surrounding colour

  QFont font() const;
  double lineHeight() const { return size * height; }
  TextStyle withColor(QColor c) const;
  TextStyle withWeight(int w) const;
  TextStyle withSize(double s) const;
};

struct DisplayArgs {
  std::optional<QColor> color{};
  double letterSpacing = -0.22;
  int weight = 600;
};

struct UiArgs {
  std::optional<QColor> color{};
  double height = 1.2;
  double letterSpacing = -0.08;
  int weight = 500;
};

// The two text styles of the app, both in "Inter".
namespace AppFonts {
inline constexpr const char* kFamily = "Inter";
TextStyle display(double size, DisplayArgs args = {});
TextStyle ui(double size, UiArgs args = {});
}  // namespace AppFonts

}  // namespace tovrin
