#pragma once
#include "widgets/painted_button.h"

namespace tovrin {

// A chip that shows one setting as selected or not: a rounded outline, tinted with a check mark
// while selected. It is checkable; its owner sets the checked state from the setting.
class CheckChip : public PaintedButton {
  Q_OBJECT
 public:
  // A choice chip shows no check mark (one of a group is selected, not a flag).
  CheckChip(const QString& label, bool choice = false, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paint(QPainter& p, const AppTheme& t) override;

 private:
  bool choice_;
};

}  // namespace tovrin
