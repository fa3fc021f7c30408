/*
 * Builds, for one text edit, what is needed to hide the old words on a rendered page and set the
 * new ones in their place: the paper colour under them, the median character height, an extra
 * outline width that matches the old text's darkness, and captured bitmaps of single characters.
 * forEdit gathers all of these from the page. It captures each distinct character of the old text
 * from its own box, then uses ensureChars to capture characters of the new text found elsewhere on
 * the page. paint fills a padded patch with the paper colour and draws the new text on the old
 * baseline, clipped to that patch. paintOnRenderedPage runs the whole path for one edit on a
 * possibly rotated page and disposes the bank afterwards; after dispose the stamps are cleared and
 * ensureChars captures nothing more.
 */
#include "services/editing/glyph_bank.h"

#include "services/editing/font_matcher.h"
#include "services/editing/look_sampler.h"
#include "services/engine/program/page_placement.h"
#include "services/editing/text_hit_finder.h"
#include "services/editing/text_measure.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tovrin {
namespace {


// The edit's outer rectangle: the area to work on when the edit has no character boxes, and the
// baseline when no usable box bottom exists.
PageRect editBox(const TextEdit& edit) { return {edit.left, edit.top, edit.right, edit.bottom}; }

// The families the bank paints with; differs from the font matcher's list on purpose.
QStringList bankFallbacks(const QString& family) {
  // Any class other than serif or mono, unknown included, falls to the sans list.
  const FontClass c = FontMatcher::classOfFamily(family);
  if (c == FontClass::serif) return {"Times New Roman", "Times", "Georgia", "serif"};
  if (c == FontClass::mono) return {"Courier New", "Courier", "Consolas", "monospace"};
  return {"Arial", "Helvetica", "Calibri", "Segoe UI", "sans-serif"};
}

// Takes the values by copy, so sorting leaves the caller's vector alone. For even counts it
// returns the upper middle: {1,2,3,4} gives 3. Every caller checks for emptiness first, since an
// empty vector would be indexed past its end.
template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Captures one character: its padded box rendered at 8 pixels per point, paper removed.
QCoro::Task<std::optional<GlyphStamp>> capture(EnginePage page, PageRect box, QRgb paper, double advance) {
  try {
    // Pads the box by 18% of its height sideways (at least 0.28 pt) and 8% vertically (at least
    // 0.16 pt). For a 10 pt box that is 1.8 and 0.8. Page y grows upward, so top gains and bottom
    // loses.
    const double h = box.height();
    const double px = std::max(0.18 * h, 0.28);
    const double py = std::max(0.08 * h, 0.16);
    const PageRect region =
        LookSampler::clampToPage(page, {box.left - px, box.top + py, box.right + px, box.bottom - py});
    // Written negated so that NaN sizes, which fail both comparisons, also yield no stamp.
    if (!(region.width() >= 0.4 && region.height() >= 0.4)) co_return std::nullopt;
    const std::optional<RegionPixels> pixels = co_await LookSampler::renderRegion(page, region, 8);
    if (!pixels) co_return std::nullopt;
    const QByteArray ink = GlyphBank::inkOnly(pixels->bgra, pixels->width, pixels->height, paper);
    // The QImage only wraps the ink buffer; the copy() below gives the stamp its own pixels, so it
    // outlives ink.
    QImage image(reinterpret_cast<const uchar*>(ink.constData()), pixels->width, pixels->height, pixels->width * 4,
                 QImage::Format_ARGB32);
    // The advance is never narrower than the box, and the height is that of the padded region in
    // points.
    co_return GlyphStamp{image.copy(), std::max(advance, box.width()), region.top - region.bottom};
  } catch (...) {
    co_return std::nullopt;
  }
}

// A page without loadable text is simply none.
QCoro::Task<std::optional<PageText>> loadPageText(EnginePage page) {
  try {
    co_return co_await page.loadStructuredText();
  } catch (...) {
    co_return std::nullopt;
  }
}

// The old words are measured at the captures' resolution, where rasterisers agree.
constexpr double kWeightScale = 8;

// Disposes the bank on every exit from the scope that holds it, whether by return or by exception.
struct DisposeOnExit {
  GlyphBank& bank;
  ~DisposeOnExit() { bank.dispose(); }
};

}  // namespace

