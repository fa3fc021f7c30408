#pragma once
// PNG encoding of rendered pages, lean and fast: pages are opaque and mostly grey, which the
// general encoder of the image codecs does not take advantage of.

#include <QByteArray>
#include <QImage>

namespace tovrin::PngEncoder {

// Lossless PNG of an image, its alpha ignored: 8-bit grey when every pixel is grey, else an
// 8-bit palette when there are at most 256 colours, else 8-bit RGB; rows unfiltered, deflated
// at `level` (0..9; 8 keeps 300-dpi text pages as small as other renderers' files).
// Empty for a null image. Safe to call from any thread.
QByteArray encodeOpaque(const QImage& image, int level = 8);

}  // namespace tovrin::PngEncoder
