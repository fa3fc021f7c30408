/*
 * Draws one frame of a page turn. paintHingedLeaf eases the turn amount, picks the front or back
 * image by half, and paints the shadow on the page beneath. A PaperOpenCurl then draws three
 * vertical slices, each through softHinge, a chain of per-slice rotations with perspective.
 * Finally, a sheen is clipped to the curl's outline. TurningLeaf is a mouse-transparent overlay:
 * setLeaf stores the leaf, box origin and zoom, asks the view state for both pages' images, and
 * repaints the old and new areas. paintEvent reads the images shown at that moment and paints at
 * the origin, scaled by zoom.
 */
#include "widgets/turning_leaf.h"

#include "widgets/pdf_raster_view.h"
#include "theme/theme_colors.h"

#include <QLinearGradient>
#include <QMatrix4x4>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

constexpr double kPi = std::numbers::pi;

QColor black(double alpha) { return QColor(0, 0, 0, std::clamp(static_cast<int>(std::lround(alpha * 255)), 0, 255)); }
QColor white(double alpha) {
  return QColor(255, 255, 255, std::clamp(static_cast<int>(std::lround(alpha * 255)), 0, 255));
}

// One link of the curl's chain, turned about the middle of its hinge-side edge.
QMatrix4x4 linkMatrix(int index, double theta, double s, double fold, bool forward) {
  // d is the link's centre as a fraction of the leaf width: 1/6, 1/2 and 5/6 for links 0 to 2. ry
  // is a third of theta, bent more toward the free edge; at theta = pi/2 (s = 1), link 2's factor
  // is 1 + 0.035·(5/6)² ≈ 1.024. rz tilts the outer links in opposite directions (d − 0.5 is −1/3,
  // 0, 1/3), scaled by fold and s, so it vanishes when the leaf lies flat.
  const double d = (index + 0.5) / 3;
  double ry = theta / 3 * (1 + 0.035 * s * d * d);
  double rz = (d - 0.5) * fold * s * 0.00045;
  if (!forward) {
    ry = -ry;
    rz = -rz;
  }
  QMatrix4x4 perspective;
  // A non-zero (3,2) element makes w depend on z, so rotated links foreshorten once toTransform
  // projects them to 2D.
  perspective(3, 2) = 0.00024f;
  QMatrix4x4 turn;
  turn.rotate(static_cast<float>(ry * 180 / kPi), 0, 1, 0);
  turn.rotate(static_cast<float>(rz * 180 / kPi), 0, 0, 1);
  return perspective * turn;
}

}  // namespace

// The sign of the fold sets which way rz tilts the links: a bottom grab gives 1, a top grab gives
// −1, and any other grab gives 0.85.
double leafFold(BookCorner grab) {
  if (isBottomCorner(grab)) return 1;
  if (isTopCorner(grab)) return -1;
  return 0.85;
}

QRgb leafPaperColor(bool dark) { return dark ? ThemeColor::raisedDark : 0xFFFFFEFA; }

// |cos(pi·t)| < 0.06 holds for eased t between about 0.481 and 0.519.
bool leafOnEdge(double easedT) { return std::abs(std::cos(kPi * easedT)) < 0.06; }

// ---- curl --------------------------------------------------------------------------------

QTransform PaperOpenCurl::softHinge(int index) const {
  const double lw = leaf.width(), lh = leaf.height();
  const double sw = lw / 3;
  const double theta = kPi * std::clamp(t, 0.0, 1.0);
  const double s = std::sin(theta);
  const double step = forward ? sw : -sw;
  QMatrix4x4 chain;
  // The chain starts at the hinge, at x 0 for a forward turn or lw for a backward one, at
  // mid-height. Each later link is first shifted one slice width along the already rotated frame,
  // so each link carries the bends of the links before it.
  chain.translate(static_cast<float>(forward ? 0 : lw), static_cast<float>(lh / 2));
  for (int i = 0; i <= index; ++i) {
    if (i > 0) chain.translate(static_cast<float>(step), 0);
    chain = chain * linkMatrix(i, theta, s, fold, forward);
  }
  // Back from the link's own origin to face coordinates.
  const double origin = forward ? index * sw : lw - index * sw;
  chain.translate(static_cast<float>(-origin), static_cast<float>(-lh / 2));
  return chain.toTransform();
}

