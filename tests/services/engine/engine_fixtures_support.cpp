/*
 * Builds PDF byte streams for the engine tests. PdfBuilder keeps objects in a list where an
 * object's number is its index plus one. The constructor fixes the catalog as object 1, reserves
 * the page tree, and adds four base-14 fonts that every page lists as F1 to F4. Pages and other
 * objects are appended or reserved and set later. build() fills in the page tree from the pages
 * added so far, optionally encrypts the stream data with the standard security handler (revision
 * 2, RC4 with a 5-byte key), and passes the object bodies and trailer to assemblePdf. The free
 * functions use the builder to make text, line, many-page and outlined documents, and write bytes
 * to disk.
 */
#include "engine_fixtures_support.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QFile>

#include <array>
#include <stdexcept>

namespace tovrin::test {

namespace {

QByteArray num(double v) { return QByteArray::number(v, 'f', 3); }

// RC4: a key schedule over the repeated key, then a keystream XORed into the data. The same call
// both encrypts and decrypts.
QByteArray rc4(const QByteArray& key, const QByteArray& data) {
  std::array<unsigned char, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  QByteArray out(data.size(), Qt::Uninitialized);
  for (qsizetype n = 0, i = 0, j = 0; n < data.size(); ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    out[n] = static_cast<char>(data[n] ^ s[(s[i] + s[j]) & 0xFF]);
  }
  return out;
}

const QByteArray& padding() {
  static const QByteArray pad = QByteArray::fromHex(
      "28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A");
  return pad;
}

// The password's Latin-1 bytes are followed by the padding and cut to 32 bytes. For example, a
// 3-character password keeps its 3 bytes plus the first 29 padding bytes.
QByteArray padded(const QString& password) { return (password.toLatin1() + padding()).left(32); }

QByteArray md5(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5); }

}  // namespace

// The order of these calls fixes the object numbers: the catalog is 1, the page tree is 2 (null
// until build), and the fonts are 3 to 6. setCatalogEntries and build depend on these numbers.
PdfBuilder::PdfBuilder() {
  add("<< /Type /Catalog /Pages 2 0 R >>");
  pagesNumber_ = reserve();
  const char* names[4] = {"Helvetica", "Courier", "Times-Roman", "Helvetica-Bold"};
  for (int i = 0; i < 4; ++i) {
    fonts_[i] = add(QByteArray("<< /Type /Font /Subtype /Type1 /BaseFont /") + names[i] +
                    " /Encoding /WinAnsiEncoding >>");
  }
}

// Returns the new object's 1-based number, which is the list size after the append.
int PdfBuilder::add(const QByteArray& body) {
  objects_.append({body, {}, false});
  return static_cast<int>(objects_.size());
}

int PdfBuilder::addStream(const QByteArray& dict, const QByteArray& data) {
  objects_.append({dict, data, true});
  return static_cast<int>(objects_.size());
}

int PdfBuilder::reserve() { return add("null"); }

// Takes a 1-based number and replaces the object with a non-stream body.
void PdfBuilder::set(int number, const QByteArray& body) { objects_[number - 1] = {body, {}, false}; }

// Rewrites the whole catalog, so only the entries from the last call remain.
void PdfBuilder::setCatalogEntries(const QByteArray& entries) {
  set(1, "<< /Type /Catalog /Pages 2 0 R " + entries + " >>");
}

void PdfBuilder::addFontResource(const QByteArray& name, int number) {
  extraFonts_ += " /" + name + " " + QByteArray::number(number) + " 0 R";
}

// F1 to F4 follow the constructor's font order, and fonts added through addFontResource come after
// them.
QByteArray PdfBuilder::fontResources() const {
  QByteArray out = "/Font <<";
  for (int i = 0; i < 4; ++i) out += " /F" + QByteArray::number(i + 1) + " " + QByteArray::number(fonts_[i]) + " 0 R";
  return out + extraFonts_ + " >>";
}

