#pragma once
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

namespace tovrin {

struct TransientBarOptions {
  int durationMs = 4000;
  // Dismiss the bar on show instead of waiting for it to go.
  bool dismissShowing = false;
  QString actionLabel{};
  std::function<void()> onAction{};
};

// The bar host of one window: one bar at a time at the bottom, the others queued in order.
class TransientBarHost : public QWidget {
  Q_OBJECT
 public:
  explicit TransientBarHost(QWidget* window);

  void post(const QString& text, TransientBarOptions options = {});
  // Dismisses the showing bar; the next queued one follows.
  void dismiss();
  bool isShowing() const { return showing_.has_value(); }
  QString currentText() const;
  int queuedCount() const { return static_cast<int>(queue_.size()); }
  // Places the showing bar again (a widget it keeps clear of came, went or moved).
  void follow();

 Q_SIGNALS:
  void barShown(const QString& text);
  void barGone(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  struct Bar {
    QString text;
    TransientBarOptions options;
  };
  void showNext();
  void place();
  std::optional<Bar> showing_;
  QQueue<Bar> queue_;
  QTimer* timer_;
  QLabel* label_;
  QWidget* action_;
  QWidget* close_;
};

// Reachable from any widget: the host of the widget's window, created on first use.
namespace TransientBars {
TransientBarHost* hostFor(QWidget* anyWidget);
void show(QWidget* anyWidget, const QString& text, TransientBarOptions options = {});
void show(QWidget* anyWidget, const QString& text, int durationMs);
// Bars stand above this widget while it is shown (a dock whose controls sit at the bottom of the
// window), so that they never cover what it offers.
void keepClearOf(QWidget* widget);
}  // namespace TransientBars

}  // namespace tovrin
