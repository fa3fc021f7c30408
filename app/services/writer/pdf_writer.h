#pragma once
// Composes new PDF files from pages of laid-out elements.
//
//   PdfDocument doc;
//   const PdfPageFormat a4 = PdfPageFormat::a4();
//   doc.addPage(a4, PdfInsets::all(48), [&] {
//     return PdfElement::column({
//         PdfElement::text("Title", {.size = 32, .bold = true, .color = PdfColor::fromRgb(0x1C2320)}),
//         PdfElement::sizedBox(std::nullopt, 18),
//         PdfElement::text(body, {.size = 16, .lineHeight = 1.45}),  // wraps within the margins
//         PdfElement::spacer(),                                       // pushes what follows down
//         PdfElement::image(pngOrJpegBytes, PdfImageFit::contain, 28, 28),
//     });
//   });
//   doc.addPage(PdfPageFormat::a4().landscape(), PdfInsets{}, [&] {  // zero margins: whole page
//     return PdfElement::stack({PdfStackChild(10, 20, PdfElement::filledRect(PdfColor{1, 0, 0}, 50, 5))});
//   });
//   QByteArray pdf = co_await doc.save();  // runs off the GUI thread; throws PdfWriterError
//
// Coordinates are points, y downwards from the content box's top-left corner. The build step runs
// at once, inside addPage, on the caller's thread; elements are immutable and cheap to copy.
// Images keep their encoded bytes until the save decodes them, one at a time.
//
// Layout, in short: every element gets a largest size (either side may be unbounded) and picks
// its own size within it.
// - stack: aligned children get the stack's largest size and sit at its top-left corner; placed
//   children get an unbounded size at their offsets. The stack is as large as its largest aligned
//   child, or as large as it may be when all children are placed. Everything is cut at its bounds.
// - sizedBox: the given width and/or height (a missing side follows the child); the child gets it
//   as its largest size.
// - image: the fixed size where given; else as large as it may be, a missing side following the
//   picture's aspect ratio (the pixel size in points when both sides are unbounded). The picture
//   is drawn centred in that box: whole with its aspect ratio kept (contain) or stretched (fill).
// - center: as large as it may be (the child's size on an unbounded side), the child centred.
// - padding / decoratedBox: the child's size plus the insets / the child's size (as large as it
//   may be without a child); the border is drawn inside the box, behind the child.
// - text: wrapped at spaces to the largest width (a word too long for a line is split); "\n"
//   breaks a line. As wide as its longest line, each line size × lineHeight tall.
// - column / row: children one after another at their own size; a child that does not fit in
//   the bounded main side is left out together with all children after it. Spacers share what
//   is left; a line holding a spacer is as long as it may be (a spacer where the main side is
//   unbounded makes the page fail to lay out). Cross side: the widest (tallest) child.
//
// Text is set in the standard Helvetica and Helvetica-Bold fonts (not embedded) with
// WinAnsiEncoding; characters outside it are written as "?".
//
// The save fails with PdfWriterError for an image that cannot be decoded, a page that cannot be
// laid out (margins larger than the page, a negative size, a spacer on an unbounded side, text
// larger than 600 points) and any number that is not finite. No bytes are returned then.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

class QIODevice;

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "models/pdf_page_format.h"

namespace tovrin {

class PdfWriterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A PNG that PngEncoder made, or a print raster (services/engine/wire/print_raster.h), held in memory
// or kept in a file (the rasters of a long print wait in a temporary one): one in a file is read
// only while its page is written, and its image data goes from the file straight into the output.
class OwnPng {
 public:
  OwnPng() = default;
  OwnPng(QByteArray bytes) : bytes_(std::move(bytes)) {}  // NOLINT: in memory
  OwnPng(std::shared_ptr<QIODevice> file, qint64 offset, qint64 size)
      : file_(std::move(file)), offset_(offset), size_(size) {}

  bool isEmpty() const { return !file_ && bytes_.isEmpty(); }
  // The bytes of a PNG in memory; empty for one in a file.
  const QByteArray& bytes() const { return bytes_; }
  const std::shared_ptr<QIODevice>& file() const { return file_; }
  qint64 offset() const { return offset_; }
  qint64 size() const { return file_ ? size_ : bytes_.size(); }
  // `length` bytes from `from` within the PNG, wherever it is. Throws PdfWriterError.
  QByteArray read(qint64 from, qint64 length) const;

