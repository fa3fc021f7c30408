/*
 * Lays out a tree of PdfElements into Laid results and paints those onto a Surface. Each element
 * kind is a Node subclass: its layout takes Limits (a largest width and height, non-finite when
 * unbounded) and returns a Laid holding its own size, its laid-out children with their offsets,
 * and any text lines or image rectangle. Painting walks that Laid and adds the offsets together,
 * so layout decides every position and paint only draws. layoutRoot starts a page with the content
 * box as its limits, and paintLaid dispatches through the node pointer that layoutElement records.
 * Bad numbers and colours are checked during layout and throw PdfWriterError.
 */
#include "services/writer/pdf_writer_layout.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace pdf_writer_detail {

namespace {

// Room for rounding when deciding whether something fits.
constexpr double kFitSlack = 1e-6;

// A side is unbounded when its limit is not finite, as with kUnbounded.
bool bounded(double v) { return std::isfinite(v); }

// An empty element gives a zero-size Laid with a null node, which paintLaid skips. The node
// pointer is set here rather than by each node, and both paintLaid and FlexNode rely on it.
Laid layoutElement(Surface& surface, const PdfElement& element, Limits limits) {
  if (element.isEmpty()) return {};
  Laid laid = element.node()->layout(surface, limits);
  laid.node = element.node().get();
  return laid;
}

// Glyph widths are in thousandths of the text size. Two glyphs of width 500 at size 10 with letter
// spacing 1 give 1000 × 10 / 1000 + 1 × 1 = 11 points.
double textWidth(Surface& surface, PdfFont font, const PdfTextStyle& style, QByteArrayView bytes) {
  if (bytes.isEmpty()) return 0;
  double sum = 0;
  for (char c : bytes) sum += surface.glyphWidth(font, static_cast<unsigned char>(c));
  // Letter spacing follows every glyph; the last one's is not ink.
  return sum * style.size / 1000.0 + style.letterSpacing * double(bytes.size() - 1);
}

// A layer of children drawn in order, so later children paint over earlier ones.
class StackNode final : public Node {
 public:
  explicit StackNode(QList<PdfStackChild> children) : children_(std::move(children)) {}

  Laid layout(Surface& surface, Limits limits) const override {
    Laid laid;
    bool anyAligned = false;
    for (const PdfStackChild& child : children_) {
      if (child.placed) {
        const double left = checkedNumber(child.left, "A stack child's left offset");
        const double top = checkedNumber(child.top, "A stack child's top offset");
        // Placed children get default Limits, an unbounded size. They do not count towards the
        // stack's own size.
        laid.children.push_back(layoutElement(surface, child.element, {}));
        laid.offsets.emplace_back(left, top);
      } else {
        laid.children.push_back(layoutElement(surface, child.element, limits));
        laid.offsets.emplace_back(0, 0);
        laid.width = std::max(laid.width, laid.children.back().width);
        laid.height = std::max(laid.height, laid.children.back().height);
        anyAligned = true;
      }
    }
    // With only placed children the stack fills its limits, and an unbounded side becomes 0.
    if (!anyAligned) {
      laid.width = bounded(limits.maxWidth) ? limits.maxWidth : 0;
      laid.height = bounded(limits.maxHeight) ? limits.maxHeight : 0;
    }
    // Clamps the size so an aligned child cannot make the stack larger than its limits.
    laid.width = std::min(laid.width, limits.maxWidth);
    laid.height = std::min(laid.height, limits.maxHeight);
    return laid;
  }

  // The clip cuts any placed child that reaches past the stack's bounds. The push and pop must
  // stay paired around the children.
  void paint(Surface& surface, const Laid& laid, double x, double y) const override {
    surface.pushClip(QRectF(x, y, laid.width, laid.height));
    Node::paint(surface, laid, x, y);
    surface.popClip();
  }

