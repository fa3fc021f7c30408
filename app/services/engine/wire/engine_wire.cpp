/*
 * Encodes and decodes the bodies of the messages between the program and its engine processes,
 * each value having a write overload and a read function that take its fields in the same order.
 * Writes go through Writer, which copies fixed-width values byte for byte in the host's order and
 * prefixes bytes and UTF-16 strings with a 64-bit length. Reads go through Reader, whose count
 * check throws WireError when a count could not fit in what is left. Several readers go further,
 * rejecting unknown enum values, sizes or boxes that are not finite, and negative page counts. A
 * write and its read must change together: a field added, moved or resized on one side shifts
 * every later field on the other.
 */
#include "services/engine/wire/engine_wire.h"

#include "services/engine/wire/engine_values.h"

#include <cmath>

namespace tovrin::engine_wire {

// Gives a sentence for each OpenError code it names. Any other code falls to the default,
// OpenError::unknown among them, so code 1 reads "PDFium error 1."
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

// Four doubles, 32 bytes, in the order left, top, right, bottom; readRect takes them back in the
// same order.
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
  // Each rect takes 32 bytes, so the count is checked against what is left after the count itself:
  // with 100 bytes left, 100 / 32 = 3, so a count of 4 throws before anything is reserved.
  const qsizetype n = r.count(4 * sizeof(double));
  rects.reserve(n);
  for (qsizetype i = 0; i < n; ++i) rects.append(readRect(r));
  return rects;
}

// The layout is the text, its boxes, a fragment count, then each fragment's fields in the order
// readPageText takes them.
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
  // 64 is below the least a fragment takes (two ints, a rect, two empty counts, three ints and two
  // doubles make 84 bytes). A true count is therefore never refused, while a huge count is still
  // stopped before reserve.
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
  // Each string takes at least its own 8-byte length prefix, which is what an empty string costs.
  const qsizetype n = r.count(8);
  for (qsizetype i = 0; i < n; ++i) list.append(r.string());
  return list;
}

void write(Writer& w, const QList<OutlineEntry>& entries) {
  w.put(quint64(entries.size()));
  // Each entry is its title, the page and depth as 32-bit ints, and the open flag as one byte.
  for (const OutlineEntry& e : entries) w.string(e.title).put(qint32(e.pageNumber)).put(qint32(e.depth)).put(quint8(e.open));
}

QList<OutlineEntry> readOutlineEntries(Reader& r) {
  QList<OutlineEntry> entries;
  // 17 bytes is an entry whose title is empty: the title's length prefix, two ints and the flag.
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
  // An absent password is written as a zero flag followed by empty bytes, so every entry has the
  // same shape and the reader always takes a flag and then bytes.
  for (const auto& password : job.passwords) w.put(quint8(password.has_value())).bytes(password.value_or(QByteArray()));
  w.put(quint64(job.pages.size()));
  for (const PdfPacker::PageOf& page : job.pages) {
    w.put(qint32(page.file)).put(qint32(page.index)).put(quint8(page.picture.has_value()));
    // The picture's fields follow only when its flag byte is 1; the reader decides on the same
    // byte.
    if (page.picture) w.bytes(page.picture->jpeg).put(qint32(page.picture->pixelWidth)).put(qint32(page.picture->pixelHeight));
  }
  w.put(quint8(job.keep.outline));
  write(w, job.keep.titles);
  w.put(quint8(job.keep.protection));
}

