#pragma once
// Writes PDFs made from existing PDFs in their compact form: objects gathered into compressed
// object streams, a cross-reference stream, objects nothing refers to dropped, and every
// stream's data kept byte for byte (nothing is decoded or encoded again). Every writer of a PDF
// made from existing PDFs goes through here.
//
//   QByteArray packed = co_await PdfPacker::pack(co_await document.savePdf());
//   Assembled merged = co_await PdfPacker::assemble({a, b}, {{0, 0}, {1, PageOf::kAllPages}});
//
// Both run off the GUI thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

namespace tovrin {

class PdfPackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace PdfPacker {

// A page drawn anew as a picture: a JPEG of the page as shown (its crop box, unturned), in place
// of its content. The page keeps its box, rotation and links; its other annotations and form
// fields are in the picture.
struct PagePicture {
  QByteArray jpeg;
  int pixelWidth = 0;
  int pixelHeight = 0;
};

// Page `index` (0-based) of file `file` (an index into the list of files); index kAllPages
// stands for every page of the file in order.
struct PageOf {
  static constexpr int kAllPages = -1;
  int file = 0;
  int index = 0;
  std::optional<PagePicture> picture;
};

// What a new document keeps of its files besides the pages. Form fields, optional content and
// the named destinations that lead into kept pages are always kept, and every kept link leads
// where it led.
struct Keep {
  enum class Outline {
    intoKeptPages,  // the entries that lead into kept pages (and those above them)
    whole,          // every entry, those that lead out of the document too
    perFile,        // one entry per file, titled from `titles`, over its entries into kept pages
  };
  Outline outline = Outline::intoKeptPages;
  QStringList titles;
};

// What assemble made, and the page count it read in each file, so that the caller can check that
// it read the files as the engine did (a damaged file may be repaired otherwise).
struct Assembled {
  QByteArray bytes;
  QList<int> pageCounts;
};

// The same document, packed. Bytes that cannot be read as a PDF come back as they are: they are
// the engine's own output, whole, and a larger file is better than none.
QCoro::Task<QByteArray> pack(QByteArray pdf);
// A new document of the given pages of the files, in that order (a page may come more than once,
// an index past a file's end is left out), packed. Each page keeps its own content, resources,
// size, rotation and annotations. Throws PdfPackError when a file cannot be read: the caller then
// copies through the engine.
QCoro::Task<Assembled> assemble(QStringList files, QList<PageOf> pages, Keep keep = {});
// Throws PdfPackError unless `pdf` reads as a PDF of exactly `expected` pages, each of them a
// page: a written file is checked before it is handed on.
QCoro::Task<> checkPages(QByteArray pdf, int expected);

// The blocking forms, for work already off the GUI thread; packNow throws PdfPackError.
QByteArray packNow(const QByteArray& pdf);
Assembled assembleNow(const QStringList& files, const QList<PageOf>& pages, const Keep& keep = {});
void checkPagesNow(const QByteArray& pdf, int expected);

}  // namespace PdfPacker
}  // namespace tovrin
