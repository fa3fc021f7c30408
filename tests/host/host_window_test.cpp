#include <gtest/gtest.h>

#include "host_window.h"

TEST(HostWindow, HasTheProgramTitleAndGeometry) {
  tovrin::host::HostWindow window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tovrin PDF Reader"));
  EXPECT_EQ(window.geometry(), QRect(10, 10, 1280, 720));
}
