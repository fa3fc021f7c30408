/*
 * Builds fixtures for the text-matching tests. PageTextBuilder grows one PageText whose text and
 * box list are appended together, and records fragments by their start and length in that text.
 * Crop keeps a BGRA pixel buffer that starts filled with the paper colour. writeFixturePdf lays
 * the pages out as numbered PDF objects: the fonts are shared by every page, and each page is
 * followed by its content stream. The objects go through assemblePdf and then to disk. openFixture
 * initialises the engine before opening a document.
 */
#include "textmatch_fixtures_support.h"

#include "test_support.h"

#include <QFile>

#include <stdexcept>

namespace tovrin::test {

void PageTextBuilder::separate() {
  // Only adds a space between fragments. It relies on boxes being non-empty whenever text is
  // non-empty, because it reads the last box.
  if (text_.text.isEmpty()) return;
  const PageRect last = text_.boxes.last();
  text_.text.append(u' ');
  // The separator gets a zero-width box at the right edge of the previous box, so text and boxes
  // grow by one each.
  text_.boxes.append({last.right, last.top, last.right, last.bottom});
}

int PageTextBuilder::addBoxes(const QString& text, const QList<PageRect>& boxes) {
  separate();
  PageTextFragment fragment;
  // Start is taken after separate(), so it skips the generated space. For example, with "ab"
  // already present, adding "cd" gives the text "ab cd" and start 3.
  fragment.start = static_cast<int>(text_.text.size());
  fragment.length = static_cast<int>(text.size());
  fragment.boxes = boxes;
  // Bounds are seeded from the first box, so the union covers only the given boxes. With no boxes,
  // bounds stay a default PageRect.
  fragment.bounds = boxes.isEmpty() ? PageRect{} : boxes.first();
  for (const PageRect& b : boxes) fragment.bounds = fragment.bounds.united(b);
  text_.text += text;
  text_.boxes += boxes;
  text_.fragments.append(fragment);
  return static_cast<int>(text_.fragments.size()) - 1;
}

int PageTextBuilder::add(const QString& text, double x, double bottom, double charWidth, double height) {
  QList<PageRect> boxes;
  for (qsizetype i = 0; i < text.size(); ++i)
    boxes.append({x + i * charWidth, bottom + height, x + (i + 1) * charWidth, bottom});
  return addBoxes(text, boxes);
}

int PageTextBuilder::addUnboxed(const QString& text, const PageRect& bounds) {
  separate();
  PageTextFragment fragment;
  fragment.start = static_cast<int>(text_.text.size());
  fragment.length = static_cast<int>(text.size());
  fragment.bounds = bounds;
  text_.text += text;
  // Each character gets a copy of the fragment bounds, so the box list stays as long as the text.
  for (qsizetype i = 0; i < text.size(); ++i) text_.boxes.append(bounds);
  text_.fragments.append(fragment);
  return static_cast<int>(text_.fragments.size()) - 1;
}

void PageTextBuilder::addLoose(const QString& text, const QList<PageRect>& boxes) {
  // No separator and no fragment, so these characters join the previous text directly.
  text_.text += text;
  text_.boxes += boxes;
}

// The buffer is width*height*4 zero bytes before the paper fill.
Crop::Crop(int width, int height, QRgb paper) : width_(width), height_(height), bgra_(width * height * 4, '\0') {
  fillRect(0, 0, width, height, paper);
}

void Crop::set(int x, int y, QRgb color) {
  // Points outside the crop are ignored, so fillRect may be given rectangles that overhang the
  // edges.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Rows are stored one after another, four bytes per pixel, in blue, green, red, alpha order.
  char* p = bgra_.data() + (y * width_ + x) * 4;
  p[0] = static_cast<char>(qBlue(color));
  p[1] = static_cast<char>(qGreen(color));
  p[2] = static_cast<char>(qRed(color));
  p[3] = static_cast<char>(qAlpha(color));
}

void Crop::fillRect(int x, int y, int w, int h, QRgb color) {
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) set(xx, yy, color);
}