void PaperOpenCurl::paperSlice(QPainter& painter, int index) const {
  const double lw = leaf.width(), lh = leaf.height();
  const double sw = lw / 3;
  // Slices after the first reach a little under the one before, so no seam shows between them.
  const double overlap = index > 0 ? 0.75 : 0;
  // For lw 300 (sw 100), forward slice 1 spans 99.25..200. Backward slice 1 spans 100..200.75,
  // with the overlap on the side toward the hinge.
  double x0 = forward ? index * sw - overlap : lw - (index + 1) * sw;
  double x1 = forward ? (index + 1) * sw : lw - index * sw + overlap;
  const QRectF strip(x0, 0, x1 - x0, lh);
  const double theta = kPi * std::clamp(t, 0.0, 1.0);
  const double s = std::sin(theta);

  painter.save();
  painter.setWorldTransform(softHinge(index), true);
  painter.fillRect(strip, QColor::fromRgba(paper));
  if (!image.isNull()) {
    // sx and sy convert face units to image pixels, so the source rect picks the same strip from a
    // raster of any resolution.
    const double sx = image.width() / lw;
    const double sy = image.height() / lh;
    if (pastHalf) {
      // Mirrored about the face's centre: the back page reads the right way once it has landed.
      painter.save();
      // x → x0 + x1 − x flips the strip in place. The source starts at lw − x1, the matching strip
      // of the mirrored page.
      painter.setWorldTransform(QTransform(-1, 0, 0, 1, x0 + x1, 0), true);
      painter.drawImage(strip, image, QRectF((lw - x1) * sx, 0, (x1 - x0) * sx, lh * sy));
      painter.restore();
    } else {
      painter.drawImage(strip, image, QRectF(x0 * sx, 0, (x1 - x0) * sx, lh * sy));
    }
  }
  // The shade runs from hinge to free edge: darkest at the hinge, clear at 0.68, and a faint white
  // at the edge in the light theme only. It is scaled by s, so it is absent when the leaf lies
  // flat.
  QLinearGradient shade(forward ? 0 : lw, 0, forward ? lw : 0, 0);
  shade.setColorAt(0, black((dark ? 0.16 : 0.065) * s));
  shade.setColorAt(0.68, QColor(0, 0, 0, 0));
  shade.setColorAt(1, white(dark ? 0 : 0.08 * s));
  painter.fillRect(strip, shade);
  painter.restore();
}

QPainterPath PaperOpenCurl::outline() const {
  const double lw = leaf.width(), lh = leaf.height();
  const double sw = lw / 3;
  QPainterPath path;
  // With the winding fill, the overlapping slice polygons unite in the clip path instead of
  // cancelling where they cross.
  path.setFillRule(Qt::WindingFill);
  for (int i = 0; i < 3; ++i) {
    const double x0 = forward ? i * sw : lw - (i + 1) * sw;
    path.addPolygon(softHinge(i).map(QPolygonF(QRectF(x0, 0, sw, lh))));
    path.closeSubpath();
  }
  return path;
}

void PaperOpenCurl::build(QPainter& painter) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (int i = 0; i < 3; ++i) paperSlice(painter, i);
  painter.restore();
}

// ---- hinged leaf -------------------------------------------------------------------------

