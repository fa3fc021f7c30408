#include "services/writer/png_encoder.h"

#include "services/engine/wire/print_raster.h"
#include "services/engine/wire/zlib_stream.h"
#include "services/system/large_buffers.h"

#include <QThread>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tovrin::PngEncoder {

QThreadPool& pool() {
  static QThreadPool* pool = [] {
    LargeBuffers::returnToTheSystem();
    auto* p = new QThreadPool;
    p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 2, 1, 6));
    return p;
  }();
  return *pool;
}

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

// The image's colours when there are at most 256 (alpha ignored), in order of first use.
std::optional<std::vector<QRgb>> fewColours(const QImage& image) {
  std::vector<QRgb> colours;
  // Open addressing over 1024 slots; 0 marks a free slot, so colours are stored with alpha set.
  std::array<QRgb, 1024> slots{};
  const int width = image.width();
  const int height = image.height();
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QRgb last = 0;
    for (int x = 0; x < width; ++x) {
      const QRgb c = row[x] | 0xFF000000u;
      if (c == last) continue;
      last = c;
      size_t slot = (c * 2654435761u) >> 22;
      while (slots[slot] != 0 && slots[slot] != c) slot = (slot + 1) & 1023;
      if (slots[slot] == c) continue;
      if (colours.size() == 256) return std::nullopt;
      slots[slot] = c;
      colours.push_back(c);
    }
  }
  return colours;
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The PNG around deflated rows: signature, header, the chunks that go before the data (already
// made), the data and the end.
QByteArray wrap(int width, int height, char colourType, const QByteArray& compressed,
                const QByteArray& chunksBeforeData = {}) {
  QByteArray out;
  out.reserve(8 + 25 + chunksBeforeData.size() + 12 + compressed.size() + 12);  // kept as it is made
  out.append("\x89PNG\r\n\x1a\n", 8);
  QByteArray header;
  putBigEndian(header, quint32(width));
  putBigEndian(header, quint32(height));
  header.append(char(8));           // bits per channel
  header.append(colourType);
  header.append(char(0));           // deflate
  header.append(char(0));           // filter method
  header.append(char(0));           // not interlaced
  putChunk(out, "IHDR", header);
  out.append(chunksBeforeData);
  putChunk(out, "IDAT", compressed);
  putChunk(out, "IEND", QByteArray());
  return out;
}

// The image with 32-bit pixels to read rows of QRgb from; not copied when it has them already.
QImage asRgb32(const QImage& source) {
  return source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
             ? source
             : source.convertToFormat(QImage::Format_RGB32);
}

bool allGrey(const QImage& image) {
  const int width = image.width();
  const int height = image.height();
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      const QRgb p = row[x];
      if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)) return false;
    }
  }
  return true;
}

}  // namespace

