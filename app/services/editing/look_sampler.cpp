/*
 * Reads the look of page text from a small render of it. `renderRegion` loads the page, renders
 * only the asked-for region at the given scale with the page's rotation applied, and turns the
 * pixels back upright. `sampleLook` and `samplePaper` pad and clamp a text rectangle, render it at
 * 6 pixels per point and hand the BGRA bytes to `lookFromCrop` or `paperFromBgra`. `paperFromBgra`
 * finds the paper colour. `lookFromCrop` treats pixels far enough from that paper as ink and
 * measures ink colour, weight and slant from them. Both async entry points catch every exception
 * and return defaults.
 */
#include "services/editing/look_sampler.h"
#include "services/engine/program/page_placement.h"

#include <QHash>

#include <QImage>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace tovrin {
namespace {

// Round to the nearest whole number, halves away from zero.
long roundAway(double v) { return std::lround(v); }

// The page's size before its rotation is applied (the space its text boxes live in).
std::pair<double, double> unturnedSize(const EnginePage& page) {
  // An odd quarter-turn count swaps the sides: a page shown 792 wide and 612 tall after one turn
  // is 612 by 792 in its own space.
  return page.rotation() % 2 == 1 ? std::pair{page.height(), page.width()} : std::pair{page.width(), page.height()};
}

}  // namespace

// Uses the Rec. 709 luma weights, so white gives 1 and black gives 0.
double LookSampler::luminance(QRgb color) {
  return (0.2126 * qRed(color) + 0.7152 * qGreen(color) + 0.0722 * qBlue(color)) / 255.0;
}

double LookSampler::colorDistance(int r, int g, int b, QRgb reference) {
  const double dr = r - qRed(reference);
  const double dg = g - qGreen(reference);
  const double db = b - qBlue(reference);
  return std::sqrt(dr * dr + dg * dg + db * db) / 441.67;
}

// Clamps against the unturned size, because regions live in the page's own space. The `max` with 0
// keeps clamp's upper bound from falling below its lower one. A region wholly off the page
// collapses onto the page's edge.
PageRect LookSampler::clampToPage(const EnginePage& page, PageRect region) {
  const auto [w, h] = unturnedSize(page);
  region.left = std::clamp(region.left, 0.0, std::max(w, 0.0));
  region.right = std::clamp(region.right, 0.0, std::max(w, 0.0));
  region.bottom = std::clamp(region.bottom, 0.0, std::max(h, 0.0));
  region.top = std::clamp(region.top, 0.0, std::max(h, 0.0));
  return region;
}