void paintHingedLeaf(QPainter& painter, const HingedLeaf& leaf, const QImage& front, const QImage& back) {
  const double lw = leaf.leaf.width(), lh = leaf.leaf.height();
  const QRectF box(0, 0, lw, lh);
  // The same eased t drives the edge test, the front/back choice, the curl and the sheen.
  const double t = easeInOutCubic(std::clamp(leaf.amount, 0.0, 1.0));
  const QRgb paper = leafPaperColor(leaf.dark);
  const QRgb edge = leaf.dark ? 0xFF9A9A9E : 0xFFD8D2C8;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Page 0 or a front page that is not cached yet is drawn as a flat sheet of paper.
  if (!leaf.front || front.isNull()) {
    painter.fillRect(box, QColor::fromRgba(paper));
    painter.restore();
    return;
  }
  if (leafOnEdge(t)) {
    // The on-edge leaf is a bar 3 units wide, centred on the box and spanning 4% to 96% of its
    // height.
    const QRectF bar(lw / 2 - 1.5, lh * 0.04, 3, lh * 0.92);
    QLinearGradient across(bar.left(), 0, bar.right(), 0);
    across.setColorAt(0, QColor::fromRgba(edge));
    across.setColorAt(0.5, QColor::fromRgba(paper));
    across.setColorAt(1, QColor::fromRgba(edge));
    painter.setPen(Qt::NoPen);
    painter.setBrush(across);
    painter.drawRoundedRect(bar, 1.5, 1.5);
    painter.restore();
    return;
  }
  const bool pastHalf = t >= 0.5;
  const QImage& shown = pastHalf ? back : front;
  // Past the half, a missing back page (0) or any uncached shown image also falls back to plain
  // paper.
  if ((pastHalf && !leaf.back) || shown.isNull()) {
    painter.fillRect(box, QColor::fromRgba(paper));
    painter.restore();
    return;
  }
  if (leaf.clipToBox) painter.setClipRect(box, Qt::IntersectClip);
  const double s = std::sin(kPi * t);

  // The shadow the lifted leaf casts on the page beneath.
  QLinearGradient shadow(leaf.forward ? 0 : lw, 0, leaf.forward ? lw : 0, 0);
  shadow.setColorAt(0, black((leaf.dark ? 0.3 : 0.16) * s));
  shadow.setColorAt(0.35, black((leaf.dark ? 0.12 : 0.06) * s));
  shadow.setColorAt(1, QColor(0, 0, 0, 0));
  painter.fillRect(box, shadow);

  PaperOpenCurl curl;
  curl.image = shown;
  curl.leaf = leaf.leaf;
  curl.t = t;
  curl.forward = leaf.forward;
  curl.paper = paper;
  curl.dark = leaf.dark;
  curl.pastHalf = pastHalf;
  curl.fold = leafFold(leaf.grab);
  curl.build(painter);

  // The sheen is skipped near the start and end of the turn. at() maps alignment coordinates −1..1
  // into the box, mirrored for backward turns. The gradient's start x moves from −1 at t 0 to 0.6
  // at t 1.
  if (t > 0.04 && t < 0.96) {
    // The sheen lies on the leaf's paper only, in the box's -1..1 alignment coordinates.
    const double sign = leaf.forward ? 1 : -1;
    const auto at = [&](double ax, double ay) { return QPointF((sign * ax + 1) / 2 * lw, (ay + 1) / 2 * lh); };
    QLinearGradient sheen(at(1.6 * t - 1, -0.8), at(1.6 * t - 0.2, 0.9));
    sheen.setColorAt(0, white(leaf.dark ? 0 : 0.22 * s));
    sheen.setColorAt(0.18, white(leaf.dark ? 0.04 : 0.06 * s));
    sheen.setColorAt(1, white(0));
    painter.setClipPath(curl.outline(), Qt::IntersectClip);
    painter.fillRect(curl.outline().boundingRect(), sheen);
  }
  painter.restore();
}

// ---- widget --------------------------------------------------------------------------------

TurningLeaf::TurningLeaf(PdfRasterViewState* state, QWidget* parent) : QWidget(parent), state_(state) {
  // Pointer input passes through to the book view beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
}

QRect TurningLeaf::reach() const {
  if (!leaf_) return {};
  // The leaf may land on the other side of its hinge and its lifted edge grows a little.
  const double lw = leaf_->leaf.width() * zoom_, lh = leaf_->leaf.height() * zoom_;
  const QRectF box(origin_, QSizeF(lw, lh));
  QRectF area = box;
  // When the leaf may leave its box, the area grows by one leaf width across the hinge: leftward
  // for forward turns, rightward for backward ones. It then gains 8 px each side and 15% of the
  // height above and below; for a leaf 400 high, that is 60 px each way.
  if (!leaf_->clipToBox) area = leaf_->forward ? box.adjusted(-lw, 0, 0, 0) : box.adjusted(0, 0, lw, 0);
  return area.adjusted(-8, -0.15 * lh, 8, 0.15 * lh).toAlignedRect();
}

void TurningLeaf::setLeaf(std::optional<HingedLeaf> leaf, QPointF boxOrigin, double zoom) {
  leaf_ = std::move(leaf);
  origin_ = boxOrigin;
  zoom_ = zoom;
  if (!leaf_) {
    if (isVisible()) hide();
    // Clearing painted_ keeps a later leaf from repainting an area left over from this one.
    painted_ = {};
    return;
  }
  if (state_) {
    // Asked for a little wider than the leaf, without waiting; the prefetch usually has them.
    const double width = leaf_->leaf.width() * zoom_ * 1.35;
    for (int number : {leaf_->front, leaf_->back}) {
      if (auto page = state_->pageAt(number)) state_->ensurePageImage(*page, devicePixelRatioF(), width);
    }
  }
  if (!isVisible()) show();
  raise();
  const QRect now = reach();
  // Repainting the union of the old and new reach clears the pixels of the previous frame as well
  // as drawing the new one.
  update(painted_.united(now));
  painted_ = now;
}

void TurningLeaf::paintEvent(QPaintEvent*) {
  if (!leaf_ || !state_) return;
  QPainter painter(this);
  painter.translate(origin_);
  painter.scale(zoom_, zoom_);
  // Images are read at paint time, so a render finished since setLeaf is used. Null images fall
  // through to the paper fills in paintHingedLeaf.
  const QImage front = leaf_->front ? state_->shownImage(leaf_->front) : QImage();
  const QImage back = leaf_->back ? state_->shownImage(leaf_->back) : QImage();
  paintHingedLeaf(painter, *leaf_, front, back);
}

}  // namespace tovrin
