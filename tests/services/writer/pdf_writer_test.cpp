/*
 * Tests PdfDocument and its element tree by saving documents and reading the bytes back in two
 * ways. The first is a small reader, ParsedPdf, that follows the cross-reference table to the page
 * objects, together with interpret, which turns a page's drawing operators into rectangles, text
 * runs and picture placements in y-down points. The second is the PDF engine, which must open
 * every saved file with the right page count and is used to render pages and extract text. Helpers
 * such as savePage, drawnOn and rendered chain these steps, so most tests build one element, save
 * it, and compare drawn geometry or pixels.
 */
#include <gtest/gtest.h>

#include "services/engine/program/pdf_engine.h"
#include "services/writer/pdf_writer.h"
#include "services/engine/wire/print_raster.h"
#include "services/writer/png_encoder.h"
#include "print_raster_support.h"
#include "test_support.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <functional>

using namespace tovrin;

namespace {

// ---- reading back what the writer wrote -------------------------------------------------------

QByteArray inflate(const QByteArray& deflated) {
  // qUncompress wants a size hint in front; it grows its buffer when the hint is short.
  QByteArray framed(4, '\0');
  // A hint four times the input plus 64 bytes, e.g. 464 for 100 deflated bytes, so most streams
  // inflate without regrowing.
  const quint32 hint = quint32(deflated.size()) * 4 + 64;
  // qUncompress reads the hint as a big-endian 32-bit number, most significant byte first.
  for (int i = 0; i < 4; ++i) framed[i] = char((hint >> (24 - 8 * i)) & 0xFF);
  return qUncompress(framed + deflated);
}

// One indirect object as read from the file: its dictionary text (or bare value), and its stream
// bytes when it has one.
struct PdfObject {
  QByteArray dict;
  QByteArray stream;  // raw, as stored
  bool hasStream = false;
};

// Finds "/Key N 0 R" and returns N, or -1 when the key has no indirect reference.
int refIn(const QByteArray& dict, const char* key) {
  const QRegularExpression re(QStringLiteral("/%1\\s+(\\d+)\\s+0\\s+R").arg(QLatin1String(key)));
  const auto m = re.match(QString::fromLatin1(dict));
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString nameIn(const QByteArray& dict, const char* key) {
  // The optional "[" lets an array of names yield its first name, so "/Filter [ /FlateDecode
  // /RunLengthDecode ]" gives "FlateDecode".
  const QRegularExpression re(QStringLiteral("/%1\\s*\\[?\\s*/([A-Za-z0-9+\\-]+)").arg(QLatin1String(key)));
  const auto m = re.match(QString::fromLatin1(dict));
  return m.hasMatch() ? m.captured(1) : QString();
}

int intIn(const QByteArray& dict, const char* key) {
  // Returns the first direct integer after the key, or -1 when none matches.
  const QRegularExpression re(QStringLiteral("/%1\\s+(\\d+)(?!\\s+\\d+\\s+R)").arg(QLatin1String(key)));
  const auto m = re.match(QString::fromLatin1(dict));
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QList<double> numbersIn(const QByteArray& dict, const char* key) {
  // Takes the first bracketed array after the key and splits it on spaces, so "/MediaBox [0 0 300
  // 400]" gives {0, 0, 300, 400}. Without a match the list is empty.
  const QRegularExpression re(QStringLiteral("/%1\\s*\\[([^\\]]*)\\]").arg(QLatin1String(key)));
  const auto m = re.match(QString::fromLatin1(dict));
  QList<double> out;
  if (m.hasMatch())
    for (const QString& n : m.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) out.append(n.toDouble());
  return out;
}

// The file read through its own cross-reference table, as a reader would.
class ParsedPdf {
 public:
  // Parsing runs once here; ok() then tells whether every check in parse and readObject held.
  explicit ParsedPdf(QByteArray bytes) : bytes_(std::move(bytes)) { parse(); }

  bool ok() const { return ok_; }
  const QByteArray& bytes() const { return bytes_; }
  const QByteArray& trailer() const { return trailer_; }
  const QMap<int, PdfObject>& objects() const { return objects_; }
  // The id must be in the table: the lookup result is used without a check.
  const PdfObject& object(int id) const { return objects_.find(id).value(); }
  const QList<int>& pages() const { return pages_; }

  QByteArray streamData(int id) const {
    const PdfObject& o = object(id);
    // Streams without FlateDecode, such as JPEG data kept as DCTDecode, come back exactly as
    // stored.
    if (nameIn(o.dict, "Filter") != "FlateDecode") return o.stream;
    const QByteArray data = inflate(o.stream);
    const qsizetype parms = o.dict.indexOf("/DecodeParms");
    if (parms < 0) return data;
    const QByteArray p = o.dict.mid(parms);
    // Only the PNG predictor family at 8 bits is expected here, so any other parameters count as a
    // test failure before the rows are undone.
    EXPECT_EQ(intIn(p, "Predictor"), 15);
    EXPECT_EQ(intIn(p, "BitsPerComponent"), 8);
    return unpredicted(data, intIn(p, "Colors"), intIn(p, "Columns"));
  }
  // Rows that carry PNG filters, undone.
  static QByteArray unpredicted(const QByteArray& data, int colours, int columns) {
    // Each row is one filter-type byte followed by colours × columns bytes; e.g. 3 colours and 2
    // columns give rows of 7 bytes. The loop drops a trailing partial row, and the first row's
    // "previous" is all zeros.
    const int length = colours * columns;
    QByteArray out;
    QByteArray previous(length, '\0');
    for (qsizetype at = 0; at + length + 1 <= data.size(); at += length + 1) {
      const int type = static_cast<unsigned char>(data[at]);
      QByteArray row = data.mid(at + 1, length);
      for (int i = 0; i < length; ++i) {
        // a is the byte one pixel to the left and c the one above it. Both are 0 in the first
        // pixel of a row, as PNG defines.
        const int a = i >= colours ? static_cast<unsigned char>(row[i - colours]) : 0;
        const int b = static_cast<unsigned char>(previous[i]);
        const int c = i >= colours ? static_cast<unsigned char>(previous[i - colours]) : 0;
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        // Ties go to a, then b, then c, which is the order PNG's Paeth predictor uses.
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        // Types 1 to 4 are Sub, Up, Average and Paeth. Type 0 and any other value add nothing.
        const int add = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth : 0;
        row[i] = char(static_cast<unsigned char>(row[i]) + add);
      }
      out += row;
      previous = row;
    }
    return out;
  }
  // The page's /Contents must be one indirect reference; its stream is returned decoded.
  QByteArray content(int pageIndex) const { return streamData(refIn(object(pages_[pageIndex]).dict, "Contents")); }
  // The top of the MediaBox, i.e. the height when the box starts at 0. It is 0 when the box has
  // fewer than four numbers.
  double pageHeight(int pageIndex) const { return numbersIn(object(pages_[pageIndex]).dict, "MediaBox").value(3); }

  // The BaseFont of a page's font resource name, e.g. "F1" -> "Helvetica".
  QString baseFont(int pageIndex, const QByteArray& resource) const {
    const QByteArray& page = object(pages_[pageIndex]).dict;
    // Searching only from "/Font" on keeps a resource name such as F1 from matching a key
    // elsewhere in the page dictionary.
    const int id = refIn(page.mid(page.indexOf("/Font")), resource.constData());
    return id > 0 ? nameIn(object(id).dict, "BaseFont") : QString();
  }
  int imageObject(int pageIndex, const QByteArray& resource) const {
    const QByteArray& page = object(pages_[pageIndex]).dict;
    // The same lookup inside the page's XObject resources, returning -1 when the name is absent.
    return refIn(page.mid(page.indexOf("/XObject")), resource.constData());
  }

 private:
  void fail(const QString& why) {
    // Reports through gtest so a bad file fails the running test, and also marks the parse as not
    // ok for callers that check ok().
    ADD_FAILURE() << "malformed PDF: " << why.toStdString();
    ok_ = false;
  }

  void parse() {
    const qsizetype sx = bytes_.lastIndexOf("startxref");
    // Only the last startxref counts; the offset is the first line of the following bytes.
    if (sx < 0) return fail("no startxref");
    const qint64 xref = bytes_.mid(sx + 9, 24).trimmed().split('\n').value(0).trimmed().toLongLong();
    if (bytes_.mid(xref, 4) != "xref") return fail("startxref does not point at the table");
    const qsizetype trailerAt = bytes_.indexOf("trailer", xref);
    trailer_ = bytes_.mid(trailerAt, sx - trailerAt);
    // Tokens of the table as "xref", first id, count, then offset, generation and n/f for each
    // entry. This reads one subsection starting at object 0.
    const QList<QByteArray> t = bytes_.mid(xref, trailerAt - xref).simplified().split(' ');
    const int count = t.value(2).toInt();
    // For example, a count of 5 needs 3 + 15 = 18 tokens; extra or missing entries fail here.
    if (t.size() != 3 + 3 * count) return fail("table size");
    // A wrong /Size is reported but parsing goes on, unlike the other failures, which stop it.
    if (!trailer_.contains("/Size " + QByteArray::number(count))) fail("trailer /Size");
    for (int i = 0; i < count; ++i) {
      if (t[3 + 3 * i + 2] == "f") continue;
      const qint64 offset = t[3 + 3 * i].toLongLong();
      const QByteArray head = QByteArray::number(i) + " 0 obj";
      // Each in-use entry's offset must land exactly on "i 0 obj", so an offset that is off by
      // even one byte fails.
      if (bytes_.mid(offset, head.size()) != head) return fail(QStringLiteral("entry %1 misses its object").arg(i));
      objects_.insert(i, readObject(offset + head.size()));
    }
    const int root = refIn(trailer_, "Root");
    if (!objects_.contains(root)) return fail("no catalog");
    const int pagesId = refIn(object(root).dict, "Pages");
    // Pages come in the order of the root Pages node's /Kids; a nested page tree is not followed.
    const QByteArray kids = object(pagesId).dict.mid(object(pagesId).dict.indexOf("/Kids"));
    static const QRegularExpression ref(QStringLiteral("(\\d+)\\s+0\\s+R"));
    auto it = ref.globalMatch(QString::fromLatin1(kids.left(kids.indexOf(']'))));
    while (it.hasNext()) pages_.append(it.next().captured(1).toInt());
  }

  PdfObject readObject(qint64 at) {
    PdfObject o;
    const qint64 open = bytes_.indexOf("<<", at);
    // When something other than whitespace comes before the first "<<", the object is a bare value
    // such as a number, taken whole up to endobj.
    if (open < 0 || bytes_.mid(at, open - at).trimmed().size() != 0) {  // a bare value
      o.dict = bytes_.mid(at, bytes_.indexOf("endobj", at) - at).trimmed();
      return o;
    }
    int depth = 0;
    qint64 i = open;
    // Counts nested "<<" and ">>" pairs, stepping over the second character of each, until the
    // dictionary that opened at `open` closes.
    for (; i < bytes_.size(); ++i) {
      if (bytes_.mid(i, 2) == "<<") depth++, i++;
      else if (bytes_.mid(i, 2) == ">>" && --depth == 0) break;
      else if (bytes_.mid(i, 2) == ">>") i++;
    }
    o.dict = bytes_.mid(open, i + 2 - open);
    qint64 after = i + 2;
    while (after < bytes_.size() && QChar(bytes_[after]).isSpace()) ++after;
    if (bytes_.mid(after, 6) == "stream") {
      qint64 data = after + 6;
      // The stream keyword may end with CR LF or LF alone; the data starts after either.
      if (bytes_[data] == '\r') ++data;
      if (bytes_[data] == '\n') ++data;
      int length = 0;
      const int lengthRef = refIn(o.dict, "Length");
      if (lengthRef > 0) {
        // An indirect /Length is read from the line after "N 0 obj", so that object must hold its
        // number on its own line.
        const qint64 lengthAt = bytes_.indexOf(QByteArray("\n") + QByteArray::number(lengthRef) + " 0 obj");
        length = bytes_.mid(lengthAt + 1).split('\n').value(1).trimmed().toInt();
      } else {
        length = QRegularExpression(QStringLiteral("/Length\\s+(\\d+)")).match(QString::fromLatin1(o.dict)).captured(1).toInt();
      }
      o.stream = bytes_.mid(data, length);
      o.hasStream = true;
      // The stored length must bring the reader to within 12 bytes of endstream, which catches a
      // /Length that is too short or too long.
      if (!bytes_.mid(data + length, 12).contains("endstream")) fail("stream length");
    }
    return o;
  }

  QByteArray bytes_;
  QByteArray trailer_;
  QMap<int, PdfObject> objects_;
  QList<int> pages_;
  bool ok_ = true;
};

// What a page's content stream draws, in points with y downwards from the page's top.
struct Drawn {
  struct Fill { QRectF rect; QColor color; };
  struct Stroke { QRectF rect; QColor color; double width; };
  struct Text { QPointF origin; QByteArray font; double size; double charSpace; QColor color; QByteArray bytes; };
  struct Image { QRectF rect; QByteArray name; };
  QList<Fill> fills;
  QList<Stroke> strokes;
  QList<QRectF> clips;
  QList<Text> texts;
  QList<Image> images;
};

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

// Understands only the operators listed below; any other token is skipped and still clears the
// operands. The transform keeps just scale and translation, so e.g. "q 100 0 0 100 50 50 cm /Im1
// Do Q" on a 400-point page places Im1 at (50, 250), 100 by 100.
Drawn interpret(const QByteArray& content, double pageHeight) {
  Drawn drawn;
  QList<QByteArray> operands;
  QColor fill = Qt::black, stroke = Qt::black;
  double lineWidth = 1, charSpace = 0, fontSize = 0;
  QByteArray font;
  QPointF textLine;
  struct Ctm { double a = 1, d = 1, e = 0, f = 0; };
  Ctm ctm;
  QList<Ctm> saved;
  QList<QRectF> path;
  bool clipNext = false;
  const auto num = [&](int i) { return operands.value(i).toDouble(); };
  const auto down = [&](double x, double y, double w, double h) {  // PDF rect -> y downwards
    // PDF rectangles start at their bottom-left; e.g. y 10 with height 20 on a 400-point page
    // gives a top of 370.
    return QRectF(x, pageHeight - y - h, w, h).normalized();
  };
  qsizetype i = 0;
  while (i < content.size()) {
    const char c = content[i];
    if (QChar(c).isSpace()) { ++i; continue; }
    if (c == '(') {
      QByteArray s;
      int depth = 1;
      // Nested parentheses stay in the string and only the matching close ends it.
      for (++i; i < content.size() && depth > 0; ++i) {
        char ch = content[i];
        if (ch == '\\') {
          const char e = content[++i];
          if (e >= '0' && e <= '7') {
            int v = 0, n = 0;
            while (n < 3 && content[i] >= '0' && content[i] <= '7') v = v * 8 + (content[i++] - '0'), ++n;
            // The octal loop stops one past the last digit, and the for's own ++i would skip a
            // character without this step back.
            --i;
            s += char(v);
          } else {
            // Any other escaped character stands for itself, so "\(" gives "(" and "\\" gives "\".
            s += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
          }
        } else if (ch == '(') { depth++; s += ch; }
        else if (ch == ')') { if (--depth > 0) s += ch; }
        else s += ch;
      }
      operands.append(s);
      continue;
    }
    qsizetype j = i + 1;
    while (j < content.size() && !QChar(content[j]).isSpace() && content[j] != '(' && content[j] != '/') ++j;
    const QByteArray token = content.mid(i, j - i);
    i = j;
    // Names, numbers and signs are operands; names lose their slash, so "/Im1" is stored as "Im1".
    if (token[0] == '/' || token[0] == '-' || token[0] == '.' || (token[0] >= '0' && token[0] <= '9')) {
      operands.append(token[0] == '/' ? token.mid(1) : token);
      continue;
    }
    if (token == "rg") fill = rgb(num(0), num(1), num(2));
    else if (token == "RG") stroke = rgb(num(0), num(1), num(2));
    else if (token == "w") lineWidth = num(0);
    else if (token == "q") saved.append(ctm);
    else if (token == "Q") ctm = saved.takeLast();
    else if (token == "cm") ctm = {num(0) * ctm.a, num(3) * ctm.d, ctm.a * num(4) + ctm.e, ctm.d * num(5) + ctm.f};
    else if (token == "re") path.append(QRectF(num(0), num(1), num(2), num(3)));
    else if (token == "W") clipNext = true;
    else if (token == "f" || token == "S" || token == "n") {
      for (const QRectF& r : path) {
        const QRectF d = down(r.x(), r.y(), r.width(), r.height());
        if (token == "f") drawn.fills.append({d, fill});
        if (token == "S") drawn.strokes.append({d, stroke, lineWidth});
        if (clipNext) drawn.clips.append(d);
      }
      path.clear();
      clipNext = false;
    } else if (token == "BT") textLine = {};
    else if (token == "Tf") { font = operands.value(0); fontSize = num(1); }
    else if (token == "Tc") charSpace = num(0);
    else if (token == "Td") textLine += QPointF(num(0), num(1));
    else if (token == "Tj") drawn.texts.append({QPointF(textLine.x(), pageHeight - textLine.y()), font, fontSize, charSpace, fill, operands.value(0)});
    else if (token == "Do") drawn.images.append({down(ctm.e, ctm.f, ctm.a, ctm.d), operands.value(0)});
    operands.clear();
  }
  return drawn;
}

// ---- building documents ------------------------------------------------------------------------

QByteArray encode(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // A quality of -1 leaves the format's default in place.
  image.save(&buffer, format, quality);
  return bytes;
}

QImage solid(int w, int h, QColor color, QImage::Format format = QImage::Format_RGB32) {
  QImage image(w, h, format);
  image.fill(color);
  return image;
}

EngineDocument openInEngine(const QByteArray& pdf) {
  // Initialization runs on each call and is awaited before any file opens.
  test::await(PdfEngine::initialize());
  // All written files share one directory that lasts for the whole test run, each with a new
  // number so none is overwritten.
  static QTemporaryDir dir;
  static int count = 0;
  const QString path = dir.filePath(QStringLiteral("written%1.pdf").arg(++count));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(pdf);
  file.close();
  return test::await(EngineDocument::open(path));
}

// Saves and checks that the file opens in the engine with every page.
QByteArray save(const PdfDocument& doc) {
  const QByteArray pdf = test::await(doc.save());
  EngineDocument opened = openInEngine(pdf);
  EXPECT_EQ(opened.pageCount(), doc.pageCount());
  test::await(opened.close());
  return pdf;
}

// The page rendered at one pixel per point on white.
QImage rendered(const QByteArray& pdf, int pageNumber = 1) {
  EngineDocument doc = openInEngine(pdf);
  const EnginePage& page = doc.page(pageNumber);
  PageRenderArgs args;
  // Rounding the page's size in points gives one pixel per point, so test coordinates read
  // directly as pixels.
  args.fullWidth = int(std::lround(page.width()));
  args.fullHeight = int(std::lround(page.height()));
  const QImage image = test::await(page.render(args)).toImage();
  test::await(doc.close());
  return image;
}

// One page of the given format and margins holding root.
QByteArray savePage(PdfElement root, PdfPageFormat format = {300, 400, {}}, PdfInsets margins = {}) {
  PdfDocument doc;
  doc.addPage(format, margins, [&] { return root; });
  return save(doc);
}

Drawn drawnOn(const QByteArray& pdf, int pageIndex = 0) {
  ParsedPdf parsed(pdf);
  EXPECT_TRUE(parsed.ok());
  // An empty Drawn lets the test go on to report its own expectations after a parse failure.
  if (!parsed.ok() || pageIndex >= parsed.pages().size()) return {};
  return interpret(parsed.content(pageIndex), parsed.pageHeight(pageIndex));
}

void expectRect(const QRectF& actual, const QRectF& expected, const char* what) {
  EXPECT_NEAR(actual.left(), expected.left(), 0.01) << what;
  EXPECT_NEAR(actual.top(), expected.top(), 0.01) << what;
  EXPECT_NEAR(actual.width(), expected.width(), 0.01) << what;
  EXPECT_NEAR(actual.height(), expected.height(), 0.01) << what;
}

// The filled rectangle of a colour; fails when there is not exactly one.
QRectF fillOf(const Drawn& drawn, QColor color) {
  QList<QRectF> found;
  // Channels are compared within 0.01, which absorbs the rounding of colour numbers written as
  // text.
  for (const auto& f : drawn.fills)
    if (std::abs(f.color.redF() - color.redF()) < 0.01 && std::abs(f.color.greenF() - color.greenF()) < 0.01 &&
        std::abs(f.color.blueF() - color.blueF()) < 0.01)
      found.append(f.rect);
  EXPECT_EQ(found.size(), 1) << "fills of " << color.name().toStdString();
  return found.value(0);
}

PdfElement probe(QColor color, double w, double h) {
  return PdfElement::filledRect(PdfColor{color.redF(), color.greenF(), color.blueF()}, w, h);
}

// Helvetica advance widths (thousandths of an em) of the letters the wrapping tests use.
double helveticaWidth(char c) {
  static const QMap<char, int> widths = {
      {' ', 278}, {'a', 556}, {'b', 556}, {'c', 500}, {'d', 556}, {'e', 556}, {'f', 278}, {'g', 556},
      {'h', 556}, {'i', 222}, {'j', 222}, {'k', 500}, {'l', 222}, {'m', 833}, {'n', 556}, {'o', 556},
      {'p', 556}, {'q', 556}, {'r', 333}, {'s', 500}, {'t', 278}, {'u', 556}, {'v', 500}, {'w', 722},
      {'x', 500}, {'y', 500}, {'z', 500}};
  EXPECT_TRUE(widths.contains(c)) << "no width for " << c;
  return widths.value(c);
}

double lineWidth(const QByteArray& line, double size, double spacing) {
  double sum = 0;
  for (char c : line) sum += helveticaWidth(c);
  // Spacing is added between characters only, once for each of the n - 1 gaps; e.g. "ab" at 12
  // points with 1.5 spacing is 1112 × 12 / 1000 + 1.5 = 14.844.
  return sum * size / 1000 + spacing * double(line.size() - 1);
}

}  // namespace

// ---- the file ----------------------------------------------------------------------------------

TEST(PdfWriterFile, IsVersionOneFiveWithoutInfoWithCompressedContentAndStandardFonts) {
  // The first page uses explicit margins and a bold run; the second uses no margins and a theme
  // given as a regular and a bold font.
  PdfDocument doc;
  doc.addPage(PdfPageFormat::a4(), PdfInsets::all(48), [] {
    return PdfElement::column({PdfElement::text("Plain"), PdfElement::text("Bold", {.bold = true})});
  });
  doc.addPage(PdfPageFormat::letter(), std::nullopt, [] { return PdfElement::text("Second page"); },
              PdfTextTheme{PdfFont::helvetica, PdfFont::helveticaBold});
  const QByteArray pdf = save(doc);

  EXPECT_TRUE(pdf.startsWith("%PDF-1.5\n"));
  EXPECT_FALSE(pdf.contains("/Info"));
  EXPECT_FALSE(pdf.contains("/Producer"));
  EXPECT_FALSE(pdf.contains("Haru"));
  ParsedPdf parsed(pdf);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed.pages().size(), 2);
  for (int p = 0; p < 2; ++p) {
    const PdfObject& contents = parsed.object(refIn(parsed.object(parsed.pages()[p]).dict, "Contents"));
    EXPECT_EQ(nameIn(contents.dict, "Filter"), "FlateDecode");
    EXPECT_FALSE(parsed.content(p).isEmpty());
  }
  QStringList fonts;
  // Each font object in the file is checked, so the sorted list also proves there are exactly two
  // fonts and no duplicates.
  for (const PdfObject& o : parsed.objects()) {
    if (nameIn(o.dict, "Type") != "Font") continue;
    fonts << nameIn(o.dict, "BaseFont");
    EXPECT_EQ(nameIn(o.dict, "Subtype"), "Type1");
    EXPECT_EQ(nameIn(o.dict, "Encoding"), "WinAnsiEncoding");
    EXPECT_FALSE(o.dict.contains("/FontDescriptor"));  // not embedded
  }
  fonts.sort();
  EXPECT_EQ(fonts, QStringList({"Helvetica", "Helvetica-Bold"}));
}

TEST(PdfWriterFile, PagesHaveTheirFormatsInOrderAndAreNeverRotated) {
  // The second format is Letter turned to 792 by 612, and the third is a custom format wider than
  // it is tall.
  const QList<PdfPageFormat> formats = {PdfPageFormat::a4(), PdfPageFormat::letter().landscape(), {200, 100, {}}};
  PdfDocument doc;
  for (const PdfPageFormat& format : formats) doc.addPage(format, PdfInsets{}, [] { return PdfElement(); });
  const QByteArray pdf = save(doc);
  EngineDocument opened = openInEngine(pdf);
  ASSERT_EQ(opened.pageCount(), formats.size());
  for (int i = 0; i < formats.size(); ++i) {
    // The engine reports page sizes by its 1-based page numbers.
    EXPECT_NEAR(opened.page(i + 1).width(), formats[i].width, 0.01) << i;
    EXPECT_NEAR(opened.page(i + 1).height(), formats[i].height, 0.01) << i;
    EXPECT_EQ(opened.page(i + 1).rotation(), 0);
  }
  test::await(opened.close());
  ParsedPdf parsed(pdf);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed.pages().size(), formats.size());
  for (int i = 0; i < formats.size(); ++i) {
    const QList<double> box = numbersIn(parsed.object(parsed.pages()[i]).dict, "MediaBox");
    ASSERT_EQ(box.size(), 4);
    // Index 2 and 3 of the MediaBox are the top-right corner, which equals the page size for a box
    // starting at the origin.
    EXPECT_NEAR(box[2], formats[i].width, 0.01) << i;
    EXPECT_NEAR(box[3], formats[i].height, 0.01) << i;
    EXPECT_FALSE(parsed.object(parsed.pages()[i]).dict.contains("/Rotate"));
  }
}

