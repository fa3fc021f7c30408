#include "services/writer/pdf_writer.h"

#include "services/writer/pdf_writer_layout.h"
#include "services/engine/wire/print_raster.h"
#include "services/engine/wire/zlib_stream.h"

#include <QBuffer>
#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <hpdf.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

// Images go in as streams that are already Flate-compressed, and the Info dictionary that
// libharu always writes is taken out afterwards; both lean on this version's internals.
static_assert(HPDF_MAJOR_VERSION == 2 && HPDF_MINOR_VERSION == 3,
              "Check the image streams and the Info removal against this libharu version.");

namespace tovrin {

using namespace pdf_writer_detail;

PdfColor PdfColor::fromRgb(quint32 rgb) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

namespace {

constexpr int kDecodeLimitMb = 1024;

struct HaruError {
  HPDF_STATUS code = HPDF_OK;
  HPDF_STATUS detail = HPDF_OK;
};

void onHaruError(HPDF_STATUS code, HPDF_STATUS detail, void* data) {
  auto* error = static_cast<HaruError*>(data);
  if (error->code == HPDF_OK) {
    error->code = code;
    error->detail = detail;
  }
}

HPDF_STATUS writeFlateFilter(HPDF_Dict, HPDF_Stream stream) {
  return HPDF_Stream_WriteStr(stream, "/Filter /FlateDecode\012");
}

// A print raster's data: runs of samples, deflated.
HPDF_STATUS writeRunLengthFilters(HPDF_Dict, HPDF_Stream stream) {
  return HPDF_Stream_WriteStr(stream, "/Filter [ /FlateDecode /RunLengthDecode ]\012");
}

// A zlib stream, as FlateDecode reads it.
QByteArray deflate(const QByteArray& raw) {
  QByteArray packed = qCompress(raw, 3);  // about twice as fast as 6, a few per cent larger
  if (packed.size() < 4) throw PdfWriterError("An image could not be compressed.");
  return packed.sliced(4);  // qCompress puts the length in front
}

// Whether libharu can carry the JPEG as it is: a baseline, extended or progressive frame of
// grey or RGB samples. Others (CMYK, arithmetic coding) are decoded and written as pixels.
bool jpegPassesThrough(const QByteArray& jpeg) {
  const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
  qsizetype i = 2;
  while (i + 9 < jpeg.size()) {
    if (byte(i) != 0xFF) return false;
    const unsigned char marker = byte(i + 1);
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    const qsizetype length = (byte(i + 2) << 8) | byte(i + 3);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      const int components = byte(i + 9);
      return marker <= 0xC2 && (components == 1 || components == 3);
    }
    if (marker == 0xDA || length < 2) return false;
    i += 2 + length;
  }
  return false;
}

// A PNG whose image data can go into the PDF as it is: its IDAT stream is a zlib stream whose rows
// carry PNG filters, which FlateDecode undoes with the PNG predictors.
struct PngPassThrough {
  int width = 0;
  int height = 0;
  int colours = 0;      // samples per pixel: 1 (grey, palette) or 3 (RGB)
  QByteArray palette;   // RGB triples for a palette image, else empty
  // The image data: one IDAT chunk's body inside the PNG itself, or several joined in a copy.
  QByteArray holder;
  qsizetype offset = 0;
  qsizetype length = 0;
  QList<std::pair<qsizetype, qsizetype>> parts;  // where the IDAT bodies lie in the PNG
};

quint32 bigEndian(const QByteArray& bytes, qsizetype at) {
  const auto b = [&](qsizetype i) { return quint32(static_cast<unsigned char>(bytes[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// The PNG's parts when it is 8-bit grey, RGB or palette, not interlaced, without transparency,
// every chunk whole and its image data inflating to exactly its rows with valid filters; none
// otherwise (the picture is then decoded and written as pixels). The inflating is left out for
// a PNG this program encoded.
std::optional<PngPassThrough> pngPassThrough(const QByteArray& png, bool encodedHere) {
  if (!png.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8))) return std::nullopt;
  PngPassThrough out;
  bool header = false, ended = false, dataEnded = false;
  QList<std::pair<qsizetype, qsizetype>> data;  // where the IDAT bodies are
  qsizetype at = 8;
  while (at + 12 <= png.size() && !ended) {
    const quint32 length = bigEndian(png, at);
    if (length > quint32(png.size() - at - 12)) return std::nullopt;
    const QByteArrayView type(png.constData() + at + 4, 4);
    const char* body = png.constData() + at + 8;
    const quint32 crc = bigEndian(png, at + 8 + length);
    if (crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(png.constData() + at + 4), length + 4) != crc)
      return std::nullopt;
    if (!header && type != "IHDR") return std::nullopt;
    if (type == "IHDR") {
      if (header || length != 13) return std::nullopt;
      header = true;
      const QByteArray h(body, 13);
      out.width = int(bigEndian(h, 0));
      out.height = int(bigEndian(h, 4));
      const int depth = h[8], colourType = h[9];
      if (out.width <= 0 || out.height <= 0 || depth != 8 || h[10] != 0 || h[11] != 0 || h[12] != 0) return std::nullopt;
      if (colourType == 0 || colourType == 3) out.colours = 1;
      else if (colourType == 2) out.colours = 3;
      else return std::nullopt;
      if (colourType == 3) out.palette = QByteArray("");  // to be filled by PLTE
    } else if (type == "PLTE") {
      if (length == 0 || length % 3 != 0 || length > 768) return std::nullopt;
      if (!out.palette.isNull()) out.palette = QByteArray(body, length);
    } else if (type == "tRNS") {
      return std::nullopt;
    } else if (type == "IDAT") {
      if (dataEnded) return std::nullopt;
      data.append({at + 8, qsizetype(length)});
    } else if (type == "IEND") {
      ended = true;
    } else if (!(type[0] & 0x20)) {
      return std::nullopt;  // a critical chunk this does not know
    }
    if (!data.isEmpty() && type != "IDAT") dataEnded = true;
    at += 12 + length;
  }
  if (!ended || data.isEmpty() || (!out.palette.isNull() && out.palette.isEmpty())) return std::nullopt;
  out.parts = data;
  if (data.size() == 1) {
    out.holder = png;
    out.offset = data.front().first;
    out.length = data.front().second;
  } else {
    for (const auto& [at, length] : data) out.holder.append(png.constData() + at, length);
    out.length = out.holder.size();
  }
  const size_t stride = size_t(out.width) * size_t(out.colours) + 1;
  if (stride * size_t(out.height) > (size_t(1) << 31)) return std::nullopt;
  if (encodedHere) return out;
  std::vector<unsigned char> rows(stride * size_t(out.height));
  if (!zlibDecompress(out.holder.constData() + out.offset, size_t(out.length), rows.data(), rows.size()))
    return std::nullopt;
  for (int y = 0; y < out.height; ++y)
    if (rows[stride * size_t(y)] > 4) return std::nullopt;
  return out;
}

QRectF checkedRect(const QRectF& rect) {
  if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width()) ||
      !std::isfinite(rect.height()))
    throw PdfWriterError("A page could not be laid out: a position is not a finite number.");
  return rect;
}

bool startsAt(const QByteArray& data, qint64 at, QByteArrayView prefix) {
  return at >= 0 && at < data.size() && QByteArrayView(data).sliced(at).startsWith(prefix);
}

// Image data written after libharu is done: its stream holds a marker in the meantime, so the
// data is never copied into libharu's objects and its output.
struct Splice {
  QByteArray marker;
  QByteArray holder;  // keeps the data alive
  qsizetype offset = 0;
  qsizetype length = 0;
  // Or the data lies in a file, in these pieces: it is read from there as the output is written.
  OwnPng file;
  QList<std::pair<qint64, qint64>> fileParts;
};

// The output of rewriteFile: bytes in memory, or a device written as the file is made.
class DeviceOutput {
 public:
  explicit DeviceOutput(QIODevice& device) : device_(device) {}
  void append(const char* data, qsizetype length) {
    if (length <= 0) return;
    if (device_.write(data, length) != length)
      throw PdfWriterError(("The PDF could not be written: " + device_.errorString()).toStdString());
    size_ += length;
  }
  DeviceOutput& operator+=(const QByteArray& bytes) {
    append(bytes.constData(), bytes.size());
    return *this;
  }
  qint64 size() const { return size_; }
  void reserve(qint64) {}

