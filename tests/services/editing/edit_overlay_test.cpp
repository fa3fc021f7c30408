/*
 * Checks how EditOverlay turns a TextEdit into a style and into pixels: weight bucketing and
 * scaling in styleFor, wrapping of freeform boxes, cases that paint nothing, the selection frame,
 * and in-place edits. In-place edits paint only when a screen conversion is given, using a glyph
 * bank's paper when one is passed. Each painting test draws on a fresh 300 by 300 white image and
 * compares whole images or probes single pixels.
 */
#include "services/editing/edit_overlay.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TextEdit freeform(const QString& text) {
  TextEdit edit;
  edit.id = "f1";
  edit.freeform = true;
  edit.text = text;
  edit.fontFamily = "Arial";
  edit.fontSize = 10;
  edit.letterSpacing = 0.5;
  return edit;
}

// The painter is ended before the image is returned, so the image is complete when it is compared.
QImage paintOn(const TextEdit& edit, const QRectF& rect, double scale, const EditPaintOptions& options = {}) {
  QImage image(300, 300, QImage::Format_ARGB32_Premultiplied);
  image.fill(0xFFFFFFFF);
  QPainter p(&image);
  EditOverlay::paint(p, edit, rect, scale, options);
  p.end();
  return image;
}

QImage white() {
  QImage image(300, 300, QImage::Format_ARGB32_Premultiplied);
  image.fill(0xFFFFFFFF);
  return image;
}

// Returns the bounding box of every pixel darker than grey 160, or an empty rectangle when nothing
// is drawn.
QRect inkExtent(const QImage& image) {
  QRect r;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 160) r = r.united(QRect(x, y, 1, 1));
  return r;
}

TEST(EditOverlayTest, StyleForMapsWeightsAndScales) {
  struct Case {
    int weight;
    int styled;
  } cases[] = {{100, 400}, {599, 400}, {600, 600}, {699, 600}, {700, 700}, {900, 700}};
  for (const Case& c : cases) {
    TextEdit edit = freeform("x");
    edit.fontWeight = c.weight;
    EXPECT_EQ(EditOverlay::styleFor(edit, 1).weight, c.styled) << c.weight;
  }
  TextEdit edit = freeform("x");
  edit.fontFamily = "Cambria";
  edit.color = 0xFF336699;
  edit.italic = true;
  const EditTextStyle one = EditOverlay::styleFor(edit, 1);
  const EditTextStyle two = EditOverlay::styleFor(edit, 2);
  EXPECT_DOUBLE_EQ(two.fontSize, 2 * one.fontSize);
  EXPECT_DOUBLE_EQ(two.letterSpacing, 2 * one.letterSpacing);
  EXPECT_DOUBLE_EQ(one.letterSpacing, 0.5);
  EXPECT_EQ(one.family, "Cambria");
  EXPECT_EQ(one.fallbacks, (QStringList{"Times New Roman", "Times", "Georgia", "serif"}));
  EXPECT_EQ(one.color, 0xFF336699u);
  EXPECT_TRUE(one.italic);
  EXPECT_EQ(one.lineHeight, 1.0);
  // A third argument sets the font size outright, so scale 2 does not double it here.
  EXPECT_DOUBLE_EQ(EditOverlay::styleFor(edit, 2, 16).fontSize, 16);
}