int PdfBuilder::addPage(const FixturePage& page) {
  QByteArray content = page.content;
  for (const FixtureText& text : page.texts) content += "\n" + textOperators(text);
  // The dictionary is left open on purpose, because build appends /Length and closes it. The
  // stream is numbered before its page.
  const int contents = addStream("<<", content);
  QByteArray dict = "<< /Type /Page /Parent " + QByteArray::number(pagesNumber_) + " 0 R /MediaBox [0 0 " +
                    num(page.width) + " " + num(page.height) + "] /Resources << " + fontResources() +
                    " " + page.resources + " >> /Contents " + QByteArray::number(contents) + " 0 R";
  if (page.rotate != 0) dict += " /Rotate " + QByteArray::number(page.rotate);
  if (!page.extra.isEmpty()) dict += " " + page.extra;
  const int number = add(dict + " >>");
  pages_.append(number);
  return number;
}

QByteArray PdfBuilder::build(const QString& userPassword, const QString& ownerPassword) {
  QByteArray kids;
  for (int page : pages_) kids += QByteArray::number(page) + " 0 R ";
  set(pagesNumber_, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages_.size()) + " " + pageTreeEntries_ + " >>");

  // The file ID depends only on the object count, so the output is the same on every run. The ID
  // is also part of the encryption key.
  const QByteArray fileId = md5("tovrin fixture " + QByteArray::number(objects_.size()));
  // An empty user password turns off encryption, and the owner password is then ignored.
  const bool encrypt = !userPassword.isEmpty();
  QByteArray key, ownerEntry, userEntry;
  constexpr qint32 kPermissions = -4;
  if (encrypt) {
    // The owner entry is the padded user password, RC4-encrypted with the first 5 bytes of the MD5
    // of the padded owner password.
    ownerEntry = rc4(md5(padded(ownerPassword)).left(5), padded(userPassword));
    QByteArray seed = padded(userPassword) + ownerEntry;
    // The permissions value is added as four bytes, low byte first.
    for (int i = 0; i < 4; ++i) seed += static_cast<char>((kPermissions >> (8 * i)) & 0xFF);
    // The file key is the first 5 bytes of an MD5 over the padded user password, the owner entry,
    // the permissions and the file ID.
    key = md5(seed + fileId).left(5);
    userEntry = rc4(key, padding());
  }

  QList<QByteArray> bodies;
  for (qsizetype i = 0; i < objects_.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    QByteArray out;
    const Object& object = objects_[i];
    if (object.isStream) {
      QByteArray data = object.stream;
      if (encrypt) {
        QByteArray objectKey = key;
        // The object key is the file key plus the low three bytes of the object number and two
        // zero generation bytes. For object 7 that is key+07 00 00 00 00. The key is hashed, and
        // the first 10 bytes are used.
        objectKey += static_cast<char>(number & 0xFF);
        objectKey += static_cast<char>((number >> 8) & 0xFF);
        objectKey += static_cast<char>((number >> 16) & 0xFF);
        objectKey += QByteArray(2, '\0');
        data = rc4(md5(objectKey).left(10), data);
      }
      // /Length is written after encryption, so it counts the bytes actually stored.
      out += object.body + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
    } else {
      // Bodies that are not streams are written as they are.
      out += object.body;
    }
    bodies.append(out);
  }
  QByteArray trailer = " /ID [<" + fileId.toHex() + "> <" + fileId.toHex() + ">]";
  if (encrypt) {
    // The encryption dictionary is appended last, so its number is the final size of bodies.
    bodies.append("<< /Filter /Standard /V 1 /R 2 /O <" + ownerEntry.toHex() + "> /U <" + userEntry.toHex() +
                  "> /P " + QByteArray::number(kPermissions) + " >>");
    trailer += " /Encrypt " + QByteArray::number(bodies.size()) + " 0 R";
  }
  return test::assemblePdf(bodies, trailer);
}

QByteArray textOperators(const FixtureText& text) {
  QByteArray escaped;
  for (char c : text.text.toLatin1()) {
    if (c == '(' || c == ')' || c == '\\') escaped += '\\';
    escaped += c;
  }
  // text.font is a resource name such as F1, written after the slash.
  return "BT /" + text.font + " " + num(text.size) + " Tf " + num(text.x) + " " + num(text.y) + " Td (" + escaped +
         ") Tj ET";
}

QByteArray makeTextPdf(const QList<FixturePage>& pages, const QString& userPassword) {
  PdfBuilder builder;
  for (const FixturePage& page : pages) builder.addPage(page);
  return builder.build(userPassword);
}

