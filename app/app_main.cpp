#include "app_main.h"

#include <QMainWindow>
#include <QWidget>

namespace tovrin {

QCoro::Task<bool> appMain(QMainWindow* window, QStringList arguments) {
  Q_UNUSED(arguments);
  auto* root = new QWidget(window);
  root->setObjectName(QStringLiteral("AppRootPlaceholder"));
  window->setCentralWidget(root);
  co_return true;
}

}  // namespace tovrin