TEST(PdfPageFormat, OrientationFormsSwapOnlyWhenNeededAndKeepMargins) {
  const PdfInsets margins{1, 2, 3, 4};
  const PdfPageFormat a4 = PdfPageFormat::a4().withMargins(margins);
  EXPECT_EQ(a4.margins, margins);
  EXPECT_EQ(PdfPageFormat::a4().width, 595.28);
  EXPECT_EQ(PdfPageFormat::a4().height, 841.89);
  EXPECT_EQ(PdfPageFormat::letter().width, 612);
  EXPECT_EQ(PdfPageFormat::letter().height, 792);

  // Margins ride along with the swap: only width and height trade places.
  EXPECT_EQ(a4.landscape(), (PdfPageFormat{841.89, 595.28, margins}));
  EXPECT_EQ(a4.portrait(), a4);
  EXPECT_EQ(a4.landscape().landscape(), a4.landscape());
  EXPECT_EQ(a4.landscape().portrait(), a4);
  const PdfPageFormat square{100, 100, margins};
  EXPECT_EQ(square.landscape(), square);
  EXPECT_EQ(square.portrait(), square);
  // The insets' first and third values are the horizontal pair and the second and fourth the
  // vertical one: 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_DOUBLE_EQ(a4.availableWidth(), 595.28 - 4);
  EXPECT_DOUBLE_EQ(a4.availableHeight(), 841.89 - 6);
}

