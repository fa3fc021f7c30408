#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "host_window.h"

TEST(HostWindow, HasTheProgramTitleAndGeometry) {
  tovrin::host::HostWindow window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tovrin PDF Reader"));
  EXPECT_EQ(window.geometry(), QRect(10, 10, 1280, 720));
}

TEST(HostWindow, BringToFrontRestoresOnlyAShownWindow) {
  tovrin::host::HostWindow window;
  window.bringToFront();
  EXPECT_FALSE(window.isVisible());  // start-up shows it once the app's first view is in place

  window.showMaximized();
  window.setWindowState(window.windowState() | Qt::WindowMinimized);
  ASSERT_TRUE(window.isMinimized());
  window.bringToFront();
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);  // back to the state it had
}

TEST(HostWindow, AFailedStartIsToldInAMessageBoxUntilOk) {
  QString text, title;
  bool critical = false;
  // Looks at the box once it is up, as the user would, and presses OK.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      text = box->text();
      title = box->windowTitle();
      critical = box->icon() == QMessageBox::Critical;
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
      poll.stop();
    }
  });
  poll.start(10);
  QTimer::singleShot(10000, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();  // fails rather than hangs
  });
  tovrin::host::showStartFailure(QStringLiteral("Failed to load PDFium module: /x/libpdfium.so: no such file"));
  EXPECT_FALSE(poll.isActive());
  EXPECT_EQ(title, QStringLiteral("Tovrin PDF Reader"));
  EXPECT_EQ(text, QStringLiteral("Tovrin PDF Reader could not start.\n\n"
                                 "Failed to load PDFium module: /x/libpdfium.so: no such file"));
  EXPECT_TRUE(critical);
}