 private:
  QList<PdfStackChild> children_;
};

class SizedBoxNode final : public Node {
 public:
  SizedBoxNode(std::optional<double> width, std::optional<double> height, PdfElement child)
      : width_(width), height_(height), child_(std::move(child)) {}

  Laid layout(Surface& surface, Limits limits) const override {
    // A given side is clamped to the limit; a missing side passes the limit through. For example,
    // a width of 100 under maxWidth 80 gives 80.
    const double w = width_ ? std::min(checkedSize(*width_, "A box's width"), limits.maxWidth) : limits.maxWidth;
    const double h = height_ ? std::min(checkedSize(*height_, "A box's height"), limits.maxHeight) : limits.maxHeight;
    Laid laid;
    laid.children.push_back(layoutElement(surface, child_, {w, h}));
    laid.offsets.emplace_back(0, 0);
    // A missing side takes the child's size, which can be no larger than the limit passed down.
    laid.width = width_ ? w : laid.children[0].width;
    laid.height = height_ ? h : laid.children[0].height;
    return laid;
  }

 private:
  std::optional<double> width_;
  std::optional<double> height_;
  PdfElement child_;
};

// An image in one of two forms: encoded bytes in memory, or an OwnPng kept in a file (stored_).
// Which one is used depends on whether stored_ has a file.
class ImageNode final : public Node {
 public:
  // encodedHere is true for PNGs that come through ownPng and is passed on to drawImage.
  ImageNode(QByteArray encoded, bool encodedHere, PdfImageFit fit, std::optional<double> width,
            std::optional<double> height)
      : encoded_(std::move(encoded)), encodedHere_(encodedHere), fit_(fit), width_(width), height_(height) {}
  ImageNode(OwnPng stored, PdfImageFit fit, std::optional<double> width, std::optional<double> height)
      : encodedHere_(true), stored_(std::move(stored)), fit_(fit), width_(width), height_(height) {}

  Laid layout(Surface& surface, Limits limits) const override {
    // The pixel size comes from the file or from the bytes, whichever form this node holds.
    const QSize pixels = stored_.file() ? surface.imagePixelSize(stored_) : surface.imagePixelSize(encoded_);
    const double aspect = double(pixels.width()) / double(pixels.height());
    double w = 0;
    double h = 0;
    // A given side is clamped to its limit, and a missing side follows the aspect ratio. For
    // example, a width of 200 with pixels of 400×100 gives an aspect of 4, so h = min(50,
    // maxHeight).
    if (width_ && height_) {
      w = std::min(checkedSize(*width_, "An image's width"), limits.maxWidth);
      h = std::min(checkedSize(*height_, "An image's height"), limits.maxHeight);
    } else if (width_) {
      w = std::min(checkedSize(*width_, "An image's width"), limits.maxWidth);
      h = std::min(w / aspect, limits.maxHeight);
    } else if (height_) {
      h = std::min(checkedSize(*height_, "An image's height"), limits.maxHeight);
      w = std::min(h * aspect, limits.maxWidth);
    } else if (bounded(limits.maxWidth) && bounded(limits.maxHeight)) {
      w = limits.maxWidth;
      h = limits.maxHeight;
    } else if (bounded(limits.maxWidth)) {
      w = limits.maxWidth;
      h = w / aspect;
    } else if (bounded(limits.maxHeight)) {
      h = limits.maxHeight;
      w = h * aspect;
    } else {
      w = pixels.width();
      h = pixels.height();
    }
    Laid laid;
    laid.width = w;
    laid.height = h;
    // fill stretches the picture over the box; contain scales it by the smaller ratio and centres
    // it. For example, a 100×100 box and 400×200 pixels give a scale of 0.25 and a 100×50 picture
    // at y 25.
    if (fit_ == PdfImageFit::fill) {
      laid.picture = QRectF(0, 0, w, h);
    } else {
      const double scale = std::min(w / pixels.width(), h / pixels.height());
      const double pw = pixels.width() * scale;
      const double ph = pixels.height() * scale;
      laid.picture = QRectF((w - pw) / 2, (h - ph) / 2, pw, ph);
    }
    return laid;
  }