 private:
  QIODevice& device_;
  qint64 size_ = 0;
};

template <typename Out>
void appendSplice(Out& out, const Splice& s) {
  if (s.fileParts.isEmpty()) {
    out.append(s.holder.constData() + s.offset, s.length);
    return;
  }
  constexpr qint64 kPiece = 1 << 20;
  for (const auto& [from, length] : s.fileParts) {
    for (qint64 done = 0; done < length;) {
      const QByteArray piece = s.file.read(from + done, std::min(kPiece, length - done));
      out.append(piece.constData(), piece.size());
      done += piece.size();
    }
  }
}

QByteArray spliceMarker(size_t index) { return "%TovrinImageData" + QByteArray::number(qulonglong(index)).rightJustified(10, '0'); }

// Rewrites a file libharu wrote (one xref table, one trailer) into `out`: drops object `dropId`
// (the Info dictionary), puts each splice's data in place of its marker and gives that stream's
// length object the data's length, then writes the table again.
template <typename Out>
void rewriteFile(const QByteArray& pdf, int dropId, const std::vector<Splice>& splices, Out& out) {
  const auto fail = [] { throw PdfWriterError("The PDF writer produced an unexpected file structure."); };
  const qsizetype startxref = pdf.lastIndexOf("startxref");
  if (startxref < 0) fail();
  bool ok = false;
  const qsizetype xrefAt = pdf.mid(startxref + 9).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
  if (!ok || xrefAt <= 0 || xrefAt >= startxref || !startsAt(pdf, xrefAt, "xref")) fail();
  const qsizetype trailerAt = pdf.indexOf("trailer", xrefAt);
  if (trailerAt < 0 || trailerAt > startxref) fail();
  const QList<QByteArray> tokens = pdf.mid(xrefAt, trailerAt - xrefAt).simplified().split(' ');
  // "xref", first, count, then three tokens per entry
  if (tokens.size() < 3 || tokens[1] != "0") fail();
  const int count = tokens[2].toInt(&ok);
  if (!ok || tokens.size() != 3 + 3 * count || (dropId != 0 && (dropId < 0 || dropId >= count))) fail();
  std::vector<qint64> offsets(count, -1);
  for (int i = 1; i < count; ++i) {
    if (tokens[3 + 3 * i + 2] != "n") fail();
    offsets[i] = tokens[3 + 3 * i].toLongLong(&ok);
    if (!ok || offsets[i] <= 0 || offsets[i] >= xrefAt || !startsAt(pdf, offsets[i], QByteArray::number(i) + " 0 obj"))
      fail();
  }
  std::vector<int> byOffset;
  for (int i = 1; i < count; ++i) byOffset.push_back(i);
  std::sort(byOffset.begin(), byOffset.end(), [&](int a, int b) { return offsets[a] < offsets[b]; });
  std::vector<qint64> ends(count, xrefAt);
  for (size_t k = 0; k + 1 < byOffset.size(); ++k) ends[byOffset[k]] = offsets[byOffset[k + 1]];

  // Which object holds each marker, and which object is that stream's length.
  std::unordered_map<int, size_t> spliceOf;  // object id -> splice
  std::unordered_map<int, qsizetype> lengthOf;  // length object id -> data length
  static const QRegularExpression lengthRef(QStringLiteral("/Length\\s+(\\d+)\\s+0\\s+R"));
  qsizetype searchFrom = 0;
  size_t k = 0;
  for (size_t n = 0; n < splices.size(); ++n) {
    const qsizetype at = pdf.indexOf(splices[n].marker, searchFrom);
    if (at < 0) fail();
    searchFrom = at + splices[n].marker.size();
    while (k < byOffset.size() && ends[byOffset[k]] <= at) ++k;
    if (k == byOffset.size() || offsets[byOffset[k]] > at) fail();
    const int id = byOffset[k];
    const qsizetype streamAt = pdf.indexOf("stream", offsets[id]);
    if (streamAt < 0 || streamAt > at) fail();
    const QRegularExpressionMatch match =
        lengthRef.match(QString::fromLatin1(pdf.constData() + offsets[id], streamAt - offsets[id]));
    if (!match.hasMatch()) fail();
    const int lengthId = match.captured(1).toInt();
    if (lengthId <= 0 || lengthId >= count || spliceOf.count(id)) fail();
    spliceOf[id] = n;
    lengthOf[lengthId] = splices[n].length;
  }

  qsizetype extra = 0;
  for (const Splice& splice : splices) extra += splice.length;
  out.reserve(pdf.size() + extra + 64 * count);
  out.append(pdf.constData(), byOffset.empty() ? xrefAt : offsets[byOffset.front()]);
  std::vector<qint64> written(count, -1);
  for (int id : byOffset) {
    if (id == dropId) continue;
    written[id] = out.size();
    if (auto splice = spliceOf.find(id); splice != spliceOf.end()) {
      const Splice& s = splices[splice->second];
      const qsizetype at = pdf.indexOf(s.marker, offsets[id]);
      out.append(pdf.constData() + offsets[id], at - offsets[id]);
      appendSplice(out, s);
      const qsizetype after = at + s.marker.size();
      out.append(pdf.constData() + after, ends[id] - after);
    } else if (auto length = lengthOf.find(id); length != lengthOf.end()) {
      out += QByteArray::number(id) + " 0 obj\n" + QByteArray::number(qlonglong(length->second)) + "\nendobj\n";
    } else {
      out.append(pdf.constData() + offsets[id], ends[id] - offsets[id]);
    }
  }
  const qint64 newXrefAt = out.size();
  out += "xref\n0 " + QByteArray::number(count) + "\n";
  const auto entry = [](qint64 offset, int generation, char kind) {
    return QByteArray::number(offset).rightJustified(10, '0') + ' ' +
           QByteArray::number(generation).rightJustified(5, '0') + ' ' + kind + "\r\n";
  };
  out += entry(dropId, 65535, 'f');  // the head of the free list points at the dropped object
  for (int i = 1; i < count; ++i) out += i == dropId ? entry(0, 1, 'f') : entry(written[i], 0, 'n');
  QByteArray trailer = pdf.mid(trailerAt, startxref - trailerAt);
  static const QRegularExpression infoEntry(QStringLiteral("/Info\\s+\\d+\\s+0\\s+R\\s*"));
  if (dropId != 0) trailer = QString::fromLatin1(trailer).remove(infoEntry).toLatin1();
  out += trailer + "startxref\n" + QByteArray::number(newXrefAt) + "\n%%EOF\n";

  // The rewritten table must still point at every object.
  if constexpr (std::is_same_v<Out, QByteArray>) {
    for (int i = 1; i < count; ++i) {
      if (i != dropId && !startsAt(out, written[i], QByteArray::number(i) + " 0 obj")) fail();
    }
  }
}

class HaruWriter final : public Surface {
 public:
  HaruWriter() : doc_(HPDF_New(onHaruError, &error_)) {
    if (!doc_) throw PdfWriterError("The PDF writer could not start.");
    HPDF_SetCompressionMode(doc_, HPDF_COMP_ALL);
    check();
  }
  ~HaruWriter() override {
    if (doc_) HPDF_Free(doc_);
  }
  HaruWriter(const HaruWriter&) = delete;
  HaruWriter& operator=(const HaruWriter&) = delete;