PackJob readPackJob(Reader& r) {
  PackJob job;
  const quint8 op = r.get<quint8>();
  // The byte is checked against the last PackOp before the cast, so that no value outside the enum
  // becomes a PackOp.
  if (op > quint8(PackOp::check)) throw WireError("an unknown packer job");
  job.op = PackOp(op);
  job.pdf = r.bytes();
  job.expected = r.get<qint32>();
  // 9 bytes is one password entry at its least: the flag and the length prefix of empty bytes.
  const qsizetype files = r.count(1 + 8);
  for (qsizetype i = 0; i < files; ++i) {
    const bool has = r.get<quint8>() != 0;
    QByteArray password = r.bytes();
    // The bytes are read either way to keep the reader in step, but an entry whose flag is 0
    // becomes nullopt, not an empty password.
    job.passwords.append(has ? std::optional<QByteArray>(std::move(password)) : std::nullopt);
  }
  // A page without a picture takes 9 bytes: file, index and the flag.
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
  // Outline values above perFile are refused before the cast.
  if (outline > quint8(PdfPacker::Keep::Outline::perFile)) throw WireError("an unknown outline");
  job.keep.outline = PdfPacker::Keep::Outline(outline);
  job.keep.titles = readStrings(r);
  job.keep.protection = r.get<quint8>() != 0;
  return job;
}

void write(Writer& w, const PackResult& result) {
  // The layout is the error string, the bytes, then a count and one 32-bit int for each page
  // count.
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
    // One negative count fails the whole result, not just that entry.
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
  // Each match takes at least the 8-byte count of its boxes.
  const qsizetype n = r.count(8);
  matches.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    PageTextMatch m{readRects(r)};
    // A box that is no place on a page is the process's fault, like a message that does not read.
    for (const PageRect& b : m.boxes) {
      // isfinite refuses both NaN and infinity, and one bad coordinate fails the whole list of
      // matches.
      if (!std::isfinite(b.left) || !std::isfinite(b.top) || !std::isfinite(b.right) || !std::isfinite(b.bottom))
        throw WireError("a match that is no place");
    }
    matches.append(std::move(m));
  }
  return matches;
}

// Eight 32-bit fields, 32 bytes. The cancel is not written, so the reader's args carry a new
// RenderCancel that shares no flag with the sender's.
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

// Rotation is -1 for unknown or 0 to 3 quarter turns.
PageFactsNow readPageFacts(Reader& r) {
  PageFactsNow facts;
  facts.rotation = r.get<qint32>();
  facts.width = r.get<double>();
  facts.height = r.get<double>();
  // Writing !(width >= 0) refuses NaN as well as negatives. The float checks refuse sizes too
  // large for a float: 1e300 is finite as a double, but float(1e300) is infinite.
  if (facts.rotation < -1 || facts.rotation > 3 || !(facts.width >= 0) || !(facts.height >= 0) ||
      !std::isfinite(float(facts.width)) || !std::isfinite(float(facts.height))) {
    throw WireError("a page of no shape");
  }
  return facts;
}

// The fresh byte tells whether the block's handle comes with this answer.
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

void write(Writer& w, const ReplyHead& head) {
  w.put(quint8(head.failure)).string(head.error).put(qint64(head.pageLoads)).put(qint64(head.heapInUse));
}

ReplyHead readReplyHead(Reader& r) {
  ReplyHead head;
  const quint8 failure = r.get<quint8>();
  // Any failure byte above tooComplex throws before the cast.
  if (failure > quint8(Failure::tooComplex)) throw WireError("an unknown failure");
  head.failure = Failure(failure);
  head.error = r.string();
  head.pageLoads = r.get<qint64>();
  head.heapInUse = r.get<qint64>();
  return head;
}

void write(Writer& w, const InitRequest& request) {
  write(w, request.candidates);
  w.put(qint64(request.memoryBudget));
}

InitRequest readInitRequest(Reader& r) {
  InitRequest request;
  request.candidates = readStrings(r);
  request.memoryBudget = r.get<qint64>();
  return request;
}

void write(Writer& w, const OpenRequest& request) {
  // The password bytes are always written, empty when withPassword is false, so the layout does
  // not depend on the flag.
  w.put(qint32(request.id)).put(quint8(request.sizes)).put(quint8(request.withPassword)).bytes(request.password);
}