  void paint(Surface& surface, const Laid& laid, double x, double y) const override {
    // A picture with no area is skipped rather than drawn.
    if (laid.picture.width() <= 0 || laid.picture.height() <= 0) return;
    if (stored_.file())
      surface.drawImage(stored_, laid.picture.translated(x, y));
    else
      surface.drawImage(encoded_, encodedHere_, laid.picture.translated(x, y));
  }

 private:
  QByteArray encoded_;
  bool encodedHere_;
  OwnPng stored_;  // a PNG in a file, in place of encoded_
  PdfImageFit fit_;
  std::optional<double> width_;
  std::optional<double> height_;
};

class CenterNode final : public Node {
 public:
  explicit CenterNode(PdfElement child) : child_(std::move(child)) {}

  // The child gets the same limits, so on a bounded side it is no larger than the box, and its
  // offset is half the room left over.
  Laid layout(Surface& surface, Limits limits) const override {
    Laid laid;
    laid.children.push_back(layoutElement(surface, child_, limits));
    const Laid& child = laid.children[0];
    // A bounded side is filled completely; an unbounded side takes the child's size, leaving an
    // offset of 0 there.
    laid.width = bounded(limits.maxWidth) ? limits.maxWidth : child.width;
    laid.height = bounded(limits.maxHeight) ? limits.maxHeight : child.height;
    laid.offsets.emplace_back((laid.width - child.width) / 2, (laid.height - child.height) / 2);
    return laid;
  }

 private:
  PdfElement child_;
};

class PaddingNode final : public Node {
 public:
  PaddingNode(PdfInsets insets, PdfElement child) : insets_(insets), child_(std::move(child)) {}

  Laid layout(Surface& surface, Limits limits) const override {
    const double left = checkedSize(insets_.left, "A padding's left side");
    const double top = checkedSize(insets_.top, "A padding's top side");
    const double right = checkedSize(insets_.right, "A padding's right side");
    const double bottom = checkedSize(insets_.bottom, "A padding's bottom side");
    // The inner limits shrink by the insets and stop at 0. An unbounded side stays unbounded,
    // because infinity minus a finite inset is still infinity.
    const Limits inner{std::max(0.0, limits.maxWidth - left - right), std::max(0.0, limits.maxHeight - top - bottom)};
    Laid laid;
    laid.children.push_back(layoutElement(surface, child_, inner));
    laid.offsets.emplace_back(left, top);
    // The child's size plus the insets, clamped so that insets wider than the limits cannot
    // overflow them.
    laid.width = std::min(laid.children[0].width + left + right, limits.maxWidth);
    laid.height = std::min(laid.children[0].height + top + bottom, limits.maxHeight);
    return laid;
  }

 private:
  PdfInsets insets_;
  PdfElement child_;
};

class DecoratedBoxNode final : public Node {
 public:
  DecoratedBoxNode(PdfColor color, double width, PdfElement child)
      : color_(color), width_(width), child_(std::move(child)) {}

  // The colour and border width are checked even when nothing will be drawn, so a bad value fails
  // at every use.
  Laid layout(Surface& surface, Limits limits) const override {
    checkColor(color_);
    checkedSize(width_, "A border's width");
    Laid laid;
    // Without a child the box fills its limits, and an unbounded side becomes 0.
    if (child_.isEmpty()) {
      laid.width = bounded(limits.maxWidth) ? limits.maxWidth : 0;
      laid.height = bounded(limits.maxHeight) ? limits.maxHeight : 0;
      return laid;
    }
    laid.children.push_back(layoutElement(surface, child_, limits));
    laid.offsets.emplace_back(0, 0);
    laid.width = laid.children[0].width;
    laid.height = laid.children[0].height;
    return laid;
  }

