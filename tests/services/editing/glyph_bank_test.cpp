#include "services/editing/glyph_bank.h"

#include "services/editing/text_measure.h"
#include "test_support.h"
#include "textmatch_fixtures_support.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

constexpr double kPageHeight = 100;
constexpr double kScale = 4;  // pixels per point

GlyphBank::ToScreen onPage() {
  return [](const PageRect& r) { return GlyphBank::mapOnPage(r, kPageHeight, kScale, kScale); };
}

QImage blankPage(QRgb colour = 0xFFFFFFFF) {
  QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  return image;
}

// An in-place edit of "Hag" whose glyph boxes stand on y = 50 (the "g" reaches down to 47.5).
TextEdit hagEdit(const QString& newText) {
  TextEdit edit;
  edit.id = "e1";
  edit.left = 10;
  edit.top = 60;
  edit.right = 30;
  edit.bottom = 47.5;
  edit.originalText = "Hag";
  edit.text = newText;
  edit.fontFamily = "Arial";
  edit.fontSize = 12;
  edit.color = 0xFF000000;
  edit.paperColor = 0xFFFFE4B0;
  edit.glyphs = {{10, 58.6, 17, 50}, {17, 56, 23, 50.4}, {23, 56, 29, 47.5}};
  return edit;
}

QImage painted(const GlyphBank& bank, const TextEdit& edit, QRgb background = 0xFFFFFFFF) {
  QImage image = blankPage(background);
  QPainter p(&image);
  bank.paint(p, edit, onPage());
  p.end();
  return image;
}

// Pixel rows and columns (inclusive) of pixels darker than 50 % grey.
QRect inkExtent(const QImage& image) {
  QRect r;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) r = r.united(QRect(x, y, 1, 1));
  return r;
}

TEST(GlyphBankTest, AnUnchangedEditPaintsNothing) {
  const TextEdit edit = hagEdit("Hag");
  EXPECT_EQ(painted(GlyphBank::empty(), edit), blankPage());
  const GlyphBank bank({}, 0xFF00FF00, 10, 0xFF000000);
  EXPECT_EQ(painted(bank, edit), blankPage());
}

TEST(GlyphBankTest, ThePatchCoversTheOldTextWithMarginsInThePaperColour) {
  TextEdit edit = hagEdit("");  // changed, nothing typed: the patch alone
  edit.right = 40;              // the box reaches past the glyphs
  // Boxes span 10..29 x 47.5..58.6 (h 11.1): px = max(1.554, 1.2), py = max(1.332, 0.55).
  const QRectF patch = GlyphBank::mapOnPage({10 - 1.554, 58.6 + 1.332, 40 + 1.554, 47.5 - 1.332}, kPageHeight, kScale,
                                            kScale);
  struct Case {
    const GlyphBank* bank;
    QRgb paper;
  };
  const GlyphBank sampled({}, 0xFFC0D0E0, 11, 0xFF000000);
  for (const Case& c : {Case{&GlyphBank::empty(), 0xFFFFE4B0}, Case{&sampled, 0xFFC0D0E0}}) {
    const QImage image = painted(*c.bank, edit, 0xFF808080);
    EXPECT_EQ(image.pixel(patch.left() + 1, patch.top() + 1), c.paper);
    EXPECT_EQ(image.pixel(patch.right() - 1, patch.bottom() - 1), c.paper);
    EXPECT_EQ(image.pixel(patch.left() - 1, patch.center().y()), 0xFF808080u);
    EXPECT_EQ(image.pixel(patch.right() + 1, patch.center().y()), 0xFF808080u);
    EXPECT_EQ(image.pixel(patch.center().x(), patch.top() - 1), 0xFF808080u);
    EXPECT_EQ(image.pixel(patch.center().x(), patch.bottom() + 1), 0xFF808080u);
  }
  // A translucent stored colour still paints an opaque patch.
  edit.paperColor = 0x40FF0000;
  EXPECT_EQ(painted(GlyphBank::empty(), edit, 0xFF808080).pixel(patch.center().toPoint()), 0xFFFF0000u);
}

TEST(GlyphBankTest, BaselineSkipsDescendersAndTakesTheUpperMiddle) {
  const QList<PageRect> boxes = {{0, 10, 5, 1}, {5, 10, 10, 1.5}, {10, 10, 15, -2}};
  EXPECT_DOUBLE_EQ(GlyphBank::pdfBaseline("Hag", boxes, {0, 10, 15, -3}), 1.5);
  EXPECT_DOUBLE_EQ(GlyphBank::pdfBaseline("gyp", boxes, {0, 10, 15, -3}), -3);
  EXPECT_DOUBLE_EQ(GlyphBank::pdfBaseline("H", {}, {0, 10, 15, -3}), -3);
}