// ---- text --------------------------------------------------------------------------------------

TEST(PdfWriterText, WrapsGreedilyWithinTheWidth) {
  const QByteArray words = "the quick brown fox jumps over the lazy dog and keeps running far away from "
                           "the hunter who waits in the dark woods";
  struct Case { double width; double size; double spacing; };
  // The cases vary width, size and spacing, including a negative spacing and a fractional width.
  for (const Case c : {Case{150, 12, 0}, Case{150, 12, 1.5}, Case{333.3, 9, -0.4}, Case{80, 16, 0}}) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " spacing " << c.spacing);
    const QByteArray pdf = savePage(PdfElement::sizedBox(c.width, std::nullopt,
        PdfElement::text(QString::fromLatin1(words), {.size = c.size, .letterSpacing = c.spacing})),
        {400, 600, {}}, PdfInsets::all(20));
    const Drawn drawn = drawnOn(pdf);
    ASSERT_GE(drawn.texts.size(), 2);
    QList<QByteArray> lines;
    for (int i = 0; i < drawn.texts.size(); ++i) {
      const auto& t = drawn.texts[i];
      lines << t.bytes;
      // Each line starts at the 20-point margin, so text is left-aligned in its box.
      EXPECT_NEAR(t.origin.x(), 20, 0.01);
      EXPECT_NEAR(t.charSpace, c.spacing, 1e-4);
      // The small tolerance allows rounding in the writer's own width sums.
      EXPECT_LE(lineWidth(t.bytes, c.size, c.spacing), c.width + 1e-3) << t.bytes.constData();
      if (i + 1 < drawn.texts.size()) {
        // greedy: the next line's first word would not have fitted on this one
        const QByteArray longer = t.bytes + ' ' + drawn.texts[i + 1].bytes.split(' ').first();
        EXPECT_GT(lineWidth(longer, c.size, c.spacing), c.width) << t.bytes.constData();
        // The line pitch is 1.2 times the font size, e.g. 14.4 points at size 12.
        EXPECT_NEAR(drawn.texts[i + 1].origin.y() - t.origin.y(), c.size * 1.2, 0.01);
      }
    }
    // Joining the lines with single spaces gives back the words, so the space at each break is
    // dropped rather than drawn.
    EXPECT_EQ(lines.join(' '), words);
    // the engine finds the same text with every glyph inside the width
    EngineDocument opened = openInEngine(pdf);
    const PageText text = test::await(opened.page(1).loadStructuredText());
    test::await(opened.close());
    EXPECT_EQ(text.text.simplified().remove(' '), QString::fromLatin1(words).remove(' '));
    for (int i = 0; i < text.boxes.size(); ++i)
      if (!text.text[i].isSpace()) {
        // The engine's glyph boxes get half a point of slack on either side of the 20 to 20 +
        // width band.
        EXPECT_GE(text.boxes[i].left, 20 - 0.5) << i;
        EXPECT_LE(text.boxes[i].right, 20 + c.width + 0.5) << i;
      }
    // the glyphs stay inside the text's box: ascender below its top, descender above its bottom
    EXPECT_GE(drawn.texts.first().origin.y() - 0.718 * c.size, 20 - 1e-3);
    EXPECT_LE(drawn.texts.last().origin.y() + 0.207 * c.size, 20 + lines.size() * c.size * 1.2 + 1e-3);
  }
}