QCoro::Task<std::optional<RegionPixels>> LookSampler::renderRegion(EnginePage page, PageRect region, double scale, int flags) {
  co_await page.ensureLoaded();  // the region is turned by the page's rotation, known once loaded
  const double w = page.width();
  const double h = page.height();
  const double fullW = w * scale;
  const double fullH = h * scale;
  // Rejects non-finite full sizes, sizes under one pixel, and a million pixels or more per side. A
  // 612×792 page at scale 6 is 3672×4752 and passes.
  if (!(std::isfinite(fullW) && std::isfinite(fullH) && fullW >= 1 && fullH >= 1 && fullW < 1e6 && fullH < 1e6))
    co_return std::nullopt;
  PageRenderArgs args;
  args.fullWidth = static_cast<int>(roundAway(fullW));
  args.fullHeight = static_cast<int>(roundAway(fullH));
  // Turned as the page is shown: the engine renders pages with their rotation applied.
  const QRectF shown = toViewRect(region, w, h, page.rotation(), QSizeF(args.fullWidth, args.fullHeight));
  if (!(std::isfinite(shown.left()) && std::isfinite(shown.top()) && std::isfinite(shown.width()) &&
        std::isfinite(shown.height())))
    co_return std::nullopt;
  // The origin is floored and the size ceiled, so the bitmap covers every partly touched pixel.
  args.x = static_cast<int>(std::floor(shown.left()));
  args.y = static_cast<int>(std::floor(shown.top()));
  // At least 2×2 pixels, so that even a zero-width region renders something.
  args.width = std::max(static_cast<int>(std::ceil(shown.width())), 2);
  args.height = std::max(static_cast<int>(std::ceil(shown.height())), 2);
  args.flags = flags;

  PageBitmap bitmap = co_await page.render(args);
  RegionPixels out{bitmap.bgra(), bitmap.width(), bitmap.height()};
  // The bitmap is released as soon as its bytes and size have been read.
  bitmap.release();
  // Callers index pixels as width×height×4 tightly packed bytes, so a shorter buffer is treated as
  // no result.
  if (out.bgra.isEmpty() || out.width <= 0 || out.height <= 0 ||
      out.bgra.size() < static_cast<qsizetype>(out.width) * out.height * 4)
    co_return std::nullopt;
  // Normalises any rotation into 0..3, negative turns included (−1 becomes 3).
  const int quarterTurns = ((page.rotation() % 4) + 4) % 4;
  if (quarterTurns != 0) {
    const QImage shownImage(reinterpret_cast<const uchar*>(out.bgra.constData()), out.width, out.height,
                            out.width * 4, QImage::Format_ARGB32_Premultiplied);
    // Rotating by −90° per quarter turn undoes the turn the engine applied, so that rows run along
    // the text.
    const QImage upright = shownImage.transformed(QTransform().rotate(-90.0 * quarterTurns));
    out.width = upright.width();
    out.height = upright.height();
    // ARGB32 rows are four bytes per pixel with no padding, so the copied bytes stay tightly
    // packed.
    out.bgra = QByteArray(reinterpret_cast<const char*>(upright.constBits()), upright.sizeInBytes());
  }
  co_return out;
}

double LookSampler::darknessIn(const uchar* bgra, int width, int height, QRect rect, QRgb paper) {
  const double paperLuma = 0.2126 * qRed(paper) + 0.7152 * qGreen(paper) + 0.0722 * qBlue(paper);
  // Black paper would divide by zero; every pixel then counts as no darker.
  if (paperLuma <= 0) return 0;
  rect = rect.intersected(QRect(0, 0, width, height));
  double sum = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const uchar* p = bgra + 4 * (static_cast<size_t>(y) * width + x);
      const double luma = 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0];
      // Each pixel adds its relative darkness: on white paper (luma 255), a pixel of luma 127.5
      // adds 0.5.
      sum += std::clamp((paperLuma - luma) / paperLuma, 0.0, 1.0);
    }
  return sum;
}

QRgb LookSampler::paperFromBgra(const QByteArray& bgra) {
  // 4096 bins keyed by the top four bits of each channel (16×16×16), each holding a count and
  // channel sums.
  std::vector<std::array<qint64, 4>> bins(4096, {0, 0, 0, 0});  // count, R, G, B
  const auto* p = reinterpret_cast<const uchar*>(bgra.constData());
  const qsizetype size = bgra.size();
  qint64 n = 0;
  // Steps one BGRA pixel at a time. `i + 2 < size` still counts a final pixel whose alpha byte is
  // missing.
  for (qsizetype i = 0; i + 2 < size; i += 4) {
    const int b = p[i], g = p[i + 1], r = p[i + 2];
    auto& bin = bins[(r >> 4) * 256 + (g >> 4) * 16 + (b >> 4)];
    ++bin[0];
    bin[1] += r;
    bin[2] += g;
    bin[3] += b;
    ++n;
  }
  // With no pixels, the result is opaque white.
  if (n == 0) return 0xFFFFFFFF;
  // Keeps the two fullest bins. On equal counts the earlier key stays first.
  int first = -1, second = -1, keys = 0;
  for (int k = 0; k < 4096; ++k) {
    if (bins[k][0] == 0) continue;
    ++keys;
    if (first < 0 || bins[k][0] > bins[first][0]) {
      second = first;
      first = k;
    } else if (second < 0 || bins[k][0] > bins[second][0]) {
      second = k;
    }
  }
  // A key's colour is the commonest exact colour among its pixels: the key's average would take
  // in the anti-aliased edges of the ink and give a patch a shade off the paper around it.
  auto colorOf = [&](int k) {
    QHash<QRgb, qint64> counts;
    for (qsizetype i = 0; i + 2 < size; i += 4) {
      const int b = p[i], g = p[i + 1], r = p[i + 2];
      if ((r >> 4) * 256 + (g >> 4) * 16 + (b >> 4) == k) ++counts[qRgb(r, g, b)];
    }
    QRgb best = 0;
    qint64 bestCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
      if (it.value() > bestCount || (it.value() == bestCount && it.key() > best)) best = it.key(), bestCount = it.value();
    return best;
  };
  const QRgb top = colorOf(first);
  if (keys == 1) return top;
  // The fullest bin wins if it is light (luminance 0.4 or more) or holds at least 62% of the
  // pixels. Otherwise the lighter of the top two wins. For example, a crop that is 55% dark ink
  // and 45% white gives white.
  if (luminance(top) >= 0.4 || static_cast<double>(bins[first][0]) / n >= 0.62) return top;
  const QRgb next = colorOf(second);
  return luminance(next) > luminance(top) ? next : top;
}

