#pragma once
// What one in-place text edit took from its page (paper colour, line height, ink and images of
// the old characters), and the painter of that edit: a patch of paper over the old words and the
// new text in a system font on the old baseline.

#include "models/text_edit.h"
#include "services/editing/look_sampler.h"
#include "services/engine/program/pdf_engine.h"
#include "services/editing/text_measure.h"

#include <QHash>
#include <QImage>
#include <QRectF>
#include <QRgb>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace tovrin {

// One captured character: its pixels with the paper taken out.
struct GlyphStamp {
  QImage image;
  double advance = 0;  // points
  double height = 0;   // points: the height of the captured region
};

class GlyphBank : public std::enable_shared_from_this<GlyphBank> {
 public:
  // Converts a rectangle in PDF page space to one on the canvas.
  using ToScreen = std::function<QRectF(const PageRect&)>;

  GlyphBank(QHash<QChar, GlyphStamp> stamps, QRgb paper, double lineHeight, QRgb ink, double inkWeight = 0);

  // The bank of every edit that has none yet: no stamps, white paper, line height 11. Painting
  // with it takes the paper from the edit's stored paperColor. Compared by identity.
  static const GlyphBank& empty();
  bool isEmptyBank() const { return this == &empty(); }

  // Samples the paper around the edit's old text and captures its characters, and, given the
  // page's text, the characters the new text adds.
  static QCoro::Task<std::shared_ptr<GlyphBank>> forEdit(TextEdit edit, EnginePage page,
                                                        std::optional<PageText> pageText);
  // Captures the characters of text that have no stamp yet from their best occurrence on the
  // page. Keep the bank alive until it completes.
  QCoro::Task<> ensureChars(EnginePage page, std::optional<PageText> pageText, QString text, double bottom,
                            double lineHeight);
  // Paints a changed edit: the paper patch, then the new text. An unchanged edit paints nothing.
  void paint(QPainter& canvas, const TextEdit& edit, const ToScreen& toScreen) const;
  // Only the edit's text as paint sets it (family, size, weight, slant, spacing, baseline), with
  // no patch and changed or not: how new characters look.
  void paintNewText(QPainter& canvas, const TextEdit& edit, const ToScreen& toScreen) const;

  // Paints a changed in-place edit into a rendered page: the canvas holds the page with its
  // top-left corner at the origin, sx and sy are the bitmap's pixels per point. Builds a bank of
  // its own and disposes it before returning, failures included. Must be awaited before the
  // canvas is finished.
  static QCoro::Task<> paintOnRenderedPage(QPainter& canvas, TextEdit edit, EnginePage page, double sx, double sy,
                                           std::optional<PageText> pageText = std::nullopt);
  static QRectF mapOnPage(const PageRect& rect, double pageHeight, double sx, double sy);
  // The style the edit's new text is painted in at scale canvas units per point (its colour the
  // edit's own), so that a field typing into the edit measures what the page shows.
  static EditTextStyle newTextStyle(const TextEdit& edit, double scale);
  // Turns the canvas (drawing a render of page at sx, sy pixels per point) so that what is
  // painted upright lands on the turned page; returns the upright mapping to paint with.
  static ToScreen turnCanvas(QPainter& canvas, const EnginePage& page, double sx, double sy);
  // The edit's glyph boxes, or its covers when it has none (entries of fewer than four numbers
  // skipped).
  static QList<PageRect> boxesOf(const TextEdit& edit);

  // Releases the stamps. Later calls do nothing; a disposed bank takes no new stamps.
  void dispose();
  bool isDisposed() const { return disposed_; }

  const QHash<QChar, GlyphStamp>& stamps() const { return stamps_; }
  QRgb paper() const { return paper_; }
  double lineHeight() const { return lineHeight_; }
  QRgb ink() const { return ink_; }
  // Points by which the outlines of new text grow on every side (shrink when negative), so that
  // the face carries as much ink as the page's own type: measured on the old words.
  double inkWeight() const { return inkWeight_; }
  // The ink weight that makes the old text, set as new text is, as dark as the page shows it in
  // the pixels of region (rendered at scale pixels per point, paper removed by darkness).
  static double inkWeightFor(const TextEdit& edit, QRgb paper, const PageRect& region, double scale,
                             const RegionPixels& pixels);

  // Paper sampling, shared with the font matcher.
  static QCoro::Task<QRgb> samplePaper(EnginePage page, PageRect rect);
  static QRgb paperFromBgra(const QByteArray& bgra);

  // Steps of building and painting, public for their tests.
  // The occurrence of ch on the page nearest in size to the line (and in width to typical).
  static std::optional<PageRect> bestMatch(const PageText& pageText, QChar ch, std::optional<double> typical,
                                           double lineHeight, double bottom);
  // The median bottom of the old characters without descenders; box's bottom when none.
  static double pdfBaseline(const QString& originalText, const QList<PageRect>& boxes, const PageRect& box);
  // The pixels with paper-coloured ones made transparent.
  static QByteArray inkOnly(const QByteArray& bgra, int width, int height, QRgb paper);

 private:
  struct NewLine;
  NewLine newLineOf(const TextEdit& edit, const QList<PageRect>& boxes, const ToScreen& toScreen) const;
  static void paintText(QPainter& canvas, const TextEdit& edit, const ToScreen& toScreen, const NewLine& line);

  QHash<QChar, GlyphStamp> stamps_;
  QRgb paper_;
  double lineHeight_;
  QRgb ink_;
  double inkWeight_ = 0;
  bool disposed_ = false;
};

}  // namespace tovrin
