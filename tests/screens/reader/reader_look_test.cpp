#include "reader_fixtures_support.h"
#include "theme/app_theme.h"

#include <gtest/gtest.h>

#include <QImage>

namespace tovrin {
namespace {

using test::ReaderFixture;
using test::waitUntil;

// Grabs the reader in both themes and at both ribbon widths; TOVRIN_READER_SHOTS names a folder
// to keep the pictures in for a look by eye.
TEST_F(ReaderFixture, GrabsInBothThemesAndWidths) {
  const QString keep = qEnvironmentVariable("TOVRIN_READER_SHOTS");
  const AppTheme before = AppTheme::current();
  for (bool dark : {false, true}) {
    AppTheme::setCurrent(dark ? AppTheme::dark() : AppTheme::light());
    for (int width : {1100, 600}) {
      reader.reset();
      open(4, 1, {}, width);
      ASSERT_TRUE(ready());
      PdfRasterViewState* key = reader->rasterKey();
      ASSERT_TRUE(waitUntil([&] { return !key->pageImage(1).isNull(); }));
      test::settle(150);
      const QImage shot = reader->grab().toImage();
      ASSERT_FALSE(shot.isNull());
      // The ribbon is drawn in the theme's page colour.
      const QColor top = shot.pixelColor(shot.width() - 3, 3);
      EXPECT_EQ(top.lightness() < 128, dark);
      if (!keep.isEmpty())
        shot.save(QStringLiteral("%1/reader_%2_%3.png").arg(keep, dark ? "dark" : "light").arg(width));
      if (!keep.isEmpty() && width > 1000) {
        reader->state().menuTab = ReaderMenuTab::comment;
        reader->rebuild();
        test::settle(100);
        reader->ribbon()->grab().save(QStringLiteral("%1/ribbon_comment_%2.png").arg(keep, dark ? "dark" : "light"));
      }
    }
  }
  AppTheme::setCurrent(before);
}

}  // namespace
}  // namespace tovrin
