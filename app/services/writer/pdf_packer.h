#pragma once
// Writes PDFs made from existing PDFs in their compact form: objects gathered into compressed
// object streams, a cross-reference stream, objects nothing refers to dropped, and every
// stream's data kept byte for byte (nothing is decoded or encoded again). Every writer of a PDF
// made from existing PDFs goes through here.
//
//   QByteArray packed = co_await PdfPacker::pack(co_await document.savePdf());
//   QByteArray merged = co_await PdfPacker::assemble({{a, 1}, {b, 2}}, {{0, 0}, {1, 0}, {1, 1}});
//
// Both run off the GUI thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <stdexcept>

namespace tovrin {

class PdfPackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace PdfPacker {

// A file to take pages from, with the page count the engine found in it.
struct SourceFile {
  QString path;
  int pageCount = 0;
};

// Page `index` (0-based) of file `file` (an index into the list of files).
struct PageOf {
  int file = 0;
  int index = 0;
};

// The same document, packed. Bytes that cannot be read as a PDF come back as they are: they are
// the engine's own output, whole, and a larger file is better than none.
QCoro::Task<QByteArray> pack(QByteArray pdf);
// A new document of the given pages of the files, in that order (a page may come more than once),
// packed. Each page keeps its own content, resources, size, rotation and annotations. Throws
// PdfPackError when a file cannot be read, or reads with another page count than the engine
// found (a damaged file that the two repair differently): the caller then copies through the engine.
QCoro::Task<QByteArray> assemble(QList<SourceFile> files, QList<PageOf> pages);

// The blocking forms, for work already off the GUI thread; packNow throws PdfPackError.
QByteArray packNow(const QByteArray& pdf);
QByteArray assembleNow(const QList<SourceFile>& files, const QList<PageOf>& pages);

}  // namespace PdfPacker
}  // namespace tovrin
