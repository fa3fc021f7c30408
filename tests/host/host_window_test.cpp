#include <gtest/gtest.h>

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
