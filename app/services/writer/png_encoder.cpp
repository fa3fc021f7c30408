#include "services/writer/png_encoder.h"

#include "services/system/large_buffers.h"

#include <QThread>

#include <zlib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef TOVRIN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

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

#ifdef TOVRIN_HAVE_LIBDEFLATE
namespace {
// One compressor per level and thread: they are not shareable, and allocating one costs more
// than compressing a small page.
libdeflate_compressor* compressorFor(int level) {
  struct Compressors {
    std::array<libdeflate_compressor*, 13> byLevel{};
    ~Compressors() {
      for (auto* c : byLevel) libdeflate_free_compressor(c);
    }
  };
  thread_local Compressors compressors;
  auto*& c = compressors.byLevel[size_t(std::clamp(level, 0, 12))];
  if (!c) c = libdeflate_alloc_compressor(std::clamp(level, 0, 12));
  return c;
}
}  // namespace
#endif

QThreadPool& pool() {
  static QThreadPool* pool = [] {
    LargeBuffers::returnToTheSystem();
    auto* p = new QThreadPool;
    p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 2, 1, 6));
    return p;
  }();
  return *pool;
}

bool zlibDecompress(const void* data, size_t size, void* out, size_t outSize) {
#ifdef TOVRIN_HAVE_LIBDEFLATE
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
  };
  thread_local Decompressor decompressor;
  if (!decompressor.d) return false;
  // Without a size to return, anything but exactly outSize bytes fails.
  return libdeflate_zlib_decompress(decompressor.d, data, size, out, outSize, nullptr) == LIBDEFLATE_SUCCESS;
#else
  uLongf written = uLongf(outSize);
  return uncompress(static_cast<Bytef*>(out), &written, static_cast<const Bytef*>(data), uLong(size)) == Z_OK &&
         written == outSize;
#endif
}

QByteArray zlibCompress(const void* data, size_t size, int level) {
#ifdef TOVRIN_HAVE_LIBDEFLATE
  libdeflate_compressor* compressor = compressorFor(level);
  if (!compressor) return {};
  // Rendered pages deflate to a small part of their rows: a buffer of that size is tried first,
  // so that no buffer as large as the rows is needed beside them.
  const size_t bound = libdeflate_zlib_compress_bound(compressor, size);
  for (size_t room : {std::min(bound, size / 8 + 65536), bound}) {
    QByteArray out(qsizetype(room), Qt::Uninitialized);
    const size_t written = libdeflate_zlib_compress(compressor, data, size, out.data(), room);
    if (written == 0) continue;
    out.truncate(qsizetype(written));
    out.squeeze();
    return out;
  }
  return {};
#else
  uLongf bound = compressBound(uLong(size));
  QByteArray out(qsizetype(bound), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, static_cast<const Bytef*>(data), uLong(size),
                std::clamp(level, 0, 9)) != Z_OK)
    return {};
  out.resize(qsizetype(bound));
  return out;
#endif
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
  const QByteArray compressed = zlibCompress(rows.constData(), size_t(rows.size()), level);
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
  const QByteArray compressed = zlibCompress(rows.constData(), size_t(rows.size()), level);
  LargeBuffers::giveBack(std::move(rows));
  if (compressed.isEmpty()) return {};
  return wrap(width, height, char(0), compressed);
}

}  // namespace

QByteArray encodeGreyPaeth(QImage source, int level) {
  return greyPaeth(std::move(source), level, [](QRgb p) { return quint8(qGreen(p)); });
}

quint8 printGrey(QRgb p) {
  if (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) return quint8(qGreen(p));
  return quint8(std::clamp(
      static_cast<int>(std::lround(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p))), 0, 255));
}

QByteArray encodePrintGrey(QImage source, int level) { return greyPaeth(std::move(source), level, &printGrey); }

}  // namespace tovrin::PngEncoder

namespace tovrin::PngEncoder {

namespace {

// "\x89TVR" and a version, then width, height, kind, palette size, palette, data.
constexpr char kRasterMagic[8] = {'\x89', 'T', 'V', 'R', 'R', 'L', '1', '\n'};
enum RasterKind : quint8 { kGreyRaster = 0, kPaletteRaster = 1, kRgbRaster = 2 };

// Bytes coded as RunLengthDecode reads them: a length byte n below 128 copies the next n + 1
// bytes, one above 128 repeats the next byte 257 - n times, 128 ends the data.
class RunCoder {
 public:
  // Literals cost a length byte per 128 and at most one more each time a run ends them.
  explicit RunCoder(size_t samples) : out_(new quint8[samples + samples / 64 + 16]) {}

  void add(quint8 value, size_t count) {
    // A short run inside literals stays one of them: cutting the literals costs more.
    if (count == 1 || (count == 2 && literalCount_ > 0)) {
      while (count-- > 0) literal(value);
      return;
    }
    flushLiterals();
    while (count >= 2) {
      const size_t n = std::min<size_t>(count, 128);
      out_[size_++] = quint8(257 - n);
      out_[size_++] = value;
      count -= n;
    }
    if (count == 1) literal(value);
  }
  void finish() {
    flushLiterals();
    out_[size_++] = 128;
  }
  // Every coded sample through `map`; the lengths stay.
  void remap(const std::array<quint8, 256>& map) {
    for (size_t i = 0; i < size_;) {
      const quint8 head = out_[i++];
      if (head == 128) break;
      const size_t n = head < 128 ? size_t(head) + 1 : 1;
      for (size_t k = 0; k < n; ++k) out_[i + k] = map[out_[i + k]];
      i += n;
    }
  }
  const quint8* data() const { return out_.get(); }
  size_t size() const { return size_; }

 private:
  void literal(quint8 value) {
    literals_[literalCount_++] = value;
    if (literalCount_ == 128) flushLiterals();
  }
  void flushLiterals() {
    if (literalCount_ == 0) return;
    out_[size_++] = quint8(literalCount_ - 1);
    std::memcpy(out_.get() + size_, literals_.data(), size_t(literalCount_));
    size_ += size_t(literalCount_);
    literalCount_ = 0;
  }

  std::unique_ptr<quint8[]> out_;
  size_t size_ = 0;
  std::array<quint8, 128> literals_{};
  int literalCount_ = 0;
};

// Where the run of `value` that starts at row[from] ends; paper is scanned four pixels at a time.
int runEnd(const QRgb* row, int from, int width, QRgb value) {
  int x = from + 1;
#ifdef __SSE2__
  const __m128i wanted = _mm_set1_epi32(int(value));
  while (x + 4 <= width) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi32(four, wanted)));
    if (same != 0xFFFF) return x + __builtin_ctz(~same) / 4;
    x += 4;
  }
#endif
  while (x < width && row[x] == value) ++x;
  return x;
}

// Colours to palette indices, in order of first use; fails past 256.
class Palette {
 public:
  // The index of an opaque colour; -1 once there would be more than 256.
  int indexOf(QRgb colour) {
    if (colour == lastColour_) return lastIndex_;
    size_t slot = (colour * 2654435761u) >> 22;
    while (slots_[slot] != 0 && slots_[slot] != colour) slot = (slot + 1) & 1023;
    if (slots_[slot] == 0) {
      if (colours_.size() == 256) return -1;
      slots_[slot] = colour;
      indices_[slot] = quint8(colours_.size());
      colours_.push_back(colour);
    }
    lastColour_ = colour;
    lastIndex_ = indices_[slot];
    return lastIndex_;
  }
  const std::vector<QRgb>& colours() const { return colours_; }

 private:
  std::array<QRgb, 1024> slots_{};  // 0 is free: colours are stored with alpha set
  std::array<quint8, 1024> indices_{};
  std::vector<QRgb> colours_;
  QRgb lastColour_ = 0;
  int lastIndex_ = 0;
};

// Calls `take(colour, count)` for each run of equal pixels (alpha set), rows joined; stops early
// when `take` returns false, and returns whether it went to the end.
template <typename Take>
bool forEachRun(const QImage& image, Take take) {
  const int width = image.width();
  QRgb runColour = 0;
  size_t runLength = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width;) {
      const QRgb raw = row[x];
      const int end = runEnd(row, x, width, raw);
      const QRgb colour = raw | 0xFF000000u;
      if (runLength > 0 && colour == runColour) {
        runLength += size_t(end - x);
      } else {
        if (runLength > 0 && !take(runColour, runLength)) return false;
        runColour = colour;
        runLength = size_t(end - x);
      }
      x = end;
    }
  }
  return runLength == 0 || take(runColour, runLength);
}

QByteArray wrapRaster(int width, int height, RasterKind kind, const std::vector<QRgb>& palette,
                      const QByteArray& deflated) {
  QByteArray out;
  out.reserve(kPrintRasterHead + 3 * qsizetype(palette.size()) + deflated.size());
  out.append(kRasterMagic, 8);
  putBigEndian(out, quint32(width));
  putBigEndian(out, quint32(height));
  out.append(char(kind));
  out.append(char(palette.size() >> 8));
  out.append(char(palette.size() & 0xFF));
  for (const QRgb c : palette) {
    out.append(char(qRed(c)));
    out.append(char(qGreen(c)));
    out.append(char(qBlue(c)));
  }
  out.append(deflated);
  return out;
}

}  // namespace

