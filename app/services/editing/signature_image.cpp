/*
 * Turns an uploaded signature picture into a cropped PNG with transparent paper, and paints it.
 * `prepare` decodes by content, shrinks pictures over 2400 pixels a side, removes the paper joined
 * to the border, evens the ink tone, crops to the ink with a margin and encodes PNG.
 * `prepareInBackground` runs `prepare` on the Qt thread pool. When painting, `lookFilter` builds a
 * 4×5 colour matrix for contrast and opacity, `applyFilter` applies it to each pixel, and
 * `fitInBox` centres the picture in a box without growing it past its own size.
 */
#include "services/editing/signature_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QImageWriter>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovrin {
namespace {

constexpr int kMaxSide = 2400;

struct Decoded {
  QImage image;
  QImageIOHandler::Transformations orientation = QImageIOHandler::TransformationNone;
};

std::optional<Decoded> decode(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::nullopt;
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);  // the format comes from the content, not a name
  // With auto-transform off, the orientation is read separately and applied only where `upright`
  // is called.
  reader.setAutoTransform(false);
  Decoded out;
  out.orientation = reader.transformation();
  out.image = reader.read();
  if (out.image.isNull()) return std::nullopt;
  return out;
}

QImage upright(QImage image, QImageIOHandler::Transformations orientation) {
  if (orientation == QImageIOHandler::TransformationNone) return image;
  // A 270° orientation is a single rotation. Any other orientation mirrors or flips first and
  // rotates 90° last.
  if (orientation == QImageIOHandler::TransformationRotate270) {
    return image.transformed(QTransform().rotate(270));
  }
  image = image.mirrored(orientation & QImageIOHandler::TransformationMirror,
                         orientation & QImageIOHandler::TransformationFlip);
  if (orientation & QImageIOHandler::TransformationRotate90) {
    image = image.transformed(QTransform().rotate(90));
  }
  return image;
}

// Nearest neighbour: destination pixel i takes source pixel floor(i * source / destination).
QImage scaleNearest(const QImage& src, int width, int height) {
  QImage dst(width, height, QImage::Format_RGBA8888);
  // A null image is returned as is, for `prepare`'s null check.
  if (dst.isNull()) return dst;
  std::vector<int> columns(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    columns[static_cast<size_t>(x)] = static_cast<int>(static_cast<qint64>(x) * src.width() / width);
  }
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>(static_cast<qint64>(y) * src.height() / height);
    const auto* in = reinterpret_cast<const quint32*>(src.constScanLine(sy));
    auto* out = reinterpret_cast<quint32*>(dst.scanLine(y));
    for (int x = 0; x < width; ++x) out[x] = in[columns[static_cast<size_t>(x)]];
  }
  return dst;
}

