#pragma once
#include <QObject>

namespace tovrin {

// A bare change-notifying object; listeners connect to changed().
class ChangeNotifier : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void notify() { Q_EMIT changed(); }

 Q_SIGNALS:
  void changed();
};

}  // namespace tovrin