namespace {

QByteArray num(double v) { return QByteArray::number(v, 'f', 3); }

// Each channel is scaled to 0..1 with three decimals; for example, 255 becomes 1.000.
QByteArray rgbOperands(QRgb c) { return num(qRed(c) / 255.0) + ' ' + num(qGreen(c) / 255.0) + ' ' + num(qBlue(c) / 255.0); }

QByteArray pdfString(const QString& text) {
  QByteArray out = "(";
  // Parentheses and backslashes are escaped so that they cannot end or break the literal string.
  for (char c : text.toLatin1()) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// A line without a font file becomes a single base-14 font object. Otherwise the objects come from
// embeddedFontObjects, starting at object number first.
QList<QByteArray> fontObjects(const TextMatchLine& line, int first) {
  if (line.fontFile.isEmpty())
    return {"<< /Type /Font /Subtype /Type1 /BaseFont /" + line.font.toLatin1() + " /Encoding /WinAnsiEncoding >>"};
  return embeddedFontObjects(line.font, line.fontFile, first);
}

}  // namespace

void writeFixturePdf(const QString& path, const QList<TextMatchPage>& pages) {
  // Objects: 1 catalog, 2 page tree, then the objects of every font, then per page a page and
  // its content stream.
  QStringList fonts;
  QList<QByteArray> fontObjs;
  QByteArray fontResources;
  for (const TextMatchPage& page : pages)
    for (const TextMatchLine& line : page.lines) {
      // Fonts are shared by name alone, so a later line with the same name reuses the first line's
      // font objects.
      if (fonts.contains(line.font)) continue;
      // For example, the first font starts at object 3; if it produces two objects, the next font
      // starts at 5.
      const int first = 3 + static_cast<int>(fontObjs.size());
      // The resource name /Fn uses the font's index in fonts, the same index that indexOf yields
      // for the Tf operator below.
      fontResources += "/F" + QByteArray::number(fonts.size()) + ' ' + QByteArray::number(first) + " 0 R ";
      fonts << line.font;
      fontObjs += fontObjects(line, first);
    }
  // Page i is object firstPage+2i and its content stream is firstPage+2i+1, which the Kids array
  // and /Contents both depend on.
  const int firstPage = 3 + static_cast<int>(fontObjs.size());

  QList<QByteArray> objects;
  QByteArray kids;
  for (int i = 0; i < pages.size(); ++i) kids += QByteArray::number(firstPage + 2 * i) + " 0 R ";
  objects << "<< /Type /Catalog /Pages 2 0 R >>";
  objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
  objects += fontObjs;
  for (int i = 0; i < pages.size(); ++i) {
    const TextMatchPage& page = pages[i];
    QByteArray content;
    // The fill is written before any text, so text is drawn on top of it.
    if (page.paper != 0xFFFFFFFF)
      content += rgbOperands(page.paper) + " rg 0 0 " + num(page.width) + ' ' + num(page.height) + " re f\n";
    for (const TextMatchLine& line : page.lines) {
      content += "BT " + rgbOperands(line.color) + " rg /F" + QByteArray::number(fonts.indexOf(line.font)) + ' ' +
                 num(line.size) + " Tf " + num(line.x) + ' ' + num(line.baseline) + " Td " + pdfString(line.text) +
                 " Tj ET\n";
    }
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(page.width) + ' ' + num(page.height) +
                   "] /Rotate " + QByteArray::number(page.rotation) + " /Resources << /Font << " + fontResources +
                   ">> >> /Contents " + QByteArray::number(firstPage + 2 * i + 1) + " 0 R >>";
    objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream";
  }

  const QByteArray pdf = assemblePdf(objects);

  QFile file(path);
  // A short write also throws, not only a failed open.
  if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
    throw std::runtime_error("cannot write fixture " + path.toStdString());
}

EngineDocument openFixture(const QString& path) {
  await(PdfEngine::initialize());
  return await(EngineDocument::open(path));
}

}  // namespace tovrin::test