  // The border is stroked before the children are painted, so it lies behind them. A zero width or
  // an empty box draws nothing.
  void paint(Surface& surface, const Laid& laid, double x, double y) const override {
    if (width_ > 0 && laid.width > 0 && laid.height > 0)
      surface.strokeRect(QRectF(x, y, laid.width, laid.height), color_, width_);
    Node::paint(surface, laid, x, y);
  }

 private:
  PdfColor color_;
  double width_;
  PdfElement child_;
};

class FilledRectNode final : public Node {
 public:
  FilledRectNode(PdfColor color, double width, double height) : color_(color), width_(width), height_(height) {}

  Laid layout(Surface&, Limits limits) const override {
    checkColor(color_);
    Laid laid;
    // The requested size is clamped to the limits, so a rectangle can come out smaller than asked.
    laid.width = std::min(checkedSize(width_, "A rectangle's width"), limits.maxWidth);
    laid.height = std::min(checkedSize(height_, "A rectangle's height"), limits.maxHeight);
    return laid;
  }

  void paint(Surface& surface, const Laid& laid, double x, double y) const override {
    if (laid.width > 0 && laid.height > 0) surface.fillRect(QRectF(x, y, laid.width, laid.height), color_);
  }

 private:
  PdfColor color_;
  double width_;
  double height_;
};

class TextNode final : public Node {
 public:
  TextNode(QString text, PdfTextStyle style) : text_(std::move(text)), style_(style) {}

  // Normalises line breaks, converts each paragraph to WinAnsi bytes, and wraps it. Lines that
  // overflow the height are then dropped, and the size is measured from the lines that remain.
  Laid layout(Surface& surface, Limits limits) const override {
    checkStyle();
    const PdfFont font = surface.fontFor(style_.bold);
    Laid laid;
    QString text = text_;
    // CRLF must be replaced before a lone CR; otherwise each CRLF would become two breaks and an
    // extra blank line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Every paragraph appends to the same laid.lines, and widths are measured on the converted
    // bytes, the same bytes that are drawn.
    for (QStringView paragraph : QStringView(text).split(QLatin1Char('\n')))
      wrap(surface, font, toWinAnsi(paragraph), limits.maxWidth, laid.lines);
    const double lineBox = style_.size * style_.lineHeight;
    if (bounded(limits.maxHeight)) {
      // Lines that do not fit are left out rather than drawn over what follows.
      const double fitting = lineBox > 0 ? std::floor((limits.maxHeight + kFitSlack) / lineBox) : laid.lines.size();
      if (fitting < double(laid.lines.size())) laid.lines.resize(std::size_t(fitting));
    }
    // The width is that of the longest kept line, clamped to the limit; a single letter wider than
    // the limit is the case the clamp catches.
    for (const QByteArray& line : laid.lines)
      laid.width = std::max(laid.width, textWidth(surface, font, style_, line));
    laid.width = std::min(laid.width, limits.maxWidth);
    laid.height = std::min(lineBox * double(laid.lines.size()), limits.maxHeight);
    return laid;
  }

  void paint(Surface& surface, const Laid& laid, double x, double y) const override {
    const PdfFont font = surface.fontFor(style_.bold);
    const double ascent = surface.ascent(font) * style_.size / 1000.0;
    const double descent = surface.descent(font) * style_.size / 1000.0;
    const double lineBox = style_.size * style_.lineHeight;
    // The glyphs sit in the middle of their line box, as in CSS.
    const double halfLeading = (lineBox - (ascent - descent)) / 2;
    for (std::size_t i = 0; i < laid.lines.size(); ++i) {
      // An empty line still takes its line box, but nothing is drawn for it.
      if (laid.lines[i].isEmpty()) continue;
      const double baseline = y + lineBox * double(i) + halfLeading + ascent;
      surface.drawTextLine(font, style_.size, style_.color, style_.letterSpacing, x, baseline, laid.lines[i]);
    }
  }