OpenRequest readOpenRequest(Reader& r) {
  OpenRequest request;
  request.id = r.get<qint32>();
  request.sizes = SizesAtOpen(r.get<quint8>());
  request.withPassword = r.get<quint8>() != 0;
  request.password = r.bytes();
  return request;
}

void write(Writer& w, const OpenAnswer& answer) {
  // The error goes as 64 bits whatever the width of unsigned long on the platform.
  w.put(quint8(answer.opened)).put(quint64(answer.error)).string(answer.refused).put(quint8(answer.sizesLater));
  w.put(qint32(answer.claimed));
}

OpenAnswer readOpenAnswer(Reader& r) {
  OpenAnswer answer;
  answer.opened = r.get<quint8>() != 0;
  answer.error = r.get<quint64>();
  answer.refused = r.string();
  answer.sizesLater = r.get<quint8>() != 0;
  answer.claimed = r.get<qint32>();
  return answer;
}

void write(Writer& w, const ReopenRequest& request) {
  w.put(qint32(request.id)).put(quint8(request.withPassword)).bytes(request.password);
}

ReopenRequest readReopenRequest(Reader& r) {
  ReopenRequest request;
  request.id = r.get<qint32>();
  request.withPassword = r.get<quint8>() != 0;
  request.password = r.bytes();
  return request;
}

void write(Writer& w, Reopened done) { w.put(quint8(done)); }

Reopened readReopened(Reader& r) {
  const quint8 done = r.get<quint8>();
  return done == quint8(Reopened::yes) || done == quint8(Reopened::notNow) ? Reopened(done) : Reopened::no;
}

void write(Writer& w, const JpegRequest& request) {
  w.put(qint32(request.id)).put(request.width).put(request.height).put(qint32(request.turns)).bytes(request.jpeg);
}

JpegRequest readJpegRequest(Reader& r) {
  JpegRequest request;
  request.id = r.get<qint32>();
  request.width = r.get<double>();
  request.height = r.get<double>();
  request.turns = r.get<qint32>();
  request.jpeg = r.bytes();
  return request;
}

void write(Writer& w, const DocumentRequest& request) { w.put(qint32(request.id)); }

// The body is just the document's id as a 32-bit int.
DocumentRequest readDocumentRequest(Reader& r) { return {r.get<qint32>()}; }

void write(Writer& w, const PageAt& at) { w.put(qint32(at.id)).put(qint32(at.generation)).put(qint32(at.index)); }

PageAt readPageAt(Reader& r) {
  PageAt at;
  at.id = r.get<qint32>();
  at.generation = r.get<qint32>();
  at.index = r.get<qint32>();
  return at;
}

void write(Writer& w, const TextRequest& request) {
  write(w, request.page);
  w.put(quint8(request.kind));
}

TextRequest readTextRequest(Reader& r) {
  TextRequest request;
  request.page = readPageAt(r);
  request.kind = TextKind(r.get<quint8>());
  return request;
}

void write(Writer& w, const FindRequest& request) {
  write(w, request.page);
  w.string(request.query);
}

FindRequest readFindRequest(Reader& r) {
  FindRequest request;
  request.page = readPageAt(r);
  request.query = r.string();
  return request;
}

void write(Writer& w, const ReplaceRequest& request) {
  w.put(qint32(request.id)).put(qint32(request.generation)).put(quint64(request.pages.size()));
  for (const PageAt& at : request.pages) write(w, at);
}

ReplaceRequest readReplaceRequest(Reader& r) {
  ReplaceRequest request;
  request.id = r.get<qint32>();
  request.generation = r.get<qint32>();
  // Each PageAt takes three 32-bit ints, 12 bytes.
  const qsizetype count = r.count(3 * sizeof(qint32));
  request.pages.reserve(size_t(count));
  for (qsizetype i = 0; i < count; ++i) request.pages.push_back(readPageAt(r));
  return request;
}

