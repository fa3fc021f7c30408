#include "app_harness_support.h"

#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>

#include "screens/reader/reader_tabs_screen.h"
#include "test_support.h"

// Qt's own hook for delivering shortcut overrides (what QTest uses); exported by QtGui.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace tovrin::test {

AppHarness::AppHarness() {
  // An earlier start in this process may have installed the real reader.
  ReaderTabsScreen::setReaderFactory(nullptr);
  window.setWindowTitle(QString::fromLatin1(kAppTitle));
  window.resize(1000, 700);
  auto* c = new TovrinController(dir.path());
  await(c->load());
  c->attachWindow(&window);
  app = new TovrinApp(c, &window);
  controller = c;
  window.setCentralWidget(app);
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  settle();
}

AppHarness::~AppHarness() { settle(); }

QString AppHarness::file(const QString& name) const {
  const QString path = dir.filePath(name);
  QFile f(path);
  if (!f.exists() && f.open(QIODevice::WriteOnly)) f.write("%PDF-1.4\n");
  return path;
}

void AppHarness::settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

bool settleUntil(const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > 30000) return false;  // a bound for a fault, not a measure: a busy machine takes its time
    AppHarness::settle();
    QThread::msleep(2);
  }
  return true;
}

bool pressKeys(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
  if (qt_sendShortcutOverrideEvent(target, 0, key, modifiers, QString(), false, 1)) return true;
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &press);
  return false;
}

}  // namespace tovrin::test