// A non-finite weight becomes 0, so the stroke width computed from it stays finite.
GlyphBank::GlyphBank(QHash<QChar, GlyphStamp> stamps, QRgb paper, double lineHeight, QRgb ink, double inkWeight)
    : stamps_(std::move(stamps)), paper_(paper), lineHeight_(lineHeight), ink_(ink),
      inkWeight_(std::isfinite(inkWeight) ? inkWeight : 0.0) {}

// A single shared bank, built on first use, with no stamps, white paper, line height 11 and a
// fixed ink.
const GlyphBank& GlyphBank::empty() {
  static const GlyphBank bank({}, 0xFFFFFFFF, 11, 0xFF1A365D);
  return bank;
}

// Entries with fewer than four numbers are skipped. The covers are used only when the glyph list
// yields no box at all.
QList<PageRect> GlyphBank::boxesOf(const TextEdit& edit) {
  auto read = [](const BoxList& list) {
    QList<PageRect> out;
    for (const QList<double>& e : list)
      if (e.size() >= 4) out.append({e[0], e[1], e[2], e[3]});
    return out;
  };
  QList<PageRect> boxes = read(edit.glyphs);
  return boxes.isEmpty() ? read(edit.covers) : boxes;
}

// Flips y, because page y grows upward while canvas y grows down. With page height 800, top 700
// and sy 2, the rectangle's upper edge lands at 200.
QRectF GlyphBank::mapOnPage(const PageRect& rect, double pageHeight, double sx, double sy) {
  return QRectF(QPointF(rect.left * sx, (pageHeight - rect.top) * sy),
                QPointF(rect.right * sx, (pageHeight - rect.bottom) * sy));
}

QCoro::Task<QRgb> GlyphBank::samplePaper(EnginePage page, PageRect rect) {
  return LookSampler::samplePaper(std::move(page), rect);
}

QRgb GlyphBank::paperFromBgra(const QByteArray& bgra) { return LookSampler::paperFromBgra(bgra); }

QByteArray GlyphBank::inkOnly(const QByteArray& bgra, int width, int height, QRgb paper) {
  // Negative sizes, or a buffer too short for width×height BGRA pixels, come back unchanged.
  if (width < 0 || height < 0 || bgra.size() < static_cast<qsizetype>(width) * height * 4) return bgra;
  QByteArray out(bgra.size(), '\0');
  const auto* in = reinterpret_cast<const uchar*>(bgra.constData());
  auto* o = reinterpret_cast<uchar*>(out.data());
  const double paperLuma = 0.2126 * qRed(paper) + 0.7152 * qGreen(paper) + 0.0722 * qBlue(paper);
  for (qsizetype i = 0; i + 3 < bgra.size(); i += 4) {
    const int b = in[i], g = in[i + 1], r = in[i + 2];
    o[i] = static_cast<uchar>(b);
    o[i + 1] = static_cast<uchar>(g);
    o[i + 2] = static_cast<uchar>(r);
    const double d = LookSampler::colorDistance(r, g, b, paper);
    int alpha = 0;
    // Pixels within 0.16 of the paper's colour become transparent. Above that, alpha ramps from
    // about 64 at d=0.16 to 255 at d=0.40 and stays capped there.
    if (d >= 0.16) {
      alpha = static_cast<int>(std::min<long>(std::lround((d - 0.08) / 0.32 * 255), 255));
      const double pixelLuma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      // A pixel whose brightness is within 4% of the paper's is treated as paper even when its hue
      // differs.
      if (std::abs(paperLuma - pixelLuma) / 255 < 0.04) alpha = 0;
    }
    o[i + 3] = static_cast<uchar>(alpha);
  }
  return out;
}

