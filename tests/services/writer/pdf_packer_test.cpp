/*
 * Tests PdfPacker's three entry points. packNow rewrites a PDF at once and throws PdfPackError on
 * bytes it cannot read, while pack, the awaited form, hands such bytes back unchanged. assemble
 * builds one document from pages picked out of files on disk. The fixtures come from
 * test::PdfBuilder with uncompressed streams, so their bytes can be searched for in the output.
 */
#include "services/writer/pdf_packer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "engine_fixtures_support.h"
#include "pdf_tools_support.h"
#include "test_support.h"

namespace tovrin {
namespace {

// A page whose content stream and picture are stored without compression, so that their bytes
// can be found again in the output; and an object that nothing refers to.
QByteArray looseSource(int pages = 1) {
  test::PdfBuilder builder;
  QByteArray pixels;
  // Sixteen three-byte pixels, one for each pixel of the 4 by 4 RGB image declared below at 8 bits
  // per component.
  for (int i = 0; i < 16; ++i) pixels += "\xC8\x10\x20";
  const int image = builder.addStream(
      "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8", pixels);
  // Added before any page and referred to by no page or resource, so it is reachable from nowhere.
  builder.add("(an object nothing refers to)");
  for (int i = 0; i < pages; ++i) {
    test::FixturePage page;
    page.content = "q 100 0 0 100 50 50 cm /Im1 Do Q";
    page.extra = "/Resources << /XObject << /Im1 " + QByteArray::number(image) + " 0 R >> >>";
    builder.addPage(page);
  }
  return builder.build();
}

TEST(PdfPacker, PackKeepsStreamsByteForByteAndDropsWhatNothingUses) {
  const QByteArray source = looseSource();
  const QByteArray packed = PdfPacker::packNow(source);
  EXPECT_TRUE(packed.contains("q 100 0 0 100 50 50 cm /Im1 Do Q")) << "the content stream is not encoded again";
  QByteArray pixels;
  for (int i = 0; i < 16; ++i) pixels += "\xC8\x10\x20";
  EXPECT_TRUE(packed.contains(pixels)) << "the picture is not encoded again";
  EXPECT_TRUE(packed.contains("/ObjStm"));
  EXPECT_FALSE(packed.contains("nothing refers to"));
  // Feeding the output back in checks that object streams and the packer's own layout can be read
  // again.
  EXPECT_FALSE(PdfPacker::packNow(packed).isEmpty()) << "a packed file packs again";
}

TEST(PdfPacker, BytesThatAreNoPdfComeBackAsTheyAre) {
  const QByteArray junk("%PDF-1.7 but nothing after it");
  EXPECT_THROW(PdfPacker::packNow(junk), PdfPackError);
  EXPECT_EQ(test::await(PdfPacker::pack(junk)), junk);
}

TEST(PdfPacker, AssembleTakesPagesInOrderAndTellsThePageCountsItRead) {
  QTemporaryDir dir;
  const QString two = test::writeFixture(dir.path(), QStringLiteral("two.pdf"), looseSource(2));
  const QString three = test::writeFixture(dir.path(), QStringLiteral("three.pdf"), looseSource(3));
  using P = PdfPacker::PageOf;
  const PdfPacker::Assembled made =
      test::await(PdfPacker::assemble({two, three}, {{0, 1}, {1, P::kAllPages}, {0, 1}, {0, 7}}));
  EXPECT_EQ(made.pageCounts, (QList<int>{2, 3}));
  EXPECT_EQ(test::storageOf(made.bytes).annotations.size(), 5) << "index 7 is past the end and left out";
  // A path that does not exist makes assemble fail rather than return a short document.
  EXPECT_THROW(test::await(PdfPacker::assemble({dir.filePath(QStringLiteral("gone.pdf"))}, {{0, 0}})), PdfPackError);
}

}  // namespace
}  // namespace tovrin