 private:
  // Sizes are limited to (0, 600] points and letter spacing to [-30, 300]. A line height must be
  // finite and not negative, and 0 is handled in layout.
  void checkStyle() const {
    const double size = checkedNumber(style_.size, "A text size");
    if (size <= 0 || size > 600) throw PdfWriterError("A text size must be above 0 and at most 600 points.");
    const double spacing = checkedNumber(style_.letterSpacing, "A letter spacing");
    if (spacing < -30 || spacing > 300)
      throw PdfWriterError("A letter spacing must be between -30 and 300 points.");
    checkedSize(style_.lineHeight, "A line height");
    checkColor(style_.color);
  }

  // Greedy wrapping at spaces; a word longer than a line is split between letters.
  void wrap(Surface& surface, PdfFont font, const QByteArray& paragraph, double maxWidth,
            std::vector<QByteArray>& lines) const {
    const auto fits = [&](QByteArrayView s) { return textWidth(surface, font, style_, s) <= maxWidth + kFitSlack; };
    QByteArray current;
    bool open = false;      // a line has been started
    bool broken = false;    // the current line began at a wrap
    // Splitting at single spaces turns runs of spaces into empty words, which keep those extra
    // spaces inside a line.
    for (QByteArray word : paragraph.split(' ')) {
      if (open) {
        // The word joins the current line if the line plus a space and the word still fits;
        // otherwise the line is closed.
        QByteArray candidate = current + ' ' + word;
        if (fits(candidate)) {
          current = std::move(candidate);
          continue;
        }
        lines.push_back(current);
        open = false;
        broken = true;
      }
      // This point is reached after a wrap only when the word could not join the line, so an empty
      // word here would start the new line with a space.
      if (broken && word.isEmpty()) continue;  // no leading spaces after a wrap
      // Splits off the longest fitting start of the word, one line each time, until the rest fits.
      // The first letter is always taken, so a letter wider than the line still makes progress.
      while (word.size() > 1 && !fits(word)) {
        // The longest start of the word that fits, at least one letter.
        qsizetype n = 1;
        double glyphs = surface.glyphWidth(font, static_cast<unsigned char>(word[0]));
        while (n < word.size()) {
          const double more = glyphs + surface.glyphWidth(font, static_cast<unsigned char>(word[n]));
          // The same formula as textWidth, applied to the first n + 1 glyphs.
          if (more * style_.size / 1000.0 + style_.letterSpacing * double(n) > maxWidth + kFitSlack) break;
          glyphs = more;
          ++n;
        }
        lines.push_back(word.first(n));
        word = word.sliced(n);
      }
      // The rest of a split word starts the next line, and following words may still join it.
      current = word;
      open = true;
    }
    // open is false only after empty words were skipped following a wrap, so trailing spaces then
    // add no line.
    if (open || lines.empty()) lines.push_back(current);
  }

  QString text_;
  PdfTextStyle style_;
};

// A column (vertical_) or a row: children are placed one after another along the main side and
// aligned on the cross side.
class FlexNode final : public Node {
 public:
  FlexNode(QList<PdfElement> children, PdfCrossAlign align, bool vertical)
      : children_(std::move(children)), align_(align), vertical_(vertical) {}

