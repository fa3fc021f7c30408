#pragma once
// The worker side of the engine: every PDFium call, made in an engine process. Each entry point
// runs on the process's worker thread (and asserts it) except where it says otherwise; the
// process's server (engine_server.cpp) queues them as requests arrive. Documents are numbered
// by the program.

#include "services/engine/wire/engine_channel.h"
#include "services/engine/wire/engine_wire.h"
#include "services/engine/wire/page_facts.h"
#include "services/engine/wire/engine_values.h"
#include "state/regular_file.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <bit>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin::engine_detail {

using engine_wire::kClosed;
using engine_wire::kLoadFailed;
using engine_wire::kStalePage;
using engine_wire::reasonFor;

[[noreturn]] void fail(const QString& text);

struct OpenResult {
  int id = 0;
  PageList pages;
  unsigned long error = 0;  // PDFium's reason when id is 0
  QString refused;          // or why the file was not given to PDFium at all
  bool sizesLater = false;  // the other sizes follow through the sizes sink
  int claimed = 0;          // the page count the file claims
};

using engine_wire::SizesAtOpen;

// Told the sizes of pages [from, from + sizes.size()) as the background reads them; `last` on the
// last step, or at once (with no sizes) when the document or its page list went. With the last
// step, `held`: the pages the tree holds when they are fewer than the count taken, else -1.
using SizesSink =
    std::function<void(int id, int generation, int from, const std::vector<PageInfo>& sizes, bool last, int held)>;

// The tag of background work for a document: its number with this bit.
inline constexpr quint64 kBackgroundTag = quint64(1) << 62;

// A block of pixels lent to the program: the pixels of a render are drawn into it, and it stays
// mapped here until the program gives it back, when a later render of a size it fits draws in it
// again (its memory is then neither made, mapped nor faulted in afresh). `handle` comes the first
// time a block is lent only; the program keeps its mapping from then on.
struct LentBlock {
  quint64 id = 0;
  qint64 size = 0;
  engine_ipc::Native handle = engine_ipc::noHandle();
};

// Given the pixels of a finished render (BGRA rows of width * 4 bytes, in `lent`), or the raster
// of a render coded here (in `coded`), or why it failed.
using RenderDone = std::function<void(std::optional<engine_ipc::SharedBlock> coded, LentBlock lent, int width,
                                      int height, std::exception_ptr error)>;

// Told of each block given back that is let go here, so that the program unmaps it too.
using BlockDropSink = std::function<void(quint64 id)>;
// Set once, before the first render.
void setBlockDropSink(BlockDropSink sink);
// Where the count of blocks lent and not given back is kept, for the program to read.
void setBlocksLentCount(std::atomic<quint64>* count);
// The program has done with the block: a later render may draw in it. Any thread.
void giveBackBlock(quint64 id);

// A page of a document open here, as the program names it.
using PageRef = engine_wire::PageAt;

// Loads the library from the first candidate that has every function, initialises it and
// installs the font mapper; a no-op once done.
void ensureLibrary(const QStringList& candidates);
// Any thread.
bool libraryInitialized();
// Pages loaded since the start. Any thread.
qint64 pageLoadCount();
// How long a render may work in all. Any thread.
void setRenderBound(std::chrono::milliseconds bound);
// Set once, before the first open.
void setSizesSink(SizesSink sink);

// The password is wiped once tried.
OpenResult openOnWorker(int id, std::unique_ptr<RegularFile> file, QByteArray* password, SizesAtOpen sizes);
void createEmptyOnWorker(int id);
OpenResult fromJpegOnWorker(int id, const QByteArray& jpeg, double width, double height, int quarterTurns);
void loadPageOnWorker(int id, int generation, int index);
// What the page list of `id` knows of a page: its rotation (-1 before it is loaded) and size.
struct WorkerFacts {
  int rotation = -1;
  double width = 0;
  double height = 0;
};
WorkerFacts factsOf(int id, int index);
// Lets a page read once go (see WorkerDocument::letGo); nothing when the document or its page
// list went.
void unloadPageOnWorker(int id, int generation, int index);
// Queues the first step of a progressive render; `done` is called on the worker when it ends.
// Any thread.
void startRender(int id, int generation, int index, const PageRenderArgs& args, RenderDone done);
PageText structuredTextOnWorker(int id, int generation, int index);
PagePlainText plainTextOnWorker(int id, int generation, int index);
QString textOnlyOnWorker(int id, int generation, int index);
QList<PageTextMatch> findOnWorker(int id, int generation, int index, const QString& query);
// The page list of `id` becomes `refs` (pages of documents open here), numbered `generation`.
PageList replaceOnWorker(int id, int generation, const std::vector<PageRef>& refs);
QByteArray saveOnWorker(int id);
QList<OutlineEntry> outlineOnWorker(int id);
void closeOnWorker(int id) noexcept;
// Opens the document read from its file again and lets the old one go with all PDFium had parsed
// of it (see WorkerDocument::reopen); notNow while one of its pages renders. The password is wiped.
using engine_wire::Reopened;
Reopened reopenOnWorker(int id, QByteArray* password);
// Bytes the process's heap holds in use; free memory it holds past a few MB is given back to the
// system once the worker has nothing else to do. Any thread.
qint64 heapInUse();

}  // namespace tovrin::engine_detail
