#include "test_support.h"

#include <QFile>
#include <QRawFont>

#include <stdexcept>

namespace tovrin::test {

QString fixturePath(const QString& name) {
  return QStringLiteral(TOVRIN_SOURCE_DIR "/tests/fixtures/") + name;
}

QByteArray assemblePdf(const QList<QByteArray>& objects, const QByteArray& trailerEntries) {
  QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  QList<qsizetype> offsets;
  for (qsizetype i = 0; i < objects.size(); ++i) {
    offsets.append(out.size());
    out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = out.size();
  out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (qsizetype offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R" + trailerEntries +
         " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return out;
}

QList<QByteArray> embeddedFontObjects(const QString& baseFont, const QString& fontFile, int first) {
  QFile file(fontFile);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read font " + fontFile.toStdString());
  const QByteArray data = file.readAll();
  const QRawFont raw(data, 1000);
  QByteArray widths;
  for (int c = 32; c <= 255; ++c) {
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(raw.glyphIndexesForString(QString(QChar(c))));
    widths += QByteArray::number(advances.isEmpty() ? 0 : qRound(advances.first().x())) + ' ';
  }
  const QByteArray name = baseFont.toLatin1();
  return {"<< /Type /Font /Subtype /TrueType /BaseFont /" + name + " /FirstChar 32 /LastChar 255 /Widths [" +
              widths + "] /Encoding /WinAnsiEncoding /FontDescriptor " + QByteArray::number(first + 1) + " 0 R >>",
          "<< /Type /FontDescriptor /FontName /" + name +
              " /Flags 32 /FontBBox [-200 -300 1200 1000] /ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 700"
              " /StemV 80 /FontFile2 " + QByteArray::number(first + 2) + " 0 R >>",
          "<< /Length " + QByteArray::number(data.size()) + " /Length1 " + QByteArray::number(data.size()) +
              " >>\nstream\n" + data + "\nendstream"};
}

}  // namespace tovrin::test
