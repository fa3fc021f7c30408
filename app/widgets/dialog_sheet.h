#pragma once
// Small dialogs shown inside the app's window, as the theme draws them: a card with the theme's
// frame and shadow over a scrim that takes the clicks meant for what lies below. Placed beside
// the thing they are about, so that it stays in view.
#include <QRect>

#include <optional>

class QDialog;
class QWidget;

namespace tovrin {

// Shows `dialog` (open, not exec) in the window of `owner`, beside `anchor` (global coordinates)
// when given, else centred on `area` (global coordinates) when given, else centred in the
// window. The dialog's finish hides the sheet; deleting the dialog removes it. Without a shown
// window to hold it, the dialog opens as a window of its own.
void presentDialogSheet(QDialog* dialog, QWidget* owner, std::optional<QRect> anchor = std::nullopt,
                        std::optional<QRect> area = std::nullopt);

// Where a box of `size` goes beside `anchor` inside `room` (all in one coordinate system): to
// the right, else to the left, else below, else above, `gap` away; kept inside `room`.
QRect placeBeside(QSize size, QRect anchor, QRect room, int gap = 16);

}  // namespace tovrin