TEST(GlyphBankTest, NewTextStandsOnTheOldBaselineFromTheLeftEdge) {
  // Baseline of "Hag": the greater of the bottoms of H (50) and a (50.4).
  const QImage image = painted(GlyphBank::empty(), hagEdit("HHH"), 0xFFFFFFFF);
  const QRect ink = inkExtent(image);
  EXPECT_NEAR(ink.bottom() + 1, (kPageHeight - 50.4) * kScale, 1.5);
  EXPECT_NEAR(ink.left(), 10 * kScale, 0.1 * 12 * kScale);  // H's side bearing is small
  // Cap height of Arial (Liberation Sans) is 0.688 em.
  EXPECT_NEAR(ink.height(), 0.688 * 12 * kScale, 2);
}

TEST(GlyphBankTest, SmallStoredSizesFallBackToTheBoxHeight) {
  // Sizes below 5 give way to max(box height, 4) / 0.72: 12.5 for a box 9 high, 5.56 for 2.
  struct Case {
    double fontSize;
    double boxHeight;
    double paintedSize;
  } cases[] = {{3, 9, 9 / 0.72}, {4, 2, 4 / 0.72}};
  auto paintAt = [](double fontSize, double boxHeight) {
    TextEdit edit = hagEdit("HH");
    edit.glyphs.clear();
    edit.fontSize = fontSize;
    edit.bottom = 50;
    edit.top = 50 + boxHeight;
    edit.right = 60;
    return painted(GlyphBank::empty(), edit);
  };
  for (const Case& c : cases) {
    const QImage image = paintAt(c.fontSize, c.boxHeight);
    EXPECT_EQ(image, paintAt(c.paintedSize, c.boxHeight)) << c.fontSize;
    EXPECT_NE(image, paintAt(c.paintedSize + 1, c.boxHeight)) << c.fontSize;
  }
  EXPECT_NEAR(inkExtent(paintAt(3, 9)).height(), 0.688 * 12.5 * kScale, 2);
}

TEST(GlyphBankTest, LetterSpacingIsClampedWhenPainted) {
  auto withSpacing = [](double spacing) {
    TextEdit edit = hagEdit("HHHH");
    edit.letterSpacing = spacing;
    return painted(GlyphBank::empty(), edit);
  };
  EXPECT_EQ(withSpacing(1.0), withSpacing(0.35));
  EXPECT_NE(withSpacing(0.35), withSpacing(0));
  EXPECT_EQ(withSpacing(-3), withSpacing(-0.25));
}

TEST(GlyphBankTest, TextColourIsTheEditsOrTheBanksInkWhenUnset) {
  TextEdit edit = hagEdit("HHH");
  edit.color = 0xFF0000FF;
  const GlyphBank bank({}, 0xFFFFFFFF, 11, 0xFFFF0000);
  auto darkestIs = [](const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) == colour) return true;
    return false;
  };
  EXPECT_TRUE(darkestIs(painted(bank, edit), 0xFF0000FF));
  edit.color = 0;
  EXPECT_TRUE(darkestIs(painted(bank, edit), 0xFFFF0000));
}

TEST(GlyphBankTest, BestMatchPrefersTheLineSizeThenTheTypicalWidthThenTheBottom) {
  test::PageTextBuilder b;
  b.addBoxes("xxxx", {
                         {0, 111.5, 5, 100},     // 15 % taller than the line, nearest bottom: skipped
                         {10, 80, 15, 70},       // the line's height, far below
                         {20, 60, 27, 50},       // the line's height, too wide for the typical 5
                         {30, 0.5, 35, 0.1},     // below 0.6 high
                     });
  const PageText text = b.pageText();
  EXPECT_EQ(GlyphBank::bestMatch(text, 'x', 5.0, 10, 100), (PageRect{10, 80, 15, 70}));
  // Without a typical advance the width does not count; the nearer bottom wins.
  EXPECT_EQ(GlyphBank::bestMatch(text, 'x', std::nullopt, 10, 50), (PageRect{20, 60, 27, 50}));
  EXPECT_FALSE(GlyphBank::bestMatch(text, 'y', 5.0, 10, 100));
  EXPECT_FALSE(GlyphBank::bestMatch(text, 'x', 5.0, 30, 100));

  // Equal sizes: nearer the typical width first, then nearer the bottom.
  test::PageTextBuilder eq;
  eq.addBoxes("aaa", {{0, 110, 6, 100}, {10, 60, 15.5, 50}, {20, 30, 25.5, 20}});
  EXPECT_EQ(GlyphBank::bestMatch(eq.pageText(), 'a', 5.0, 10, 100), (PageRect{10, 60, 15.5, 50}));
  EXPECT_EQ(GlyphBank::bestMatch(eq.pageText(), 'a', 5.0, 10, 20), (PageRect{20, 30, 25.5, 20}));
}

