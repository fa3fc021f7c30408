#pragma once
// PNG encoding of rendered pages, lean and fast: pages are opaque and mostly grey, which the
// general encoder of the image codecs does not take advantage of.

#include <QByteArray>
#include <QImage>
#include <QThreadPool>

#include <cstddef>
#include <optional>

namespace tovrin::PngEncoder {

// Lossless PNG of an image, its alpha ignored: 8-bit grey when every pixel is grey, else an
// 8-bit palette when there are at most 256 colours, else 8-bit RGB; rows unfiltered, deflated
// at `level` (0..9, and up to 12 where libdeflate does the deflating).
// Empty for a null image. Safe to call from any thread. An image moved in is let go of before
// the deflating, so that its pixels and the rows are not both held while it runs.
QByteArray encodeOpaque(QImage image, int level = 6);
// An 8-bit grey PNG of a grey image (the green channel of each pixel, alpha ignored), every row
// with the Paeth filter, deflated at `level`: the form print sheets are written in.
QByteArray encodeGreyPaeth(QImage image, int level = 6);
// The same for a colour image turned grey by the print weights (0.299 red, 0.587 green, 0.114
// blue, rounded), without a grey copy of the image.
QByteArray encodePrintGrey(QImage image, int level = 6);
quint8 printGrey(QRgb pixel);

// A print raster: the pixels as 8-bit grey (every colour grey), through a palette (at most 256
// colours) or as RGB, run-length coded as PDF's RunLengthDecode reads them, then deflated: a
// printed page is long runs of paper, which this codes in a fraction of the time a PNG takes,
// and smaller. The writer puts the data into a PDF as it is. `grayscale` turns the pixels grey
// by the print weights first. Alpha is ignored; empty for a null image or when deflating fails.
QByteArray encodePrintRaster(QImage image, bool grayscale, int level = 1);

// The parts of a print raster; none when the bytes are not one.
struct PrintRasterHeader {
  int width = 0;
  int height = 0;
  int colours = 0;     // samples per pixel: 1 (grey, palette) or 3 (RGB)
  QByteArray palette;  // RGB triples for a palette image, else empty
  qsizetype dataAt = 0;  // where the deflated runs begin; they run to the end
};
// The header's length is known from its first kPrintRasterHead bytes, so that a raster kept in a
// file is read for its header alone.
inline constexpr qsizetype kPrintRasterHead = 19;
bool isPrintRaster(QByteArrayView head);
// The header's full length from its first kPrintRasterHead bytes; 0 when they are not a raster's.
qsizetype printRasterHeaderLength(QByteArrayView head);
std::optional<PrintRasterHeader> printRasterHeader(QByteArrayView header);
// The pixels of a print raster as an RGB32 image (for tests and checks); null when damaged.
QImage decodePrintRaster(const QByteArray& raster);

// A few threads for encoding rendered pages, beside the engine's worker and the UI thread.
QThreadPool& pool();

// A zlib stream of the bytes (libdeflate where the build has it, else zlib); empty on failure.
QByteArray zlibCompress(const void* data, size_t size, int level);
// Inflates a zlib stream into exactly outSize bytes; false when it is damaged or of another size.
bool zlibDecompress(const void* data, size_t size, void* out, size_t outSize);

}  // namespace tovrin::PngEncoder