// Finds, among page characters equal to ch, the box that best matches the line. Boxes under 0.6 pt
// tall, or off lineHeight by more than 14%, are rejected. So are boxes off the typical width by
// more than 22%, unless ch is in widthFree. Score example: height 10.5 against 10 gives 3, width 6
// against 5 gives 5.6, bottoms 20 apart give 1, for a total of 9.6. The lowest score wins, and
// ties keep the earlier box.
std::optional<PageRect> GlyphBank::bestMatch(const PageText& pageText, QChar ch, std::optional<double> typical,
                                             double lineHeight, double bottom) {
  static const QString widthFree = QStringLiteral("1Il.,");
  const qsizetype n = std::min(pageText.text.size(), pageText.boxes.size());
  std::optional<PageRect> best;
  double bestScore = std::numeric_limits<double>::infinity();
  for (qsizetype i = 0; i < n; ++i) {
    if (pageText.text.at(i) != ch) continue;
    const PageRect& box = pageText.boxes.at(i);
    if (box.height() < 0.6) continue;
    const double sizeError = std::abs(box.height() - lineHeight) / std::max(lineHeight, 1.0);
    if (sizeError > 0.14) continue;
    double widthTerm = 0;
    if (typical && !widthFree.contains(ch)) {
      const double widthError = std::abs(box.width() - *typical) / std::max(*typical, 1.0);
      if (widthError > 0.22) continue;
      widthTerm = 28 * widthError;
    }
    const double score = 60 * sizeError + widthTerm + 0.05 * std::abs(box.bottom - bottom);
    if (score < bestScore) {
      bestScore = score;
      best = box;
    }
  }
  return best;
}

// Takes the median bottom of characters that sit on the baseline, leaving out blanks, descender
// characters and NaN bottoms. When none remain it falls back to box.bottom.
double GlyphBank::pdfBaseline(const QString& originalText, const QList<PageRect>& boxes, const PageRect& box) {
  static const QString descenders = QStringLiteral("gjpqyQ,;_");
  const qsizetype n = std::min(originalText.size(), boxes.size());
  std::vector<double> bottoms;
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = originalText.at(i);
    if (!isBlank(c) && !descenders.contains(c) && !std::isnan(boxes.at(i).bottom)) bottoms.push_back(boxes.at(i).bottom);
  }
  return bottoms.empty() ? box.bottom : median(bottoms);
}

// Compares the page's darkness around the old words with this bank's own rendering of the same
// words, drawn once plain and once with a probe stroke. It then interpolates linearly to the
// stroke that matches. Example: size 10 gives probe 0.2; with theirs 50, plain 40 and grown 60 the
// weight is 0.1. Returns 0 on unusable input, on faint text (darkness under 4), or when the probe
// adds no darkness.
double GlyphBank::inkWeightFor(const TextEdit& edit, QRgb paper, const PageRect& region, double scale,
                               const RegionPixels& pixels) {
  const QList<PageRect> boxes = boxesOf(edit);
  if (boxes.isEmpty() || edit.originalText.trimmed().isEmpty() || !(scale > 0) || pixels.width <= 0 ||
      pixels.height <= 0 || pixels.bgra.size() < static_cast<qsizetype>(pixels.width) * pixels.height * 4)
    return 0;
  const PageRect b = TextHitFinder::boundsOf(boxes);
  const double v = 0.12 * b.height();
  // Maps the boxes' bounds into pixels of the rendered region, widened by 1 px sideways and by 12%
  // of the height vertically.
  const QRect within = QRectF(QPointF((b.left - region.left) * scale - 1, (region.top - b.top - v) * scale),
                              QPointF((b.right - region.left) * scale + 1, (region.top - b.bottom + v) * scale))
                           .toAlignedRect();
  const double theirs = LookSampler::darknessIn(reinterpret_cast<const uchar*>(pixels.bgra.constData()), pixels.width,
                                   pixels.height, within, paper);
  if (theirs < 4) return 0;
  // A copy whose new text is the old one, so that paintNewText redraws the old words.
  TextEdit old = edit;
  old.text = old.originalText;
  const ToScreen toScreen = [&](const PageRect& r) {
    return QRectF(QPointF((r.left - region.left) * scale, (region.top - r.top) * scale),
                  QPointF((r.right - region.left) * scale, (region.top - r.bottom) * scale));
  };
  auto ours = [&](double weight) {
    QImage image(pixels.width, pixels.height, QImage::Format_ARGB32);
    image.fill(QColor::fromRgb(paper));
    {
      QPainter painter(&image);
      GlyphBank({}, paper, 11, edit.color, weight).paintNewText(painter, old, toScreen);
    }
    return LookSampler::darknessIn(image.constBits(), image.width(), image.height(), within, paper);
  };
  double size = edit.fontSize;
  // A missing, NaN or sub-5 font size is derived from the edit's height, taken as at least 4: a
  // height of 7.2 gives 10.
  if (!(size >= 5)) size = std::max(edit.top - edit.bottom, 4.0) / 0.72;
  // Darkness grows about linearly with the width added around the outlines.
  const double probe = 0.02 * size;
  const double plain = ours(0);
  const double grown = ours(probe);
  // Written negated so that NaN differences also give 0 rather than a division.
  if (!(grown - plain > 1e-6)) return 0;
  const double weight = probe * (theirs - plain) / (grown - plain);
  return std::clamp(weight, -0.06 * size, 0.06 * size);
}

