#pragma once
// The program's engine processes and the documents open in them. Each document has a home
// process and may be rebuilt in others: every call goes to a process where its document is open
// at the right page list, rebuilt there from how it was made (its file and password, a JPEG, or
// the pages of other documents) when it is not. A document read from its file is reopened in
// its own process, between two calls, to let go of what the engine parsed of it. A call has a deadline: a
// process that works on one call past it is ended and the call fails as too complex; a process
// that dies fails the call it was working on the same way. Calls that waited behind it, and calls
// that wait behind a call that has run long, go to another process, so that no document waits
// for another's page. Every method may be called from any thread; completions run on the
// pool's threads. Its roles each have a unit: call_placement, document_rebuild, document_reopen
// and engine_supervision, over the state in pool_state.

#include "services/engine/wire/page_facts.h"
#include "services/engine/program/pdf_engine.h"
#include "state/regular_file.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin::engine_wire {
struct PackJob;
struct PackResult;
}

namespace tovrin::engine_pool {

// A document as the pool knows it (its fields are the pool's own).
struct Document;

struct PageSource {
  std::shared_ptr<Document> document;
  int generation = 0;
  int index = 0;
};

// A page list a process made, with what is known of its pages from here on.
struct MadeList {
  std::vector<engine_detail::PageInfo> infos;
  std::shared_ptr<engine_detail::PageFacts> facts;
  // When the sizes of pages after the first are read in the background: true once they are all
  // read and any differs from the estimate in `infos`.
  std::optional<QFuture<bool>> sizesRead;
};

struct Opened {
  std::shared_ptr<Document> document;  // null when the open failed, for:
  unsigned long error = 0;             // PDFium's reason
  QString refused;                     // or the file's
  MadeList list;
};

// Which sizes an open reads before it answers; with firstPagesCountClaimed the page count is the
// one the file claims, checked as the other sizes are read (see heldPages).
enum class OpenSizes { all, firstPages, firstPagesCountClaimed };

// Loads the library in a first process; fails with "Failed to load PDFium module: " and the cause.
QFuture<void> initialize(const QStringList& libraryCandidates);
bool initialized();

QFuture<Opened> open(std::shared_ptr<RegularFile> file, QByteArray password, bool withPassword, OpenSizes sizes);
Opened createEmpty();
QFuture<Opened> fromJpeg(QByteArray jpeg, double width, double height, int quarterTurns);

QFuture<void> load(const PageSource& page);
void unload(const PageSource& page);
QFuture<PageBitmap> render(const PageSource& page, const PageRenderArgs& args);
// A render with kRenderPrintRaster: the raster the engine process made of it.
QFuture<QByteArray> renderPrintRaster(const PageSource& page, const PageRenderArgs& args);
QFuture<PageText> structuredText(const PageSource& page);
QFuture<PagePlainText> plainText(const PageSource& page);
QFuture<QString> textOnly(const PageSource& page);
QFuture<QList<PageTextMatch>> find(const PageSource& page, const QString& query);
// The new page list of `target`; its generation is the old one's plus one.
QFuture<MadeList> replace(const std::shared_ptr<Document>& target, std::vector<PageSource> pages);
QFuture<QByteArray> save(const std::shared_ptr<Document>& document);
QFuture<QList<OutlineEntry>> outline(const std::shared_ptr<Document>& document);
void close(const std::shared_ptr<Document>& document);
// A packer job in a process of the pool's choosing (one with nothing to do where there is one),
// with the handles of `files` (those of an assemble, in order), under the same deadline as any
// call. Fails like any call whose process ended when the job ends its process.
QFuture<engine_wire::PackResult> pack(engine_wire::PackJob job, std::vector<std::shared_ptr<RegularFile>> files);
// Pages of the document may be served by up to `processes` processes at once.
void spread(const std::shared_ptr<Document>& document, int processes);

int documentId(const Document& document);
// The pages its tree holds, once reading its sizes found fewer than it claims; else -1.
int heldPages(const Document& document);
int generation(const Document& document);
bool isOpen(const Document& document);

void setRenderBound(std::chrono::milliseconds bound);
void setCallDeadline(std::chrono::milliseconds deadline);
// What each process started from here on may map beyond what it needs to start; 0 for the default.
void setProcessMemory(qint64 bytes);
void holdBackgroundWork(bool hold);
qint64 pageLoads();
// Documents opened again in their process to let go of what the engine had parsed of them.
int reopenedDocuments();
// How much a process's heap may grow before that, and after a jump; 0 for the defaults.
void setReopenAfter(qint64 bytes, qint64 afterJump);
// Processes ended past a deadline or for any other reason than having nothing to do.
int endedProcesses();
// Blocks of pixels the live processes have lent and not been given back.
int blocksLent();

}  // namespace tovrin::engine_pool
