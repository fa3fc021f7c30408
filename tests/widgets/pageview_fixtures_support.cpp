/*
 * Builds small PDF files in memory: a catalog, a page tree, a Helvetica font, then one page object
 * and one content stream per page. When a user password is given, the content streams are
 * RC4-encrypted and an encryption dictionary is added. The objects and a trailer with the file ID
 * go to assemblePdf. writeFixturePdf saves the result and returns its path.
 */
#include "pageview_fixtures_support.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QFile>

#include <array>

namespace tovrin::test {

namespace {

const QByteArray kPadding = QByteArray::fromHex(
    "28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A");

// Key schedule over all 256 entries, with the key bytes repeated, then a keystream XORed over a
// copy of the data. The same call therefore both encrypts and decrypts.
QByteArray rc4(const QByteArray& key, const QByteArray& data) {
  std::array<unsigned char, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  QByteArray out = data;
  for (int n = 0, i = 0, j = 0; n < out.size(); ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    out[n] = static_cast<char>(out[n] ^ s[(s[i] + s[j]) & 0xFF]);
  }
  return out;
}

QByteArray md5(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5); }

// The password's Latin-1 bytes followed by kPadding, cut to 32 bytes. An empty password gives the
// first 32 bytes of kPadding.
QByteArray padded(const QString& password) { return (password.toLatin1() + kPadding).left(32); }

// Escapes '(', ')' and '\' with a backslash, so that "a(b" becomes "a\(b" inside a literal string.
QByteArray pdfString(const QString& text) {
  QByteArray out;
  for (const char c : text.toLatin1()) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Always two decimals, so 72 becomes "72.00".
QByteArray num(double v) { return QByteArray::number(v, 'f', 2); }

}  // namespace

QByteArray makeFixturePdf(const QList<ViewPage>& pages, const QString& userPassword) {
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content per page, then the
  // encryption dictionary when there is a password.
  const bool encrypt = !userPassword.isEmpty();
  const QByteArray fileId = md5("tovrin-pageview-fixture");
  QByteArray key;
  QByteArray ownerEntry, userEntry;
  const qint32 permissions = -44;
  if (encrypt) {
    // The owner entry is also derived from the user password.
    ownerEntry = rc4(md5(padded(userPassword)).left(5), padded(userPassword));
    QByteArray seed = padded(userPassword) + ownerEntry;
    // The permissions value is appended low byte first.
    for (int i = 0; i < 4; ++i) seed += static_cast<char>((permissions >> (8 * i)) & 0xFF);
    seed += fileId;
    // Five bytes of MD5 give the 40-bit file key.
    key = md5(seed).left(5);
    userEntry = rc4(key, kPadding);
  }
  // Adds the three low bytes of the object number and two zero generation bytes, then keeps 10
  // bytes of the MD5.
  const auto objectKey = [&](int number) {
    QByteArray seed = key;
    seed += static_cast<char>(number & 0xFF);
    seed += static_cast<char>((number >> 8) & 0xFF);
    seed += static_cast<char>((number >> 16) & 0xFF);
    seed += '\0';
    seed += '\0';
    return md5(seed).left(10);
  };

  QList<QByteArray> objects;
  QByteArray kids;
  // Page i is object 4 + 2i and its content is the next object, so two pages give "4 0 R 6 0 R ".
  for (int i = 0; i < pages.size(); ++i) kids += QByteArray::number(4 + 2 * i) + " 0 R ";
  objects.append("<< /Type /Catalog /Pages 2 0 R >>");
  objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>");
  objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int i = 0; i < pages.size(); ++i) {
    const ViewPage& page = pages[i];
    const int pageObject = 4 + 2 * i;
    QByteArray content;
    for (const ViewLine& line : page.lines) {
      content += "BT /F1 " + num(line.size) + " Tf " + num(line.x) + " " + num(line.y) + " Td (" +
                 pdfString(line.text) + ") Tj ET\n";
    }
    // Only content streams are encrypted, each under its own object number.
    if (encrypt) content = rc4(objectKey(pageObject + 1), content);
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(page.width) + " " + num(page.height) +
                   "] /Rotate " + QByteArray::number(page.rotate) + " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                   QByteArray::number(pageObject + 1) + " 0 R >>");
    objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  if (encrypt) {
    objects.append("<< /Filter /Standard /V 1 /R 2 /O <" + ownerEntry.toHex() + "> /U <" + userEntry.toHex() +
                   "> /P " + QByteArray::number(permissions) + " >>");
  }

  QByteArray trailer = " /ID [<" + fileId.toHex() + "> <" + fileId.toHex() + ">]";
  // The encryption dictionary was appended last, so its number is objects.size().
  if (encrypt) trailer += " /Encrypt " + QByteArray::number(objects.size()) + " 0 R";
  return assemblePdf(objects, trailer);
}

QString writeFixturePdf(const QString& dir, const QString& name, const QList<ViewPage>& pages,
                        const QString& userPassword) {
  const QString path = dir + QLatin1Char('/') + name;
  QFile file(path);
  // An empty path means the file could not be opened or written.
  if (!file.open(QIODevice::WriteOnly) || file.write(makeFixturePdf(pages, userPassword)) < 0) return {};
  return path;
}

}  // namespace tovrin::test
