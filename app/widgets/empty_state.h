#pragma once
#include <QWidget>

#include "widgets/icon.h"

class QLabel;

namespace tovrin {

// The placeholder of an empty list: icon, title and message, centred.
class EmptyState : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 420;

  EmptyState(Icon icon, const QString& title, const QString& message, QWidget* parent = nullptr);
  QString title() const;
  QString message() const;
  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void restyle();
  QWidget* column_;
  QLabel* title_;
  QLabel* message_;
};

}  // namespace tovrin
