#include "services/engine/process/pdf_engine_fonts.h"

#include <array>
#include <cstddef>

namespace tovrin::engine_detail {

namespace {

using pdfium::FPDF_BOOL;
using pdfium::FPDF_SYSFONTINFO;

// Pitch and family flags as PDFium passes them (the Windows LOGFONT values).
constexpr int kFixedPitch = 0x01;
constexpr int kRoman = 0x10;

// Charsets whose text DejaVu cannot show; PDFium's own lookup picks any font covering them.
constexpr std::array<int, 4> kCjkCharsets = {128, 129, 134, 136};  // Shift-JIS, Hangul, GB2312, Big5

struct Rule {
  const char* key;  // normalised family name: lower case, no spaces, no style or PostScript suffix
  const char* family;
};

constexpr std::array<Rule, 11> kRules = {{
    {"arial", "Liberation Sans"},
    {"helvetica", "Liberation Sans"},
    {"timesnewroman", "Liberation Serif"},
    {"timesnewromanps", "Liberation Serif"},
    {"times", "Liberation Serif"},
    {"timesroman", "Liberation Serif"},
    {"couriernew", "Liberation Mono"},
    {"couriernewps", "Liberation Mono"},
    {"courier", "Liberation Mono"},
    {"calibri", "Carlito"},
    {"cambria", "Caladea"},
}};

QByteArray normalise(QByteArray face) {
  // A subset tag: six capitals and a plus sign.
  if (face.size() > 7 && face.at(6) == '+') {
    bool tag = true;
    for (int i = 0; i < 6; ++i) tag = tag && face.at(i) >= 'A' && face.at(i) <= 'Z';
    if (tag) face = face.mid(7);
  }
  // Style suffixes: "Arial,Bold", "Arial-BoldMT".
  const qsizetype cut = face.indexOf(',') >= 0 ? face.indexOf(',') : face.indexOf('-');
  if (cut > 0) face.truncate(cut);
  face = face.toLower();
  face.replace(' ', "");
  if (face.endsWith("mt")) face.chop(2);
  return face;
}

struct Mapper {
  FPDF_SYSFONTINFO info{};
  FPDF_SYSFONTINFO* base = nullptr;  // PDFium's own lookup of the installed fonts
};

// Never destroyed: PDFium on the worker may still ask it for fonts while the process exits.
Mapper& mapper() {
  static auto* instance = new Mapper;
  return *instance;
}

FPDF_SYSFONTINFO* base(FPDF_SYSFONTINFO* self) { return reinterpret_cast<Mapper*>(self)->base; }

void enumFonts(FPDF_SYSFONTINFO* self, void* fontMapper) {
  FPDF_SYSFONTINFO* b = base(self);
  if (b->EnumFonts) b->EnumFonts(b, fontMapper);
}

void* mapFont(FPDF_SYSFONTINFO* self, int weight, FPDF_BOOL italic, int charset, int pitchFamily, const char* face,
              FPDF_BOOL* exact) {
  FPDF_SYSFONTINFO* b = base(self);
  const QByteArray substitute = substituteFamily(QByteArray(face ? face : ""));
  if (!substitute.isEmpty()) {
    if (void* font = b->MapFont(b, weight, italic, charset, pitchFamily, substitute.constData(), exact)) return font;
  }
  if (void* font = b->MapFont(b, weight, italic, charset, pitchFamily, face, exact)) return font;
  for (int cjk : kCjkCharsets) {
    if (charset == cjk) return nullptr;
  }
  const QByteArray fallback = fallbackFamily(pitchFamily);
  return b->MapFont(b, weight, italic, charset, pitchFamily, fallback.constData(), exact);
}

void* getFont(FPDF_SYSFONTINFO* self, const char* face) {
  FPDF_SYSFONTINFO* b = base(self);
  const QByteArray substitute = substituteFamily(QByteArray(face ? face : ""));
  if (!substitute.isEmpty()) {
    if (void* font = b->GetFont(b, substitute.constData())) return font;
  }
  return b->GetFont(b, face);
}

unsigned long getFontData(FPDF_SYSFONTINFO* self, void* font, unsigned int table, unsigned char* buffer,
                          unsigned long size) {
  FPDF_SYSFONTINFO* b = base(self);
  return b->GetFontData(b, font, table, buffer, size);
}

unsigned long getFaceName(FPDF_SYSFONTINFO* self, void* font, char* buffer, unsigned long size) {
  FPDF_SYSFONTINFO* b = base(self);
  return b->GetFaceName ? b->GetFaceName(b, font, buffer, size) : 0;
}

int getFontCharset(FPDF_SYSFONTINFO* self, void* font) {
  FPDF_SYSFONTINFO* b = base(self);
  return b->GetFontCharset ? b->GetFontCharset(b, font) : 0;
}

void deleteFont(FPDF_SYSFONTINFO* self, void* font) {
  FPDF_SYSFONTINFO* b = base(self);
  b->DeleteFont(b, font);
}

// A page that names a font it does not embed: loading it has the library list the installed
// fonts, which it does once, on the first font it has to look up.
constexpr char kUnembeddedFontPage[] =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R"
    " /Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
    "4 0 obj << /Length 22 >> stream\nBT /F1 9 Tf (a) Tj ET\nendstream endobj\n"
    "5 0 obj << /Type /Font /Subtype /TrueType /BaseFont /NoSuchFamily /Encoding /WinAnsiEncoding >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

void listInstalledFonts(const pdfium::Api& api) {
  pdfium::FPDF_DOCUMENT doc = api.FPDF_LoadMemDocument64(kUnembeddedFontPage, sizeof kUnembeddedFontPage - 1, nullptr);
  if (!doc) return;
  if (pdfium::FPDF_PAGE page = api.FPDF_LoadPage(doc, 0)) api.FPDF_ClosePage(page);
  api.FPDF_CloseDocument(doc);
}

void wrapLookup(const pdfium::Api& api, Mapper& m) {
  static_assert(offsetof(Mapper, info) == 0, "PDFium hands the info pointer back to the callbacks");
  m.info.version = 1;
  m.info.Release = nullptr;  // the mapper lives as long as the process
  m.info.EnumFonts = enumFonts;
  m.info.MapFont = mapFont;
  m.info.GetFont = getFont;
  m.info.GetFontData = getFontData;
  m.info.GetFaceName = getFaceName;
  m.info.GetFontCharset = getFontCharset;
  m.info.DeleteFont = deleteFont;
  api.FPDF_SetSystemFontInfo(&m.info);
}

}  // namespace

QByteArray substituteFamily(const QByteArray& face) {
  const QByteArray key = normalise(face);
  for (const Rule& rule : kRules) {
    if (key == rule.key) return rule.family;
  }
  return {};
}

QByteArray fallbackFamily(int pitchFamily) {
  if (pitchFamily & kFixedPitch) return "DejaVu Sans Mono";
  if (pitchFamily & kRoman) return "DejaVu Serif";
  return "DejaVu Sans";
}

void installFontMapper(const pdfium::Api& api) {
  Mapper& m = mapper();
  m.base = api.FPDF_GetDefaultSystemFontInfo();
  if (m.base && m.base->MapFont && m.base->GetFont && m.base->GetFontData && m.base->DeleteFont) wrapLookup(api, m);
  listInstalledFonts(api);
}

}  // namespace tovrin::engine_detail
