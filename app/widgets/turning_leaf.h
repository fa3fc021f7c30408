#pragma once
// The leaf of a page turn in the book layouts: it swings about the spine over three bent
// perspective slices, front page for the first half and back page (mirrored) for the second,
// with a shadow on the page beneath and a moving sheen. Nothing here waits for a render.

#include "widgets/book_layout.h"

#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QTransform>
#include <QWidget>

#include <optional>

class QPainter;

namespace tovrin {

class PdfRasterViewState;

// The bent leaf of one frame of a turn; built anew for every frame.
struct PaperOpenCurl {
  QImage image;
  QSizeF leaf;
  double t = 0;  // eased progress 0..1
  bool forward = true;
  QRgb paper = 0xFFFFFEFA;
  bool dark = false;
  bool pastHalf = false;
  double fold = 1;

  // Paints the curl with the leaf's box at the painter's origin.
  void build(QPainter& painter) const;
  // Face coordinates of one slice to box coordinates: the chain of bent links up to it.
  QTransform softHinge(int index) const;
  void paperSlice(QPainter& painter, int index) const;
  // Where the curl lands in box coordinates.
  QPainterPath outline() const;
};

// What a turning leaf shows: pages (0 for none), direction, turn amount, size and grab zone.
struct HingedLeaf {
  int front = 0;
  int back = 0;
  bool forward = true;
  double amount = 0;
  QSizeF leaf;
  BookCorner grab = BookCorner::none;
  bool dark = false;
  // The single-page book keeps the leaf within its own box; a spread lets it land on the other leaf.
  bool clipToBox = true;
};

double leafFold(BookCorner grab);
QRgb leafPaperColor(bool dark);
// True while the leaf stands on edge and is drawn as a thin bar.
bool leafOnEdge(double easedT);

// Paints the turning leaf with its box at the painter's origin; a null image is a page that is
// not cached yet.
void paintHingedLeaf(QPainter& painter, const HingedLeaf& leaf, const QImage& front, const QImage& back);

// The turning leaf over the slots of a book layout; takes no pointer input.
class TurningLeaf : public QWidget {
 public:
  TurningLeaf(PdfRasterViewState* state, QWidget* parent);

  // A leaf with its box at boxOrigin (parent coordinates), drawn at the book zoom; none hides it.
  void setLeaf(std::optional<HingedLeaf> leaf, QPointF boxOrigin, double zoom);
  const std::optional<HingedLeaf>& leaf() const { return leaf_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect reach() const;

  QPointer<PdfRasterViewState> state_;
  std::optional<HingedLeaf> leaf_;
  QPointF origin_;
  double zoom_ = 1;
  QRect painted_;
};

}  // namespace tovrin
