#pragma once
// Reads the look of existing text from rendered pixels: ink colour, weight, slant and the paper
// around it. Renders only the small region asked for.

#include "services/engine/program/pdf_engine.h"

#include <QByteArray>
#include <QRect>
#include <QRgb>

#include <optional>

namespace tovrin {

// What the pixels of a run of page text show.
struct SampledLook {
  QRgb ink = 0xFF000000;
  bool bold = false;
  bool italic = false;
  QRgb paper = 0xFFFFFFFF;
};

// BGRA pixels of a rendered page region, turned so that the page's own text stands upright
// (rows top to bottom, no padding).
struct RegionPixels {
  QByteArray bgra;
  int width = 0;
  int height = 0;
};

class LookSampler {
 public:
  // 0.2126 R + 0.7152 G + 0.0722 B over 8-bit channels, divided by 255.
  static double luminance(QRgb color);
  // Euclidean RGB distance divided by 441.67 (1 is about black against white).
  static double colorDistance(int r, int g, int b, QRgb reference);

  // region with left and right clamped to the page's width, bottom and top to its height.
  static PageRect clampToPage(const EnginePage& page, PageRect region);
  // Renders region of page at scale pixels per point. The region is given in the page's own
  // space, like its text boxes; on a rotated page it is turned as the page is shown, and the
  // pixels are turned back so that rows run along the text. None when no bitmap comes back.
  // Throws what the engine throws. flags as PageRenderArgs takes them (kRenderLcdText renders as
  // the screen does).
  static QCoro::Task<std::optional<RegionPixels>> renderRegion(EnginePage page, PageRect region, double scale,
                                                               int flags = 0);

  static QRgb paperFromBgra(const QByteArray& bgra);
  // How much darker than the paper the BGRA pixels inside rect are, summed over them (a black
  // pixel on white paper counts 1; lighter than the paper counts 0).
  static double darknessIn(const uchar* bgra, int width, int height, QRect rect, QRgb paper);
  static SampledLook lookFromCrop(const QByteArray& bgra, int rows, int cols);
  // Never fail: the default look, or white paper, stands in on every failure.
  static QCoro::Task<SampledLook> sampleLook(EnginePage page, PageRect rect);
  static QCoro::Task<QRgb> samplePaper(EnginePage page, PageRect rect);
};

}  // namespace tovrin
