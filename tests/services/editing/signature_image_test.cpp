#include "services/editing/signature_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <vector>

#include "test_support.h"

namespace tovrin {
namespace {

QByteArray encode(const QImage& image, const char* format = "png") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

QImage decodeRgba(const QByteArray& png) {
  return QImage::fromData(png, "png").convertToFormat(QImage::Format_RGBA8888);
}

struct Rgba {
  int r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};
void PrintTo(const Rgba& c, std::ostream* os) { *os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")"; }

Rgba at(const QImage& rgba, int x, int y) {
  const uchar* p = rgba.constScanLine(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// White paper, a dark square ring from (20, 10) to (39, 29) three pixels thick, and two pale
// pixels at distance 39 from white: one inside the ring, one out on the open paper.
QImage ringScan() {
  QImage image(60, 40, QImage::Format_RGBA8888);
  image.fill(QColor(255, 255, 255));
  QPainter p(&image);
  p.fillRect(20, 10, 20, 20, QColor(32, 32, 32));
  p.fillRect(23, 13, 14, 14, QColor(255, 255, 255));
  p.end();
  image.setPixelColor(30, 20, QColor(216, 255, 255));
  image.setPixelColor(10, 20, QColor(216, 255, 255));
  return image;
}

TEST(SignatureImagePrepare, KnocksOutBorderPaperAndKeepsEnclosedInk) {
  const auto png = SignatureImage::prepare(encode(ringScan()));
  ASSERT_TRUE(png.has_value());
  const QImage out = decodeRgba(*png);
  // Ink spans x 20..39 and y 10..29; the crop adds six pixels on every side.
  ASSERT_EQ(out.size(), QSize(32, 32));
  const int ox = 14, oy = 4;
  EXPECT_EQ(at(out, 0, 0).a, 0) << "paper joined to the border goes";
  EXPECT_EQ(at(out, 20 - ox, 10 - oy), (Rgba{17, 17, 17, 255})) << "ink stays opaque, tone evened";
  // The pale pixel inside the loop was never reached by the flood: it fades to half alpha.
  EXPECT_EQ(at(out, 30 - ox, 20 - oy), (Rgba{237, 255, 255, 128}));
  // Enclosed pure paper is not flooded but fades by its zero distance to the paper colour.
  EXPECT_EQ(at(out, 25 - ox, 15 - oy).a, 0);

  // The same pale pixel on the open paper is flooded away (checked on an uncropped copy).
  QImage open = ringScan();
  open.setPixelColor(4, 25, QColor(32, 32, 32));  // widen the ink box so x = 10 survives the crop
  const QImage wide = decodeRgba(*SignatureImage::prepare(encode(open)));
  ASSERT_EQ(wide.width(), 46);
  EXPECT_EQ(at(wide, 10, 20 - oy).a, 0);
}

TEST(SignatureImagePrepare, TinyOrTransparentEdgedPicturesAreOnlyCropped) {
  QImage tiny(3, 3, QImage::Format_RGBA8888);
  tiny.fill(QColor(200, 10, 10));
  QImage flat(40, 3, QImage::Format_RGBA8888);
  flat.fill(QColor(255, 255, 255));
  QImage clear(40, 30, QImage::Format_RGBA8888);
  clear.fill(Qt::transparent);
  QPainter(&clear).fillRect(10, 10, 5, 4, QColor(32, 32, 32));

  struct Case {
    const char* name;
    QImage image;
    QSize size;
    QPoint probe;
    Rgba colour;
  };
  const Case cases[] = {
      {"3 x 3", tiny, {3, 3}, {1, 1}, {200, 10, 10, 255}},
      {"40 x 3", flat, {40, 3}, {20, 1}, {255, 255, 255, 255}},
      {"transparent edges", clear, {17, 16}, {6, 6}, {32, 32, 32, 255}},
  };
  for (const auto& c : cases) {
    const auto png = SignatureImage::prepare(encode(c.image));
    ASSERT_TRUE(png.has_value()) << c.name;
    const QImage out = decodeRgba(*png);
    EXPECT_EQ(out.size(), c.size) << c.name;
    EXPECT_EQ(at(out, c.probe.x(), c.probe.y()), c.colour) << c.name << ": no knock-out, no toning";
  }
}

TEST(SignatureImagePrepare, ScalesLargePicturesByNearestNeighbour) {
  struct Case {
    QSize source;
    QSize scaled;
  };
  const Case cases[] = {{{3000, 1000}, {2400, 800}}, {{1000, 3000}, {800, 2400}}, {{2401, 1000}, {2400, 1000}},
                        {{2500, 2500}, {2400, 2400}}, {{2400, 900}, {2400, 900}}};
  for (const auto& c : cases) {
    // Transparent edges keep the knock-out out of the way; ink in two far corners keeps the
    // crop from shrinking the picture.
    QImage image(c.source, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(0, 0, 4, 4, Qt::black);
    p.fillRect(c.source.width() - 4, c.source.height() - 4, 4, 4, Qt::black);
    p.end();
    const auto png = SignatureImage::prepare(encode(image));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(QImage::fromData(*png).size(), c.scaled) << c.source.width() << " x " << c.source.height();
  }
}

TEST(SignatureImagePrepare, ReadsByContentAndRejectsNonPictures) {
  const QByteArray jpeg = encode(ringScan(), "jpg");
  EXPECT_TRUE(SignatureImage::prepare(jpeg).has_value());
  EXPECT_FALSE(SignatureImage::prepare(QByteArray("not a picture")).has_value());
  EXPECT_FALSE(SignatureImage::prepare(QByteArray()).has_value());
  EXPECT_TRUE(test::await(SignatureImage::prepareInBackground(encode(ringScan()))).has_value());
}

TEST(SignatureImageAspect, RatioClampedWithFallback) {
  QImage wide(2400, 840, QImage::Format_RGB32);
  wide.fill(Qt::white);
  QImage tall(100, 1000, QImage::Format_RGB32);
  tall.fill(Qt::white);
  QImage strip(1200, 100, QImage::Format_RGB32);
  strip.fill(Qt::white);
  EXPECT_NEAR(SignatureImage::aspectOf(encode(wide)), 2400.0 / 840.0, 1e-9);
  EXPECT_DOUBLE_EQ(SignatureImage::aspectOf(encode(tall)), 0.35);
  EXPECT_DOUBLE_EQ(SignatureImage::aspectOf(encode(strip)), 10.0);
  EXPECT_DOUBLE_EQ(SignatureImage::aspectOf("no picture here"), 3.1);
}

TEST(SignatureImageLook, MatrixClampsAndAppliesOnStraightColour) {
  EXPECT_EQ(SignatureImage::lookFilter(5, 0), SignatureImage::lookFilter(2.8, 0.08));
  EXPECT_EQ(SignatureImage::lookFilter(0, 3), SignatureImage::lookFilter(0.4, 1.0));
  EXPECT_TRUE(SignatureImage::lookFilter(1, 1).isIdentity());
  const auto f = SignatureImage::lookFilter(2, 0.5);
  EXPECT_DOUBLE_EQ(f.at(0, 0), 2);
  EXPECT_DOUBLE_EQ(f.at(1, 4), -128);
  EXPECT_DOUBLE_EQ(f.at(3, 3), 0.5);
  EXPECT_DOUBLE_EQ(f.at(3, 4), 0);

  QImage image(2, 1, QImage::Format_RGBA8888);
  image.setPixelColor(0, 0, QColor(100, 200, 20, 200));
  image.setPixelColor(1, 0, QColor(10, 20, 30, 255));
  const QImage unchanged =
      SignatureImage::applyFilter(image, SignatureImage::lookFilter(1, 1)).convertToFormat(QImage::Format_RGBA8888);
  EXPECT_EQ(at(unchanged, 1, 0), (Rgba{10, 20, 30, 255}));
  const QImage out = SignatureImage::applyFilter(image, f).convertToFormat(QImage::Format_RGBA8888);
  // 2 x c - 128, clamped; alpha halved. Premultiplied storage costs a little precision.
  const Rgba p = at(out, 0, 0);
  EXPECT_NEAR(p.r, 72, 1);
  EXPECT_NEAR(p.g, 255, 1);
  EXPECT_NEAR(p.b, 0, 1);
  EXPECT_EQ(p.a, 100);
}

TEST(SignatureImageFit, ScaledDownToFitCentredAndNeverUpPastItsOwnSize) {
  struct Case {
    const char* name;
    QSizeF picture;
    QRectF box;
    double scale;
    QRectF expected;
  };
  // A picture pixel is 0.75 point: 400 x 200 pixels is 300 x 150 points.
  const std::vector<Case> cases{
      {"too wide: fitted to the width", {400, 200}, {0, 0, 100, 100}, 1, {0, 25, 100, 50}},
      {"too tall: fitted to the height", {100, 400}, {10, 10, 200, 100}, 1, {97.5, 10, 25, 100}},
      {"small: its own size, centred", {40, 20}, {0, 0, 200, 200}, 2, {70, 85, 60, 30}},
      {"the same share of the box at any scale", {40, 20}, {0, 0, 400, 400}, 4, {140, 170, 120, 60}},
  };
  for (const Case& c : cases) {
    const QRectF r = SignatureImage::fitInBox(c.picture, c.box, c.scale);
    EXPECT_NEAR(r.left(), c.expected.left(), 1e-9) << c.name;
    EXPECT_NEAR(r.top(), c.expected.top(), 1e-9) << c.name;
    EXPECT_NEAR(r.width(), c.expected.width(), 1e-9) << c.name;
    EXPECT_NEAR(r.height(), c.expected.height(), 1e-9) << c.name;
  }
  EXPECT_TRUE(SignatureImage::fitInBox({}, {0, 0, 10, 10}, 1).isEmpty());
  EXPECT_TRUE(SignatureImage::fitInBox({10, 10}, {0, 0, 0, 10}, 1).isEmpty());
}

}  // namespace
}  // namespace tovrin