TEST(GlyphBankTest, InkOnlyClearsThePaper) {
  test::Crop crop(4, 1, 0xFFFFFFFF);
  crop.set(1, 0, 0xFFF0F0F0);  // near the paper
  crop.set(2, 0, 0xFF000000);  // far: alpha 255
  crop.set(3, 0, 0xFF7F7F7F);  // d = 0.5: alpha round(0.42 / 0.32 x 255) = 335, capped
  const QByteArray out = GlyphBank::inkOnly(crop.bgra(), 4, 1, 0xFFFFFFFF);
  ASSERT_EQ(out.size(), 16);
  EXPECT_EQ(static_cast<uchar>(out[3]), 0);
  EXPECT_EQ(static_cast<uchar>(out[7]), 0);
  EXPECT_EQ(static_cast<uchar>(out[11]), 255);
  EXPECT_EQ(static_cast<uchar>(out[8]), 0);  // colour kept
  EXPECT_EQ(static_cast<uchar>(out[15]), 255);

  // A colour as light as the paper but of another hue (distance 0.28): no ink.
  test::Crop hue(2, 1, 0xFF6496C8);
  hue.set(1, 0, 0xFF8C9652);
  const QByteArray sameLuma = GlyphBank::inkOnly(hue.bgra(), 2, 1, 0xFF6496C8);
  EXPECT_EQ(static_cast<uchar>(sameLuma[7]), 0);
  // Grey at distance 0.31 from white: alpha round(0.2298 / 0.32 x 255).
  test::Crop grey(1, 1, 0xFFB0B0B0);
  EXPECT_EQ(static_cast<uchar>(GlyphBank::inkOnly(grey.bgra(), 1, 1, 0xFFFFFFFF)[3]), 183);

  // A buffer too short for its size comes back unchanged.
  EXPECT_EQ(GlyphBank::inkOnly(crop.bgra(), 5, 1, 0xFFFFFFFF), crop.bgra());
}

TEST(GlyphBankTest, BoxesComeFromGlyphsElseCovers) {
  TextEdit edit;
  edit.glyphs = {{1, 2, 3}, {1, 9, 4, 0, 77}};
  edit.covers = {{5, 6, 7, 8}};
  EXPECT_EQ(GlyphBank::boxesOf(edit), QList<PageRect>{(PageRect{1, 9, 4, 0})});
  edit.glyphs = {{1, 2}};
  EXPECT_EQ(GlyphBank::boxesOf(edit), QList<PageRect>{(PageRect{5, 6, 7, 8})});
  edit.covers.clear();
  EXPECT_TRUE(GlyphBank::boxesOf(edit).isEmpty());

  EXPECT_EQ(GlyphBank::mapOnPage({10, 90, 20, 80}, 100, 2, 3), QRectF(QPointF(20, 30), QPointF(40, 60)));
}

TEST(GlyphBankTest, DisposeReleasesTheStampsOnceAndTheBankTakesNoMore) {
  QHash<QChar, GlyphStamp> stamps;
  stamps.insert('a', GlyphStamp{QImage(4, 4, QImage::Format_ARGB32), 5, 10});
  auto bank = std::make_shared<GlyphBank>(stamps, 0xFFFFFFFF, 10, 0xFF000000);
  EXPECT_EQ(bank->stamps().size(), 1);
  bank->dispose();
  EXPECT_TRUE(bank->stamps().isEmpty());
  EXPECT_TRUE(bank->isDisposed());
  bank->dispose();  // a second call does nothing
  test::PageTextBuilder b;
  b.add("b", 0, 0, 5, 10);
  tovrin::test::await(bank->ensureChars(EnginePage(), b.pageText(), "b", 0, 10));
  EXPECT_TRUE(bank->stamps().isEmpty());
  EXPECT_FALSE(GlyphBank::empty().isDisposed());
  EXPECT_TRUE(GlyphBank::empty().stamps().isEmpty());
  EXPECT_EQ(GlyphBank::empty().paper(), 0xFFFFFFFFu);
  EXPECT_EQ(GlyphBank::empty().lineHeight(), 11);
  EXPECT_EQ(GlyphBank::empty().ink(), 0xFF1A365Du);
}

}  // namespace
}  // namespace tovrin
