/*
 * Builds the welcome guide as a PDF and writes it into the user's documents folder. The guide text
 * is a fixed list of title and body pairs, and each pair becomes one A4 page: a header row, the
 * title, a short accent bar, the body, a spacer and a footer row. welcomeGuide loads the logo once
 * and shares it across every page's header and footer; when the logo cannot be read, those rows
 * carry only their text. ensureWelcomeFile resolves and creates the folder, then builds and writes
 * the file anew on every call, replacing any guide already there.
 */
#include "services/tools/welcome_guide.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>

#include "services/tools/pdf_tools_files.h"
#include "services/writer/pdf_writer.h"
#include "theme/app_assets.h"
#include "theme/theme_colors.h"

namespace tovrin::PdfTools {
namespace {

// Ink of each page's body text, given as 0xRRGGBB; PdfColor::fromRgb splits it into three channels
// from 0 to 1.
constexpr quint32 kBodyInk = 0x3E4A45;

// The logo's bytes, or none when the file is missing or holds no picture the writer can take.
QByteArray loadLogo() {
  // Any failure gives an empty array rather than an exception, so a missing asset only drops the
  // logo from the guide.
  QFile file(AppAssets::path(QString::fromLatin1(AppAssets::kLogo)));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  // The bytes are decoded once here as PNG, so a file the writer could not take is caught now and
  // not when the PDF is saved; any other format under that name is refused too.
  if (QImage::fromData(bytes, "PNG").isNull()) return {};
  return bytes;
}

// With a logo: a 56-point image, a 14-point gap, then the label. Without one, the label alone.
// Each child is centred across the row.
PdfElement headerRow(const QByteArray& logo) {
  QList<PdfElement> children;
  if (!logo.isEmpty()) {
    children << PdfElement::image(logo, PdfImageFit::contain, 56, 56) << PdfElement::sizedBox(14, std::nullopt);
  }
  children << PdfElement::text(QStringLiteral("TOVRIN PDF READER"),
                               {.size = 11, .color = PdfColor::fromRgb(ThemeColor::brandGreen), .letterSpacing = 2.4});
  return PdfElement::row(children, PdfCrossAlign::center);
}

// Same shape as the header at half the logo size (28 points, 10-point gap), with the closing line
// in place of the label.
PdfElement footerRow(const QByteArray& logo) {
  QList<PdfElement> children;
  if (!logo.isEmpty()) {
    children << PdfElement::image(logo, PdfImageFit::contain, 28, 28) << PdfElement::sizedBox(10, std::nullopt);
  }
  children << PdfElement::text(QStringLiteral("Simple on the surface. Ready when you need more."),
                               {.size = 11, .color = PdfColor::fromRgb(ThemeColor::brandGreen)});
  return PdfElement::row(children, PdfCrossAlign::center);
}

// Vertical order is fixed: header, 28-point gap, title at 32 points bold, 18-point gap, a 64 by 4
// amber bar, 22-point gap, body at 16 points with 1.45 line height, spacer, footer.
PdfElement guidePage(const GuidePage& page, const QByteArray& logo) {
  return PdfElement::column({
      headerRow(logo),
      PdfElement::sizedBox(std::nullopt, 28),
      PdfElement::text(page.title, {.size = 32, .bold = true, .color = PdfColor::fromRgb(ThemeColor::brandInk)}),
      PdfElement::sizedBox(std::nullopt, 18),
      PdfElement::filledRect(PdfColor::fromRgb(ThemeColor::amber), 64, 4),
      PdfElement::sizedBox(std::nullopt, 22),
      PdfElement::text(page.body, {.size = 16, .color = PdfColor::fromRgb(kBodyInk), .lineHeight = 1.45}),
      PdfElement::spacer(),
      footerRow(logo),
  });
}

// One page per guide entry, in list order, on A4 with 48-point insets on every side and Helvetica
// for plain and bold text. The lambda captures `page` and `logo` by reference, which holds only
// because addPage calls the build step at once and keeps the element it returns.
void buildGuide(PdfDocument& doc, const QByteArray& logo) {
  for (const GuidePage& page : welcomeGuidePages()) {
    doc.addPage(PdfPageFormat::a4(), PdfInsets::all(48), [&] { return guidePage(page, logo); },
                PdfTextTheme{PdfFont::helvetica, PdfFont::helveticaBold});
  }
}

// Empty when the platform reports no documents location; ensureWelcomeFile turns that into a
// FileError.
QString documentsFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

}  // namespace

// A function-local static, built on the first call with initialisation the language makes
// thread-safe; the returned reference stays valid for the rest of the program. Its ten entries
// give the guide its ten pages.
const QList<GuidePage>& welcomeGuidePages() {
  static const QList<GuidePage> pages{
      {QStringLiteral("Welcome to Tovrin"),
       QStringLiteral("A calmer PDF reader. Open a file, read, search, and mark it up without a crowded ribbon of "
                      "tools in your way.")},
      {QStringLiteral("Read your way"),
       QStringLiteral("Open PDFs from Files, Finder, Explorer, recent files, favorites, or search. Scroll "
                      "continuously, move sideways, use a spread, or open a realistic left- or right-bound book. "
                      "Zoom, fit the page, jump to a page, browse thumbnails, and search inside long documents. "
                      "Switch between Paper, Sepia, and Night modes while keeping text sharp and clear.")},
      {QStringLiteral("Edit and mark up"),
       QStringLiteral("Edit existing PDF text directly while matching the detected font, size, weight, color, and "
                      "spacing. Add new text, write freely, sign documents, copy text, highlight, underline, strike "
                      "through, and attach notes. Save keeps your working document open and editable without "
                      "refreshing it. When you need a finished file for another app or person, choose Export "
                      "copy.")},
      {QStringLiteral("Organize PDF pages"),
       QStringLiteral("Merge several PDFs into one document. Split a PDF into custom page ranges, or extract only "
                      "selected pages. Find PDFs in your library, keep useful files in favorites, and remove items "
                      "from the recent list without deleting the original document.")},
      {QStringLiteral("Convert files"),
       QStringLiteral("Convert PDF pages to high-quality PNG or JPG images and export every page into one selected "
                      "folder. Convert selectable PDF text to TXT, HTML, or an editable Word-compatible RTF "
                      "document. Combine JPG, JPEG, and PNG images into a new PDF. All conversions stay on your "
                      "device.")},
      {QStringLiteral("OCR and text services"),
       QStringLiteral("Extract selectable text from every page, or use OCR to read scanned pages and photographs on "
                      "Windows and Android. Choose specific pages when you only need part of a document, then copy "
                      "the result or save it as a text file.")},
      {QStringLiteral("Resize and optimize"),
       QStringLiteral("Resize PDFs to their original proportions, A4, A5, Letter, or Legal paper. Choose output "
                      "resolution from 72 to 300 DPI, adjust image quality, and review an estimated output size "
                      "before saving. Compress large PDFs when you need a lighter file for email, storage, or "
                      "messaging.")},
      {QStringLiteral("Protect, print, and share"),
       QStringLiteral("Lock a finished PDF when you want a fixed copy, or continue editing your working document. "
                      "Print with page-range, layout, scaling, booklet, and multiple-pages-per-sheet controls. Share "
                      "PDFs directly from Tovrin and use the app as your default PDF reader on Windows.")},
      {QStringLiteral("Keyboard shortcuts"),
       QStringLiteral("Work faster with familiar keys. Ctrl+Z undoes a change; Ctrl+Y or Ctrl+Shift+Z redoes it. "
                      "Ctrl+O opens a PDF, Ctrl+S saves, Ctrl+C copies selected text, and Ctrl+F searches. Ctrl+H "
                      "highlights selected text and Ctrl+N adds a comment. Use Ctrl++ and Ctrl+- to zoom, Ctrl+0 to "
                      "fit the page, Page Up and Page Down to move between pages, Ctrl+Home and Ctrl+End for the "
                      "first and last page, Delete to remove selected writing or a signature, and Esc to close the "
                      "active tool or search.")},
      {QStringLiteral("Private by design"),
       QStringLiteral("Reading, editing, OCR, resizing, compression, and conversion run locally on your device. "
                      "Tovrin does not require you to upload private documents to an online conversion service. "
                      "Your files remain under your control.")},
  };
  return pages;
}

// The logo is read from disk once per guide, not per page. The save runs on a worker, and a writer
// failure arrives here as a PdfWriterError.
QCoro::Task<QByteArray> welcomeGuide() {
  const QByteArray logo = loadLogo();
  PdfDocument doc;
  buildGuide(doc, logo);
  co_return co_await doc.save();
}

// The guide is rebuilt and rewritten on every call, not only when the file is missing, so an
// edited or damaged copy is replaced. The folder is made before any PDF work, and the full path of
// the written file is returned.
QCoro::Task<QString> ensureWelcomeFile() {
  const QString folder = documentsFolder();
  if (folder.isEmpty()) throw FileError("The documents folder could not be found");
  AtomicFile::makeFolder(folder);
  const QString path = QDir(folder).filePath(QString::fromLatin1(kWelcomeFileName));
  const QByteArray bytes = co_await welcomeGuide();
  AtomicFile::write(path, bytes);
  co_return path;
}

}  // namespace tovrin::PdfTools