QByteArray makeLinesPdf(const QList<QStringList>& pagesOfLines) {
  QList<FixturePage> pages;
  for (const QStringList& lines : pagesOfLines) {
    FixturePage page;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      // Each line's baseline sits kLineStep below the previous one, starting at kFirstBaseline.
      page.texts.append({kLineX, kFirstBaseline - kLineStep * static_cast<double>(i), kLineSize, lines[i]});
    }
    pages.append(page);
  }
  return makeTextPdf(pages);
}

QByteArray makeManyPagesPdf(int count, int linesPerPage) {
  QList<QStringList> pages;
  for (int p = 1; p <= count; ++p) {
    QStringList lines;
    for (int l = 1; l <= linesPerPage; ++l) {
      // Page and line numbers in the text start at 1.
      lines << QStringLiteral("Page %1 line %2: the quick brown fox jumps over the lazy dog.").arg(p).arg(l);
    }
    pages.append(lines);
  }
  return makeLinesPdf(pages);
}

namespace {

QByteArray pdfText(const QString& text) {
  QByteArray out = "<FEFF";  // UTF-16BE, so that any title can be written
  // The title is written as UTF-16BE hex with a byte-order mark, four hex digits per code unit.
  // For example, "A" becomes <FEFF0041>.
  for (const QChar c : text) out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
  return out + ">";
}

// Writes the items under `parent` and returns their object numbers and visible count.
QList<int> writeBookmarks(PdfBuilder& builder, int parent, const QList<FixtureBookmark>& items,
                          const QList<int>& pageObjects) {
  QList<int> numbers;
  // All sibling numbers are reserved first so that /Prev and /Next can point to siblings not yet
  // written. Children are reserved later, so they get higher numbers.
  for (qsizetype i = 0; i < items.size(); ++i) numbers.append(builder.reserve());
  for (qsizetype i = 0; i < items.size(); ++i) {
    const FixtureBookmark& item = items[i];
    QByteArray body = "<< /Title " + pdfText(item.title) + " /Parent " + QByteArray::number(parent) + " 0 R";
    // A page outside 1..pageObjects.size() leaves the bookmark without /Dest.
    if (item.page >= 1 && item.page <= pageObjects.size()) {
      body += " /Dest [" + QByteArray::number(pageObjects[item.page - 1]) + " 0 R /XYZ null null null]";
    }
    if (i > 0) body += " /Prev " + QByteArray::number(numbers[i - 1]) + " 0 R";
    if (i + 1 < items.size()) body += " /Next " + QByteArray::number(numbers[i + 1]) + " 0 R";
    if (!item.children.isEmpty()) {
      const QList<int> kids = writeBookmarks(builder, numbers[i], item.children, pageObjects);
      // The count covers direct children only, and is made negative when the item is closed.
      const int count = static_cast<int>(item.children.size());
      body += " /First " + QByteArray::number(kids.first()) + " 0 R /Last " + QByteArray::number(kids.last()) +
              " 0 R /Count " + QByteArray::number(item.open ? count : -count);
    }
    builder.set(numbers[i], body + " >>");
  }
  return numbers;
}

}  // namespace

QByteArray makeOutlinedPdf(int pageCount, const QList<FixtureBookmark>& outline) {
  PdfBuilder builder;
  QList<int> pageObjects;
  for (int p = 1; p <= pageCount; ++p) {
    FixturePage page;
    page.texts = {{kLineX, kFirstBaseline, kLineSize, QStringLiteral("Page %1").arg(p)}};
    pageObjects.append(builder.addPage(page));
  }
  // The outline root is reserved before the items so they can name it as their parent.
  const int root = builder.reserve();
  const QList<int> top = writeBookmarks(builder, root, outline, pageObjects);
  QByteArray body = "<< /Type /Outlines";
  if (!top.isEmpty()) {
    body += " /First " + QByteArray::number(top.first()) + " 0 R /Last " + QByteArray::number(top.last()) +
            " 0 R /Count " + QByteArray::number(top.size());
  }
  builder.set(root, body + " >>");
  // This replaces the catalog with one that also carries /Outlines.
  builder.setCatalogEntries("/Outlines " + QByteArray::number(root) + " 0 R");
  return builder.build();
}

QString writeFixture(const QString& dir, const QString& name, const QByteArray& bytes) {
  // The file name is joined with '/', and an existing file is overwritten.
  const QString path = dir + QLatin1Char('/') + name;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    throw std::runtime_error("cannot write fixture " + path.toStdString());
  }
  return path;
}

}  // namespace tovrin::test
