#pragma once
// Document operations that build a new PDF from PDFs or pictures. Each returns bytes and writes
// nothing; the screens save the results.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <stdexcept>

#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_files.h"

namespace tovrin {
namespace PdfTools {

// A picture list of which no file could be read.
class ImageFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a page-by-page operation could not draw, as its result says: "Printed 1,219 of 1,221
// pages: pages 57 and 301 could not be drawn." (`done` of `total` entries; the pages left out,
// listed once each).
QString leftOutText(const QString& verb, int done, int total, QList<int> pages);
// "page 7", "pages 57 and 301", "pages 1, 2, … 10 and 3 more": each page once, in order.
QString pagesNamed(QList<int> pages);

QCoro::Task<QByteArray> merge(QStringList paths);
// Pages in the given order; a number given twice gives the page twice, numbers outside the
// document are skipped.
QCoro::Task<QByteArray> extractPages(QString path, QList<int> pages);
// One PDF per page list, named "part-1.pdf", "part-2.pdf", ...
QCoro::Task<QList<NamedBytes>> splitByRanges(QString path, QList<QList<int>> lists);
// Every page rebuilt as a JPEG page at 82.8 dpi. A page that cannot be drawn, also when tried
// once more in a fresh engine process, is left out and its number added to `leftOut`.
QCoro::Task<QByteArray> compress(QString path, int quality, QList<int>* leftOut = nullptr);
// Every page as a JPEG at dpi (72..300) on the named paper ("A4", "A5", "Letter", "Legal"; any
// other name keeps the page's own size), quality clamped to 35..95. Pages left out as compress.
QCoro::Task<QByteArray> resizePdf(QString path, int dpi, QString pageSize, int quality, QList<int>* leftOut = nullptr);
// One picture per A4 page; files that are no readable picture are skipped.
QCoro::Task<QByteArray> imagesToPdf(QStringList paths);

// Pixel size of a page at dpi with the longer side capped at maxSide (then exactly maxSide).
QSizeF hdPixels(const EnginePage& page, double dpi = 280, double maxSide = 4500);
QSizeF hdPixels(double pageWidth, double pageHeight, double dpi = 280, double maxSide = 4500);

// The whole page at width x height pixels on white, annotations and forms drawn; a null image
// when the page does not render, including a bitmap too large to allocate, or is cancelled.
QCoro::Task<QImage> renderPageImage(EnginePage page, int width, int height, RenderCancel cancel = {});
// Page `number` of the file drawn once more, in the file opened anew (so in an engine process of
// its own if the one that drew it before has ended); a null image when it does not render.
QCoro::Task<QImage> renderPageAgain(QString path, int number, int width, int height);
// renderPageImage, and renderPageAgain when that gives nothing.
QCoro::Task<QImage> renderPageOrAgain(EnginePage page, QString path, int width, int height);

// Pages of one document rendered whole in the order given, a few at once, each in an engine
// process of its own: while the caller waits for one page (or works on it), the next few draw.
// Taken one by one with next(), each page is let go once its image is out. Renders asked ahead
// and not taken are cancelled when this goes (the caller failed or stopped).
class PagesRenderedAhead {
 public:
  using PixelSize = std::function<QSize(const EnginePage&)>;
  // `ahead`: how many pages draw ahead of the one taken (0: one for each process page work spreads over).
  PagesRenderedAhead(const EngineDocument& document, QList<EnginePage> pages, PixelSize size, int ahead = 0);
  ~PagesRenderedAhead();
  PagesRenderedAhead(const PagesRenderedAhead&) = delete;
  PagesRenderedAhead& operator=(const PagesRenderedAhead&) = delete;

  // The image of the next page in the order given, as renderPageImage gives it, the page tried
  // once more in the file opened anew when it gives nothing; call it only while taken() < the
  // number of pages.
  QCoro::Task<QImage> next();
  int taken() const { return taken_; }

 private:
  void askAhead();

  QList<EnginePage> pages_;
  QString path_;
  PixelSize size_;
  int ahead_;
  int asked_ = 0;
  int taken_ = 0;
  RenderCancel cancel_;
  std::deque<QCoro::Task<QImage>> rendering_;
};
// A new PDF of the pages in their order, as bytes. The new document and then the sources (the
// documents the pages come from) are closed on every path, a failure included.
QCoro::Task<QByteArray> pagesToPdf(QList<EnginePage> pages, QList<EngineDocument> sources);

// The picture encoded as "png" or "jpg" (quality -1 for the codec's default) on a worker
// thread; empty when encoding fails.
QCoro::Task<QByteArray> encodePicture(QImage image, QByteArray format, int quality = -1);

}  // namespace PdfTools
}  // namespace tovrin
