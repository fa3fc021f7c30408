#include <gtest/gtest.h>

#include "services/system/large_buffers.h"

namespace tovrin {
namespace {

constexpr qsizetype kRaster = 8 * 1024 * 1024;

TEST(LargeBuffers, KeptOnlyWhileAScopeLivesAndOnlyWhenLargeAndUnshared) {
  {
    // No scope: given back is freed, the next ask is a new buffer (its address may repeat, so
    // nothing is asserted about it beyond its size).
    QByteArray first = LargeBuffers::take(kRaster);
    EXPECT_EQ(first.size(), kRaster);
    LargeBuffers::giveBack(std::move(first));
  }
  const LargeBuffers::Reuse reuse;
  QByteArray raster = LargeBuffers::take(kRaster);
  const char* pixels = raster.constData();
  LargeBuffers::giveBack(std::move(raster));
  QByteArray again = LargeBuffers::take(kRaster);
  EXPECT_EQ(again.constData(), pixels) << "the same buffer, not a new mapping";
  EXPECT_NE(LargeBuffers::take(kRaster).constData(), pixels) << "handed out once";

  // A buffer someone else still holds is not kept: handing it out would let two write to it.
  const QByteArray holder = again;
  LargeBuffers::giveBack(std::move(again));
  EXPECT_NE(LargeBuffers::take(kRaster).constData(), holder.constData());

  // Small buffers and other sizes are not handed out for this size.
  QByteArray other = LargeBuffers::take(kRaster / 2);
  const char* half = other.constData();
  LargeBuffers::giveBack(std::move(other));
  EXPECT_NE(LargeBuffers::take(kRaster).constData(), half);
  EXPECT_EQ(LargeBuffers::take(kRaster / 2).constData(), half);
}

}  // namespace
}  // namespace tovrin