  Laid layout(Surface& surface, Limits limits) const override {
    const double maxMain = vertical_ ? limits.maxHeight : limits.maxWidth;
    const double maxCross = vertical_ ? limits.maxWidth : limits.maxHeight;
    // Children are unbounded along the main side so that each reports its natural length; the
    // cross side keeps its limit.
    const Limits childLimits = vertical_ ? Limits{maxCross, kUnbounded} : Limits{kUnbounded, maxCross};
    Laid laid;
    double used = 0;
    double totalFlex = 0;
    for (const PdfElement& child : children_) {
      // Spacers are laid out with zero limits only so their share is checked; their length is set
      // once the free room is known.
      const double flex = child.isEmpty() ? 0 : child.node()->flex();
      if (flex > 0) {
        totalFlex += flex;
        laid.children.push_back(layoutElement(surface, child, {0, 0}));
        continue;
      }
      Laid childLaid = layoutElement(surface, child, childLimits);
      const double length = vertical_ ? childLaid.height : childLaid.width;
      // A child that does not fit is left out, and so is everything after it.
      if (used + length > maxMain + kFitSlack) break;
      used += length;
      laid.children.push_back(std::move(childLaid));
    }
    // Only spacers reached before any break count here.
    if (totalFlex > 0 && !bounded(maxMain))
      throw PdfWriterError(vertical_ ? "A spacer stands in a column whose height is unbounded."
                                     : "A spacer stands in a row whose width is unbounded.");
    // For example, maxMain 100, 60 points used, and spacers with shares 1 and 3 get 10 and 30
    // points.
    const double free = std::max(0.0, bounded(maxMain) ? maxMain - used : 0.0);
    double cross = 0;
    for (Laid& child : laid.children) {
      // The node pointer set by layoutElement identifies which laid children are spacers.
      if (child.node && child.node->flex() > 0) {
        (vertical_ ? child.height : child.width) = free * child.node->flex() / totalFlex;
      }
      cross = std::max(cross, vertical_ ? child.width : child.height);
    }
    cross = std::min(cross, maxCross);
    double position = 0;
    for (const Laid& child : laid.children) {
      const double childCross = vertical_ ? child.width : child.height;
      // Centring uses the cross size after it is clamped, so a child wider than maxCross gets a
      // negative offset.
      const double crossOffset = align_ == PdfCrossAlign::center ? (cross - childCross) / 2 : 0;
      laid.offsets.push_back(vertical_ ? QPointF(crossOffset, position) : QPointF(position, crossOffset));
      position += vertical_ ? child.height : child.width;
    }
    // A line holding a spacer takes the whole main side; otherwise it is as long as its children.
    const double main = totalFlex > 0 ? maxMain : std::min(used, maxMain);
    laid.width = vertical_ ? cross : main;
    laid.height = vertical_ ? main : cross;
    return laid;
  }

 private:
  QList<PdfElement> children_;
  PdfCrossAlign align_;
  bool vertical_;
};

class SpacerNode final : public Node {
 public:
  explicit SpacerNode(double flex) : flex_(flex) {}

  Laid layout(Surface&, Limits) const override {
    if (!(checkedNumber(flex_, "A spacer's share") > 0)) throw PdfWriterError("A spacer's share must be above 0.");
    return {};
  }
  // An invalid share reports 0, so FlexNode lays the spacer out as an ordinary child, and layout
  // at 625 then throws.
  double flex() const override { return std::isfinite(flex_) && flex_ > 0 ? flex_ : 0; }

