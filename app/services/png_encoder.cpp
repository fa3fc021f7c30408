#include "services/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tovrin::PngEncoder {
namespace {

void putBigEndian(QByteArray& out, quint32 value) {
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

void putChunk(QByteArray& out, const char type[4], const QByteArray& data) {
  putBigEndian(out, static_cast<quint32>(data.size()));
  const qsizetype start = out.size();
  out.append(type, 4);
  out.append(data);
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(out.size() - start));
  putBigEndian(out, static_cast<quint32>(crc));
}

bool allGrey(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = row[x];
      if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)) return false;
    }
  }
  return true;
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filters one row (bpp bytes a pixel) into out[0] = filter type, out[1..] = residue: None, Sub,
// Up and Paeth are tried and the one with the least sum of magnitudes kept.
void filterRow(const quint8* row, const quint8* above, int length, int bpp, std::array<std::vector<quint8>, 4>& tries,
               quint8* out) {
  long sums[4] = {0, 0, 0, 0};
  for (int i = 0; i < length; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = above ? above[i] : 0;
    const int c = above && i >= bpp ? above[i - bpp] : 0;
    const quint8 values[4] = {row[i], quint8(row[i] - a), quint8(row[i] - b), quint8(row[i] - paeth(a, b, c))};
    for (int f = 0; f < 4; ++f) {
      tries[f][i] = values[f];
      sums[f] += values[f] < 128 ? values[f] : 256 - values[f];
    }
  }
  static constexpr quint8 kTypes[4] = {0, 1, 2, 4};
  const int best = static_cast<int>(std::min_element(sums, sums + 4) - sums);
  out[0] = kTypes[best];
  std::memcpy(out + 1, tries[best].data(), size_t(length));
}

}  // namespace

QByteArray encodeOpaque(const QImage& source, int level) {
  if (source.isNull()) return {};
  const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                           ? source
                           : source.convertToFormat(QImage::Format_RGB32);
  const int width = image.width();
  const int height = image.height();
  const bool grey = allGrey(image);
  const int bpp = grey ? 1 : 3;
  const int length = width * bpp;

  z_stream stream{};
  if (deflateInit2(&stream, std::clamp(level, 0, 9), Z_DEFLATED, 15, 9, Z_FILTERED) != Z_OK) return {};
  QByteArray compressed;
  compressed.reserve(qsizetype(length + 1) * height / 8 + 1024);
  const size_t rowBytes = static_cast<size_t>(length);
  std::vector<quint8> current(rowBytes), previous(rowBytes), filtered(rowBytes + 1);
  std::array<std::vector<quint8>, 4> tries;
  for (auto& t : tries) t.resize(rowBytes);
  quint8 buffer[1 << 16];
  bool ok = true;
  const auto drain = [&](int flush) {
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      const int status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) {
        ok = false;
        return;
      }
      compressed.append(reinterpret_cast<const char*>(buffer), qsizetype(sizeof buffer - stream.avail_out));
    } while (stream.avail_out == 0);
  };
  for (int y = 0; y < height && ok; ++y) {
    const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    quint8* row = current.data();
    if (grey) {
      for (int x = 0; x < width; ++x) row[x] = quint8(qGreen(pixels[x]));
    } else {
      for (int x = 0; x < width; ++x) {
        row[3 * x] = quint8(qRed(pixels[x]));
        row[3 * x + 1] = quint8(qGreen(pixels[x]));
        row[3 * x + 2] = quint8(qBlue(pixels[x]));
      }
    }
    filterRow(row, y > 0 ? previous.data() : nullptr, length, bpp, tries, filtered.data());
    stream.next_in = filtered.data();
    stream.avail_in = uInt(filtered.size());
    drain(Z_NO_FLUSH);
    std::swap(current, previous);
  }
  if (ok) {
    stream.next_in = nullptr;
    stream.avail_in = 0;
    drain(Z_FINISH);
  }
  deflateEnd(&stream);
  if (!ok) return {};

  QByteArray out("\x89PNG\r\n\x1a\n", 8);
  QByteArray header;
  putBigEndian(header, quint32(width));
  putBigEndian(header, quint32(height));
  header.append(char(8));                // bits per channel
  header.append(char(grey ? 0 : 2));     // grey or RGB
  header.append(char(0));                // deflate
  header.append(char(0));                // adaptive filtering
  header.append(char(0));                // not interlaced
  putChunk(out, "IHDR", header);
  if (source.dotsPerMeterX() > 0 && source.dotsPerMeterY() > 0) {
    QByteArray physical;
    putBigEndian(physical, quint32(source.dotsPerMeterX()));
    putBigEndian(physical, quint32(source.dotsPerMeterY()));
    physical.append(char(1));  // metres
    putChunk(out, "pHYs", physical);
  }
  putChunk(out, "IDAT", compressed);
  putChunk(out, "IEND", QByteArray());
  return out;
}

}  // namespace tovrin::PngEncoder
