/*
 * Writes PNG files from QImages with zlib. encodeOpaque picks the smallest of three layouts (grey,
 * a palette of up to 256 colours, or RGB), streams unfiltered rows through deflate and adds
 * resolution and palette chunks. encodeGreyPaeth stores the green channel as grey, with the Paeth
 * filter on every row. Both pass the deflated rows to wrap, which frames them with the signature
 * and the IHDR, IDAT and IEND chunks built by putChunk. No alpha channel is ever written.
 */
#include "services/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tovrin::PngEncoder {
namespace {

// Most significant byte first, as PNG stores every integer.
void putBigEndian(QByteArray& out, quint32 value) {
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

// The length counts only the data. The CRC covers the type and the data, read back from out after
// both are appended.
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
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QRgb last = 0;
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = row[x] | 0xFF000000u;
      // Runs of one colour along a row skip the hash. last starts at 0, which no colour equals
      // once alpha is forced on.
      if (c == last) continue;
      last = c;
      // Multiplying by 2654435761 and keeping the top 10 of the 32 product bits spreads colours
      // over the 1024 slots. With at most 256 colours stored, probing always finds a free slot.
      size_t slot = (c * 2654435761u) >> 22;
      while (slots[slot] != 0 && slots[slot] != c) slot = (slot + 1) & 1023;
      if (slots[slot] == c) continue;
      // A 257th distinct colour ends the search.
      if (colours.size() == 256) return std::nullopt;
      slots[slot] = c;
      colours.push_back(c);
    }
  }
  return colours;
}

// PNG's Paeth predictor picks the neighbour closest to a + b − c, with ties going to a, then b.
// Example: a 10, b 20, c 15 give p 15, and c is picked.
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
  QByteArray out("\x89PNG\r\n\x1a\n", 8);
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

// Grey means equal red, green and blue in every pixel; an empty image counts as grey.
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

}  // namespace

QByteArray encodeOpaque(const QImage& source, int level) {
  if (source.isNull()) return {};
  const QImage image = asRgb32(source);
  const int width = image.width();
  const int height = image.height();
  const bool grey = allGrey(image);
  // Text on paper in a few colours: one byte a pixel through a palette.
  const std::optional<std::vector<QRgb>> palette = grey ? std::nullopt : fewColours(image);
  // Bytes per row: one for a grey value or palette index, three for RGB. A row of 1000 RGB pixels
  // is 3000 bytes plus the filter byte.
  const int length = width * (grey || palette ? 1 : 3);
  std::unordered_map<QRgb, quint8> indexOf;
  if (palette) {
    for (size_t i = 0; i < palette->size(); ++i) indexOf.emplace((*palette)[i], quint8(i));
  }

  z_stream stream{};
  // Rendered text is long runs of paper with short strokes: unfiltered rows deflate smaller than
  // any per-row filter choice on such pages, and faster.
  if (deflateInit2(&stream, std::clamp(level, 0, 9), Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  QByteArray compressed;
  // Reserves an eighth of the raw rows, plus 1024, as a guess at the output size.
  compressed.reserve(qsizetype(length + 1) * height / 8 + 1024);
  // Byte 0 stays 0 (filter None) for every row.
  std::vector<quint8> filtered(static_cast<size_t>(length) + 1);  // filter type 0, then the row
  quint8 buffer[1 << 16];
  bool ok = true;
  // Deflates into the 64 KiB stack buffer and appends each fill. A full buffer means deflate may
  // have more to give, so the loop runs until the output stops short of the buffer's end.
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
    quint8* row = filtered.data() + 1;
    if (grey) {
      for (int x = 0; x < width; ++x) row[x] = quint8(qGreen(pixels[x]));
    } else if (palette) {
      QRgb last = 0;
      quint8 index = 0;
      for (int x = 0; x < width; ++x) {
        const QRgb c = pixels[x] | 0xFF000000u;
        // indexOf holds every colour fewColours saw, with alpha forced on in the same way, so at()
        // finds each one; the lookup runs only when the colour changes.
        if (x == 0 || c != last) index = indexOf.at(c);
        last = c;
        row[x] = index;
      }
    } else {
      for (int x = 0; x < width; ++x) {
        row[3 * x] = quint8(qRed(pixels[x]));
        row[3 * x + 1] = quint8(qGreen(pixels[x]));
        row[3 * x + 2] = quint8(qBlue(pixels[x]));
      }
    }
    stream.next_in = filtered.data();
    stream.avail_in = uInt(filtered.size());
    drain(Z_NO_FLUSH);
  }
  // Z_FINISH with no input flushes what deflate still holds and writes the end of the stream.
  if (ok) {
    stream.next_in = nullptr;
    stream.avail_in = 0;
    drain(Z_FINISH);
  }
  deflateEnd(&stream);
  if (!ok) return {};

  QByteArray chunks;
  // The resolution is kept only when the image has one; unit 1 means metres.
  if (source.dotsPerMeterX() > 0 && source.dotsPerMeterY() > 0) {
    QByteArray physical;
    putBigEndian(physical, quint32(source.dotsPerMeterX()));
    putBigEndian(physical, quint32(source.dotsPerMeterY()));
    physical.append(char(1));  // metres
    putChunk(chunks, "pHYs", physical);
  }
  // PLTE lists the palette in first-use order, matching the indices written above, and wrap places
  // it before IDAT.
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

// Every row is Paeth-filtered from the green channel alone, whatever the image's colours.
// Neighbours outside the image count as 0, and differences wrap modulo 256. Example: a pixel of 18
// over a predictor of 15 is stored as 3. All rows are built in memory and then deflated in one
// compress2 call.
QByteArray encodeGreyPaeth(const QImage& source, int level) {
  if (source.isNull()) return {};
  const QImage image = asRgb32(source);
  const int width = image.width();
  std::vector<quint8> previous(static_cast<size_t>(width)), current(static_cast<size_t>(width));
  QByteArray rows;
  rows.reserve(qsizetype(width + 1) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) current[size_t(x)] = quint8(qGreen(pixels[x]));
    rows.append(char(4));  // Paeth
    for (int x = 0; x < width; ++x) {
      const int a = x > 0 ? current[size_t(x - 1)] : 0;
      const int b = y > 0 ? previous[size_t(x)] : 0;
      const int c = x > 0 && y > 0 ? previous[size_t(x - 1)] : 0;
      rows.append(char(quint8(current[size_t(x)] - paeth(a, b, c))));
    }
    // The swap keeps the unfiltered row just read as the previous row for the next one.
    std::swap(previous, current);
  }
  uLongf size = compressBound(uLong(rows.size()));
  QByteArray compressed(qsizetype(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(rows.constData()),
                uLong(rows.size()), std::clamp(level, 0, 9)) != Z_OK)
    return {};
  compressed.resize(qsizetype(size));
  return wrap(width, image.height(), char(0), compressed);
}

}  // namespace tovrin::PngEncoder