SampledLook LookSampler::lookFromCrop(const QByteArray& bgra, int rows, int cols) {
  SampledLook look;
  look.paper = paperFromBgra(bgra);
  rows = std::max(rows, 0);
  cols = std::max(cols, 0);
  // Skips a margin of 10% of the rows (at least 1) at the top and bottom. The slant bands are 34%
  // of the rows, at least one more than the margin. With 60 rows, m is 6 and band is 20.
  const int m = std::max(static_cast<int>(roundAway(0.1 * rows)), 1);
  const int band = std::max(m + 1, static_cast<int>(roundAway(0.34 * rows)));
  const auto* p = reinterpret_cast<const uchar*>(bgra.constData());
  const qsizetype size = bgra.size();

  qint64 total = 0, inkCount = 0, topCount = 0, bottomCount = 0;
  double topSum = 0, bottomSum = 0, sx = 0, sy = 0, sxy = 0, syy = 0;
  double inkDistance = -1;
  bool anyInk = false;
  std::vector<int> leftmost(rows, -1);
  for (int k = m; k < rows - m; ++k) {
    for (int x = 0; x < cols; ++x) {
      const qsizetype i = (static_cast<qsizetype>(cols) * k + x) * 4;
      // Pixels past the end of a short buffer are skipped, not read.
      if (i + 2 >= size) continue;
      ++total;
      const int b = p[i], g = p[i + 1], r = p[i + 2];
      const double d = colorDistance(r, g, b, look.paper);
      // Pixels within 0.12 of the paper colour count as paper. The ink colour is the ink pixel
      // farthest from the paper.
      if (d < 0.12) continue;
      if (d > inkDistance) {
        inkDistance = d;
        look.ink = qRgb(r, g, b);
        anyInk = true;
      }
      // `y` counts from the bottom, so a positive x-on-y slope means ink leans right as it rises.
      const int y = rows - k - 1;
      if (k < band) {
        topSum += x;
        ++topCount;
      }
      if (k >= rows - band) {
        bottomSum += x;
        ++bottomCount;
      }
      // Records the leftmost ink column of each row, for the edge test below.
      if (leftmost[k] < 0 || x < leftmost[k]) leftmost[k] = x;
      ++inkCount;
      sx += x;
      sy += y;
      sxy += static_cast<double>(x) * y;
      syy += static_cast<double>(y) * y;
    }
  }
  // With no ink, black is assumed on paper of luminance 0.45 or more, white otherwise.
  if (!anyInk) look.ink = luminance(look.paper) >= 0.45 ? 0xFF000000 : 0xFFFFFFFF;

  // Mean x of the top band minus that of the bottom band. It is positive when upper ink sits
  // further right, and needs 9 pixels in each band.
  const double bandShift = (topCount < 9 || bottomCount < 9) ? 0.0 : topSum / topCount - bottomSum / bottomCount;

  double edgeShift = 0, r2 = 0;
  std::vector<int> inked;
  for (int k = 0; k < rows; ++k)
    if (leftmost[k] >= 0) inked.push_back(k);
  const auto n = static_cast<qint64>(inked.size());
  // Needs 10 inked rows. It compares the left edge 20% of the way in from the top with the edge
  // 20% in from the bottom (n=20: rows `inked[4]` and `inked[15]`). `r2` is the squared
  // correlation of edge and height.
  if (n >= 10) {
    edgeShift = leftmost[inked[n / 5]] - leftmost[inked[n - n / 5 - 1]];
    double sX = 0, sY = 0, sXX = 0, sYY = 0, sXY = 0;
    for (int k : inked) {
      const double X = leftmost[k];
      const double Y = rows - k - 1;
      sX += X;
      sY += Y;
      sXX += X * X;
      sYY += Y * Y;
      sXY += X * Y;
    }
    const double varX = n * sXX - sX * sX;
    const double varY = n * sYY - sY * sY;
    if (std::abs(varX) > 1 && std::abs(varY) > 1) {
      const double cov = n * sXY - sX * sY;
      r2 = cov * cov / (varX * varY);
    }
  }

  double slope = 0;
  // Least-squares slope of x on y over all ink pixels. It needs 40 ink pixels and a non-flat
  // spread of heights.
  if (inkCount >= 40) {
    const double s = inkCount * syy - sy * sy;
    if (std::abs(s) > 1) slope = (inkCount * sxy - sx * sy) / s;
  }

  // Three slant votes. With 60 rows, `bandShift` must exceed 8.4 pixels and `edgeShift` 10.8
  // pixels with a fit of r² above 0.62.
  int votes = 0;
  if (bandShift > std::max(0.14 * rows, 2.0)) ++votes;
  if (slope > 0.18) ++votes;
  if (edgeShift > std::max(0.18 * rows, 2.4) && r2 > 0.62) ++votes;
  // Bold means at least 26% of the scanned pixels are ink.
  look.bold = total > 0 && static_cast<double>(inkCount) / total >= 0.26;
  // Italic needs all three votes, or two votes with a steep slope (above 0.32) on text not judged
  // bold.
  look.italic = votes == 3 || (votes == 2 && slope > 0.32 && !look.bold);
  return look;
}

