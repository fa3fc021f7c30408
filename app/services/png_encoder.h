#pragma once
// PNG encoding of rendered pages, lean and fast: pages are opaque and mostly grey, which the
// general encoder of the image codecs does not take advantage of.

#include <QByteArray>
#include <QImage>

namespace tovrin::PngEncoder {

// Lossless PNG of an image, its alpha ignored: 8-bit grey when every pixel is grey, else 8-bit
// RGB; each row with the filter that leaves the smallest residue, deflated at `level` (0..9).
// Empty for a null image. Safe to call from any thread.
QByteArray encodeOpaque(const QImage& image, int level = 6);

}  // namespace tovrin::PngEncoder