QCoro::Task<std::shared_ptr<GlyphBank>> GlyphBank::forEdit(TextEdit edit, EnginePage page,
                                                          std::optional<PageText> pageText) {
  const QList<PageRect> boxes = boxesOf(edit);
  // Paper is sampled under the boxes' bounds, or under the edit's rectangle when there are no
  // boxes.
  const PageRect area = boxes.isEmpty() ? editBox(edit) : TextHitFinder::boundsOf(boxes);
  const QRgb paper = co_await samplePaper(page, area);
  double inkWeight = 0;
  if (!boxes.isEmpty()) {
    try {
      // The weight region is padded by 30% of the height on each side and rendered at
      // kWeightScale.
      const double pad = 0.3 * area.height();
      const PageRect region =
          LookSampler::clampToPage(page, {area.left - pad, area.top + pad, area.right + pad, area.bottom - pad});
      if (const std::optional<RegionPixels> pixels = co_await LookSampler::renderRegion(page, region, kWeightScale))
        inkWeight = inkWeightFor(edit, paper, region, kWeightScale, *pixels);
    } catch (...) {
      inkWeight = 0;  // a region that does not render leaves the face as it is
    }
  }

  std::vector<double> heights;
  for (const PageRect& b : boxes)
    if (b.height() > 0.5) heights.push_back(b.height());
  // Heights of 0.5 pt or less are ignored, and with none left the line height defaults to 11.
  const double lineHeight = heights.empty() ? 11.0 : median(heights);

  // Held by shared_ptr so that ensureChars can keep the bank alive through weak_from_this while it
  // awaits.
  auto bank = std::make_shared<GlyphBank>(QHash<QChar, GlyphStamp>{}, paper, lineHeight, edit.color, inkWeight);
  try {
    const qsizetype n = std::min(edit.originalText.size(), boxes.size());
    for (qsizetype j = 0; j < n; ++j) {
      const QChar c = edit.originalText.at(j);
      // Only the first occurrence of each character is captured.
      if (isBlank(c) || bank->stamps_.contains(c)) continue;
      std::optional<GlyphStamp> stamp = co_await capture(page, boxes.at(j), paper, boxes.at(j).width());
      if (stamp) bank->stamps_.insert(c, std::move(*stamp));
    }
    if (pageText && !edit.text.isEmpty())
      co_await bank->ensureChars(page, std::move(pageText), edit.text, edit.bottom, lineHeight);
  } catch (...) {
    bank->dispose();
    throw;
  }
  co_return bank;
}

