// Provides the helpers for the page tool tests. simplePdf writes small uncompressed PDFs, and
// numberedPdf builds on it to number pages by width. storageOf counts how qpdf finds a PDF's
// objects stored. The image helpers encode and draw test pictures, and pageSizesOf and pageTextOf
// reopen bytes through the engine. The define has to come before any qpdf header, because qpdf
// reads it in those headers.
#define POINTERHOLDER_TRANSITION 4
#include "pdf_tools_support.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QBuffer>
#include <QFile>
#include <QPainter>

#include "services/engine/program/pdf_engine.h"
#include "test_support.h"

namespace tovrin::test {

QByteArray simplePdf(const QList<SimplePage>& pages) {
  QList<QByteArray> objects;  // object i + 1
  const int pageCount = static_cast<int>(pages.size());
  // 1 catalog, 2 page tree, 3 font, then a page and its content for each page.
  QByteArray kids;
  // Page i is object 4 + 2i and its content stream is 5 + 2i, so for i = 1 the kid reference is "6
  // 0 R" and its content is object 7.
  for (int i = 0; i < pageCount; ++i) kids += QByteArray::number(4 + 2 * i) + " 0 R ";
  objects << "<< /Type /Catalog /Pages 2 0 R >>";
  objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageCount) + " >>";
  objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  for (int i = 0; i < pageCount; ++i) {
    const SimplePage& p = pages[i];
    QByteArray content;
    if (!p.text.isEmpty()) {
      // The text is set in 24-point F1, 20 points from the left and 50 below the top edge. A page
      // with no text gets an empty content stream.
      content = "BT /F1 24 Tf 20 " + QByteArray::number(p.height - 50) + " Td (" + p.text.toLatin1() + ") Tj ET\n";
    }
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(p.width) + " " +
                   QByteArray::number(p.height) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                   QByteArray::number(5 + 2 * i) + " 0 R >>";
    objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream";
  }
  return assemblePdf(objects);
}

PdfStorage storageOf(const QByteArray& pdf) {
  QPDF q;
  q.processMemoryFile("written", pdf.constData(), static_cast<size_t>(pdf.size()));
  PdfStorage storage;
  for (const auto& [id, entry] : q.getXRefTable()) {
    ++storage.objects;
    // In qpdf's cross-reference table, type 2 marks an object stored inside an object stream.
    if (entry.getType() == 2) ++storage.inObjectStreams;
  }
  // The last cross-reference section, where startxref points: a stream object or "xref".
  const qsizetype start = pdf.lastIndexOf("startxref");
  // The offset after "startxref" (9 characters) is read from the first line of the next 24 bytes.
  // Without that keyword the offset is -1.
  const qsizetype at = start < 0 ? -1 : pdf.mid(start + 9, 24).trimmed().split('\n').value(0).trimmed().toLongLong();
  // The section counts as a cross-reference stream only when it does not start with the "xref"
  // keyword and /XRef appears within 400 bytes of the offset.
  storage.xrefStream = at > 0 && !pdf.mid(at, 4).startsWith("xref") && pdf.mid(at, 400).contains("/XRef");
  for (auto& object : q.getAllObjects()) {
    if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Font")) ++storage.fonts;
    if (object.isStream()) ++storage.streams;
  }
  for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
    storage.annotations.append(static_cast<int>(page.getAnnotations().size()));
  }
  return storage;
}

QByteArray numberedPdf(int pageCount, double firstWidth) {
  QList<SimplePage> pages;
  // Each page is 100 points high with no text, and its width grows by one from firstWidth.
  for (int i = 0; i < pageCount; ++i) pages.append({firstWidth + i, 100, {}});
  return simplePdf(pages);
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  // An empty path is returned when the file cannot be opened or not every byte was written.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
  return path;
}

QByteArray encodeImage(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

QImage printedWords(const QString& words, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("Liberation Sans"));
  // The font is one fifth of the image height, and the text starts a twelfth of the width in from
  // the left, vertically centred.
  font.setPixelSize(size.height() / 5);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(image.rect().adjusted(size.width() / 12, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, words);
  return image;
}

namespace {
QString tempPdf(QTemporaryDir& dir, const QByteArray& pdf) { return writeFile(dir, QStringLiteral("look.pdf"), pdf); }
}  // namespace

QList<QSizeF> pageSizesOf(const QByteArray& pdf) {
  QTemporaryDir dir;
  EngineDocument doc = await(EngineDocument::open(tempPdf(dir, pdf)));
  QList<QSizeF> sizes;
  for (const auto& page : doc.pages()) sizes.append({page.width(), page.height()});
  await(doc.close());
  return sizes;
}

QString pageTextOf(const QByteArray& pdf, int pageNumber) {
  QTemporaryDir dir;
  EngineDocument doc = await(EngineDocument::open(tempPdf(dir, pdf)));
  const QString text = await(doc.page(pageNumber).loadText()).text;
  await(doc.close());
  return text;
}

}  // namespace tovrin::test
