/*
 * Turns an encoded print raster back into an image. The header gives the size, the colour count
 * and where the zlib data starts. The inflated bytes are run-length codes that expand into one
 * byte per sample, row after row. The samples then become RGB32 pixels, read as RGB triples,
 * palette indices or grey levels. An inflate failure, a run past the end, a wrong sample total or
 * a palette index past the table gives a null image.
 */
#include "print_raster_support.h"

#include "services/engine/wire/print_raster.h"
#include "services/engine/wire/zlib_stream.h"

#include <optional>
#include <vector>

namespace tovrin::test {

QImage decodePrintRaster(const QByteArray& raster) {
  const std::optional<PrintRaster::Header> header = PrintRaster::header(raster);
  if (!header) return {};
  const size_t samples = size_t(header->width) * size_t(header->height) * size_t(header->colours);
  // The runs are at most as long as the samples plus their length bytes.
  std::vector<quint8> runs(samples + samples / 128 + 2);
  const qint64 inflated = zlibInflate(raster.constData() + header->dataAt, size_t(raster.size() - header->dataAt),
                                      runs.data(), runs.size());
  if (inflated < 0) return {};
  const size_t runLength = size_t(inflated);
  std::vector<quint8> plain;
  plain.reserve(samples);
  for (size_t i = 0; i < runLength;) {
    const quint8 head = runs[i++];
    if (head == 128) break;
    if (head < 128) {
      // A head below 128 copies the next head + 1 bytes as they are: head 2 copies three bytes.
      if (i + head + 1 > runLength) return {};
      plain.insert(plain.end(), runs.begin() + qsizetype(i), runs.begin() + qsizetype(i + head + 1));
      i += size_t(head) + 1;
    } else {
      if (i >= runLength) return {};
      // A head above 128 repeats the single next byte 257 - head times: head 254 gives three
      // copies.
      plain.insert(plain.end(), size_t(257 - head), runs[i++]);
    }
  }
  if (plain.size() != samples) return {};
  QImage image(header->width, header->height, QImage::Format_RGB32);
  for (int y = 0; y < header->height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    const quint8* in = plain.data() + size_t(y) * size_t(header->width) * size_t(header->colours);
    for (int x = 0; x < header->width; ++x) {
      if (header->colours == 3) {
        row[x] = qRgb(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
      } else if (!header->palette.isEmpty()) {
        const qsizetype at = qsizetype(in[x]) * 3;
        if (at + 2 >= header->palette.size()) return {};
        row[x] = qRgb(quint8(header->palette[at]), quint8(header->palette[at + 1]), quint8(header->palette[at + 2]));
      } else {
        row[x] = qRgb(in[x], in[x], in[x]);
      }
    }
  }
  return image;
}

}  // namespace tovrin::test