double luma(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

int clampByte(double v) { return static_cast<int>(std::clamp(std::round(v), 0.0, 255.0)); }

// Removes the paper that touches the border (four-neighbour flood from every edge pixel), fades
// the ink's soft edge into transparency and evens its tone. Works on Format_RGBA8888 in place.
void knockOutPaper(QImage& picture) {
  const int w = picture.width();
  const int h = picture.height();
  // Pictures 3 pixels or fewer on a side are left untouched.
  if (w <= 3 || h <= 3) return;
  const qsizetype stride = picture.bytesPerLine();
  uchar* bits = picture.bits();
  auto px = [&](int x, int y) { return bits + y * stride + x * 4; };

  // Samples 2 pixels in from the corners and edge middles. RGBA8888 puts R at `s[0]`.
  const int samplePoints[8][2] = {{2, 2},         {w - 3, 2},     {2, h - 3},     {w - 3, h - 3},
                                  {w / 2, 2},     {w / 2, h - 3}, {2, h / 2},     {w - 3, h / 2}};
  double sumR = 0, sumG = 0, sumB = 0;
  int kept = 0;
  for (const auto& p : samplePoints) {
    const uchar* s = px(p[0], p[1]);
    if (s[3] > 20) {
      sumR += s[0];
      sumG += s[1];
      sumB += s[2];
      ++kept;
    }
  }
  // Fewer than 3 opaque samples give no paper estimate, and the picture stays as it is.
  if (kept < 3) return;
  const double paperR = sumR / kept, paperG = sumG / kept, paperB = sumB / kept;
  const double paperLuma = luma(paperR, paperG, paperB);

  // Squared distances spare a square root per pixel; the thresholds are squared to match.
  auto distSq = [&](const uchar* s) {
    const double dr = s[0] - paperR, dg = s[1] - paperG, db = s[2] - paperB;
    return dr * dr + dg * dg + db * db;
  };
  // Paper is nearly transparent, or within 38 of the paper colour, or within 62 with a similar
  // luma, or very light on light paper within 90.
  auto isPaper = [&](const uchar* s) {
    if (s[3] < 16) return true;
    const double d2 = distSq(s);
    if (d2 < 38.0 * 38.0) return true;
    const double l = luma(s[0], s[1], s[2]);
    if (d2 < 62.0 * 62.0 && std::abs(l - paperLuma) < 22) return true;
    return paperLuma > 160 && l > 232 && d2 < 90.0 * 90.0;
  };

  // A breadth-first flood removes only paper connected to the border. Paper enclosed by strokes is
  // faded by the distance rule below.
  std::vector<uint8_t> flagged(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  std::vector<int> queue;
  queue.reserve(static_cast<size_t>(w) * 2 + static_cast<size_t>(h) * 2);
  auto offer = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const int index = x + y * w;
    if (flagged[static_cast<size_t>(index)]) return;
    if (!isPaper(px(x, y))) return;
    flagged[static_cast<size_t>(index)] = 1;
    queue.push_back(index);
  };
  for (int x = 0; x < w; ++x) {
    offer(x, 0);
    offer(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    offer(0, y);
    offer(w - 1, y);
  }
  // Indexes into the queue because `push_back` during the loop would invalidate iterators.
  for (size_t i = 0; i < queue.size(); ++i) {
    const int x = queue[i] % w;
    const int y = queue[i] / w;
    offer(x - 1, y);
    offer(x + 1, y);
    offer(x, y - 1);
    offer(x, y + 1);
  }

  for (int y = 0; y < h; ++y) {
    uchar* s = px(0, y);
    const uint8_t* flags = flagged.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x, s += 4) {
      if (flags[x]) {
        s[3] = 0;
        continue;
      }
      int alpha = s[3];
      const double d2 = distSq(s);
      // Pixels near the paper colour lose alpha in proportion to their distance: a pixel 39 away
      // with alpha 255 keeps 128.
      if (d2 < 78.0 * 78.0 && alpha > 0) alpha = clampByte(std::sqrt(d2) / 78.0 * alpha);
      // Alpha under 8 is dropped entirely.
      if (alpha < 8) {
        s[3] = 0;
        continue;
      }
      s[3] = static_cast<uchar>(alpha);
      // Stretches luma by 1.28 around mid grey and blends it 55% with 45% of each channel. Black
      // stays 0, and grey 128 stays about 128.
      const double t = std::clamp((luma(s[0], s[1], s[2]) / 255.0 - 0.5) * 1.28 + 0.5, 0.0, 1.0);
      const double tone = std::round(t * 255.0) * 0.55;
      for (int c = 0; c < 3; ++c) s[c] = static_cast<uchar>(clampByte(s[c] * 0.45 + tone));
    }
  }
}

QImage cropToInk(const QImage& picture) {
  const int w = picture.width();
  const int h = picture.height();
  int minX = w, minY = h, maxX = -1, maxY = -1;
  for (int y = 0; y < h; ++y) {
    const uchar* s = picture.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      // Alpha of 18 or more counts as ink. No ink, or ink in one row or column, leaves the picture
      // uncropped. Otherwise the crop keeps a 6-pixel margin clipped to the image.
      if (s[x * 4 + 3] >= 18) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  if (maxX < 0 || minX == maxX || minY == maxY) return picture;
  const int left = std::max(minX - 6, 0);
  const int top = std::max(minY - 6, 0);
  const int right = std::min(maxX + 6, w - 1);
  const int bottom = std::min(maxY + 6, h - 1);
  return picture.copy(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace

std::optional<QByteArray> SignatureImage::prepare(const QByteArray& bytes) {
  auto decoded = decode(bytes);
  if (!decoded) return std::nullopt;
  QImage picture = decoded->image;
  // Oversized pictures are turned upright, then scaled so the longer side is 2400: 4800×3000
  // becomes 2400×1500.
  if (picture.width() > kMaxSide || picture.height() > kMaxSide) {
    picture = upright(std::move(picture), decoded->orientation).convertToFormat(QImage::Format_RGBA8888);
    const int w = picture.width();
    const int h = picture.height();
    int targetW = kMaxSide, targetH = kMaxSide;
    if (h > w) {
      targetW = static_cast<int>(std::round(static_cast<double>(kMaxSide) * w / h));
    } else {
      targetH = static_cast<int>(std::round(static_cast<double>(kMaxSide) * h / w));
    }
    // The `max` keeps a very thin picture at least 1 pixel on its short side.
    picture = scaleNearest(picture, std::max(targetW, 1), std::max(targetH, 1));
  } else {
    picture = picture.convertToFormat(QImage::Format_RGBA8888);
  }
  if (picture.isNull()) return std::nullopt;
  knockOutPaper(picture);
  const QImage cropped = cropToInk(picture);

  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  QImageWriter writer(&out, "png");
  // An encoding failure gives no result, like a decoding failure.
  if (!writer.write(cropped)) return std::nullopt;
  return png;
}

QCoro::Task<std::optional<QByteArray>> SignatureImage::prepareInBackground(QByteArray bytes) {
  // The future is a named local: GCC 12 destroys temporaries of a co_await expression twice.
  QFuture<std::optional<QByteArray>> work = QtConcurrent::run(&SignatureImage::prepare, bytes);
  co_return co_await work;
}

double SignatureImage::aspectOf(const QByteArray& bytes) {
  const auto decoded = decode(bytes);
  // Undecodable bytes give 3.1. Otherwise width over height is clamped to 0.35..10, so 1200×300
  // gives 4.
  if (!decoded || decoded->image.height() == 0) return 3.1;
  return std::clamp(static_cast<double>(decoded->image.width()) / decoded->image.height(), 0.35, 10.0);
}

// Compares exactly against the identity with zero offsets.
bool SignatureImage::ColorMatrix::isIdentity() const {
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 5; ++column) {
      if (at(row, column) != (row == column ? 1.0 : 0.0)) return false;
    }
  }
  return true;
}

SignatureImage::ColorMatrix SignatureImage::lookFilter(double contrast, double opacity) {
  const double c = std::clamp(contrast, 0.4, 2.8);
  const double o = std::clamp(opacity, 0.08, 1.0);
  // The offset keeps 128 fixed. At contrast 2 the offset is −128, so 128 stays 128 and 200 becomes
  // 272, clamped to 255. Opacity scales alpha only.
  const double t = (1.0 - c) * 128.0;
  return ColorMatrix{{c, 0, 0, 0, t,  //
                      0, c, 0, 0, t,  //
                      0, 0, c, 0, t,  //
                      0, 0, 0, o, 0}};
}

QImage SignatureImage::applyFilter(const QImage& image, const ColorMatrix& filter) {
  // Works on straight alpha so the matrix sees unpremultiplied colours. An identity filter skips
  // the loop.
  QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
  if (straight.isNull() || filter.isIdentity()) {
    return straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const auto& m = filter.m;
  for (int y = 0; y < straight.height(); ++y) {
    uchar* s = straight.scanLine(y);
    for (int x = 0; x < straight.width(); ++x, s += 4) {
      // The input is copied first, so later rows read the original channels and not the ones just
      // written.
      const double in[4] = {double(s[0]), double(s[1]), double(s[2]), double(s[3])};
      for (int row = 0; row < 4; ++row) {
        const double* r = m.data() + row * 5;
        s[row] = static_cast<uchar>(clampByte(r[0] * in[0] + r[1] * in[1] + r[2] * in[2] + r[3] * in[3] + r[4]));
      }
    }
  }
  return straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QRectF SignatureImage::fitInBox(QSizeF picturePixels, const QRectF& box, double pixelsPerPoint) {
  if (picturePixels.isEmpty() || box.width() <= 0 || box.height() <= 0) return {};
  // Each picture pixel counts as 0.75 points. A 400×100 picture at 2 pixels per point is 600×150,
  // and a 300×300 box scales it by 0.5 to 300×75, centred.
  const QSizeF own = picturePixels * (0.75 * std::max(pixelsPerPoint, 0.0));
  const double scale = std::min({1.0, box.width() / own.width(), box.height() / own.height()});
  QRectF target(QPointF(0, 0), own * scale);
  target.moveCenter(box.center());
  return target;
}

void SignatureImage::paintInBox(QPainter& canvas, const QImage& filtered, const QRectF& box, double pixelsPerPoint) {
  const QRectF target = fitInBox(filtered.size(), box, pixelsPerPoint);
  if (target.isEmpty()) return;
  canvas.save();
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
  canvas.drawImage(target, filtered);
  canvas.restore();
}

}  // namespace tovrin