 private:
  double flex_;
};

// Windows-1252 bytes 0x80 to 0x9F; 0 where the code page has no character.
constexpr char16_t kWinAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A tab becomes a space. Printable ASCII and U+00A0 to U+00FF map to the byte of the same value,
// and the remaining characters come from the table. Anything else, including other control
// characters, becomes '?'. Zero entries are skipped so that no character matches a gap in the
// table.
char winAnsiByte(char32_t c) {
  if (c == U'\t') return ' ';
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kWinAnsiHigh[i] != 0 && kWinAnsiHigh[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

// The default paint for containers without their own: children are drawn in order at their offsets
// from (x, y).
void Node::paint(Surface& surface, const Laid& laid, double x, double y) const {
  for (std::size_t i = 0; i < laid.children.size(); ++i)
    paintLaid(surface, laid.children[i], x + laid.offsets[i].x(), y + laid.offsets[i].y());
}

void paintLaid(Surface& surface, const Laid& laid, double x, double y) {
  if (laid.node) laid.node->paint(surface, laid, x, y);
}

// The content box's width and height are the root's limits.
Laid layoutRoot(Surface& surface, const PdfElement& root, double width, double height) {
  return layoutElement(surface, root, {width, height});
}

QByteArray toWinAnsi(QStringView text) {
  // Composing first (NFC) turns a letter followed by a combining accent into one character, which
  // may exist in the code page. toUcs4 keeps a surrogate pair as one character and therefore one
  // '?'.
  const QString composed = text.toString().normalized(QString::NormalizationForm_C);
  QByteArray out;
  out.reserve(composed.size());
  for (uint c : composed.toUcs4()) out.append(winAnsiByte(char32_t(c)));
  return out;
}

// Returns the value so the check can be used inline.
double checkedNumber(double value, const char* what) {
  if (!std::isfinite(value)) throw PdfWriterError(std::string(what) + " is not a finite number.");
  return value;
}

// Zero passes; only negative or non-finite values throw.
double checkedSize(double value, const char* what) {
  checkedNumber(value, what);
  if (value < 0) throw PdfWriterError(std::string(what) + " is negative.");
  return value;
}

void checkColor(const PdfColor& color) {
  for (double c : {color.red, color.green, color.blue}) {
    checkedNumber(c, "A colour channel");
    if (c < 0 || c > 1) throw PdfWriterError("A colour channel lies outside 0 to 1.");
  }
}

}  // namespace pdf_writer_detail

using namespace pdf_writer_detail;

// Each factory wraps a new immutable node in a shared handle, so copies of an element share it.
PdfElement PdfElement::stack(QList<PdfStackChild> children) {
  return PdfElement(std::make_shared<StackNode>(std::move(children)));
}
PdfElement PdfElement::sizedBox(std::optional<double> width, std::optional<double> height, PdfElement child) {
  return PdfElement(std::make_shared<SizedBoxNode>(width, height, std::move(child)));
}
PdfElement PdfElement::image(QByteArray encoded, PdfImageFit fit, std::optional<double> width,
                             std::optional<double> height) {
  return PdfElement(std::make_shared<ImageNode>(std::move(encoded), false, fit, width, height));
}
PdfElement PdfElement::ownPng(OwnPng png, PdfImageFit fit, std::optional<double> width,
                              std::optional<double> height) {
  // A PNG in a file keeps its OwnPng; one in memory goes in as encoded bytes marked encodedHere.
  if (png.file()) return PdfElement(std::make_shared<ImageNode>(std::move(png), fit, width, height));
  return PdfElement(std::make_shared<ImageNode>(png.bytes(), true, fit, width, height));
}
PdfElement PdfElement::center(PdfElement child) { return PdfElement(std::make_shared<CenterNode>(std::move(child))); }
PdfElement PdfElement::padding(PdfInsets insets, PdfElement child) {
  return PdfElement(std::make_shared<PaddingNode>(insets, std::move(child)));
}
PdfElement PdfElement::decoratedBox(PdfColor borderColor, double borderWidth, PdfElement child) {
  return PdfElement(std::make_shared<DecoratedBoxNode>(borderColor, borderWidth, std::move(child)));
}
PdfElement PdfElement::filledRect(PdfColor color, double width, double height) {
  return PdfElement(std::make_shared<FilledRectNode>(color, width, height));
}
PdfElement PdfElement::text(QString text, PdfTextStyle style) {
  return PdfElement(std::make_shared<TextNode>(std::move(text), style));
}
PdfElement PdfElement::column(QList<PdfElement> children, PdfCrossAlign align) {
  return PdfElement(std::make_shared<FlexNode>(std::move(children), align, true));
}
PdfElement PdfElement::row(QList<PdfElement> children, PdfCrossAlign align) {
  return PdfElement(std::make_shared<FlexNode>(std::move(children), align, false));
}
PdfElement PdfElement::spacer(double flex) { return PdfElement(std::make_shared<SpacerNode>(flex)); }

}  // namespace tovrin