QCoro::Task<SampledLook> LookSampler::sampleLook(EnginePage page, PageRect rect) {
  try {
    // Pads by 22% of the text height, at least 1.6 points. `top` grows and `bottom` shrinks, since
    // y runs upward in page space.
    const double pad = std::max(0.22 * rect.height(), 1.6);
    const PageRect region =
        clampToPage(page, {rect.left - pad, rect.top + pad, rect.right + pad, rect.bottom - pad});
    const std::optional<RegionPixels> pixels = co_await renderRegion(page, region, 6);
    if (!pixels) co_return SampledLook{};
    co_return lookFromCrop(pixels->bgra, pixels->height, pixels->width);
  } catch (...) {
    co_return SampledLook{};
  }
}

QCoro::Task<QRgb> LookSampler::samplePaper(EnginePage page, PageRect rect) {
  try {
    const double h = rect.height();
    // A thinner ring than `sampleLook` uses: 6% of the height sideways (at least 0.35 pt) and 8%
    // vertically (at least 0.25 pt).
    const double px = std::max(0.06 * h, 0.35);
    const double py = std::max(0.08 * h, 0.25);
    const PageRect region = clampToPage(page, {rect.left - px, rect.top + py, rect.right + px, rect.bottom - py});
    const std::optional<RegionPixels> pixels = co_await renderRegion(page, region, 6);
    if (!pixels) co_return QRgb(0xFFFFFFFF);
    co_return paperFromBgra(pixels->bgra);
  } catch (...) {
    co_return QRgb(0xFFFFFFFF);
  }
}

}  // namespace tovrin
