#include "widgets/drop_down_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPointer>

#include "theme/app_theme.h"

namespace tovrin {
namespace {

QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void restyle(QComboBox* box) {
  const AppTheme& t = AppTheme::current();
  const QColor surface = t.isDark() ? t.cardFill : t.surface;
  box->view()->setStyleSheet(
      QStringLiteral("QAbstractItemView { background: %1; color: %2; border: 1px solid %3; outline: 0; padding: 4px; }"
                     "QAbstractItemView::item { min-height: 28px; padding: 0 10px; border-radius: 6px; color: %2; }"
                     "QAbstractItemView::item:hover { background: %4; color: %2; }"
                     "QAbstractItemView::item:selected { background: %5; color: white; }")
          .arg(rgba(surface), rgba(t.onSurface), rgba(withOpacity(t.onSurface, 0.14)),
               rgba(withOpacity(t.onSurface, 0.06)), rgba(t.primary)));
}

}  // namespace

void useDropDownList(QComboBox* box) {
  restyle(box);
  QPointer<QComboBox> guarded(box);
  QObject::connect(ThemeNotifier::instance(), &ThemeNotifier::changed, box, [guarded] {
    if (guarded) restyle(guarded);
  });
}

}  // namespace tovrin
