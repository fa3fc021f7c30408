#include "widgets/night_pages.h"

#include <algorithm>
#include <array>

namespace tovrin {

namespace {

// White paper becomes this dark grey and black ink this light grey.
constexpr int kNightPaper = 0x1E;
constexpr int kNightInk = 0xE0;

const std::array<uchar, 256>& squeeze() {
  static const std::array<uchar, 256> table = [] {
    std::array<uchar, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uchar>(kNightPaper + (i * (kNightInk - kNightPaper) + 127) / 255);
    return t;
  }();
  return table;
}

inline QRgb exchange(QRgb c, const std::array<uchar, 256>& t) {
  const int r = qRed(c), g = qGreen(c), b = qBlue(c);
  // Moving every channel by 255 - max - min mirrors the lightness and keeps max - min, hence
  // hue and chroma.
  const int shift = 255 - std::max({r, g, b}) - std::min({r, g, b});
  return qRgba(t[r + shift], t[g + shift], t[b + shift], qAlpha(c));
}

}  // namespace

QRgb nightColor(QRgb color) { return exchange(color, squeeze()); }

QImage nightImage(const QImage& source) {
  if (source.isNull()) return {};
  const bool opaque = !source.hasAlphaChannel();
  QImage out = source.convertToFormat(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
  const auto& t = squeeze();
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) line[x] = exchange(line[x], t);
  }
  return out;
}

QImage NightImages::shown(int pageNumber, const QImage& source) {
  if (source.isNull()) {
    copies_.remove(pageNumber);
    return {};
  }
  Copy& copy = copies_[pageNumber];
  if (copy.image.isNull() || copy.sourceKey != source.cacheKey()) {
    copy.image = nightImage(source);
    copy.sourceKey = source.cacheKey();
  }
  return copy.image;
}

}  // namespace tovrin
