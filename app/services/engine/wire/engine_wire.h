#pragma once
// The messages between the program and its engine processes: a kind, a request number and a
// body of plain values. The program reads what a process sends as it reads a file: every length
// and count is checked against what is there, and a message that does not read is the process's
// fault (it is ended), never the program's.

#include "models/page_geometry.h"
#include "services/engine/wire/pack_plan.h"
#include "services/engine/wire/page_facts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tovrin {
struct OutlineEntry;
struct PageRenderArgs;
struct PageTextMatch;
}

namespace tovrin::engine_wire {

// Why a document did not open, as the process tells it: PDFium's own error codes.
namespace OpenError {
inline constexpr unsigned long none = 0;
inline constexpr unsigned long unknown = 1;
inline constexpr unsigned long file = 2;
inline constexpr unsigned long format = 3;
inline constexpr unsigned long password = 4;
inline constexpr unsigned long security = 5;
inline constexpr unsigned long page = 6;
}  // namespace OpenError

// The library's file name on this platform: the program names the folders, the process loads it.
#ifdef _WIN32
inline constexpr const char* kPdfiumLibrary = "pdfium.dll";
#else
inline constexpr const char* kPdfiumLibrary = "libpdfium.so";
#endif

}  // namespace tovrin::engine_wire

namespace tovrin::engine_wire {

enum class Kind : quint32 {
  // program -> process
  init = 1,     // library candidates and the memory the process may use
  open,         // a document from the file handle that comes with it
  createEmpty,  //
  fromJpeg,     // the JPEG comes in a shared block
  load,         // a page, for its rotation and size
  unload,       // a page read once
  render,       // answered with the pixels in a shared block
  text,         // one of TextKind
  replace,      // a new page list from pages of documents open in the process
  save,         // answered with the bytes in a shared block
  close,        //
  cancel,       // the request named by the body is no longer wanted
  setBound,     // how long a render may work in all, in milliseconds
  holdIdle,     // background work held back or let go
  outline,      // a document's bookmarks
  reopen,       // a document read from its file opened again, between two calls
  find,         // where a text stands on a page
  giveBack,     // a block of pixels whose image has gone: the process may draw in it again
  pack,         // a PackJob, with the handles of its files; answered with a PackResult
  // process -> program
  reply = 100,  // the answer to the request of the same number
  sizes,        // page sizes read in the background
  sizesDone,    // every size of a document read, with the page count its tree holds when less than claimed
  dropped,      // a block of pixels given back that the process let go of: unmapped here too
};

enum class TextKind : quint8 { structured, plain, only };

// Which page sizes an open reads: all of them; the first pages', the others in the background
// when nothing else waits (with the page count the file claims, checked as they are read, for
// claimedFirstThenLater); or none (a document the program knows already, counted as it claims).
enum class SizesAtOpen : quint8 { all, firstThenLater, none, claimedFirstThenLater };

// What became of a reopen.
enum class Reopened : quint8 { no, yes, notNow };

// What the packer is asked: pack `pdf`; copy `pages` of the files (their handles come with the
// message, one for each password entry); or check that `pdf` has `expected` pages.
enum class PackOp : quint8 { pack, assemble, check };
struct PackJob {
  PackOp op = PackOp::pack;
  QByteArray pdf;
  int expected = 0;
  QList<std::optional<QByteArray>> passwords;
  QList<PdfPacker::PageOf> pages;
  PdfPacker::Keep keep;
};
// `error` is set when qpdf could not do it (the file is not what it reads, or the check failed);
// then nothing else is.
struct PackResult {
  QString error;
  QByteArray bytes;
  QList<int> pageCounts;
};

// What failed, so that the program raises the same error the call would have raised.
enum class Failure : quint8 { none, engine, tooComplex };

inline constexpr const char* kLoadFailed = "PdfException: Failed to load PDF document.";
inline constexpr const char* kClosed = "PdfException: The document is closed.";
inline constexpr const char* kStalePage = "PdfException: The page is no longer part of the document.";
inline constexpr const char* kAbandoned = "PdfException: The render was abandoned.";

// An OpenError in words.
QString reasonFor(unsigned long code);

struct WireError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  template <typename T>
  Writer& put(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), qsizetype(sizeof value));
    return *this;
  }
  Writer& bytes(const QByteArray& data) {
    put(quint64(data.size()));
    bytes_.append(data);
    return *this;
  }
  Writer& string(const QString& text) {
    put(quint64(text.size()));
    bytes_.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return *this;
  }
  Writer& raw(const QByteArray& data) {
    bytes_.append(data);
    return *this;
  }
  const QByteArray& data() const { return bytes_; }
  QByteArray take() { return std::move(bytes_); }

 private:
  QByteArray bytes_;
};

