#include "widgets/section_label.h"

#include "theme/app_theme.h"

#include <QPainter>

namespace tovrin {

SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QLabel(text.toUpper(), parent) {
  setTextFormat(Qt::PlainText);
  setFont(AppFonts::display(11, {.letterSpacing = 1.4, .weight = 700}).font());
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

// Drawn in the theme's accent text colour at paint time, so that a change of theme never leaves
// a caption in the other theme's colour.
void SectionLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(AppTheme::current().accentText);
  p.setFont(font());
  p.drawText(contentsRect(), static_cast<int>(alignment()), text());
}

}  // namespace tovrin