QCoro::Task<> GlyphBank::ensureChars(EnginePage page, std::optional<PageText> pageText, QString text, double bottom,
                                     double lineHeight) {
  // Holds a strong reference across the suspensions below; the reference is empty when the bank is
  // not owned by a shared_ptr.
  const std::shared_ptr<GlyphBank> keepAlive = weak_from_this().lock();
  QList<QChar> missing;
  for (QChar c : text)
    if (!isBlank(c) && !stamps_.contains(c) && !missing.contains(c)) missing.append(c);
  if (missing.isEmpty() || !pageText || disposed_) co_return;

  static const QString narrow = QStringLiteral("1Il.,:;'\"");
  // The typical advance is the median over captured characters that are not narrow and stand over
  // 0.5 pt tall. Without one, bestMatch skips its width test.
  std::vector<double> advances;
  for (auto it = stamps_.cbegin(); it != stamps_.cend(); ++it)
    if (!isBlank(it.key()) && !narrow.contains(it.key()) && it->height > 0.5) advances.push_back(it->advance);
  const std::optional<double> typical = advances.empty() ? std::nullopt : std::optional<double>(median(advances));

  for (QChar c : missing) {
    const std::optional<PageRect> box = bestMatch(*pageText, c, typical, lineHeight, bottom);
    if (!box) continue;
    std::optional<GlyphStamp> stamp = co_await capture(page, *box, paper_, box->width());
    // dispose may run while the capture is awaited, so the flag is checked again before the bank
    // is touched.
    if (disposed_) co_return;
    if (stamp) stamps_.insert(c, std::move(*stamp));
  }
}

void GlyphBank::dispose() {
  // Repeated calls do nothing.
  if (disposed_) return;
  disposed_ = true;
  stamps_.clear();
}

// The new text of an edit as it is set on the old baseline.
struct GlyphBank::NewLine {
  EditTextStyle style;
  double scale = 1;  // canvas units per point
  // In page points, as pdfBaseline gives it.
  double baseline = 0;
  PageRect ink;      // in page points; empty for text without ink
};

EditTextStyle GlyphBank::newTextStyle(const TextEdit& edit, double scale) {
  double size = edit.fontSize;
  if (!(size >= 5)) size = std::max(edit.top - edit.bottom, 4.0) / 0.72;
  // Letter spacing outside -0.25..0.35 pt is clamped, and a non-finite value becomes 0.
  const double spacing = std::isfinite(edit.letterSpacing) ? std::clamp(edit.letterSpacing, -0.25, 0.35) : 0.0;
  EditTextStyle style;
  style.family = edit.fontFamily;
  style.fallbacks = bankFallbacks(edit.fontFamily);
  style.fontSize = size * scale;
  // Weights of 600 and above snap to 700; all others snap to 400.
  style.weight = edit.fontWeight >= 600 ? 700 : 400;
  style.italic = edit.italic;
  style.letterSpacing = spacing * scale;
  style.color = edit.color;
  return style;
}

GlyphBank::NewLine GlyphBank::newLineOf(const TextEdit& edit, const QList<PageRect>& boxes,
                                        const ToScreen& toScreen) const {
  const double left = edit.left, top = edit.top, bottom = edit.bottom;
  NewLine line;
  // The canvas height of one page point, floored at 0.01 so that the divisions below stay finite.
  line.scale = std::max(toScreen({left, bottom + 1, left + 1, bottom}).height(), 0.01);
  line.style = newTextStyle(edit, line.scale);
  // A zero colour is replaced by the bank's ink.
  line.style.color = edit.color == 0 ? ink_ : edit.color;
  line.style.stroke = inkWeight_ * line.scale;
  line.style.paper = isEmptyBank() ? edit.paperColor : paper_;
  line.baseline = pdfBaseline(edit.originalText, boxes, editBox(edit));
  // The ink bounds come in canvas units about the baseline origin. Dividing by the scale and
  // subtracting from the baseline turns them back into page points: ink top -16 at scale 2 lands 8
  // pt above the baseline.
  const QRectF ink = TextMeasure::inkBounds(line.style, edit.text);
  if (!ink.isEmpty()) {
    const double s = line.scale;
    line.ink = {left + ink.left() / s, line.baseline - ink.top() / s, left + ink.right() / s,
                line.baseline - ink.bottom() / s};
  }
  return line;
}