TEST(PdfWriterText, SplitsWordsLongerThanALineAndKeepsLineBreaks) {
  // The text sits in a 60-point box at the default 12 points, with LF, CR LF and an empty line
  // between the parts.
  const QByteArray pdf = savePage(PdfElement::sizedBox(60, std::nullopt,
      PdfElement::text("abcdefghijklmnopqrstuvwxyz\nshort\r\n\nend")));
  QList<QByteArray> lines;
  for (const auto& t : drawnOn(pdf).texts) {
    lines << t.bytes;
    EXPECT_LE(lineWidth(t.bytes, 12, 0), 60 + 1e-3);
  }
  ASSERT_GE(lines.size(), 4);
  // All lines but the last two are pieces of the alphabet, so the long word is cut without any
  // hyphen.
  EXPECT_EQ(lines.mid(0, lines.size() - 2).join(), "abcdefghijklmnopqrstuvwxyz");
  // Stops before the last alphabet piece: adding the next piece's first letter to any earlier
  // piece must overflow 60 points.
  for (int i = 0; i + 3 < lines.size(); ++i)  // each piece is as long as fits
    EXPECT_GT(lineWidth(lines[i] + lines[i + 1].left(1), 12, 0), 60);
  EXPECT_EQ(lines.mid(lines.size() - 2), (QList<QByteArray>{"short", "end"}));
  // the empty line between them still takes its room
  const Drawn drawn = drawnOn(pdf);
  // "\r\n" counts as one break and the "\n" after it adds one empty line, so "end" lies two
  // pitches, 28.8 points, below "short".
  EXPECT_NEAR(drawn.texts.last().origin.y() - drawn.texts[drawn.texts.size() - 2].origin.y(), 2 * 12 * 1.2, 0.01);
}

