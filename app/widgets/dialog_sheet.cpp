/*
 * Shows a QDialog as a sheet inside its owner's window rather than as a separate window. A scrim
 * child covers the top-level window and swallows pointer input, and a shadowed card on the scrim
 * holds the dialog, which is reparented into the card as a plain child widget. The card is
 * centred, or placed beside an anchor rectangle given in global coordinates. When the dialog
 * finishes, the scrim hides and focus goes back to the widget that had it; once the dialog is
 * destroyed, the scrim is deleted later. With no visible window, the dialog opens as an
 * application-modal window instead.
 */
#include "widgets/dialog_sheet.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "theme/app_theme.h"

namespace tovrin {
namespace {

// This value serves both as the shadow's blur and as the inset of the placement room, so the
// shadow is not cut off at the window's edge.
constexpr int kShadowRoom = 24;  // room around the card for its shadow
constexpr double kRadius = 16;

// Covers the window while a sheet is up: takes the clicks and follows the window's size.
class SheetScrim : public QWidget {
 public:
  explicit SheetScrim(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("dialogSheetScrim"));
    setGeometry(window->rect());
    // The filter follows the window's resizes and returns false, so the window still handles each
    // event itself.
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), withOpacity(Qt::black, AppTheme::current().isDark() ? 0.35 : 0.12));
  }
  // These empty handlers leave the events accepted, so presses, releases and wheel turns stop at
  // the scrim instead of reaching the window behind it.
  void mousePressEvent(QMouseEvent*) override {}
  void mouseReleaseEvent(QMouseEvent*) override {}
  void wheelEvent(QWheelEvent*) override {}
};

// The card that holds the dialog: the theme's surface, a hairline frame, a soft shadow.
class SheetCard : public QWidget {
 public:
  explicit SheetCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dialogSheetCard"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(kShadowRoom);
    shadow->setOffset(0, 8);
    shadow->setColor(withOpacity(Qt::black, AppTheme::current().isDark() ? 0.55 : 0.22));
    setGraphicsEffect(shadow);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    // Raised above the dark page, and apart from the input fill of its fields.
    p.fillPath(shape, t.isDark() ? QColor::fromRgba(ThemeColor::raisedDark) : t.surface);
    p.setPen(QPen(withOpacity(t.onSurface, t.isDark() ? 0.18 : 0.12), 1));
    p.drawPath(shape);
  }
};

}  // namespace

// Tries in order the right side, the left side, below and above the anchor, each centred on the
// anchor along the other axis; if none fits, it centres in room. The result is then clamped into
// room, pinned to the top-left when size is larger than room. The +1 terms are needed because
// QRect's right and bottom are inclusive. Example: room x 0..999, width 300, anchor x 600..800,
// gap 8: the right side at 809 overflows, so the card goes left at 292.
QRect placeBeside(QSize size, QRect anchor, QRect room, int gap) {
  const auto fitsX = [&](int x) { return x >= room.left() && x + size.width() <= room.right() + 1; };
  const auto fitsY = [&](int y) { return y >= room.top() && y + size.height() <= room.bottom() + 1; };
  const int centreY = anchor.center().y() - size.height() / 2;
  const int centreX = anchor.center().x() - size.width() / 2;
  QPoint at;
  if (fitsX(anchor.right() + 1 + gap)) {
    at = {anchor.right() + 1 + gap, centreY};
  } else if (fitsX(anchor.left() - gap - size.width())) {
    at = {anchor.left() - gap - size.width(), centreY};
  } else if (fitsY(anchor.bottom() + 1 + gap)) {
    at = {centreX, anchor.bottom() + 1 + gap};
  } else if (fitsY(anchor.top() - gap - size.height())) {
    at = {centreX, anchor.top() - gap - size.height()};
  } else {
    at = room.center() - QPoint(size.width() / 2, size.height() / 2);
  }
  at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - size.width())));
  at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
  return {at, size};
}

void presentDialogSheet(QDialog* dialog, QWidget* owner, std::optional<QRect> anchor) {
  QWidget* window = owner ? owner->window() : nullptr;
  if (!window || !window->isVisible()) {
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
    return;
  }
  auto* scrim = new SheetScrim(window);
  auto* card = new SheetCard(scrim);
  auto* frame = new QVBoxLayout(card);
  frame->setContentsMargins(0, 0, 0, 0);
  const QString title = dialog->windowTitle();
  dialog->setParent(card, Qt::Widget);
  dialog->setWindowTitle(title);
  dialog->setAutoFillBackground(false);
  frame->addWidget(dialog);
  // The card is made at least as large as the dialog's minimum size hint.
  card->resize(card->sizeHint().expandedTo(dialog->minimumSizeHint()));
  const QRect room = scrim->rect().adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom);
  // The anchor's corner is mapped from global to scrim coordinates, and its size is kept.
  const QRect local = anchor ? QRect(scrim->mapFromGlobal(anchor->topLeft()), anchor->size()) : QRect();
  card->setGeometry(anchor ? placeBeside(card->size(), local, room)
                           : QRect(room.center() - QPoint(card->width() / 2, card->height() / 2), card->size()));
  // The QPointer becomes null if that widget is deleted while the sheet is up, so focus is then
  // not restored.
  QPointer<QWidget> focusBefore = QApplication::focusWidget();
  QObject::connect(dialog, &QDialog::finished, scrim, [scrim, focusBefore] {
    scrim->hide();
    if (focusBefore) focusBefore->setFocus();
  });
  // Deleting the scrim takes the card and the reparented dialog with it. Because scrim is the
  // context of both connections, they go away if the scrim is deleted first.
  QObject::connect(dialog, &QObject::destroyed, scrim, &QObject::deleteLater);
  scrim->show();
  // Raising the scrim puts it above the window's other children that were created before it.
  scrim->raise();
  dialog->show();
}

}  // namespace tovrin
