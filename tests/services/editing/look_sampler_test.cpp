#include "services/editing/look_sampler.h"

#include "textmatch_fixtures_support.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::Crop;

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kNavy = 0xFF1A2A6C;

TEST(LookSamplerTest, PaperIsTheDominantColourUnlessADarkOneCoversLittle) {
  auto banded = [](int navyRows, QRgb rest) {
    Crop crop(10, 100, rest);
    crop.fillRect(0, 0, 10, navyRows, kNavy);
    return crop.bgra();
  };
  struct Case {
    QByteArray bgra;
    QRgb paper;
  } cases[] = {
      {QByteArray(), kWhite},
      {banded(0, kWhite), kWhite},
      {banded(20, kWhite), kWhite},  // dark ink on white
      {banded(70, kWhite), kNavy},   // the dark band covers 62 % or more: it is the paper
      {banded(55, kWhite), kWhite},  // below 62 %: the lighter second colour
      {banded(55, 0xFF101010), kNavy},  // the second is darker still: the first stays
  };
  for (const Case& c : cases) EXPECT_EQ(LookSampler::paperFromBgra(c.bgra), c.paper) << std::hex << c.paper;

  // A key's colour is its commonest exact colour, not the mean with the anti-aliased edges of
  // the ink: three white pixels and one near-white stay white.
  Crop mixed(4, 1, 0xFFFFFFFF);
  mixed.set(1, 0, 0xFFF2F4F6);
  EXPECT_EQ(LookSampler::paperFromBgra(mixed.bgra()), 0xFFFFFFFFu);
}

TEST(LookSamplerTest, InkIsTheColourFarthestFromThePaperAndBoldNeedsAQuarterOfThePixels) {
  // 20 rows: 2 rows are skipped at the top and bottom, so 16 x 50 = 800 pixels are analysed.
  struct Case {
    int inkColumns;
    bool bold;
  } cases[] = {{12, false}, {13, true}};
  for (const Case& c : cases) {
    Crop crop(50, 20, kWhite);
    crop.fillRect(0, 0, c.inkColumns, 20, 0xFF404040);
    crop.set(0, 10, 0xFF200000);  // the darkest ink pixel
    crop.fillRect(40, 0, 10, 2, kBlack);  // in the skipped rows: not looked at
    const SampledLook look = LookSampler::lookFromCrop(crop.bgra(), crop.height(), crop.width());
    EXPECT_EQ(look.paper, kWhite);
    EXPECT_EQ(look.ink, 0xFF200000u);
    EXPECT_EQ(look.bold, c.bold) << c.inkColumns;
    EXPECT_FALSE(look.italic);
  }
}

TEST(LookSamplerTest, WithoutInkTheInkContrastsWithThePaper) {
  struct Case {
    QRgb paper;
    QRgb ink;
  } cases[] = {{0xFFDDDDDD, kBlack}, {0xFF303030, kWhite}};
  for (const Case& c : cases) {
    Crop crop(30, 12, c.paper);
    crop.set(5, 6, c.paper + 0x00050505);  // closer than 0.12 to the paper: no ink
    const SampledLook look = LookSampler::lookFromCrop(crop.bgra(), crop.height(), crop.width());
    EXPECT_EQ(look.ink, c.ink);
    EXPECT_FALSE(look.bold);
  }
}

// Strokes 3 pixels wide whose x grows by slope pixels per row upwards.
Crop strokes(int count, double slope, int width = 3) {
  Crop crop(120, 40, kWhite);
  for (int s = 0; s < count; ++s)
    for (int k = 0; k < crop.height(); ++k)
      crop.fillRect(10 + 25 * s + static_cast<int>(slope * (crop.height() - k - 1)), k, width, 1, kBlack);
  return crop;
}

TEST(LookSamplerTest, SlantNeedsTheVotes) {
  struct Case {
    Crop crop;
    bool italic;
  } cases[] = {
      {strokes(4, 0.5), true},       // band, slope and edge all vote
      {strokes(4, 0.5, 12), true},   // bold as well: three votes still make italic
      {strokes(4, 0), false},        // upright
      {strokes(4, -0.5), false},     // leaning the other way
  };
  for (Case& c : cases) {
    const SampledLook look = LookSampler::lookFromCrop(c.crop.bgra(), c.crop.height(), c.crop.width());
    EXPECT_EQ(look.italic, c.italic);
  }
  EXPECT_TRUE(LookSampler::lookFromCrop(strokes(4, 0.5, 12).bgra(), 40, 120).bold);

  // A leaning dot of 8 ink pixels: too little ink for any vote.
  Crop dot(40, 40, kWhite);
  for (int k = 16; k < 24; ++k) dot.set(10 + (24 - k), k, kBlack);
  EXPECT_FALSE(LookSampler::lookFromCrop(dot.bgra(), 40, 40).italic);
}

}  // namespace
}  // namespace tovrin