  void writePage(const PdfDocument::Page& page) {
    const PdfPageFormat& format = page.format;
    const double width = checkedNumber(format.width, "A page width");
    const double height = checkedNumber(format.height, "A page height");
    if (width < HPDF_MIN_PAGE_SIZE || width > HPDF_MAX_PAGE_SIZE || height < HPDF_MIN_PAGE_SIZE ||
        height > HPDF_MAX_PAGE_SIZE)
      throw PdfWriterError("A page's width and height must lie between 3 and 14400 points.");
    const PdfInsets& margins = page.contentMargins;
    checkedSize(margins.left, "A page's left margin");
    checkedSize(margins.top, "A page's top margin");
    checkedSize(margins.right, "A page's right margin");
    checkedSize(margins.bottom, "A page's bottom margin");
    const double contentWidth = width - margins.horizontal();
    const double contentHeight = height - margins.vertical();
    if (contentWidth < 0 || contentHeight < 0)
      throw PdfWriterError("A page could not be laid out: its margins are larger than the page.");

    theme_ = page.theme;
    const Laid laid = layoutRoot(*this, page.root, contentWidth, contentHeight);
    page_ = HPDF_AddPage(doc_);
    check();
    HPDF_Page_SetWidth(page_, static_cast<HPDF_REAL>(width));
    HPDF_Page_SetHeight(page_, static_cast<HPDF_REAL>(height));
    pageHeight_ = height;
    check();
    paintLaid(*this, laid, margins.left, margins.top);
    check();
  }