class Reader {
 public:
  explicit Reader(const QByteArray& data) : at_(data.constData()), end_(data.constData() + data.size()) {}

  template <typename T>
  T get() {
    static_assert(std::is_trivially_copyable_v<T>);
    need(sizeof(T));
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  // A count of elements that each take at least `each` bytes of what is left.
  qsizetype count(size_t each) {
    const quint64 n = get<quint64>();
    if (each && n > remaining() / each) throw WireError("a count larger than the message");
    return qsizetype(n);
  }
  QByteArray bytes() {
    const qsizetype n = count(1);
    QByteArray out(at_, n);
    at_ += n;
    return out;
  }
  QString string() {
    const qsizetype n = count(2);
    QString out(n, Qt::Uninitialized);
    std::memcpy(out.data(), at_, size_t(n) * 2);
    at_ += n * 2;
    return out;
  }
  size_t remaining() const { return size_t(end_ - at_); }
  // What is left, as it is.
  QByteArray rest() {
    QByteArray out(at_, qsizetype(remaining()));
    at_ = end_;
    return out;
  }

 private:
  void need(size_t n) const {
    if (remaining() < n) throw WireError("a message shorter than it says");
  }
  const char* at_;
  const char* end_;
};

// What an engine process is doing, in memory it shares with the program: the tag of the job it
// works on (the request's number; 0 when idle) and a count of jobs begun, so that the program can
// tell a call that runs on from work that moves, and how many blocks of pixels it has lent.
struct Status {
  std::atomic<quint64> job;
  std::atomic<quint64> begun;
  std::atomic<quint64> blocksLent;  // blocks of pixels lent to the program and not given back
};

// Every message starts with its kind and the number of the request it belongs to (0 for none).
struct Header {
  Kind kind;
  quint64 request;
};
inline Writer message(Kind kind, quint64 request) {
  Writer w;
  w.put(quint32(kind)).put(request);
  return w;
}
inline Header readHeader(Reader& r) {
  const auto kind = Kind(r.get<quint32>());
  return {kind, r.get<quint64>()};
}

void write(Writer& w, const PageRect& rect);
PageRect readRect(Reader& r);
void write(Writer& w, const QList<PageRect>& rects);
QList<PageRect> readRects(Reader& r);
void write(Writer& w, const PageText& text);
PageText readPageText(Reader& r);
void write(Writer& w, const PagePlainText& text);
PagePlainText readPlainText(Reader& r);
void write(Writer& w, const QStringList& list);
QStringList readStrings(Reader& r);
void write(Writer& w, const QList<OutlineEntry>& entries);
QList<OutlineEntry> readOutlineEntries(Reader& r);
void write(Writer& w, const PackJob& job);
PackJob readPackJob(Reader& r);
void write(Writer& w, const PackResult& result);
PackResult readPackResult(Reader& r);
void write(Writer& w, const QList<PageTextMatch>& matches);
QList<PageTextMatch> readPageMatches(Reader& r);

// A render's request after its page: the region asked and how (its cancel stays behind).
void write(Writer& w, const PageRenderArgs& args);
PageRenderArgs readRenderArgs(Reader& r);

// What every answer about a page starts with: what is known of it now, its rotation (-1
// unknown) and its size (0 unknown).
struct PageFactsNow {
  int rotation = -1;
  double width = 0;
  double height = 0;
};
void write(Writer& w, const PageFactsNow& facts);
PageFactsNow readPageFacts(Reader& r);

// A render's answer after the page's facts: the size drawn and the block of pixels it was drawn
// in, lent until given back; the block's handle comes with the answer the first time it is lent.
struct RenderedPixels {
  int width = 0;
  int height = 0;
  quint64 block = 0;
  qint64 size = 0;
  bool fresh = false;
};
void write(Writer& w, const RenderedPixels& pixels);
RenderedPixels readRenderedPixels(Reader& r);

// A print raster's answer after the page's facts: the size drawn and the raster's length; the
// raster comes in a block of its own with the answer.
struct RenderedRaster {
  int width = 0;
  int height = 0;
  qint64 length = 0;
};
void write(Writer& w, const RenderedRaster& raster);
RenderedRaster readRenderedRaster(Reader& r);

// ---- the messages, kind by kind: each one's write and read side by side ----

// Every answer starts with how it failed (or not), the pages the process has loaded so far and
// the heap it has in use; its payload follows.
struct ReplyHead {
  Failure failure = Failure::none;
  QString error;
  qint64 pageLoads = 0;
  qint64 heapInUse = 0;
};
void write(Writer& w, const ReplyHead& head);
ReplyHead readReplyHead(Reader& r);

// init: where the library may be and the memory the process may use; answered with nothing.
struct InitRequest {
  QStringList candidates;
  qint64 memoryBudget = 0;
};
void write(Writer& w, const InitRequest& request);
InitRequest readInitRequest(Reader& r);

// open: a document from the file handle that comes with the message.
struct OpenRequest {
  int id = 0;
  SizesAtOpen sizes = SizesAtOpen::all;
  bool withPassword = false;
  QByteArray password;
};
void write(Writer& w, const OpenRequest& request);
OpenRequest readOpenRequest(Reader& r);

// open's answer, followed by the page list when it opened.
struct OpenAnswer {
  bool opened = false;
  quint64 error = 0;  // PDFium's reason when not
  QString refused;    // or why the file was not given to PDFium at all
  bool sizesLater = false;
  int claimed = 0;
};
void write(Writer& w, const OpenAnswer& answer);
OpenAnswer readOpenAnswer(Reader& r);

// reopen: a document read from its file opened again; answered with a Reopened.
struct ReopenRequest {
  int id = 0;
  bool withPassword = false;
  QByteArray password;
};
void write(Writer& w, const ReopenRequest& request);
ReopenRequest readReopenRequest(Reader& r);
void write(Writer& w, Reopened done);
// What is not `yes` or `notNow` did not reopen.
Reopened readReopened(Reader& r);

// fromJpeg: a one-page document of the JPEG; answered with its page list.
struct JpegRequest {
  int id = 0;
  double width = 0;
  double height = 0;
  int turns = 0;
  QByteArray jpeg;
};
void write(Writer& w, const JpegRequest& request);
JpegRequest readJpegRequest(Reader& r);

// createEmpty, close, save (answered with the bytes), outline (with its entries): a document.
struct DocumentRequest {
  int id = 0;
};
void write(Writer& w, const DocumentRequest& request);
DocumentRequest readDocumentRequest(Reader& r);

// A page as both sides name it; load and unload are this alone, and every other page call
// starts with it. load is answered with the page's facts.
struct PageAt {
  int id = 0;
  int generation = 0;
  int index = 0;
};
void write(Writer& w, const PageAt& at);
PageAt readPageAt(Reader& r);

// text: answered with the page's facts, then a PageText, a PagePlainText or the text alone.
struct TextRequest {
  PageAt page;
  TextKind kind = TextKind::structured;
};
void write(Writer& w, const TextRequest& request);
TextRequest readTextRequest(Reader& r);

// find: answered with the page's facts, then the matches.
struct FindRequest {
  PageAt page;
  QString query;
};
void write(Writer& w, const FindRequest& request);
FindRequest readFindRequest(Reader& r);

// replace: the document's new page list, generation `generation`, from pages open in the
// process; answered with the page list made.
struct ReplaceRequest {
  int id = 0;
  int generation = 0;
  std::vector<PageAt> pages;
};
void write(Writer& w, const ReplaceRequest& request);
ReplaceRequest readReplaceRequest(Reader& r);

// The answer of open, fromJpeg and replace: every page's size as read and its rotation (-1 not
// known). Rotations out of range are read as not known.
void write(Writer& w, const engine_detail::PageList& list);
engine_detail::PageList readPageList(Reader& r);

// cancel: the request no longer wanted.
struct CancelRequest {
  quint64 request = 0;
};
void write(Writer& w, const CancelRequest& request);
CancelRequest readCancelRequest(Reader& r);

// giveBack (program -> process) and dropped (process -> program): a block of pixels.
struct BlockNote {
  quint64 block = 0;
};
void write(Writer& w, const BlockNote& note);
BlockNote readBlockNote(Reader& r);

// setBound: how long a render may work in all.
struct BoundRequest {
  qint64 milliseconds = 0;
};
void write(Writer& w, const BoundRequest& request);
BoundRequest readBoundRequest(Reader& r);

// holdIdle: background work held back or let go.
struct HoldIdleRequest {
  bool hold = false;
};
void write(Writer& w, const HoldIdleRequest& request);
HoldIdleRequest readHoldIdleRequest(Reader& r);

// sizes and sizesDone: the sizes of pages from `from` on, read in the background; sizesDone
// also tells the page count the tree holds when less than claimed (`held`, else -1). Sizes are
// as the process sent them: the reader checks those it takes.
struct SizesNote {
  int id = 0;
  int generation = 0;
  int from = 0;
  std::vector<engine_detail::PageInfo> sizes;
  int held = -1;
};
void write(Writer& w, const SizesNote& note, bool last);
SizesNote readSizesNote(Reader& r, bool last);

}  // namespace tovrin::engine_wire
