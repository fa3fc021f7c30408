#include "widgets/section_label.h"

#include "theme/app_theme.h"

namespace tovrin {

SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QLabel(text.toUpper(), parent) {
  setTextFormat(Qt::PlainText);
  setFont(AppFonts::display(11, {.letterSpacing = 1.4, .weight = 700}).font());
  restyle();
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &SectionLabel::restyle);
}

void SectionLabel::restyle() {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, withOpacity(AppTheme::current().primary, 0.72));
  setPalette(p);
}

}  // namespace tovrin
