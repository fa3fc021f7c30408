#pragma once
// Small PDFs made byte by byte for the tests (and the benchmarks): text in the standard fonts,
// rotated pages, encrypted files, and a builder for anything else (annotations, form fields,
// fonts with their own ToUnicode map).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tovrin::test {

// A line of text in a standard font, WinAnsi-encoded (Latin-1 characters only).
struct FixtureText {
  double x = 72;
  double y = 720;  // baseline
  double size = 12;
  QString text;
  QByteArray font = "F1";  // F1 Helvetica, F2 Courier, F3 Times-Roman, F4 Helvetica-Bold
};

struct FixturePage {
  double width = 612;
  double height = 792;
  int rotate = 0;  // the page's /Rotate in degrees
  QList<FixtureText> texts;
  QByteArray content;  // raw content operators drawn before the text, e.g. "1 0 0 rg 10 10 50 50 re f"
  QByteArray extra;    // raw entries added to the page dictionary, e.g. "/Annots [5 0 R]"
  QByteArray resources;  // raw entries added to its resources, e.g. "/Properties << /L 6 0 R >>"
};

// Geometry of makeLinesPdf: Letter pages, Helvetica 12, baselines from 720 down in steps of 18.
inline constexpr double kLineX = 72;
inline constexpr double kFirstBaseline = 720;
inline constexpr double kLineStep = 18;
inline constexpr double kLineSize = 12;

// Writes objects and a cross-reference table; with a user password the file is encrypted with
// the standard security handler (RC4, 40 bits), as old Windows tools still write them.
class PdfBuilder {
 public:
  PdfBuilder();
  // Adds an object (its body, e.g. "<< /Type /Font ... >>") and returns its number.
  int add(const QByteArray& body);
  // `dict` is the stream dictionary's start without /Length and without the closing ">>".
  int addStream(const QByteArray& dict, const QByteArray& data);
  int reserve();                                                   // a number to fill with set()
  void set(int number, const QByteArray& body);
  // Entries added to the catalog, e.g. "/AcroForm << /Fields [7 0 R] >>".
  void setCatalogEntries(const QByteArray& entries);
  // Entries added to the root page tree node, which its pages inherit, e.g. "/Rotate 90".
  void setPageTreeEntries(const QByteArray& entries) { pageTreeEntries_ = entries; }
  // Makes font object `number` available to the pages added after this as /name.
  void addFontResource(const QByteArray& name, int number);
  // The /Font resource entry: the four standard fonts (see FixtureText::font) and the added ones.
  QByteArray fontResources() const;
  // Adds the page tree over pages made with addPage and returns the whole file.
  QByteArray build(const QString& userPassword = {}, const QString& ownerPassword = QStringLiteral("owner"));
  // Adds one page (content stream and dictionary); returns the page's object number.
  int addPage(const FixturePage& page);

 private:
  struct Object {
    QByteArray body;
    QByteArray stream;
    bool isStream = false;
  };
  QList<Object> objects_;  // object n at index n - 1
  QList<int> pages_;
  int pagesNumber_ = 0;
  QByteArray extraFonts_;
  QByteArray pageTreeEntries_;
  int fonts_[4] = {};
};

// The content operators that show `text` (PDF string syntax escaped).
QByteArray textOperators(const FixtureText& text);

QByteArray makeTextPdf(const QList<FixturePage>& pages, const QString& userPassword = {});
// One page per entry, each line at kLineX and the baselines of makeLinesPdf's geometry.
QByteArray makeLinesPdf(const QList<QStringList>& pagesOfLines);
// `count` Letter pages with `linesPerPage` lines "Page N line M ...".
QByteArray makeManyPagesPdf(int count, int linesPerPage);

// A bookmark of the document's outline: a title leading to a page (0: to none).
struct FixtureBookmark {
  QString title;
  int page = 1;
  QList<FixtureBookmark> children;
  bool open = true;  // shown unfolded
};
// Letter pages "Page N" with the outline.
QByteArray makeOutlinedPdf(int pageCount, const QList<FixtureBookmark>& outline);

// Writes bytes to dir/name and returns the path.
QString writeFixture(const QString& dir, const QString& name, const QByteArray& bytes);

}  // namespace tovrin::test
