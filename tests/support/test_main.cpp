#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#ifdef _WIN32
#include "theme/shipped_fonts.h"

#include <unistd.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // Nothing a test does may land in the user's own desktop entries or settings.
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
  QApplication app(argc, argv);
#ifdef _WIN32
  // The faces the program ships, as its library registers them at start.
  tovrin::registerShippedFonts(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/data"));
#endif
  const int result = RUN_ALL_TESTS();
#ifdef _WIN32
  // Under Wine the engine's worker is not always wound down at exit; the results are out.
  fflush(stdout);
  _exit(result);
#endif
  return result;
}
