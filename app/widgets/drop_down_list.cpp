#include "widgets/drop_down_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>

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

// Styles the list when the user is about to open it: building the list and its style sheet
// for every box up front would slow down the views that make boxes as they rebuild.
class ListStyler : public QObject {
 public:
  explicit ListStyler(QComboBox* box) : QObject(box), box_(box) { box->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::Wheel: {
        const AppTheme& t = AppTheme::current();
        const QRgb key = t.surface.rgba() ^ t.primary.rgba();
        if (!styled_ || key != styledFor_) {
          restyle(box_);
          styled_ = true;
          styledFor_ = key;
        }
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  QComboBox* box_;
  bool styled_ = false;
  QRgb styledFor_ = 0;
};

}  // namespace

void useDropDownList(QComboBox* box) { new ListStyler(box); }

}  // namespace tovrin
