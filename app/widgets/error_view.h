#pragma once
#include <QWidget>

#include <functional>

namespace tovrin {

// Shown in place of a view whose building failed: "Something went wrong" on a pale blue box.
class ErrorView : public QWidget {
  Q_OBJECT
 public:
  static constexpr QRgb kBackground = 0xFFE8F3FC;

  explicit ErrorView(QWidget* parent = nullptr);

  QString text() const;

  // From here on, guard() shows an error view for a view whose building throws.
  static void install();
  static bool installed();
  // The built view, or an error view when building throws (rethrown until installed).
  static QWidget* guard(const std::function<QWidget*()>& build, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovrin
