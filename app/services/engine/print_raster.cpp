#include "services/engine/print_raster.h"

#include "services/engine/zlib_stream.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin::PrintRaster {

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
bool forEachRun(const Pixels& image, Take take) {
  const int width = image.width;
  QRgb runColour = 0;
  size_t runLength = 0;
  for (int y = 0; y < image.height; ++y) {
    const QRgb* row = image.row(y);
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

void putBigEndian(QByteArray& out, quint32 value) {
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

bool isInk(quint8 red, quint8 green, quint8 blue) { return red < 248 || green < 248 || blue < 248; }

QByteArray wrapRaster(int width, int height, RasterKind kind, const std::vector<QRgb>& palette,
                      const QByteArray& deflated) {
  QByteArray out;
  out.reserve(kHeadLength + 3 * qsizetype(palette.size()) + deflated.size());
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

quint8 printGrey(QRgb p) {
  if (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) return quint8(qGreen(p));
  return quint8(std::clamp(
      static_cast<int>(std::lround(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p))), 0, 255));
}


bool mostlyBlank(const Pixels& image, bool grey) {
  int ink = 0;
  for (int y = 0; y < image.height; y += 18) {
    const QRgb* row = image.row(y);
    for (int x = 0; x < image.width; x += 18) {
      const QRgb p = row[x];
      const quint8 g = grey ? printGrey(p) : 0;
      if (grey ? isInk(g, g, g) : isInk(quint8(qRed(p)), quint8(qGreen(p)), quint8(qBlue(p)))) {
        if (++ink > 10) return false;
      }
    }
  }
  return true;
}

QByteArray encode(const Pixels& image, bool grayscale, int level) {
  const int width = image.width;
  const int height = image.height;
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
  const QByteArray deflated = zlibCompress(coder->data(), coder->size(), level);
  coder.reset();
  if (deflated.isEmpty()) return {};
  return wrapRaster(width, height, kind, colours, deflated);
}

bool isRaster(QByteArrayView head) { return head.startsWith(QByteArrayView(kRasterMagic, 8)); }

qsizetype headerLength(QByteArrayView head) {
  if (head.size() < kHeadLength || !isRaster(head)) return 0;
  const int count = (quint8(head[17]) << 8) | quint8(head[18]);
  return kHeadLength + 3 * count;
}

std::optional<Header> header(QByteArrayView bytes) {
  const qsizetype length = headerLength(bytes);
  if (length == 0 || bytes.size() < length) return std::nullopt;
  const auto u32 = [&](qsizetype at) {
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16) |
           (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
  };
  Header out;
  const quint32 width = u32(8), height = u32(12);
  const quint8 kind = quint8(bytes[16]);
  const int count = int((length - kHeadLength) / 3);
  if (width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20) || kind > kRgbRaster) return std::nullopt;
  if ((kind == kPaletteRaster) != (count > 0) || count > 256) return std::nullopt;
  out.width = int(width);
  out.height = int(height);
  out.colours = kind == kRgbRaster ? 3 : 1;
  out.palette = QByteArray(bytes.constData() + kHeadLength, 3 * count);
  out.dataAt = length;
  return out;
}

}  // namespace tovrin::PrintRaster
