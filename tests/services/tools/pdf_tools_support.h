#pragma once
// Small PDFs and pictures made by the tests themselves, and a look back into results.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QTemporaryDir>

namespace tovrin::test {

struct SimplePage {
  double width = 612;
  double height = 792;
  QString text;  // ASCII, one line in Helvetica; empty for a page without text
};

// A PDF of the pages, written by hand: one Helvetica line per page.
QByteArray simplePdf(const QList<SimplePage>& pages);
// Pages whose widths are first, first + 1, ... (100 points high) tell their order in results.
QByteArray numberedPdf(int pageCount, double firstWidth);

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);
QByteArray encodeImage(const QImage& image, const char* format);
// Black words in a real font on white, large enough to read.
QImage printedWords(const QString& words, QSize size = {1200, 300});

// How a written PDF stores its objects, read back by qpdf.
struct PdfStorage {
  int objects = 0;          // every object, loose or in an object stream
  int inObjectStreams = 0;  // of those, the ones inside object streams
  int streams = 0;          // streams, which no object stream can hold
  bool xrefStream = false;  // the cross-reference is a stream, not a table
  int fonts = 0;            // font dictionaries
  QList<int> annotations;   // per page, the entries of its /Annots
};
PdfStorage storageOf(const QByteArray& pdf);

// The page sizes of a PDF, opened through the engine.
QList<QSizeF> pageSizesOf(const QByteArray& pdf);
// The page's text layer, opened through the engine.
QString pageTextOf(const QByteArray& pdf, int pageNumber);

}  // namespace tovrin::test