QByteArray encodeOpaque(QImage source, int level) {
  if (source.isNull()) return {};
  QImage image = asRgb32(source);
  const int dotsPerMeterX = source.dotsPerMeterX();
  const int dotsPerMeterY = source.dotsPerMeterY();
  source = QImage();
  const int width = image.width();
  const int height = image.height();
  const bool grey = allGrey(image);
  // Text on paper in a few colours: one byte a pixel through a palette.
  const std::optional<std::vector<QRgb>> palette = grey ? std::nullopt : fewColours(image);
  const int length = width * (grey || palette ? 1 : 3);
  std::unordered_map<QRgb, quint8> indexOf;
  if (palette) {
    for (size_t i = 0; i < palette->size(); ++i) indexOf.emplace((*palette)[i], quint8(i));
  }

  // Rendered text is long runs of paper with short strokes: unfiltered rows deflate smaller than
  // any per-row filter choice on such pages, and faster.
  const qsizetype stride = qsizetype(length) + 1;
  QByteArray rows = LargeBuffers::take(stride * height);
  for (int y = 0; y < height; ++y) {
    const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    auto* filtered = reinterpret_cast<quint8*>(rows.data()) + stride * y;
    filtered[0] = 0;  // filter type none
    quint8* row = filtered + 1;
    if (grey) {
      for (int x = 0; x < width; ++x) row[x] = quint8(qGreen(pixels[x]));
    } else if (palette) {
      QRgb last = 0;
      quint8 index = 0;
      for (int x = 0; x < width; ++x) {
        const QRgb c = pixels[x] | 0xFF000000u;
        if (x == 0 || c != last) index = indexOf.at(c);
        last = c;
        row[x] = index;
      }
    } else {
      for (int x = 0; x < width; ++x) {
        const QRgb p = pixels[x];
        row[3 * x] = quint8(qRed(p));
        row[3 * x + 1] = quint8(qGreen(p));
        row[3 * x + 2] = quint8(qBlue(p));
      }
    }
  }
  image = QImage();  // the pixels go back before the deflating
  const QByteArray compressed = tovrin::zlibCompress(rows.constData(), size_t(rows.size()), level);
  LargeBuffers::giveBack(std::move(rows));
  if (compressed.isEmpty()) return {};

  QByteArray chunks;
  if (dotsPerMeterX > 0 && dotsPerMeterY > 0) {
    QByteArray physical;
    putBigEndian(physical, quint32(dotsPerMeterX));
    putBigEndian(physical, quint32(dotsPerMeterY));
    physical.append(char(1));  // metres
    putChunk(chunks, "pHYs", physical);
  }
  if (palette) {
    QByteArray entries;
    for (QRgb c : *palette) {
      entries.append(char(qRed(c)));
      entries.append(char(qGreen(c)));
      entries.append(char(qBlue(c)));
    }
    putChunk(chunks, "PLTE", entries);
  }
  return wrap(width, height, char(grey ? 0 : palette ? 3 : 2), compressed, chunks);  // grey, palette or RGB
}

namespace {

// Rows of grey, each with the Paeth filter, deflated; `greyOf` gives a pixel's grey value.
template <typename GreyOf>
QByteArray greyPaeth(QImage source, int level, GreyOf greyOf) {
  if (source.isNull()) return {};
  QImage image = asRgb32(source);
  source = QImage();
  const int width = image.width();
  const int height = image.height();
  const size_t stride = size_t(width) + 1;
  std::vector<quint8> previous(static_cast<size_t>(width)), current(static_cast<size_t>(width));
  QByteArray rows = LargeBuffers::take(qsizetype(stride) * height);
  for (int y = 0; y < height; ++y) {
    const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) current[size_t(x)] = greyOf(pixels[x]);
    auto* out = reinterpret_cast<quint8*>(rows.data()) + stride * size_t(y);
    out[0] = 4;  // Paeth
    if (y == 0) {
      // Above is zero: Paeth picks the left neighbour.
      out[1] = current[0];
      for (int x = 1; x < width; ++x) out[x + 1] = quint8(current[size_t(x)] - current[size_t(x - 1)]);
    } else {
      out[1] = quint8(current[0] - previous[0]);
      for (int x = 1; x < width; ++x)
        out[x + 1] = quint8(current[size_t(x)] - paeth(current[size_t(x - 1)], previous[size_t(x)], previous[size_t(x - 1)]));
    }
    std::swap(previous, current);
  }
  image = QImage();
  const QByteArray compressed = tovrin::zlibCompress(rows.constData(), size_t(rows.size()), level);
  LargeBuffers::giveBack(std::move(rows));
  if (compressed.isEmpty()) return {};
  return wrap(width, height, char(0), compressed);
}

}  // namespace

QByteArray encodeGreyPaeth(QImage source, int level) {
  return greyPaeth(std::move(source), level, [](QRgb p) { return quint8(qGreen(p)); });
}

QByteArray encodePrintGrey(QImage source, int level) { return greyPaeth(std::move(source), level, &PrintRaster::printGrey); }

QByteArray encodePrintRaster(QImage source, bool grayscale, int level) {
  if (source.isNull()) return {};
  const QImage image = asRgb32(source);
  source = QImage();
  return PrintRaster::encode({image.constBits(), image.width(), image.height(), image.bytesPerLine()}, grayscale, level);
}

}  // namespace tovrin::PngEncoder