QByteArray encodePrintRaster(QImage source, bool grayscale, int level) {
  if (source.isNull()) return {};
  QImage image = asRgb32(source);
  source = QImage();
  const int width = image.width();
  const int height = image.height();
  const size_t pixels = size_t(width) * size_t(height);

  std::optional<RunCoder> coder(std::in_place, pixels);
  Palette palette;
  RasterKind kind = kPaletteRaster;
  std::vector<QRgb> colours;
  const bool few = forEachRun(image, [&](QRgb colour, size_t count) {
    const int index = palette.indexOf(colour);
    if (index < 0) return false;
    coder->add(quint8(index), count);
    return true;
  });
  if (few) {
    coder->finish();
    colours = palette.colours();
    // Grey colours, or a grey print: the samples become the grey values themselves.
    const bool grey = grayscale || std::all_of(colours.begin(), colours.end(), [](QRgb c) {
      return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
    });
    if (grey) {
      std::array<quint8, 256> toGrey{};
      for (size_t i = 0; i < colours.size(); ++i) toGrey[i] = printGrey(colours[i]);
      coder->remap(toGrey);
      colours.clear();
      kind = kGreyRaster;
    }
  } else if (grayscale) {
    kind = kGreyRaster;
    coder.emplace(pixels);
    forEachRun(image, [&](QRgb colour, size_t count) {
      coder->add(printGrey(colour), count);
      return true;
    });
    coder->finish();
  } else {
    // Many colours: RGB samples, where paper and grey are runs of one byte still.
    kind = kRgbRaster;
    coder.emplace(pixels * 3);
    forEachRun(image, [&](QRgb colour, size_t count) {
      if (qRed(colour) == qGreen(colour) && qGreen(colour) == qBlue(colour)) {
        coder->add(quint8(qGreen(colour)), 3 * count);
      } else {
        for (size_t k = 0; k < count; ++k) {
          coder->add(quint8(qRed(colour)), 1);
          coder->add(quint8(qGreen(colour)), 1);
          coder->add(quint8(qBlue(colour)), 1);
        }
      }
      return true;
    });
    coder->finish();
  }
  image = QImage();
  const QByteArray deflated = zlibCompress(coder->data(), coder->size(), level);
  coder.reset();
  if (deflated.isEmpty()) return {};
  return wrapRaster(width, height, kind, colours, deflated);
}

bool isPrintRaster(QByteArrayView head) { return head.startsWith(QByteArrayView(kRasterMagic, 8)); }

qsizetype printRasterHeaderLength(QByteArrayView head) {
  if (head.size() < kPrintRasterHead || !isPrintRaster(head)) return 0;
  const int count = (quint8(head[17]) << 8) | quint8(head[18]);
  return kPrintRasterHead + 3 * count;
}

std::optional<PrintRasterHeader> printRasterHeader(QByteArrayView header) {
  const qsizetype length = printRasterHeaderLength(header);
  if (length == 0 || header.size() < length) return std::nullopt;
  const auto u32 = [&](qsizetype at) {
    return (quint32(quint8(header[at])) << 24) | (quint32(quint8(header[at + 1])) << 16) |
           (quint32(quint8(header[at + 2])) << 8) | quint32(quint8(header[at + 3]));
  };
  PrintRasterHeader out;
  const quint32 width = u32(8), height = u32(12);
  const quint8 kind = quint8(header[16]);
  const int count = int((length - kPrintRasterHead) / 3);
  if (width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20) || kind > kRgbRaster) return std::nullopt;
  if ((kind == kPaletteRaster) != (count > 0) || count > 256) return std::nullopt;
  out.width = int(width);
  out.height = int(height);
  out.colours = kind == kRgbRaster ? 3 : 1;
  out.palette = QByteArray(header.constData() + kPrintRasterHead, 3 * count);
  out.dataAt = length;
  return out;
}

QImage decodePrintRaster(const QByteArray& raster) {
  const std::optional<PrintRasterHeader> header = printRasterHeader(raster);
  if (!header) return {};
  const size_t samples = size_t(header->width) * size_t(header->height) * size_t(header->colours);
  // The runs are at most as long as the samples plus their length bytes.
  std::vector<quint8> runs(samples + samples / 128 + 2);
  size_t runLength = 0;
#ifdef TOVRIN_HAVE_LIBDEFLATE
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
  } decompressor;
  if (!decompressor.d || libdeflate_zlib_decompress(decompressor.d, raster.constData() + header->dataAt,
                                                    size_t(raster.size() - header->dataAt), runs.data(), runs.size(),
                                                    &runLength) != LIBDEFLATE_SUCCESS)
    return {};
#else
  uLongf written = uLongf(runs.size());
  if (uncompress(runs.data(), &written, reinterpret_cast<const Bytef*>(raster.constData() + header->dataAt),
                 uLong(raster.size() - header->dataAt)) != Z_OK)
    return {};
  runLength = size_t(written);
#endif
  std::vector<quint8> plain;
  plain.reserve(samples);
  for (size_t i = 0; i < runLength;) {
    const quint8 head = runs[i++];
    if (head == 128) break;
    if (head < 128) {
      if (i + head + 1 > runLength) return {};
      plain.insert(plain.end(), runs.begin() + qsizetype(i), runs.begin() + qsizetype(i + head + 1));
      i += size_t(head) + 1;
    } else {
      if (i >= runLength) return {};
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

}  // namespace tovrin::PngEncoder
