#include "services/engine/wire/engine_wire.h"

#include "services/engine/wire/engine_values.h"

#include <cmath>

namespace tovrin::engine_wire {

QString reasonFor(unsigned long code) {
  switch (code) {
    case OpenError::none: return QStringLiteral("No error.");
    case OpenError::file: return QStringLiteral("The file could not be opened.");
    case OpenError::format: return QStringLiteral("The file is not a PDF or is damaged.");
    case OpenError::password: return QStringLiteral("The password is missing or wrong.");
    case OpenError::security: return QStringLiteral("The document's security scheme is not supported.");
    case OpenError::page: return QStringLiteral("The page could not be loaded.");
    default: return QStringLiteral("PDFium error %1.").arg(code);
  }
}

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
  const qsizetype n = r.count(4 * sizeof(double));
  rects.reserve(n);
  for (qsizetype i = 0; i < n; ++i) rects.append(readRect(r));
  return rects;
}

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
  for (const OutlineEntry& e : entries) w.string(e.title).put(qint32(e.pageNumber)).put(qint32(e.depth)).put(quint8(e.open));
}

QList<OutlineEntry> readOutlineEntries(Reader& r) {
  QList<OutlineEntry> entries;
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

void write(Writer& w, const PackJob& job) {
  w.put(quint8(job.op)).bytes(job.pdf).put(qint32(job.expected));
  w.put(quint64(job.passwords.size()));
  for (const auto& password : job.passwords) w.put(quint8(password.has_value())).bytes(password.value_or(QByteArray()));
  w.put(quint64(job.pages.size()));
  for (const PdfPacker::PageOf& page : job.pages) {
    w.put(qint32(page.file)).put(qint32(page.index)).put(quint8(page.picture.has_value()));
    if (page.picture) w.bytes(page.picture->jpeg).put(qint32(page.picture->pixelWidth)).put(qint32(page.picture->pixelHeight));
  }
  w.put(quint8(job.keep.outline));
  write(w, job.keep.titles);
  w.put(quint8(job.keep.protection));
}

PackJob readPackJob(Reader& r) {
  PackJob job;
  const quint8 op = r.get<quint8>();
  if (op > quint8(PackOp::check)) throw WireError("an unknown packer job");
  job.op = PackOp(op);
  job.pdf = r.bytes();
  job.expected = r.get<qint32>();
  const qsizetype files = r.count(1 + 8);
  for (qsizetype i = 0; i < files; ++i) {
    const bool has = r.get<quint8>() != 0;
    QByteArray password = r.bytes();
    job.passwords.append(has ? std::optional<QByteArray>(std::move(password)) : std::nullopt);
  }
  const qsizetype pages = r.count(4 + 4 + 1);
  job.pages.reserve(pages);
  for (qsizetype i = 0; i < pages; ++i) {
    PdfPacker::PageOf page;
    page.file = r.get<qint32>();
    page.index = r.get<qint32>();
    if (r.get<quint8>() != 0) {
      PdfPacker::PagePicture picture;
      picture.jpeg = r.bytes();
      picture.pixelWidth = r.get<qint32>();
      picture.pixelHeight = r.get<qint32>();
      page.picture = std::move(picture);
    }
    job.pages.append(std::move(page));
  }
  const quint8 outline = r.get<quint8>();
  if (outline > quint8(PdfPacker::Keep::Outline::perFile)) throw WireError("an unknown outline");
  job.keep.outline = PdfPacker::Keep::Outline(outline);
  job.keep.titles = readStrings(r);
  job.keep.protection = r.get<quint8>() != 0;
  return job;
}

void write(Writer& w, const PackResult& result) {
  w.string(result.error).bytes(result.bytes).put(quint64(result.pageCounts.size()));
  for (const int count : result.pageCounts) w.put(qint32(count));
}

PackResult readPackResult(Reader& r) {
  PackResult result;
  result.error = r.string();
  result.bytes = r.bytes();
  const qsizetype n = r.count(4);
  result.pageCounts.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    const int count = r.get<qint32>();
    if (count < 0) throw WireError("a file of fewer than no pages");
    result.pageCounts.append(count);
  }
  return result;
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

void write(Writer& w, const PageRenderArgs& a) {
  w.put(qint32(a.fullWidth)).put(qint32(a.fullHeight)).put(qint32(a.x)).put(qint32(a.y));
  w.put(qint32(a.width)).put(qint32(a.height)).put(quint32(a.background)).put(qint32(a.flags));
}

PageRenderArgs readRenderArgs(Reader& r) {
  PageRenderArgs a;
  a.fullWidth = r.get<qint32>();
  a.fullHeight = r.get<qint32>();
  a.x = r.get<qint32>();
  a.y = r.get<qint32>();
  a.width = r.get<qint32>();
  a.height = r.get<qint32>();
  a.background = r.get<quint32>();
  a.flags = r.get<qint32>();
  return a;
}

void write(Writer& w, const PageFactsNow& facts) { w.put(qint32(facts.rotation)).put(facts.width).put(facts.height); }

PageFactsNow readPageFacts(Reader& r) {
  PageFactsNow facts;
  facts.rotation = r.get<qint32>();
  facts.width = r.get<double>();
  facts.height = r.get<double>();
  if (facts.rotation < -1 || facts.rotation > 3 || !(facts.width >= 0) || !(facts.height >= 0) ||
      !std::isfinite(float(facts.width)) || !std::isfinite(float(facts.height))) {
    throw WireError("a page of no shape");
  }
  return facts;
}

void write(Writer& w, const RenderedPixels& pixels) {
  w.put(qint32(pixels.width)).put(qint32(pixels.height)).put(pixels.block).put(pixels.size).put(quint8(pixels.fresh));
}

RenderedPixels readRenderedPixels(Reader& r) {
  RenderedPixels pixels;
  pixels.width = r.get<qint32>();
  pixels.height = r.get<qint32>();
  pixels.block = r.get<quint64>();
  pixels.size = r.get<qint64>();
  pixels.fresh = r.get<quint8>() != 0;
  return pixels;
}

void write(Writer& w, const RenderedRaster& raster) {
  w.put(qint32(raster.width)).put(qint32(raster.height)).put(raster.length);
}

RenderedRaster readRenderedRaster(Reader& r) {
  RenderedRaster raster;
  raster.width = r.get<qint32>();
  raster.height = r.get<qint32>();
  raster.length = r.get<qint64>();
  return raster;
}

}  // namespace tovrin::engine_wire
