#pragma once
#include <QWidget>

#include "widgets/icon.h"

class QLabel;

namespace tovrin {

// The placeholder of an empty list: icon, title and message, centred.
class EmptyState : public QWidget {
  Q_OBJECT
 public:
  EmptyState(Icon icon, const QString& title, const QString& message, QWidget* parent = nullptr);
  QString title() const;
  QString message() const;

 private:
  void restyle();
  QLabel* title_;
  QLabel* message_;
};

}  // namespace tovrin
