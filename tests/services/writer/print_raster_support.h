#pragma once
// Reads a print raster back, to check the pixels it holds.

#include <QByteArray>
#include <QImage>

namespace tovrin::test {

// The pixels of a print raster as an RGB32 image; null when it is damaged.
QImage decodePrintRaster(const QByteArray& raster);

}  // namespace tovrin::test
