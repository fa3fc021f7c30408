#pragma once
// Print rasters: a printed page's pixels as 8-bit grey (every colour grey), through a palette
// (at most 256 colours) or as RGB, run-length coded as PDF's RunLengthDecode reads them and then
// deflated. A printed page is long runs of paper, which this codes in a fraction of the time a
// PNG takes, and smaller; the PDF writer puts the data into the print as it is. Made by the
// engine processes for pages printed as they render, and by the app for pages it paints marks on.

#include <QByteArray>
#include <QByteArrayView>
#include <QRgb>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin::PrintRaster {

// Opaque pixels: rows of QRgb (the BGRA bytes of a render), alpha ignored.
struct Pixels {
  const uchar* data = nullptr;
  int width = 0;
  int height = 0;
  qsizetype stride = 0;
  const QRgb* row(int y) const { return reinterpret_cast<const QRgb*>(data + stride * y); }
};

// More pixels than this looked at by the blank test that are ink make a page not blank.
inline constexpr int kBlankInk = 10;

// Codes a page given a band of rows at a time, top to bottom, so that a page can be drawn in
// bands that stay in the processor's cache: the runs are kept, the pixels are not.
class Coder {
 public:
  // `grayscale` turns every colour grey by the print weights.
  Coder(int width, int height, bool grayscale);
  ~Coder();
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;

  // The next rows (the page's width, at most the rows still to come). With `clearTo`, each pixel
  // that differs from it is set to it once read: memory drawn on band after band is then ready
  // for the next without being filled.
  void add(const Pixels& rows, std::optional<QRgb> clearTo = std::nullopt);
  // Whether the rows given so far are mostly blank (see mostlyBlank below).
  bool mostlyBlank() const { return ink_ <= kBlankInk; }
  // The raster of every row given; empty when deflating fails.
  QByteArray finish(int level = 1);

  struct Run {
    QRgb colour;  // red, green and blue, with the palette index in the top byte while few_
    quint32 count;
  };
  class Palette;

 private:
  void addRow(const QRgb* row, std::optional<QRgb> clearTo);

  int width_;
  int height_;
  bool grayscale_;
  int row_ = 0;
  int ink_ = 0;
  std::vector<Run> runs_;  // rows joined; the thread's spare list, taken for this page
  std::unique_ptr<Palette> palette_;
  bool few_ = true;  // at most 256 colours so far
};

// The raster of the pixels, turned grey by the print weights first with `grayscale`; empty when
// deflating fails.
QByteArray encode(const Pixels& pixels, bool grayscale, int level = 1);

// The print's grey of a colour: 0.299 red, 0.587 green and 0.114 blue, rounded.
quint8 printGrey(QRgb pixel);

// One pixel in 18 on each axis; more than 10 that are not near white (a channel below 248) make
// the pixels not blank. `grey` looks at them as the grey print holds them.
bool mostlyBlank(const Pixels& pixels, bool grey);

struct Header {
  int width = 0;
  int height = 0;
  int colours = 0;       // samples per pixel: 1 (grey, palette) or 3 (RGB)
  QByteArray palette;    // RGB triples for a palette image, else empty
  qsizetype dataAt = 0;  // where the deflated runs begin; they run to the end
};
// A raster's header is known from its first kHeadLength bytes, so that one kept in a file is
// read for its header alone.
inline constexpr qsizetype kHeadLength = 19;
bool isRaster(QByteArrayView head);
// The header's full length from its first kHeadLength bytes; 0 when they are not a raster's.
qsizetype headerLength(QByteArrayView head);
// The header from its bytes (headerLength of them or more); none when damaged.
std::optional<Header> header(QByteArrayView bytes);

}  // namespace tovrin::PrintRaster