 private:
  QByteArray bytes_;
  std::shared_ptr<QIODevice> file_;
  qint64 offset_ = 0;
  qint64 size_ = 0;
};

// Red, green and blue from 0 to 1, opaque.
struct PdfColor {
  double red = 0;
  double green = 0;
  double blue = 0;

  // From 0xRRGGBB (an alpha byte is ignored).
  static PdfColor fromRgb(quint32 rgb);
  friend bool operator==(const PdfColor&, const PdfColor&) = default;
};

enum class PdfFont { helvetica, helveticaBold };

// The fonts of a page's text: plain text uses base, bold text uses bold.
struct PdfTextTheme {
  PdfFont base = PdfFont::helvetica;
  PdfFont bold = PdfFont::helveticaBold;
};

struct PdfTextStyle {
  double size = 12;           // points
  bool bold = false;
  PdfColor color;             // black
  double letterSpacing = 0;   // extra points between letters
  double lineHeight = 1.2;    // a line is size × lineHeight tall
};

enum class PdfImageFit {
  contain,  // whole, aspect ratio kept, centred
  fill,     // stretched over the box
};

enum class PdfCrossAlign { start, center };

namespace pdf_writer_detail {
class Node;
}

struct PdfStackChild;

// A node of the layout tree: a cheap shared handle to an immutable element. A default-constructed
// element is empty: it draws nothing and takes no room.
class PdfElement {
 public:
  PdfElement() = default;

  static PdfElement stack(QList<PdfStackChild> children);
  static PdfElement sizedBox(std::optional<double> width, std::optional<double> height,
                             PdfElement child = {});
  static PdfElement image(QByteArray encoded, PdfImageFit fit = PdfImageFit::contain,
                          std::optional<double> width = {}, std::optional<double> height = {});
  // A PNG that PngEncoder made, or a print raster, in this program: its data goes in as it is
  // without being inflated once more to prove it whole.
  static PdfElement ownPng(OwnPng png, PdfImageFit fit = PdfImageFit::contain,
                           std::optional<double> width = {}, std::optional<double> height = {});
  static PdfElement center(PdfElement child);
  static PdfElement padding(PdfInsets insets, PdfElement child);
  static PdfElement decoratedBox(PdfColor borderColor, double borderWidth, PdfElement child = {});
  static PdfElement filledRect(PdfColor color, double width, double height);
  static PdfElement text(QString text, PdfTextStyle style = {});
  static PdfElement column(QList<PdfElement> children, PdfCrossAlign align = PdfCrossAlign::start);
  static PdfElement row(QList<PdfElement> children, PdfCrossAlign align = PdfCrossAlign::start);
  static PdfElement spacer(double flex = 1);

  bool isEmpty() const { return !node_; }
  const std::shared_ptr<const pdf_writer_detail::Node>& node() const { return node_; }

 private:
  explicit PdfElement(std::shared_ptr<const pdf_writer_detail::Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const pdf_writer_detail::Node> node_;
};

// A child of a stack: placed at (left, top) from the stack's top-left corner, or aligned to it.
struct PdfStackChild {
  PdfStackChild(PdfElement element) : element(std::move(element)) {}  // NOLINT: aligned top-left
  PdfStackChild(double left, double top, PdfElement element)
      : element(std::move(element)), placed(true), left(left), top(top) {}

  PdfElement element;
  bool placed = false;
  double left = 0;
  double top = 0;
};

// One PDF being composed. Pages become PDF pages of exactly their format's size, in the order
// added, never rotated.
class PdfDocument {
 public:
  using BuildStep = std::function<PdfElement()>;

  // contentMargins: the content box's distance from the page edges; none takes the format's
  // margins. The build step runs at once; an exception from it leaves the document unchanged.
  void addPage(const PdfPageFormat& format, std::optional<PdfInsets> contentMargins,
               const BuildStep& build, std::optional<PdfTextTheme> theme = {});
  int pageCount() const { return static_cast<int>(pages_.size()); }

  // The whole file. Lays out and writes every page off the GUI thread.
  QCoro::Task<QByteArray> save() const;
  // The same file written into `out` as it is made, so that images kept in files never all sit in
  // memory at once. `out` is used off the GUI thread until the save ends.
  QCoro::Task<> saveTo(std::shared_ptr<QIODevice> out) const;

  struct Page {
    PdfPageFormat format;
    PdfInsets contentMargins;
    std::optional<PdfTextTheme> theme;
    PdfElement root;
  };

 private:
  QList<Page> pages_;
};

}  // namespace tovrin