TEST(PdfWriterText, TranscodesToWinAnsiAndReplacesWhatItCannotShow) {
  struct Case { QString text; QByteArray bytes; };
  const QList<Case> cases = {
      {QStringLiteral("caf\u00e9 na\u00efve"), "caf\xe9 na\xefve"},
      {QStringLiteral("\u20ac \u2013 \u2014 \u201cq\u201d \u2026 \u0160"), "\x80 \x96 \x97 \x93q\x94 \x85 \x8a"},
      {QStringLiteral("e\u0301"), "\xe9"},                                  // composed first
      {QStringLiteral("\u65e5\u672c \u0394 \U0001F600!"), "?? ? ?!"},        // one "?" per character
      {QStringLiteral("a\tb\u0001(c)\\"), "a b?(c)\\"},
  };
  for (const Case& c : cases) {
    const Drawn drawn = drawnOn(savePage(PdfElement::text(c.text)));
    ASSERT_EQ(drawn.texts.size(), 1) << c.text.toStdString();
    EXPECT_EQ(drawn.texts[0].bytes.toHex(' '), c.bytes.toHex(' ')) << c.text.toStdString();
  }
}

TEST(PdfWriterText, StyleGivesFontSizeAndColourAndDefaultsToHelveticaTwelveBlack) {
  PdfDocument doc;
  doc.addPage({300, 300, {}}, PdfInsets{}, [] {
    return PdfElement::column({
        PdfElement::text("plain"),
        PdfElement::text("bold", {.size = 20, .bold = true, .color = PdfColor::fromRgb(0x2F6B4F)}),
    });
  });
  const QByteArray pdf = save(doc);
  ParsedPdf parsed(pdf);
  const Drawn drawn = drawnOn(pdf);
  ASSERT_EQ(drawn.texts.size(), 2);
  // The font name used by Tf is looked up in the page's font resources to reach its BaseFont.
  EXPECT_EQ(parsed.baseFont(0, drawn.texts[0].font), "Helvetica");
  EXPECT_EQ(drawn.texts[0].size, 12);
  EXPECT_EQ(drawn.texts[0].color, QColor(Qt::black));
  EXPECT_EQ(parsed.baseFont(0, drawn.texts[1].font), "Helvetica-Bold");
  EXPECT_EQ(drawn.texts[1].size, 20);
  // The colour given as 0x2F6B4F comes back with the same hex name.
  EXPECT_EQ(drawn.texts[1].color.name(), "#2f6b4f");
}

// ---- images ------------------------------------------------------------------------------------

TEST(PdfWriterImage, ContainAndFillPlaceThePictureInItsBox) {
  const QByteArray wide = encode(solid(200, 100, Qt::red), "PNG");
  // The wide picture is 2:1 and the tall one 1:2; one is PNG and the other JPEG.
  const QByteArray tall = encode(solid(100, 200, Qt::red), "JPEG");
  struct Case { const char* name; PdfElement root; QRectF picture; };
  // the content box is (10, 10) 280 x 380
  const QList<Case> cases = {
      {"contain, box from the room", PdfElement::image(wide), {10, 130, 280, 140}},
      {"fill, box from the room", PdfElement::image(wide, PdfImageFit::fill), {10, 10, 280, 380}},
      {"contain, fixed size, centred",
       PdfElement::center(PdfElement::image(wide, PdfImageFit::contain, 100, 100)), {100, 175, 100, 50}},
      {"fill, fixed size, centred",
       PdfElement::center(PdfElement::image(wide, PdfImageFit::fill, 100, 100)), {100, 150, 100, 100}},
      {"contain, tall picture in a wide box",
       PdfElement::sizedBox(200, 100, PdfElement::image(tall)), {85, 10, 50, 100}},
      {"in a column: full width, height from the aspect ratio",
       PdfElement::column({PdfElement::image(wide)}), {10, 10, 280, 140}},
      {"fixed width only", PdfElement::column({PdfElement::image(wide, PdfImageFit::contain, 50)}), {10, 10, 50, 25}},
  };
  for (const Case& c : cases) {
    const QByteArray pdf = savePage(c.root, {300, 400, {}}, PdfInsets::all(10));
    const Drawn drawn = drawnOn(pdf);
    ASSERT_EQ(drawn.images.size(), 1) << c.name;
    expectRect(drawn.images[0].rect, c.picture, c.name);
    // and the engine shows red there, white just outside
    const QImage page = rendered(pdf);
    // Points 2 pixels inside each edge must be red, so anti-aliased edges do not decide the
    // result.
    const QRect inside = c.picture.toRect().adjusted(2, 2, -2, -2);
    for (const QPoint p : {inside.topLeft(), inside.bottomRight(), inside.center()})
      EXPECT_EQ(QColor(page.pixel(p)).red() > 200 && QColor(page.pixel(p)).green() < 60, true) << c.name << " inside";
    const QRect outside = c.picture.toRect().adjusted(-3, -3, 3, 3);
    for (const QPoint p : {outside.topLeft(), outside.bottomRight()})
      if (page.rect().contains(p)) EXPECT_EQ(page.pixel(p), qRgb(255, 255, 255)) << c.name << " outside";
  }
}