TEST(EditOverlayTest, ATypedBoxWrapsAtItsWidthButNeverBelowEight) {
  const TextEdit edit = freeform("one two three four five six");
  const QImage wide = paintOn(edit, QRectF(20, 30, 120, 20), 2);
  const QRect ink = inkExtent(wide);
  EXPECT_NEAR(ink.left(), 20, 3);
  // The expected top works out to 30 + 0.95 + 3.8 = 34.75, with six pixels of slack.
  EXPECT_NEAR(ink.top(), 30 + (1.0 - 0.905) / 2 * 20 + 0.19 * 20, 6);  // below the top-left
  EXPECT_LE(ink.right(), 140);
  EXPECT_GT(ink.bottom(), 50 + 20);  // more lines than the box is high: painted below it

  // A box 2 wide lays its text out 8 wide, exactly as one 8 wide does.
  EXPECT_EQ(paintOn(edit, QRectF(20, 30, 2, 20), 1), paintOn(edit, QRectF(20, 30, 8, 20), 1));
  // Widths 8 and 60 lay out differently, so the match above comes from the clamp and not from the
  // width being ignored.
  EXPECT_NE(paintOn(edit, QRectF(20, 30, 8, 20), 1), paintOn(edit, QRectF(20, 30, 60, 20), 1));
}

TEST(EditOverlayTest, EmptyTextAndUnframedBoxesPaintNothing) {
  EXPECT_EQ(paintOn(freeform(""), QRectF(20, 30, 100, 20), 1), white());
  // Neither a selected box with chrome turned off nor an unselected box draws a frame around empty
  // text.
  EXPECT_EQ(paintOn(freeform(""), QRectF(20, 30, 100, 20), 1, {.selected = true, .showChrome = false}), white());
  EXPECT_EQ(paintOn(freeform(""), QRectF(20, 30, 100, 20), 1, {.selected = false}), white());
}

TEST(EditOverlayTest, TheSelectedFrameIsDrawnAroundTheBox) {
  const double scale = 5;
  const QImage image = paintOn(freeform(""), QRectF(50, 50, 100, 40), scale, {.selected = true});
  // Grown by 3 x scale: the top edge runs along y = 35, 6 pixels wide.
  EXPECT_EQ(image.pixel(100, 35), 0xFFE39B12u);
  // This is the left edge at x = 35; the interior stays white, and y = 28 lies beyond the frame's
  // thickness.
  EXPECT_EQ(image.pixel(35, 70), 0xFFE39B12u);
  EXPECT_EQ(image.pixel(100, 70), 0xFFFFFFFFu);
  EXPECT_EQ(image.pixel(100, 28), 0xFFFFFFFFu);
}

TEST(EditOverlayTest, InPlaceEditsGoThroughTheGlyphBank) {
  TextEdit edit;
  edit.id = "p1";
  edit.left = 10;
  edit.top = 30;
  edit.right = 40;
  edit.bottom = 20;
  edit.originalText = "old";
  edit.text = "old";
  edit.paperColor = 0xFF00FF00;
  edit.glyphs = {{10, 30, 20, 20}, {20, 30, 30, 20}, {30, 30, 40, 20}};
  // Points map to pixels at 2 per point, with y flipped against a page height of 100. This rect
  // therefore spans x 20..80 and y 140..160, which puts pixel (22, 142) just inside its top-left
  // corner.
  const auto toScreen = [](const PageRect& r) { return GlyphBank::mapOnPage(r, 100, 2, 2); };
  const QRectF rect = toScreen({10, 30, 40, 20});

  // Unchanged, or without a conversion: nothing.
  EXPECT_EQ(paintOn(edit, rect, 2, {.toScreen = toScreen}), white());
  edit.text = "new";
  // Changed text without a toScreen conversion still paints nothing, even when selected.
  EXPECT_EQ(paintOn(edit, rect, 2, {.selected = true}), white());

  // Without a bank: the stored paper colour; with one: the bank's paper. Never a frame.
  EXPECT_EQ(paintOn(edit, rect, 2, {.selected = true, .toScreen = toScreen}).pixel(22, 142), 0xFF00FF00u);
  const GlyphBank bank({}, 0xFF0000FF, 10, 0xFF000000);
  EXPECT_EQ(paintOn(edit, rect, 2, {.glyphs = &bank, .toScreen = toScreen}).pixel(22, 142), 0xFF0000FFu);
}

}  // namespace
}  // namespace tovrin
