#pragma once
#include <QPointer>
#include <QWidget>

namespace tovrin {

class TovrinController;
class PdfTabBar;

// The strip at the top of the window holding the tab strip; no height while no tab is open.
class TovrinTitleBar : public QWidget {
  Q_OBJECT
 public:
  explicit TovrinTitleBar(TovrinController* controller, QWidget* parent = nullptr);
  PdfTabBar* tabBar() const { return bar_; }
  void sync();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<TovrinController> controller_;
  PdfTabBar* bar_;
};

}  // namespace tovrin