  QByteArray finish() {
    QByteArray out;
    finishInto(out);
    return out;
  }

  template <typename Out>
  void finishInto(Out& out) {
    doc_->pdf_version = HPDF_VER_15;
    HPDF_SaveToStream(doc_);
    check();
    QByteArray bytes(HPDF_GetStreamSize(doc_), Qt::Uninitialized);
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    HPDF_ReadFromStream(doc_, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    if (error_.code == HPDF_STREAM_EOF) error_ = {};  // reading to the end reports this
    check();
    if (qsizetype(size) != bytes.size()) throw PdfWriterError("The PDF writer returned a short file.");
    HPDF_Free(doc_);  // the document's objects are no longer needed; large files need the room
    doc_ = nullptr;
    // libharu always writes an Info dictionary with its name as Producer; the file carries none.
    static const QRegularExpression infoEntry(QStringLiteral("/Info\\s+(\\d+)\\s+0\\s+R"));
    const QRegularExpressionMatch info = infoEntry.match(QString::fromLatin1(bytes.mid(bytes.lastIndexOf("trailer"))));
    // libharu's own part of the file is small: the image data is spliced in from where it lies.
    // Only the Info dictionary, dropped below, may name the producer.
    if (bytes.count("/Producer") > (info.hasMatch() ? 1 : 0))
      throw PdfWriterError("The PDF writer could not remove its Info dictionary.");
    rewriteFile(bytes, info.hasMatch() ? info.captured(1).toInt() : 0, splices_, out);
    splices_.clear();
  }

  PdfFont fontFor(bool bold) const override {
    const PdfTextTheme theme = theme_.value_or(PdfTextTheme{});
    return bold ? theme.bold : theme.base;
  }

  double glyphWidth(PdfFont font, unsigned char byte) override { return fontData(font).widths[byte]; }
  double ascent(PdfFont font) override { return fontData(font).ascent; }
  double descent(PdfFont font) override { return fontData(font).descent; }

  QSize imagePixelSize(const QByteArray& encoded) override {
    ImageEntry& entry = images_[encoded];
    if (entry.pixels.isEmpty() && PrintRaster::isRaster(encoded)) entry.pixels = imagePixelSize(OwnPng(encoded));
    if (entry.pixels.isEmpty()) {
      QBuffer buffer;
      buffer.setData(encoded);
      buffer.open(QIODevice::ReadOnly);
      QImageReader reader(&buffer);
      checkImageFormat(reader);
      const QSize pixels = reader.size();
      if (pixels.isEmpty()) throw imageError(reader);
      entry.pixels = pixels;
    }
    return entry.pixels;
  }

  void fillRect(const QRectF& rect, const PdfColor& color) override {
    const QRectF r = checkedRect(rect);
    HPDF_Page_SetRGBFill(page_, color.red, color.green, color.blue);
    HPDF_Page_Rectangle(page_, r.x(), pageHeight_ - r.bottom(), r.width(), r.height());
    HPDF_Page_Fill(page_);
    check();
  }

  void strokeRect(const QRectF& rect, const PdfColor& color, double width) override {
    const QRectF r = checkedRect(rect);
    if (r.width() <= width || r.height() <= width) {
      fillRect(r, color);  // the border covers the whole box
      return;
    }
    HPDF_Page_SetRGBStroke(page_, color.red, color.green, color.blue);
    HPDF_Page_SetLineWidth(page_, width);
    const double half = width / 2;
    HPDF_Page_Rectangle(page_, r.x() + half, pageHeight_ - r.bottom() + half, r.width() - width, r.height() - width);
    HPDF_Page_Stroke(page_);
    check();
  }

  void drawTextLine(PdfFont font, double size, const PdfColor& color, double letterSpacing, double x,
                    double baseline, const QByteArray& winAnsi) override {
    checkedRect(QRectF(x, baseline, 0, 0));
    HPDF_Page_BeginText(page_);
    HPDF_Page_SetFontAndSize(page_, fontData(font).font, size);
    HPDF_Page_SetRGBFill(page_, color.red, color.green, color.blue);
    HPDF_Page_SetCharSpace(page_, letterSpacing);
    HPDF_Page_TextOut(page_, x, pageHeight_ - baseline, winAnsi.constData());
    HPDF_Page_EndText(page_);
    check();
  }

  void drawImage(const QByteArray& encoded, bool encodedHere, const QRectF& rect) override {
    const QRectF r = checkedRect(rect);
    ImageEntry& entry = images_[encoded];
    if (!entry.image && encodedHere) entry.image = embedPrintRaster(OwnPng(encoded));
    if (!entry.image) entry.image = embed(encoded, encodedHere);
    HPDF_Page_DrawImage(page_, entry.image, r.x(), pageHeight_ - r.bottom(), r.width(), r.height());
    check();
  }

  QSize imagePixelSize(const OwnPng& png) override {
    ImageEntry& entry = images_[keyOf(png)];
    if (entry.pixels.isEmpty()) {
      if (const std::optional<PrintRaster::Header> raster = printRasterHeader(png)) {
        entry.pixels = QSize(raster->width, raster->height);
        return entry.pixels;
      }
      // The header alone: the signature and IHDR's width and height.
      const QByteArray head = png.read(0, 24);
      if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        throw PdfWriterError("An image could not be decoded: not a PNG.");
      const QSize pixels(int(bigEndian(head, 16)), int(bigEndian(head, 20)));
      if (pixels.width() <= 0 || pixels.height() <= 0) throw PdfWriterError("An image could not be decoded: no pixels.");
      entry.pixels = pixels;
    }
    return entry.pixels;
  }

  void drawImage(const OwnPng& png, const QRectF& rect) override {
    const QRectF r = checkedRect(rect);
    ImageEntry& entry = images_[keyOf(png)];
    if (!entry.image) entry.image = embedPrintRaster(png);
    if (!entry.image) {
      // Read while its page is written and let go at once: only where its data lies is kept.
      const QByteArray bytes = png.read(0, png.size());
      if (std::optional<PngPassThrough> parts = pngPassThrough(bytes, true)) {
        Splice splice{spliceMarker(splices_.size()), {}, 0, parts->length, png, {}};
        for (const auto& [at, length] : parts->parts) splice.fileParts.append({at, length});
        PngPassThrough header = *parts;
        header.holder.clear();
        entry.image = embedPng(header, std::move(splice));
      } else {
        entry.image = embed(bytes, true);
      }
    }
    HPDF_Page_DrawImage(page_, entry.image, r.x(), pageHeight_ - r.bottom(), r.width(), r.height());
    check();
  }

  void pushClip(const QRectF& rect) override {
    const QRectF r = checkedRect(rect);
    HPDF_Page_GSave(page_);
    HPDF_Page_Rectangle(page_, r.x(), pageHeight_ - r.bottom(), r.width(), r.height());
    HPDF_Page_Clip(page_);
    HPDF_Page_EndPath(page_);
    check();
  }

  void popClip() override {
    HPDF_Page_GRestore(page_);
    check();
  }

 private:
  struct FontData {
    HPDF_Font font = nullptr;
    std::array<double, 256> widths{};
    double ascent = 0;
    double descent = 0;
  };

  struct ImageEntry {
    QSize pixels;
    HPDF_Image image = nullptr;
  };

  void check() const {
    if (error_.code == HPDF_OK) return;
    throw PdfWriterError(QStringLiteral("The PDF writer failed (libharu error 0x%1, detail %2).")
                             .arg(error_.code, 4, 16, QLatin1Char('0'))
                             .arg(error_.detail)
                             .toStdString());
  }

  FontData& fontData(PdfFont font) {
    FontData& data = fonts_[font == PdfFont::helveticaBold ? 1 : 0];
    if (data.font) return data;
    data.font = HPDF_GetFont(doc_, font == PdfFont::helveticaBold ? "Helvetica-Bold" : "Helvetica", "WinAnsiEncoding");
    check();
    for (int b = 1; b < 256; ++b) {
      const HPDF_BYTE byte = static_cast<HPDF_BYTE>(b);
      data.widths[b] = HPDF_Font_TextWidth(data.font, &byte, 1).width;
    }
    data.ascent = HPDF_Font_GetAscent(data.font);
    data.descent = HPDF_Font_GetDescent(data.font);
    check();
    return data;
  }

  static void checkImageFormat(QImageReader& reader) {
    reader.setAutoTransform(false);
    const QByteArray format = reader.format();
    if (format.isEmpty()) throw imageError(reader);
    if (format != "jpeg" && format != "png") throw PdfWriterError("An image is neither JPEG nor PNG.");
  }

  static PdfWriterError imageError(const QImageReader& reader) {
    const QString reason = reader.errorString();
    return PdfWriterError(
        (QStringLiteral("An image could not be decoded") + (reason.isEmpty() ? QString() : ": " + reason) + ".")
            .toStdString());
  }

  // Decodes the picture (proving it whole) and adds it to the document: JPEG data as it is where
  // possible, else the pixels compressed at once, so the document never keeps raw rasters.
  HPDF_Image embed(const QByteArray& encoded, bool encodedHere) {
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    checkImageFormat(reader);
    if (reader.format() == "jpeg" && jpegPassesThrough(encoded)) {
      // Decoding at an eighth of the size still reads every coded block, for a fraction of the
      // time and memory; the picture itself goes in as it is.
      const QSize full = reader.size();
      if (full.isEmpty()) throw imageError(reader);
      reader.setScaledSize(QSize((full.width() + 7) / 8, (full.height() + 7) / 8));
      if (reader.read().isNull()) throw imageError(reader);
      HPDF_Image image = HPDF_LoadJpegImageFromMem(doc_, reinterpret_cast<const HPDF_BYTE*>(encoded.constData()),
                                                   static_cast<HPDF_UINT>(encoded.size()));
      check();
      return image;
    }
    if (reader.format() == "png") {
      if (std::optional<PngPassThrough> png = pngPassThrough(encoded, encodedHere)) return embedPng(*png);
    }
    // Photos from cameras pass Qt's default decoding limit; one picture is decoded at a time.
    reader.setAllocationLimit(std::max(reader.allocationLimit(), kDecodeLimitMb));
    QImage decoded = reader.read();
    if (decoded.isNull()) throw imageError(reader);
    return embedPixels(std::move(decoded));
  }

  HPDF_Image embedPixels(QImage image) {
    const int width = image.width();
    const int height = image.height();
    const auto tightRows = [&](const QImage& img, int bytesPerPixel) {
      QByteArray rows(qsizetype(width) * bytesPerPixel * height, Qt::Uninitialized);
      const qsizetype rowBytes = qsizetype(width) * bytesPerPixel;
      for (int y = 0; y < height; ++y) memcpy(rows.data() + y * rowBytes, img.constScanLine(y), rowBytes);
      return rows;
    };
    if (image.hasAlphaChannel()) {
      image.convertTo(QImage::Format_RGBA8888);
      QByteArray rgb(qsizetype(width) * 3 * height, Qt::Uninitialized);
      QByteArray alpha(qsizetype(width) * height, Qt::Uninitialized);
      bool opaque = true;
      for (int y = 0; y < height; ++y) {
        const uchar* line = image.constScanLine(y);
        char* rgbOut = rgb.data() + qsizetype(y) * width * 3;
        char* alphaOut = alpha.data() + qsizetype(y) * width;
        for (int x = 0; x < width; ++x) {
          rgbOut[x * 3] = char(line[x * 4]);
          rgbOut[x * 3 + 1] = char(line[x * 4 + 1]);
          rgbOut[x * 3 + 2] = char(line[x * 4 + 2]);
          alphaOut[x] = char(line[x * 4 + 3]);
          opaque = opaque && line[x * 4 + 3] == 0xFF;
        }
      }
      image = QImage();
      HPDF_Dict picture = pixelStream(deflate(rgb), width, height, "DeviceRGB");
      rgb.clear();
      if (!opaque) {
        HPDF_Dict mask = pixelStream(deflate(alpha), width, height, "DeviceGray");
        HPDF_Dict_Add(picture, "SMask", mask);
        check();
      }
      return picture;
    }
    if (image.isGrayscale()) {
      image.convertTo(QImage::Format_Grayscale8);
      QByteArray rows = tightRows(image, 1);
      image = QImage();
      return pixelStream(deflate(rows), width, height, "DeviceGray");
    }
    image.convertTo(QImage::Format_RGB888);
    QByteArray rows = tightRows(image, 3);
    image = QImage();
    return pixelStream(deflate(rows), width, height, "DeviceRGB");
  }

  // The header of a print raster, read alone; none for a PNG.
  static std::optional<PrintRaster::Header> printRasterHeader(const OwnPng& png) {
    if (png.size() < PrintRaster::kHeadLength) return std::nullopt;
    const QByteArray head = png.read(0, PrintRaster::kHeadLength);
    if (!PrintRaster::isRaster(head)) return std::nullopt;
    const qsizetype length = PrintRaster::headerLength(head);
    std::optional<PrintRaster::Header> header;
    if (length > 0 && length < png.size()) header = PrintRaster::header(png.read(0, length));
    if (!header) throw PdfWriterError("An image could not be decoded: a damaged print raster.");
    return header;
  }

  // A print raster goes in as its deflated runs, spliced from wherever it lies; null for a PNG.
  HPDF_Image embedPrintRaster(const OwnPng& raster) {
    const std::optional<PrintRaster::Header> header = printRasterHeader(raster);
    if (!header) return nullptr;
    const qsizetype length = raster.size() - header->dataAt;
    Splice splice{spliceMarker(splices_.size()), raster.bytes(), header->dataAt, length, {}, {}};
    if (raster.file()) {
      splice.file = raster;
      splice.fileParts.append({header->dataAt, length});
    }
    HPDF_Dict picture =
        pixelStream(splice.marker, header->width, header->height, header->colours == 3 ? "DeviceRGB" : "DeviceGray");
    picture->write_fn = writeRunLengthFilters;
    splices_.push_back(std::move(splice));
    if (!header->palette.isEmpty()) addPalette(picture, header->palette);
    return picture;
  }

  // An indexed colour space over RGB in place of the picture's grey one.
  void addPalette(HPDF_Dict picture, const QByteArray& palette) {
    HPDF_Array indexed = HPDF_Array_New(doc_->mmgr);
    check();
    if (!indexed) throw PdfWriterError("The PDF writer could not add an image.");
    HPDF_Array_AddName(indexed, "Indexed");
    HPDF_Array_AddName(indexed, "DeviceRGB");
    HPDF_Array_AddNumber(indexed, HPDF_INT32(palette.size() / 3 - 1));
    HPDF_Array_Add(indexed, HPDF_Binary_New(doc_->mmgr, reinterpret_cast<HPDF_BYTE*>(const_cast<char*>(palette.constData())),
                                            HPDF_UINT(palette.size())));
    HPDF_Dict_Add(picture, "ColorSpace", indexed);
    check();
  }

  static QByteArray keyOf(const OwnPng& png) {
    return "file:" + QByteArray::number(quintptr(png.file().get())) + ':' + QByteArray::number(png.offset());
  }

  // The PNG's image data as it is, with the predictors that undo its row filters.
  HPDF_Dict embedPng(const PngPassThrough& png) {
    return embedPng(png, Splice{spliceMarker(splices_.size()), png.holder, png.offset, png.length, {}, {}});
  }
  HPDF_Dict embedPng(const PngPassThrough& png, Splice splice) {
    HPDF_Dict picture = pixelStream(splice.marker, png.width, png.height, png.colours == 3 ? "DeviceRGB" : "DeviceGray");
    splices_.push_back(std::move(splice));
    HPDF_Dict parms = HPDF_Dict_New(doc_->mmgr);
    check();
    if (!parms) throw PdfWriterError("The PDF writer could not add an image.");
    HPDF_Dict_AddNumber(parms, "Predictor", 15);
    HPDF_Dict_AddNumber(parms, "Colors", png.colours);
    HPDF_Dict_AddNumber(parms, "BitsPerComponent", 8);
    HPDF_Dict_AddNumber(parms, "Columns", png.width);
    HPDF_Dict_Add(picture, "DecodeParms", parms);
    check();
    if (!png.palette.isEmpty()) addPalette(picture, png.palette);
    return picture;
  }

  // An image XObject whose data is already Flate-compressed: libharu writes the stream as given,
  // and the hook adds the filter name that libharu would drop for an unfiltered stream.
  HPDF_Dict pixelStream(const QByteArray& deflated, int width, int height, const char* colorSpace) {
    HPDF_Dict dict = HPDF_DictStream_New(doc_->mmgr, doc_->xref);
    check();
    if (!dict) throw PdfWriterError("The PDF writer could not add an image.");
    dict->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
    dict->filter = HPDF_STREAM_FILTER_NONE;
    dict->write_fn = writeFlateFilter;
    HPDF_Dict_AddName(dict, "Type", "XObject");
    HPDF_Dict_AddName(dict, "Subtype", "Image");
    HPDF_Dict_AddNumber(dict, "Width", width);
    HPDF_Dict_AddNumber(dict, "Height", height);
    HPDF_Dict_AddName(dict, "ColorSpace", colorSpace);
    HPDF_Dict_AddNumber(dict, "BitsPerComponent", 8);
    HPDF_Stream_Write(dict->stream, reinterpret_cast<const HPDF_BYTE*>(deflated.constData()),
                      static_cast<HPDF_UINT>(deflated.size()));
    check();
    return dict;
  }

  HaruError error_;
  HPDF_Doc doc_ = nullptr;
  HPDF_Page page_ = nullptr;
  double pageHeight_ = 0;
  std::optional<PdfTextTheme> theme_;
  std::array<FontData, 2> fonts_;
  QHash<QByteArray, ImageEntry> images_;
  std::vector<Splice> splices_;
};

struct SaveOutcome {
  QByteArray bytes;
  QString error;
};

// The document into `out` (a QByteArray, or a DeviceOutput); the error's text, empty on success.
template <typename Out>
QString writeDocument(const QList<PdfDocument::Page>& pages, Out& out) {
  try {
    HaruWriter writer;
    for (int i = 0; i < pages.size(); ++i) {
      try {
        writer.writePage(pages[i]);
      } catch (const PdfWriterError& e) {
        throw PdfWriterError("Page " + std::to_string(i + 1) + ": " + e.what());
      }
    }
    writer.finishInto(out);
    return {};
  } catch (const std::bad_alloc&) {
    return QStringLiteral("There was not enough memory to write the PDF.");
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("The PDF could not be written.");
  }
}

// Kept out of the coroutine: the pages are copied into the task before anything suspends.
QFuture<SaveOutcome> startSave(QList<PdfDocument::Page> pages) {
  return QtConcurrent::run([pages = std::move(pages)] {
    SaveOutcome outcome;
    outcome.error = writeDocument(pages, outcome.bytes);
    if (!outcome.error.isEmpty()) outcome.bytes.clear();
    return outcome;
  });
}

QFuture<QString> startSaveTo(QList<PdfDocument::Page> pages, std::shared_ptr<QIODevice> device) {
  return QtConcurrent::run([pages = std::move(pages), device = std::move(device)] {
    DeviceOutput out(*device);
    return writeDocument(pages, out);
  });
}

}  // namespace

void PdfDocument::addPage(const PdfPageFormat& format, std::optional<PdfInsets> contentMargins,
                          const BuildStep& build, std::optional<PdfTextTheme> theme) {
  PdfElement root = build ? build() : PdfElement();
  pages_.append(Page{format, contentMargins.value_or(format.margins), theme, std::move(root)});
}

QCoro::Task<QByteArray> PdfDocument::save() const {
  QFuture<SaveOutcome> future = startSave(pages_);
  SaveOutcome outcome = co_await future;
  if (!outcome.error.isEmpty()) throw PdfWriterError(outcome.error.toStdString());
  co_return outcome.bytes;
}

QCoro::Task<> PdfDocument::saveTo(std::shared_ptr<QIODevice> out) const {
  QFuture<QString> future = startSaveTo(pages_, std::move(out));
  const QString error = co_await future;
  if (!error.isEmpty()) throw PdfWriterError(error.toStdString());
}

QByteArray OwnPng::read(qint64 from, qint64 length) const {
  if (!file_) return bytes_.mid(from, length);
  const auto fail = [this] {
    throw PdfWriterError(("A page image could not be read back: " + file_->errorString()).toStdString());
  };
  if (from < 0 || length < 0 || from + length > size_) throw PdfWriterError("A page image lies outside its file.");
  if (!file_->seek(offset_ + from)) fail();
  QByteArray bytes = file_->read(length);
  if (bytes.size() != length) fail();
  return bytes;
}

}  // namespace tovrin