void write(Writer& w, const engine_detail::PageList& list) {
  // The layout is a count, then every page's width and height, then every rotation as one signed
  // byte, then how many leading sizes were read.
  w.put(quint64(list.infos.size()));
  for (const engine_detail::PageInfo& info : list.infos) w.put(info.width).put(info.height);
  // Without facts, every rotation is written as -1 and the read count below stays 0.
  for (size_t i = 0; i < list.infos.size(); ++i) w.put(qint8(list.facts ? list.facts->rotation(int(i)) : -1));
  // The first pages whose sizes were read, not estimated: a view may draw them at once.
  qint32 read = 0;
  while (list.facts && size_t(read) < list.infos.size() && list.facts->sizeKnown(read)) ++read;
  // The count stops at the first page whose size is not known: if pages 0, 1 and 3 are known, read
  // is 2.
  w.put(read);
}

engine_detail::PageList readPageList(Reader& r) {
  engine_detail::PageList list;
  // 17 bytes per page: two doubles and the rotation byte.
  const qsizetype count = r.count(2 * sizeof(double) + 1);
  list.infos.resize(size_t(count));
  for (auto& info : list.infos) {
    info.width = r.get<double>();
    info.height = r.get<double>();
    if (!std::isfinite(info.width) || !std::isfinite(info.height)) throw WireError("a page of no size");
  }
  // Facts are made new for each list read, one slot for each page.
  list.facts = std::make_shared<engine_detail::PageFacts>(size_t(count));
  for (qsizetype i = 0; i < count; ++i) {
    const int turns = r.get<qint8>();
    if (turns >= 0 && turns < 4) list.facts->setRotation(int(i), turns);
  }
  // The read count is held within the list: with 5 pages, a count of 9 becomes 5 and a count of -2
  // becomes 0.
  const qint32 read = std::clamp<qint32>(r.get<qint32>(), 0, qint32(count));
  // The sizes already checked as finite doubles are stored as floats.
  for (qint32 i = 0; i < read; ++i) list.facts->setSize(i, float(list.infos[size_t(i)].width), float(list.infos[size_t(i)].height));
  return list;
}

void write(Writer& w, const CancelRequest& request) { w.put(request.request); }

CancelRequest readCancelRequest(Reader& r) { return {r.get<quint64>()}; }

void write(Writer& w, const BlockNote& note) { w.put(note.block); }

BlockNote readBlockNote(Reader& r) { return {r.get<quint64>()}; }

void write(Writer& w, const BoundRequest& request) { w.put(qint64(request.milliseconds)); }

BoundRequest readBoundRequest(Reader& r) { return {r.get<qint64>()}; }

void write(Writer& w, const HoldIdleRequest& request) { w.put(quint8(request.hold)); }

HoldIdleRequest readHoldIdleRequest(Reader& r) { return {r.get<quint8>() != 0}; }

// held is written only for the last note (sizesDone), so the writer and the reader must pass the
// same last for a given kind of message, or every later field shifts.
void write(Writer& w, const SizesNote& note, bool last) {
  w.put(qint32(note.id)).put(qint32(note.generation)).put(qint32(note.from)).put(quint64(note.sizes.size()));
  for (const engine_detail::PageInfo& size : note.sizes) w.put(size.width).put(size.height);
  if (last) w.put(qint32(note.held));
}

SizesNote readSizesNote(Reader& r, bool last) {
  SizesNote note;
  note.id = r.get<qint32>();
  note.generation = r.get<qint32>();
  note.from = r.get<qint32>();
  // 16 bytes per size; the sizes are taken as they came, and it is up to the caller to check them.
  const qsizetype count = r.count(2 * sizeof(double));
  note.sizes.resize(size_t(count));
  for (auto& size : note.sizes) {
    size.width = r.get<double>();
    size.height = r.get<double>();
  }
  if (last) note.held = r.get<qint32>();
  return note;
}

}  // namespace tovrin::engine_wire
