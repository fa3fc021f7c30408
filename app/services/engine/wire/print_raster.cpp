#include "services/engine/wire/print_raster.h"

#include "services/engine/wire/zlib_stream.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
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
  // Literals cost a length byte per 128 and at most one more each time a run ends them. The
  // buffer is the thread's own, kept for the next page: only the part written is ever touched.
  explicit RunCoder(size_t samples) {
    const size_t room = samples + samples / 64 + 16;
    Buffer& buffer = threadBuffer();
    if (buffer.size < room) {
      buffer.bytes.reset();
      buffer.bytes.reset(new quint8[room]);  // not cleared: untouched pages take no memory
      buffer.size = room;
    }
    out_ = buffer.bytes.get();
  }

  void add(quint8 value, size_t count) {
    // A short run inside literals stays one of them: cutting the literals costs more.
    if (count == 1 || (count == 2 && open_ >= 0)) {
      while (count-- > 0) literal(value);
      return;
    }
    closeLiterals();
    while (count >= 2) {
      const size_t n = std::min<size_t>(count, 128);
      out_[size_++] = quint8(257 - n);
      out_[size_++] = value;
      count -= n;
    }
    if (count == 1) literal(value);
  }
  // Literals go straight to the output behind a length byte that is set once they end.
  void literal(quint8 value) {
    if (open_ < 0) open_ = ptrdiff_t(size_++);
    out_[size_++] = value;
    if (size_ - size_t(open_) == 129) closeLiterals();
  }
  void finish() {
    closeLiterals();
    out_[size_++] = 128;
  }
  const quint8* data() const { return out_; }
  size_t size() const { return size_; }

 private:
  void closeLiterals() {
    if (open_ < 0) return;
    out_[open_] = quint8(size_ - size_t(open_) - 2);
    open_ = -1;
  }

  struct Buffer {
    std::unique_ptr<quint8[]> bytes;
    size_t size = 0;
  };
  static Buffer& threadBuffer() {
    thread_local Buffer buffer;
    return buffer;
  }

  quint8* out_ = nullptr;
  size_t size_ = 0;
  ptrdiff_t open_ = -1;  // where the length byte of the literals being written stands
};

// Sets `count` pixels to `value`, four at a time.
void fillPixels(QRgb* pixels, int count, QRgb value) {
  int x = 0;
#ifdef __SSE2__
  const __m128i four = _mm_set1_epi32(int(value));
  for (; x + 4 <= count; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + x), four);
#endif
  for (; x < count; ++x) pixels[x] = value;
}

bool isInk(quint8 red, quint8 green, quint8 blue) { return red < 248 || green < 248 || blue < 248; }

// The pixels looked at by the blank test in one row (x = 0, 18, 36, …) that are ink.
int inkInRow(const QRgb* row, int width, bool grey) {
  int ink = 0;
  for (int x = 0; x < width; x += 18) {
    const QRgb p = row[x];
    const quint8 g = grey ? printGrey(p) : 0;
    if (grey ? isInk(g, g, g) : isInk(quint8(qRed(p)), quint8(qGreen(p)), quint8(qBlue(p)))) ++ink;
  }
  return ink;
}

void putBigEndian(QByteArray& out, quint32 value) {
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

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

constexpr QRgb kRgbMask = 0x00FFFFFFu;
bool isGrey(QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c); }

// A spare list of runs for each thread, kept for the next page: pages of a print are alike.
std::vector<Coder::Run>& spareRuns() {
  thread_local std::vector<Coder::Run> runs;
  return runs;
}

}  // namespace

// Colours (red, green and blue) to palette indices, in order of first use; fails past 256.
class Coder::Palette {
 public:
  // The index of a colour; -1 once there would be more than 256.
  int indexOf(QRgb colour) {
    if (colour == lastColour_) return lastIndex_;
    const QRgb stored = colour | 0xFF000000u;  // 0 marks a free slot
    size_t slot = (stored * 2654435761u) >> 22;
    while (slots_[slot] != 0 && slots_[slot] != stored) slot = (slot + 1) & 1023;
    if (slots_[slot] == 0) {
      if (colours_.size() == 256) return -1;
      slots_[slot] = stored;
      indices_[slot] = quint8(colours_.size());
      colours_.push_back(stored);
    }
    lastColour_ = colour;
    lastIndex_ = indices_[slot];
    return lastIndex_;
  }
  const std::vector<QRgb>& colours() const { return colours_; }

 private:
  std::array<QRgb, 1024> slots_{};
  std::array<quint8, 1024> indices_{};
  std::vector<QRgb> colours_;  // with alpha set
  QRgb lastColour_ = 0xFFFFFFFFu;
  int lastIndex_ = 0;
};

Coder::Coder(int width, int height, bool grayscale)
    : width_(width), height_(height), grayscale_(grayscale), palette_(std::make_unique<Palette>()) {
  runs_.swap(spareRuns());
  runs_.clear();
}

Coder::~Coder() {
  std::vector<Run>& spare = spareRuns();
  if (runs_.capacity() > spare.capacity()) spare.swap(runs_);
}