TEST(PdfWriterImage, KeepsJpegDataAsItIsAndWritesOtherPicturesAsCompressedPixels) {
  // Quality 90 gives a baseline JPEG; the progressive one below is written through QImageWriter.
  const QByteArray jpeg = encode(solid(64, 32, QColor(200, 40, 40)), "JPEG", 90);
  QByteArray progressive;
  {
    QBuffer buffer(&progressive);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(true);
    writer.write(solid(64, 32, Qt::blue));
  }
  const QByteArray greyJpeg = encode(solid(16, 16, Qt::gray).convertToFormat(QImage::Format_Grayscale8), "JPEG");
  const QByteArray png = encode(solid(3, 2, QColor(10, 20, 30)), "PNG");
  const QByteArray greyPng = encode(solid(3, 2, QColor(90, 90, 90)).convertToFormat(QImage::Format_Grayscale8), "PNG");
  QImage translucent = solid(2, 2, QColor(255, 0, 0, 128), QImage::Format_ARGB32);
  translucent.setPixelColor(0, 0, QColor(0, 255, 0, 255));
  const QByteArray alphaPng = encode(translucent, "PNG");

  struct Case { const char* name; QByteArray bytes; QString filter; QString colorSpace; QByteArray pixels; QByteArray alpha; };
  const QList<Case> cases = {
      {"baseline JPEG", jpeg, "DCTDecode", "DeviceRGB", jpeg, {}},
      {"progressive JPEG", progressive, "DCTDecode", "DeviceRGB", progressive, {}},
      {"grey JPEG", greyJpeg, "DCTDecode", "DeviceGray", greyJpeg, {}},
      {"RGB PNG", png, "FlateDecode", "DeviceRGB", QByteArray::fromHex("0a141e0a141e0a141e0a141e0a141e0a141e"), {}},
      {"grey PNG", greyPng, "FlateDecode", "DeviceGray", QByteArray::fromHex("5a5a5a5a5a5a"), {}},
      {"PNG with alpha", alphaPng, "FlateDecode", "DeviceRGB", QByteArray::fromHex("00ff00ff0000ff0000ff0000"),
       QByteArray::fromHex("ff808080")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // the same bytes on two pages make one picture object
    PdfDocument doc;
    for (int page = 0; page < 2; ++page)
      doc.addPage({100, 100, {}}, PdfInsets{}, [&] { return PdfElement::image(c.bytes); });
    ParsedPdf parsed(save(doc));
    ASSERT_TRUE(parsed.ok());
    // interpret is given the 100-point page height of both pages.
    const Drawn drawn = interpret(parsed.content(0), 100);
    ASSERT_EQ(drawn.images.size(), 1);
    const int id = parsed.imageObject(0, drawn.images[0].name);
    ASSERT_GT(id, 0);
    EXPECT_EQ(parsed.imageObject(1, interpret(parsed.content(1), 100).images.value(0).name), id);
    const PdfObject& image = parsed.object(id);
    EXPECT_EQ(nameIn(image.dict, "Subtype"), "Image");
    EXPECT_EQ(nameIn(image.dict, "Filter"), c.filter);
    EXPECT_EQ(nameIn(image.dict, "ColorSpace"), c.colorSpace);
    // Width and height in the dictionary must match what Qt decodes from the same bytes.
    const QSize size = QImage::fromData(c.bytes).size();
    EXPECT_EQ(intIn(image.dict, "Width"), size.width());
    EXPECT_EQ(intIn(image.dict, "Height"), size.height());
    EXPECT_EQ(parsed.streamData(id).toHex(), c.pixels.toHex());
    const int mask = refIn(image.dict, "SMask");
    if (c.alpha.isEmpty()) {
      // An opaque picture gets no mask at all.
      EXPECT_EQ(mask, -1);
    } else {
      ASSERT_GT(mask, 0);
      EXPECT_EQ(nameIn(parsed.object(mask).dict, "ColorSpace"), "DeviceGray");
      EXPECT_EQ(parsed.streamData(mask).toHex(), c.alpha.toHex());
    }
  }
}

TEST(PdfWriterImage, PngImageDataGoesInAsItIsWithItsPredictorsAndPalette) {
  // Our page encoder writes few-colour pages through a palette and grey ones as grey.
  QImage page(5, 3, QImage::Format_RGB32);
  page.fill(Qt::white);
  page.setPixel(1, 1, qRgb(200, 0, 0));
  QImage grey = page;
  grey.setPixel(1, 1, qRgb(7, 7, 7));
  struct Case { const char* name; QByteArray png; QByteArray pixels; QByteArray colorSpace; };
  const QList<Case> cases = {
      {"palette", PngEncoder::encodeOpaque(page, 4), QByteArray::fromHex("000000000000010000000000000000"),
       "[ /Indexed /DeviceRGB 1 <FFFFFFC80000> ]"},
      {"grey, Paeth rows", PngEncoder::encodePrintGrey(grey, 6), QByteArray::fromHex("ffffffffffff07ffffffffffffffff"),
       "/DeviceGray"},
  };
  // As a picture from outside (its data inflated once to prove it whole) and as our own.
  for (const Case& c : cases)
  for (const bool own : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (own ? ", own" : ", from outside"));
    PdfDocument doc;
    doc.addPage({100, 100, {}}, PdfInsets{}, [&] { return own ? PdfElement::ownPng(c.png) : PdfElement::image(c.png); });
    const QByteArray file = save(doc);
    ParsedPdf parsed(file);
    ASSERT_TRUE(parsed.ok());
    const int id = parsed.imageObject(0, interpret(parsed.content(0), 100).images.value(0).name);
    ASSERT_GT(id, 0);
    // simplified() collapses whitespace, so the expected colour space text matches however the
    // writer spaces it.
    const QByteArray dict = parsed.object(id).dict.simplified();
    EXPECT_TRUE(dict.contains("/ColorSpace " + c.colorSpace)) << dict.toStdString();
    EXPECT_EQ(parsed.streamData(id).toHex(), c.pixels.toHex());
    // the stream is the PNG's own image data
    const qsizetype idat = c.png.indexOf("IDAT");
    // The 4-byte big-endian length sits just before the first IDAT chunk type, and the data
    // follows it, so that chunk's bytes must appear unchanged in the PDF.
    const qsizetype length = qFromBigEndian<quint32>(c.png.constData() + idat - 4);
    EXPECT_TRUE(file.contains(c.png.mid(idat + 4, length)));
    // and the engine shows it
    QTemporaryDir dir;
    const QString path = dir.filePath("png.pdf");
    {
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(file);
    }
    // The file is opened directly rather than through openInEngine; that checks only the page
    // count, while here the page is rendered.
    EngineDocument engine = test::await(EngineDocument::open(path));
    PageRenderArgs args;
    args.fullWidth = 100;
    args.fullHeight = 100;
    PageBitmap bitmap = test::await(engine.page(1).render(args));
    const QImage shown = bitmap.toImage();
    // The bitmap's pixels are released once copied into shown.
    bitmap.release();
    test::await(engine.close());
    EXPECT_EQ(qGreen(shown.pixel(5, 5)), 255);
    // Each of the 5 columns spans 20 of the 100 points, so x 30 falls in column 1, where the one
    // dark pixel is.
    EXPECT_LT(qGreen(shown.pixel(30, 50)), 40) << "the dark pixel fills its fifth of the width";
  }
}

