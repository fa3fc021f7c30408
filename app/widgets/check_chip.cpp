/*
 * Paints a checkable chip of fixed height whose width follows its label. A flag chip (not a choice
 * chip) also grows by the check mark and its gap while checked. The toggled connection makes
 * layouts ask for the new size hint. Colours come from the theme passed to paint, and a disabled
 * chip fades its outline and ink to 38%.
 */
#include "widgets/check_chip.h"

#include <QPainter>

#include "theme/app_theme.h"
#include "widgets/icon.h"

namespace tovrin {
namespace {

constexpr int kHeight = 32;
constexpr int kPad = 12;
constexpr int kMark = 16;
constexpr Icon kCheck = Icon(0xe5ca);

TextStyle chipText() { return AppFonts::ui(13); }

}  // namespace

CheckChip::CheckChip(const QString& label, bool choice, QWidget* parent) : PaintedButton(parent), choice_(choice) {
  setText(label);
  setCheckable(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(chipText().font());
  // The check mark takes room only while selected.
  connect(this, &QAbstractButton::toggled, this, [this] { updateGeometry(); });
}

QSize CheckChip::sizeHint() const {
  const int advance = QFontMetrics(font()).horizontalAdvance(text());
  // Example: a label 60 px wide gives a chip 84 px wide, or 106 px for a checked flag chip.
  return {kPad * 2 + advance + (!choice_ && isChecked() ? kMark + 6 : 0), kHeight};
}

void CheckChip::paint(QPainter& p, const AppTheme& t) {
  const double fade = isEnabled() ? 1.0 : 0.38;
  // The half-pixel inset puts the 1 px outline on pixel centres, inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = isChecked() ? withOpacity(t.primary, 0.14) : QColor(Qt::transparent);
  // Hover replaces the fill only while the chip is enabled; a checked chip gets the stronger tint.
  if (isHovered() && isEnabled()) fill = withOpacity(isChecked() ? t.primary : t.onSurface, isChecked() ? 0.2 : 0.06);
  p.setBrush(fill);
  p.setPen(QPen(withOpacity(isChecked() ? t.primary : t.outlinedBorder, fade), 1));
  p.drawRoundedRect(box, 8, 8);
  const QColor ink = withOpacity(isChecked() ? t.primary : t.onSurface, fade);
  double x = kPad;
  if (!choice_ && isChecked()) {
    Icons::paint(p, QRectF(x, (height() - kMark) / 2.0, kMark, kMark), kCheck, ink);
    x += kMark + 6;
  }
  p.setPen(ink);
  p.setFont(font());
  p.drawText(QRectF(x, 0, width() - x - kPad + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace tovrin
