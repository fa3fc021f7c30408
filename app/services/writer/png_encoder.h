#pragma once
// PNG encoding of rendered pages, lean and fast: pages are opaque and mostly grey, which the
// general encoder of the image codecs does not take advantage of.

#include <QByteArray>
#include <QImage>
#include <QThreadPool>

#include <cstddef>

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
// The same for a colour image turned grey by the print weights (PrintRaster::printGrey), without
// a grey copy of the image.
QByteArray encodePrintGrey(QImage image, int level = 6);

// A print raster (services/engine/wire/print_raster.h) of an image, turned grey with `grayscale`.
// Empty for a null image. The image moved in is let go of before the deflating.
QByteArray encodePrintRaster(QImage image, bool grayscale, int level = 1);

// A few threads for encoding rendered pages, beside the engine's worker and the UI thread.
QThreadPool& pool();

}  // namespace tovrin::PngEncoder