// Print rasters: runs of paper, strokes, long and short runs across row ends, and pictures of
// more than 256 colours, turned grey or not; the PDF shows exactly the pixels drawn.
TEST(PdfWriterImage, PrintRastersShowTheirPixelsExactly) {
  QImage text(300, 40, QImage::Format_RGB32);
  text.fill(Qt::white);
  {
    QPainter painter(&text);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 1.3));
    painter.drawLine(QPointF(3, 5), QPointF(290, 33));
    // Ends at x 300 on row 20 and goes on through row 21.
    painter.fillRect(0, 20, 300, 2, QColor(90, 90, 90));  // a run from one row end into the next
    painter.fillRect(298, 30, 2, 10, Qt::black);
  }
  // Every third pixel of the last row is black, giving many short runs.
  for (int x = 0; x < 130; ++x) text.setPixel(x, 39, x % 3 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  QImage coloured = text;
  QPainter(&coloured).fillRect(10, 8, 129, 3, QColor(200, 0, 0));
  QImage many(90, 60, QImage::Format_RGB32);
  many.fill(Qt::white);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < many.width(); ++x) many.setPixel(x, y, qRgb(x * 2, y * 4, (x + y) % 256));
  // The expected image for grey printing: each pixel mapped through PrintRaster::printGrey.
  const auto greyed = [](QImage image) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const quint8 g = PrintRaster::printGrey(image.pixel(x, y));
        image.setPixel(x, y, qRgb(g, g, g));
      }
    return image;
  };
  struct Case {
    const char* name;
    QImage image;
    bool grayscale;
    QImage expected;
    QByteArray colorSpace;
  };
  const QList<Case> cases = {
      {"grey", text, false, text, "/DeviceGray"},
      {"few colours", coloured, false, coloured, "[ /Indexed /DeviceRGB"},
      {"few colours, grey print", coloured, true, greyed(coloured), "/DeviceGray"},
      {"many colours", many, false, many, "/DeviceRGB"},
      {"many colours, grey print", many, true, greyed(many), "/DeviceGray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray raster = PngEncoder::encodePrintRaster(c.image, c.grayscale);
    ASSERT_TRUE(PrintRaster::isRaster(raster));
    EXPECT_EQ(test::decodePrintRaster(raster), c.expected);
    // Given a few rows at a time, as a page drawn in bands is, each band cleared to the paper once
    // read: the same raster, and bands ready for the next.
    PrintRaster::Coder banded(c.image.width(), c.image.height(), c.grayscale);
    // Bands of 7 rows; e.g. 40 rows give bands at 0, 7, …, 35, the last only 5 rows high.
    for (int y = 0; y < c.image.height(); y += 7) {
      QImage band = c.image.copy(0, y, c.image.width(), std::min(7, c.image.height() - y));
      // The second argument is the paper value; after add, each band must equal plain white paper.
      banded.add({band.constBits(), band.width(), band.height(), band.bytesPerLine()}, 0xFFFFFFFFu);
      QImage paper(band.size(), QImage::Format_RGB32);
      paper.fill(Qt::white);
      EXPECT_EQ(band, paper) << "rows from " << y;
    }
    EXPECT_EQ(banded.finish(), raster);
    for (const bool inFile : {false, true}) {
      auto file = std::make_shared<QBuffer>();
      file->open(QIODevice::ReadWrite);
      file->write("before");
      file->write(raster);
      // "before" is 6 bytes, so in a file the raster starts at offset 6 and runs for its own size.
      const OwnPng own = inFile ? OwnPng(file, 6, raster.size()) : OwnPng(raster);
      const QSize size = c.image.size();
      const QByteArray pdf = savePage(PdfElement::ownPng(own, PdfImageFit::fill, size.width(), size.height()),
                                      {double(size.width()), double(size.height()), {}});
      const QByteArray dict = pdf.simplified();
      // Rasters are stored under this two-step filter and not decoded again.
      EXPECT_TRUE(dict.contains("/Filter [ /FlateDecode /RunLengthDecode ]"));
      EXPECT_TRUE(dict.contains("/ColorSpace " + c.colorSpace)) << c.colorSpace.toStdString();
      EXPECT_EQ(rendered(pdf).convertToFormat(QImage::Format_RGB32), c.expected) << (inFile ? "in a file" : "in memory");
    }
  }
  // Only rasters made here go in unread: the same bytes from outside are refused.
  const QByteArray raster = PngEncoder::encodePrintRaster(text, false);
  PdfDocument doc;
  doc.addPage({100, 100, {}}, PdfInsets{}, [&] { return PdfElement::image(raster); });
  // The error surfaces only when the document is saved, not when the page is added.
  EXPECT_THROW(test::await(doc.save()), PdfWriterError);
}

TEST(PdfWriterImage, PicturesBeyondQtsDefaultDecodingLimitAreWritten) {
  const QImage big = solid(6000, 6000, QColor(10, 200, 30));  // 144 MB decoded, above Qt's 128 MB
  for (const char* format : {"PNG", "JPEG"}) {
    const QByteArray pdf = savePage(PdfElement::image(encode(big, format)));
    // A contained square on the 300 by 400 page fills 300 by 300 from y 50, so (150, 200) lies
    // inside it.
    EXPECT_EQ(QColor(rendered(pdf).pixel(150, 200)).green() > 180, true) << format;
  }
}

// ---- layout ------------------------------------------------------------------------------------