void Coder::add(const Pixels& rows, std::optional<QRgb> clearTo) {
  const int count = std::min(rows.height, height_ - row_);
  for (int y = 0; y < count; ++y, ++row_) {
    const QRgb* row = rows.row(y);
    if (row_ % 18 == 0) ink_ += inkInRow(row, width_, grayscale_);
    addRow(row, clearTo);
  }
}

void Coder::addRow(const QRgb* row, std::optional<QRgb> clearTo) {
  int from = 0;
  int runs = 0;
  // The run from `from` to `end`, where the pixel differs from the one before.
  const auto runTo = [&](int end) __attribute__((always_inline)) {
    const QRgb rgb = row[from] & kRgbMask;
    const quint32 n = quint32(end - from);
    from = end;
    ++runs;
    // Rows are joined (a blank row goes on the run before it), and so are pixels that differ
    // only in the alpha that is not looked at.
    if (!runs_.empty() && (runs_.back().colour & kRgbMask) == rgb) {
      runs_.back().count += n;  // a page has fewer than 2^32 pixels
      return;
    }
    QRgb colour = rgb;
    if (few_) {
      const int index = palette_->indexOf(rgb);
      if (index < 0)
        few_ = false;
      else
        colour |= QRgb(index) << 24;
    }
    runs_.push_back({colour, n});
  };
  const int width = width_;
  int x = 1;
#ifdef __SSE2__
  const auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at)); };
  // Sixteen pixels at a time while they are all the one before them (paper, mostly), then eight
  // at a time against the ones before each.
  for (; x + 8 <= width; x += 8) {
    while (x + 16 <= width) {
      const __m128i before = _mm_set1_epi32(int(row[x - 1]));
      const __m128i differ = _mm_or_si128(
          _mm_or_si128(_mm_xor_si128(load(x), before), _mm_xor_si128(load(x + 4), before)),
          _mm_or_si128(_mm_xor_si128(load(x + 8), before), _mm_xor_si128(load(x + 12), before)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF) break;
      x += 16;
    }
    if (x + 8 > width) break;
    const __m128 same = _mm_castsi128_ps(_mm_cmpeq_epi32(load(x), load(x - 1)));
    const __m128 sameNext = _mm_castsi128_ps(_mm_cmpeq_epi32(load(x + 4), load(x + 3)));
    unsigned changed = ~unsigned(_mm_movemask_ps(same) | (_mm_movemask_ps(sameNext) << 4)) & 0xFFu;
    while (changed != 0) {
      runTo(x + __builtin_ctz(changed));
      changed &= changed - 1;
    }
  }
#endif
  for (; x < width; ++x)
    if (row[x] != row[x - 1]) runTo(x);
  runTo(width);
  if (clearTo && (runs > 1 || row[0] != *clearTo)) fillPixels(const_cast<QRgb*>(row), width, *clearTo);
}

QByteArray Coder::finish(int level) {
  const size_t pixels = size_t(width_) * size_t(height_);
  std::optional<RunCoder> coder;
  RasterKind kind = kPaletteRaster;
  std::vector<QRgb> colours;
  if (few_) {
    colours = palette_->colours();
    // Grey colours, or a grey print: the samples are the grey values themselves.
    const bool grey = grayscale_ || std::all_of(colours.begin(), colours.end(), isGrey);
    std::array<quint8, 256> sample{};
    for (size_t i = 0; i < colours.size(); ++i) sample[i] = grey ? printGrey(colours[i]) : quint8(i);
    coder.emplace(pixels);
    for (const Run& run : runs_) coder->add(sample[run.colour >> 24], run.count);
    if (grey) {
      colours.clear();
      kind = kGreyRaster;
    }
  } else if (grayscale_) {
    kind = kGreyRaster;
    coder.emplace(pixels);
    for (const Run& run : runs_) coder->add(printGrey(run.colour & kRgbMask), run.count);
  } else {
    // Many colours: RGB samples, where paper and grey are runs of one byte still.
    kind = kRgbRaster;
    coder.emplace(pixels * 3);
    for (const Run& run : runs_) {
      const QRgb c = run.colour;
      if (isGrey(c)) {
        coder->add(quint8(qGreen(c)), 3 * size_t(run.count));
      } else {
        for (quint32 k = 0; k < run.count; ++k) {
          coder->literal(quint8(qRed(c)));
          coder->literal(quint8(qGreen(c)));
          coder->literal(quint8(qBlue(c)));
        }
      }
    }
  }
  coder->finish();
  const QByteArray deflated = zlibCompress(coder->data(), coder->size(), level);
  coder.reset();
  if (deflated.isEmpty()) return {};
  return wrapRaster(width_, height_, kind, colours, deflated);
}

quint8 printGrey(QRgb p) {
  if (isGrey(p)) return quint8(qGreen(p));
  return quint8(std::clamp(
      static_cast<int>(std::lround(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p))), 0, 255));
}

bool mostlyBlank(const Pixels& image, bool grey) {
  int ink = 0;
  for (int y = 0; y < image.height && ink <= kBlankInk; y += 18) ink += inkInRow(image.row(y), image.width, grey);
  return ink <= kBlankInk;
}

QByteArray encode(const Pixels& image, bool grayscale, int level) {
  Coder coder(image.width, image.height, grayscale);
  coder.add(image);
  return coder.finish(level);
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
