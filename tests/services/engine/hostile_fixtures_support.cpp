/*
 * Builds the hostile PDF fixtures as raw bytes. Small helpers make stream objects, deflated data
 * and form XObjects. twoPages puts a hostile content stream on page one beside a plain page two,
 * and numbers extra objects from 7 on. Each builder hands its object list to assemblePdf, and
 * references such as "7 0 R" count on where each object sits in that list. hostileFamilies gathers
 * the two-page files under their names.
 */
#include "hostile_fixtures_support.h"

#include "test_support.h"

namespace tovrin::test {

namespace {

// /Length counts the bytes of data as given, so for deflated data it is the compressed size.
QByteArray stream(const QByteArray& dict, const QByteArray& data) {
  return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// qCompress puts a four-byte length before the zlib stream; dropping it leaves bytes that
// /FlateDecode and the inline /Fl filter read.
QByteArray deflated(const QByteArray& data) { return qCompress(data, 9).mid(4); }  // zlib data, no length

QByteArray form(const QByteArray& resources, const QByteArray& content) {
  return stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + resources + " >>", content);
}

// Objects 1 to 6 are the catalog, the page tree, the hostile page, the plain page and their
// contents; `extra` follow from 7.
QByteArray twoPages(const QByteArray& content, const QByteArray& resources, const QList<QByteArray>& extra,
                    const QByteArray& pageEntries = {}, bool compressed = false) {
  // Page 3 comes first in /Kids, so the hostile page is page 1. Its contents are object 6, after
  // the plain page's object 5, so `compressed` touches only the hostile stream.
  QList<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << " + resources + " >>" +
          pageEntries + " >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>",
      stream({}, "0 0 1 rg 72 72 200 200 re f"),
      compressed ? stream("/Filter /FlateDecode", deflated(content)) : stream({}, content),
  };
  // Appending keeps the first of `extra` at object 7, the number the caller's resources name.
  objects += extra;
  return assemblePdf(objects);
}

QByteArray formCyclePdf() {
  // 7 draws 8 twice and 8 draws 7 twice.
  return twoPages("/A Do", "/XObject << /A 7 0 R >>",
                  {form("/XObject << /B 8 0 R >>", "/B Do q 1 0 0 1 1 1 cm /B Do Q"),
                   form("/XObject << /A 7 0 R >>", "/A Do q 1 0 0 1 1 1 cm /A Do Q")});
}

QByteArray patternCyclePdf() {
  // A tiling pattern of tiny cells whose cell paints with itself and draws a form that does too.
  return twoPages("/Pattern cs /P scn 0 0 612 792 re f", "/Pattern << /P 7 0 R >>",
                  {stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 2 2] /XStep 1 /YStep 1 "
                          "/Resources << /Pattern << /P 7 0 R >> /XObject << /F 8 0 R >> >>",
                          "/Pattern cs /P scn 0 0 2 2 re f /F Do"),
                   form("/Pattern << /P 7 0 R >> /XObject << /F 8 0 R >>", "/Pattern cs /P scn 0 0 612 792 re f /F Do")});
}

// Annotations become objects 9 to 2008, after forms 7 and 8. When i % 100 is zero (20 of them) the
// appearance is object 8, the stream cut short; the rest draw object 7.
QByteArray brokenAppearancesPdf() {
  // Two thousand annotations whose appearance draws itself, and one whose stream is cut short.
  QList<QByteArray> extra{form("/XObject << /X 7 0 R >>", "/X Do /X Do /X Do /X Do"),
                          "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 99999 >>\nstream\n0 0 m"};
  QByteArray annots;
  for (int i = 0; i < 2000; ++i) {
    // Sixty per row, 10 apart across and 20 apart down: i = 61 gives x = 10, y = 20.
    const int x = i % 60 * 10, y = i / 60 * 20;
    extra << "<< /Type /Annot /Subtype /Square /Rect [" + QByteArray::number(x) + ' ' + QByteArray::number(y) + ' ' +
                 QByteArray::number(x + 10) + ' ' + QByteArray::number(y + 10) + "] /AP << /N " +
                 QByteArray::number(i % 100 ? 7 : 8) + " 0 R >> >>";
    annots += QByteArray::number(9 + i) + " 0 R ";
  }
  return twoPages("", {}, extra, " /Annots [" + annots + "]");
}

QByteArray selfMaskedImagePdf() {
  // A large image whose soft mask is the image itself.
  const QByteArray rows = deflated(QByteArray(20000 * 200, char(0x80)));
  return twoPages("q 612 0 0 792 0 0 cm /I Do Q", "/XObject << /I 7 0 R >>",
                  {stream("/Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8 /SMask 7 0 R /Filter /FlateDecode",
                          rows)});
}

}  // namespace

QByteArray slowPagePdf(int images, bool plainPageAfter) {
  // 3000 rows of 65536 one-bit pixels, 8192 bytes each, out of the 46341 the image claims.
  const QByteArray rows = deflated(QByteArray(65536 / 8 * 3000, char(0x55)));
  const QByteArray image = "q 612 0 0 792 0 0 cm BI /W 65536 /H 46341 /BPC 1 /IM true /F /Fl ID " + rows + " EI Q ";
  // With no plain page, object 4 is "null", so the contents stay object 5.
  QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                            plainPageAfter ? "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>" : "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>",
                            plainPageAfter ? "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>" : "null",
                            stream({}, image.repeated(images))};
  // This becomes object 6, the contents the plain page names.
  if (plainPageAfter) objects << stream({}, "0 0 1 rg 72 72 200 200 re f");
  return assemblePdf(objects);
}

QByteArray fanOutFormsPdf(int depth) {
  QList<QByteArray> forms;
  // Form i is object 7 + i and names 7 + i + 1. The last one draws a line, so with depth 32 the
  // line is drawn 2^31 times.
  for (int i = 0; i < depth; ++i) {
    const QByteArray next = QByteArray::number(7 + i + 1);
    forms << (i + 1 < depth ? form("/XObject << /X " + next + " 0 R >>", "q /X Do Q q 1 0 0 1 0.5 0.5 cm /X Do Q")
                            : form({}, "0 0 m 100 100 l S"));
  }
  return twoPages("q /X Do Q", "/XObject << /X 7 0 R >>", forms);
}

QByteArray longContentPdf(int operators) {
  // Each repeated line holds three operators (m, l, S): 3,000,000 gives 1,000,000 lines. max keeps
  // one line when `operators` is below 3.
  return twoPages(QByteArray("0 0 m 1 1 l S\n").repeated(std::max(1, operators / 3)), {}, {}, {}, true);
}

QByteArray repeatedPagePdf(int times) {
  // /Kids repeats object 3 `times` times, and /Count agrees with it; the page has no contents.
  const QList<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + QByteArray("3 0 R ").repeated(times) + "] /Count " + QByteArray::number(times) + " >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> >>"};
  return test::assemblePdf(objects);
}

QList<HostileFamily> hostileFamilies() {
  return {{"fan-out forms", fanOutFormsPdf(32)},       {"form cycle", formCyclePdf()},
          {"pattern cycle", patternCyclePdf()},       {"long content", longContentPdf(3000000)},
          {"broken appearances", brokenAppearancesPdf()}, {"self-masked image", selfMaskedImagePdf()}};
}

}  // namespace tovrin::test