TEST(PdfWriterLayout, ColumnsAndRowsPlaceTheirChildren) {
  const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255);
  struct Placed { QColor color; QRectF rect; };
  struct Case { const char* name; PdfElement root; QList<Placed> expected; };
  // the content box is (10, 10) 280 x 380
  const QList<Case> cases = {
      {"a spacer pushes the footer to the bottom",
       PdfElement::column({probe(red, 10, 10), PdfElement::sizedBox(std::nullopt, 28), probe(green, 30, 5),
                           PdfElement::spacer(), probe(blue, 20, 5)}),
       {{red, {10, 10, 10, 10}}, {green, {10, 48, 30, 5}}, {blue, {10, 385, 20, 5}}}},
      {"spacers share the room by their flex",
       PdfElement::row({PdfElement::spacer(1), probe(red, 10, 10), PdfElement::spacer(3), probe(green, 10, 10)}),
       {{red, {75, 10, 10, 10}}, {green, {280, 10, 10, 10}}}},
      {"column, centred cross alignment",
       PdfElement::column({probe(red, 100, 10), probe(green, 20, 10)}, PdfCrossAlign::center),
       {{red, {10, 10, 100, 10}}, {green, {50, 20, 20, 10}}}},
      {"row, centred cross alignment",
       PdfElement::row({probe(red, 10, 30), probe(green, 10, 10)}, PdfCrossAlign::center),
       {{red, {10, 10, 10, 30}}, {green, {20, 20, 10, 10}}}},
      {"what does not fit is left out, with all after it",
       PdfElement::column({probe(red, 10, 300), probe(green, 10, 100), probe(blue, 10, 10)}),
       {{red, {10, 10, 10, 300}}}},
      {"centre, padding",
       PdfElement::center(PdfElement::padding({1, 2, 3, 4}, probe(red, 20, 10))),
       {{red, {10 + 128 + 1, 10 + 182 + 2, 20, 10}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Drawn drawn = drawnOn(savePage(c.root, {300, 400, {}}, PdfInsets::all(10)));
    EXPECT_EQ(drawn.fills.size(), c.expected.size());
    for (const Placed& p : c.expected) expectRect(fillOf(drawn, p.color), p.rect, c.name);
  }
}

TEST(PdfWriterLayout, StacksPlaceChildrenAndCutThemAtTheirBounds) {
  const QColor red(255, 0, 0), green(0, 255, 0);
  // all children placed: the stack is the whole content box
  Drawn drawn = drawnOn(savePage(PdfElement::stack({PdfStackChild(-20, 30, probe(red, 100, 10)),
                                                    PdfStackChild(250, 370, probe(green, 100, 100))}),
                                 {300, 400, {}}, PdfInsets::all(10)));
  ASSERT_EQ(drawn.clips.size(), 1);
  expectRect(drawn.clips[0], {10, 10, 280, 380}, "clip");
  expectRect(fillOf(drawn, red), {-10, 40, 100, 10}, "placed left of the edge");
  expectRect(fillOf(drawn, green), {260, 380, 100, 100}, "placed past the corner");

  // with an aligned child the stack takes that child's size
  drawn = drawnOn(savePage(PdfElement::stack({probe(red, 50, 40), PdfStackChild(30, 30, probe(green, 50, 50))})));
  ASSERT_EQ(drawn.clips.size(), 1);
  expectRect(drawn.clips[0], {0, 0, 50, 40}, "clip");
  expectRect(fillOf(drawn, red), {0, 0, 50, 40}, "aligned top-left");
  expectRect(fillOf(drawn, green), {30, 30, 50, 50}, "placed");
}

TEST(PdfWriterLayout, TheEngineShowsDrawnRectanglesWhereTheyWerePlacedAndCutAtTheStack) {
  // The rectangles are red from x -10 to 90, blue from (260, 380) to (360, 480), and green from
  // (110, 110) to (150, 130). The stack's clip is (10, 10) to (290, 390).
  const QByteArray pdf = savePage(PdfElement::stack({PdfStackChild(-20, 30, probe(Qt::red, 100, 10)),
                                                     PdfStackChild(250, 370, probe(Qt::blue, 100, 100)),
                                                     PdfStackChild(100, 100, probe(Qt::green, 40, 20))}),
                                  {300, 400, {}}, PdfInsets::all(10));
  const QImage page = rendered(pdf);
  ASSERT_EQ(page.size(), QSize(300, 400));
  struct Probe { QPoint at; QRgb color; };
  for (const Probe& p : {Probe{{12, 45}, qRgb(255, 0, 0)}, Probe{{88, 45}, qRgb(255, 0, 0)},
                         Probe{{5, 45}, qRgb(255, 255, 255)},    // cut at the stack's left edge
                         Probe{{93, 45}, qRgb(255, 255, 255)},
                         Probe{{270, 385}, qRgb(0, 0, 255)},
                         Probe{{295, 385}, qRgb(255, 255, 255)},  // cut at the right edge
                         Probe{{270, 395}, qRgb(255, 255, 255)},  // and at the bottom
                         Probe{{111, 111}, qRgb(0, 255, 0)}, Probe{{148, 128}, qRgb(0, 255, 0)},
                         Probe{{152, 111}, qRgb(255, 255, 255)}, Probe{{111, 133}, qRgb(255, 255, 255)}})
    EXPECT_EQ(QColor(page.pixel(p.at)).name().toStdString(), QColor(p.color).name().toStdString()) << p.at.x() << "," << p.at.y();
}

TEST(PdfWriterLayout, DecoratedBoxDrawsItsBorderInsideTheBoxBehindTheChild) {
  const QColor red(255, 0, 0);
  const Drawn drawn = drawnOn(savePage(
      PdfElement::column({PdfElement::decoratedBox(PdfColor{0, 0, 1}, 4, PdfElement::padding(PdfInsets::all(6), probe(red, 20, 20))),
                          PdfElement::sizedBox(60, 30, PdfElement::decoratedBox(PdfColor{0, 1, 0}, 0.4))}),
      {300, 400, {}}, PdfInsets::all(10)));
  ASSERT_EQ(drawn.strokes.size(), 2);
  // The 4-point line is centred 2 points inside the 32-point box, i.e. at (12, 12), 28 by 28, so
  // it stays within the box.
  expectRect(drawn.strokes[0].rect, {12, 12, 28, 28}, "border around the padded child");
  EXPECT_NEAR(drawn.strokes[0].width, 4, 1e-4);
  EXPECT_EQ(drawn.strokes[0].color, QColor(0, 0, 255));
  expectRect(fillOf(drawn, red), {16, 16, 20, 20}, "child");
  // The empty box gets its 60 by 30 room at y 10 + 32 = 42, and its 0.4-point line is inset by
  // 0.2.
  expectRect(drawn.strokes[1].rect, {10.2, 42.2, 59.6, 29.6}, "border of an empty box fills its room");
}

// ---- failures ----------------------------------------------------------------------------------

TEST(PdfWriterFailure, BadImagesLayoutsAndNumbersFailTheSaveWithAClearError) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  QImage noise(200, 200, QImage::Format_RGB32);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256));
  const QByteArray png = encode(noise, "PNG");
  const PdfPageFormat page{300, 400, {}};
  const PdfElement fine = PdfElement::text("fine");

  struct Case { const char* name; PdfPageFormat format; PdfInsets margins; PdfElement root; const char* message; };
  const QList<Case> cases = {
      {"bytes that are no picture", page, {}, PdfElement::image("not a picture at all"), "An image could not be decoded"},
      {"a PNG cut short", page, {}, PdfElement::image(png.left(png.size() / 2)), "An image could not be decoded"},
      {"a picture of another format", page, {}, PdfElement::image(encode(noise, "BMP")), "neither JPEG nor PNG"},
      {"a page width that is not a number", {nan, 400, {}}, {}, fine, "A page width is not a finite number"},
      {"an infinite margin", page, {inf, 0, 0, 0}, fine, "left margin is not a finite number"},
      {"margins larger than the page", page, {200, 0, 101, 0}, fine, "margins are larger than the page"},
      {"a page too small for PDF", {2, 400, {}}, {}, fine, "between 3 and 14400"},
      {"a rectangle of infinite width", page, {}, PdfElement::filledRect({}, inf, 1), "width is not a finite number"},
      {"a negative box", page, {}, PdfElement::sizedBox(-1, 10), "is negative"},
      {"a colour that is not a number", page, {}, PdfElement::filledRect({nan, 0, 0}, 1, 1), "colour channel is not a finite"},
      {"a colour above 1", page, {}, PdfElement::text("x", {.color = {0, 1.5, 0}}), "outside 0 to 1"},
      {"a placed child at an infinite offset", page, {},
       PdfElement::stack({PdfStackChild(inf, 0, fine)}), "left offset is not a finite number"},
      {"letter spacing that is not a number", page, {}, PdfElement::text("x", {.letterSpacing = nan}), "letter spacing is not"},
      {"text of size 0", page, {}, PdfElement::text("x", {.size = 0}), "text size must be above 0"},
      {"a spacer where the height is unbounded", page, {},
       PdfElement::column({PdfElement::column({PdfElement::spacer()})}), "column whose height is unbounded"},
      {"a spacer's share that is not a number", page, {}, PdfElement::row({PdfElement::spacer(nan)}), "share is not a finite"},
  };
  for (const Case& c : cases) {
    PdfDocument doc;
    // The bad page is always second, so the error must come from it, not from the first page.
    doc.addPage(page, PdfInsets{}, [&] { return fine; });  // a good page first changes nothing
    doc.addPage(c.format, c.margins, [&] { return c.root; });
    try {
      const QByteArray pdf = save(doc);
      ADD_FAILURE() << c.name << ": saved " << pdf.size() << " bytes";
    } catch (const PdfWriterError& e) {
      // Only a part of each message is matched, so the check holds for any longer wording that
      // contains it.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(PdfWriterFailure, ABuildStepThatThrowsAddsNoPage) {
  PdfDocument doc;
  doc.addPage(PdfPageFormat::a4(), std::nullopt, [] { return PdfElement(); });
  // The builder runs inside addPage, so its exception comes out of addPage itself.
  EXPECT_THROW(doc.addPage(PdfPageFormat::a4(), std::nullopt, []() -> PdfElement { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(doc.pageCount(), 1);
  EXPECT_EQ(ParsedPdf(save(doc)).pages().size(), 1);
}