void GlyphBank::paint(QPainter& canvas, const TextEdit& edit, const ToScreen& toScreen) const {
  if (!edit.changed() || !toScreen) return;
  QList<PageRect> boxes = boxesOf(edit);
  const PageRect b = boxes.isEmpty() ? editBox(edit) : TextHitFinder::boundsOf(boxes);
  const double h = b.height();
  // The patch is padded by 14% of the height sideways (at least 1.2 pt) and 12% vertically (at
  // least 0.55 pt). It always reaches the edit's right edge, so a longer new text still lies on
  // paper.
  const double px = std::max(0.14 * h, 1.2);
  const double py = std::max(0.12 * h, 0.55);
  PageRect patch{b.left - px, b.top + py, std::max(b.right, edit.right) + px, b.bottom - py};
  // The new letters keep all their ink (descenders, accents, overhangs): the patch grows to
  // hold it, and the text is clipped to the patch, never to the old words' box.
  const NewLine line = newLineOf(edit, boxes, toScreen);
  if (!line.ink.isEmpty()) {
    // The patch keeps a margin of 10% of the height around the new ink.
    const double m = 0.1 * h;
    patch = patch.united({line.ink.left - m, line.ink.top + m, line.ink.right + m, line.ink.bottom - m});
  }
  const QRgb paper = isEmptyBank() ? edit.paperColor : paper_;
  const QRectF area = toScreen(patch);
  // Alpha is forced opaque so the patch hides the old words.
  canvas.fillRect(area, QColor::fromRgb(paper | 0xFF000000u));
  canvas.save();
  // Intersected with any clip already set; restore() puts the caller's state back.
  canvas.setClipRect(area, Qt::IntersectClip);
  paintText(canvas, edit, toScreen, line);
  canvas.restore();
}

// Draws without a patch or clip; inkWeightFor relies on this to paint onto its own image.
void GlyphBank::paintNewText(QPainter& canvas, const TextEdit& edit, const ToScreen& toScreen) const {
  if (!toScreen) return;
  paintText(canvas, edit, toScreen, newLineOf(edit, boxesOf(edit), toScreen));
}

void GlyphBank::paintText(QPainter& canvas, const TextEdit& edit, const ToScreen& toScreen, const NewLine& line) {
  // The alphabetic baseline on the old one, from the edit's left edge.
  const QRectF anchor = toScreen({edit.left, line.baseline + 0.6, edit.left + 1, line.baseline});
  TextMeasure::paintLine(canvas, line.style, edit.text, QPointF(anchor.left(), anchor.bottom()));
}

QCoro::Task<> GlyphBank::paintOnRenderedPage(QPainter& canvas, TextEdit edit, EnginePage page, double sx, double sy,
                                             std::optional<PageText> pageText) {
  // Freeform and unchanged edits are skipped.
  if (edit.freeform || !edit.changed()) co_return;
  // Page text is loaded only when the caller did not supply it.
  if (!pageText) pageText = co_await loadPageText(page);
  const std::shared_ptr<GlyphBank> bank = co_await forEdit(edit, page, std::move(pageText));
  const DisposeOnExit disposeOnExit{*bank};
  // The page is rendered turned by its rotation: paint upright in unturned page space and let
  // the canvas turn it, so that the patch and the new text land on the old words.
  canvas.save();
  const ToScreen upright = turnCanvas(canvas, page, sx, sy);
  bank->paint(canvas, edit, upright);
  canvas.restore();
}

GlyphBank::ToScreen GlyphBank::turnCanvas(QPainter& canvas, const EnginePage& page, double sx, double sy) {
  // The transform is combined with the canvas's current one. The returned mapping captures the
  // placement by value, so it can be used after this call returns.
  const PagePlacement placement(page.width(), page.height(), page.rotation(), QPointF(0, 0), sx, sy);
  canvas.setTransform(placement.unturnedTransform(), true);
  return [placement](const PageRect& r) { return placement.unturnedRect(r); };
}

}  // namespace tovrin
