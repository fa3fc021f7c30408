#pragma once
// What a new document made from pages of existing PDFs is to hold, and what came of it: the
// values both the program and the engine process that does the copy know.

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

namespace tovrin::PdfPacker {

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
  enum class Outline : quint8 {
    intoKeptPages,  // the entries that lead into kept pages (and those above them)
    whole,          // every entry, those that lead out of the document too
    perFile,        // one entry per file, titled from `titles`, over its entries into kept pages
  };
  Outline outline = Outline::intoKeptPages;
  QStringList titles;
  // The first file's protection: its encryption, passwords and permissions, on the new document.
  bool protection = false;
};

// What assemble made, and the page count it read in each file, so that the caller can check that
// it read the files as the engine did (a damaged file may be repaired otherwise).
struct Assembled {
  QByteArray bytes;
  QList<int> pageCounts;
};

}  // namespace tovrin::PdfPacker
