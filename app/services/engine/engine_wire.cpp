/*
 * Turns engine results into bytes and back for the channel between an engine process and the
 * program. Each `write` overload puts a value's fields through Writer in a fixed order, and the
 * matching `read…` function must take them from Reader in exactly that order. A list goes out as a
 * quint64 count followed by its elements. On reading, `r.count` is given a per-element byte figure
 * for that list. `readPageMatches` also throws WireError on a box that is not finite, so a bad box
 * rejects the whole message.
 */
#include "services/engine/engine_wire.h"

#include "services/engine/pdf_engine.h"
#include "services/engine/pdfium_api.h"

#include <cmath>

namespace tovrin::engine_wire {

// Maps PDFium's error codes to sentences for the user. A code not listed keeps its number, so 7
// gives "PDFium error 7.".
QString reasonFor(unsigned long code) {
  switch (code) {
    case pdfium::FPDF_ERR_SUCCESS: return QStringLiteral("No error.");
    case pdfium::FPDF_ERR_FILE: return QStringLiteral("The file could not be opened.");
    case pdfium::FPDF_ERR_FORMAT: return QStringLiteral("The file is not a PDF or is damaged.");
    case pdfium::FPDF_ERR_PASSWORD: return QStringLiteral("The password is missing or wrong.");
    case pdfium::FPDF_ERR_SECURITY: return QStringLiteral("The document's security scheme is not supported.");
    case pdfium::FPDF_ERR_PAGE: return QStringLiteral("The page could not be loaded.");
    default: return QStringLiteral("PDFium error %1.").arg(code);
  }
}

// Field order left, top, right, bottom; readRect reads them back in this same order.
void write(Writer& w, const PageRect& rect) { w.put(rect.left).put(rect.top).put(rect.right).put(rect.bottom); }

PageRect readRect(Reader& r) {
  PageRect rect;
  rect.left = r.get<double>();
  rect.top = r.get<double>();
  rect.right = r.get<double>();
  rect.bottom = r.get<double>();
  return rect;
}

void write(Writer& w, const QList<PageRect>& rects) {
  w.put(quint64(rects.size()));
  for (const PageRect& rect : rects) write(w, rect);
}

QList<PageRect> readRects(Reader& r) {
  QList<PageRect> rects;
  // The figure is 4 × 8 = 32 bytes, the four doubles that write(PageRect) puts out for each rect.
  const qsizetype n = r.count(4 * sizeof(double));
  rects.reserve(n);
  for (qsizetype i = 0; i < n; ++i) rects.append(readRect(r));
  return rects;
}

// Order: the text, its boxes, the fragment count, then each fragment's fields. readPageText reads
// in this order, so a field added here must be added there at the same place.
void write(Writer& w, const PageText& text) {
  w.string(text.text);
  write(w, text.boxes);
  w.put(quint64(text.fragments.size()));
  for (const PageTextFragment& f : text.fragments) {
    w.put(qint32(f.start)).put(qint32(f.length));
    write(w, f.bounds);
    write(w, f.boxes);
    w.string(f.fontName);
    w.put(qint32(f.fontFlags)).put(qint32(f.fontWeight)).put(qint32(f.italicAngle)).put(f.fontSize).put(f.slant);
  }
}

PageText readPageText(Reader& r) {
  PageText text;
  text.text = r.string();
  text.boxes = readRects(r);
  // One fragment is at least its two qint32, a rect, a box count, a string and five numbers; the
  // figure passed is this list's own.
  const qsizetype n = r.count(64);
  text.fragments.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    PageTextFragment f;
    f.start = r.get<qint32>();
    f.length = r.get<qint32>();
    f.bounds = readRect(r);
    f.boxes = readRects(r);
    f.fontName = r.string();
    f.fontFlags = r.get<qint32>();
    f.fontWeight = r.get<qint32>();
    f.italicAngle = r.get<qint32>();
    f.fontSize = r.get<double>();
    f.slant = r.get<double>();
    // Moved in, so the fragment's strings and box lists are not copied.
    text.fragments.append(std::move(f));
  }
  return text;
}

void write(Writer& w, const PagePlainText& text) {
  w.string(text.text);
  write(w, text.boxes);
}

PagePlainText readPlainText(Reader& r) {
  PagePlainText text;
  text.text = r.string();
  text.boxes = readRects(r);
  return text;
}

void write(Writer& w, const QStringList& list) {
  w.put(quint64(list.size()));
  for (const QString& s : list) w.string(s);
}

QStringList readStrings(Reader& r) {
  QStringList list;
  const qsizetype n = r.count(8);
  for (qsizetype i = 0; i < n; ++i) list.append(r.string());
  return list;
}

void write(Writer& w, const QList<OutlineEntry>& entries) {
  w.put(quint64(entries.size()));
  // `open` travels as one byte, 0 or 1; the reader takes any nonzero byte as true.
  for (const OutlineEntry& e : entries) w.string(e.title).put(qint32(e.pageNumber)).put(qint32(e.depth)).put(quint8(e.open));
}

QList<OutlineEntry> readOutlineEntries(Reader& r) {
  QList<OutlineEntry> entries;
  // The 4 + 4 + 1 are the two qint32 and the quint8 written after each title.
  const qsizetype n = r.count(8 + 4 + 4 + 1);
  entries.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    OutlineEntry e;
    e.title = r.string();
    e.pageNumber = r.get<qint32>();
    e.depth = r.get<qint32>();
    e.open = r.get<quint8>() != 0;
    entries.append(std::move(e));
  }
  return entries;
}

void write(Writer& w, const QList<PageTextMatch>& matches) {
  w.put(quint64(matches.size()));
  for (const PageTextMatch& m : matches) write(w, m.boxes);
}

QList<PageTextMatch> readPageMatches(Reader& r) {
  QList<PageTextMatch> matches;
  const qsizetype n = r.count(8);
  matches.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    // A match is only its list of boxes, read as write(QList<PageRect>) wrote it.
    PageTextMatch m{readRects(r)};
    // A box that is no place on a page is the process's fault, like a message that does not read.
    for (const PageRect& b : m.boxes) {
      if (!std::isfinite(b.left) || !std::isfinite(b.top) || !std::isfinite(b.right) || !std::isfinite(b.bottom))
        throw WireError("a match that is no place");
    }
    matches.append(std::move(m));
  }
  return matches;
}

}  // namespace tovrin::engine_wire
