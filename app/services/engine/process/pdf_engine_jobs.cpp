#include "services/engine/process/pdf_engine_jobs.h"

#include "services/engine/process/cpu_clock.h"
#include "services/engine/process/pdf_engine_fonts.h"
#include "services/engine/process/pdf_engine_find.h"
#include "services/engine/process/pdf_engine_outline.h"
#include "services/engine/process/pdf_engine_text.h"
#include "services/engine/process/pdf_engine_worker.h"
#include "services/engine/process/pdfium_api.h"
#include "services/engine/wire/print_raster.h"
#include "services/system/large_buffers.h"
#include "state/regular_file.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#endif

namespace tovrin::engine_detail {

using namespace pdfium;

void fail(const QString& text) { throw PdfEngineError(text.toStdString()); }


namespace {

// ---- Library ----

std::atomic<bool> gInitialized{false};
Api gApi;


// ---- Handles ----

// Owns one PDFium handle and closes it with the API's function for it.
template <typename H, auto Close>
struct Handle {
  explicit Handle(H h) : h(h) {}
  ~Handle() {
    if (h) (gApi.*Close)(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  H release() { return std::exchange(h, nullptr); }
  H h;
};
using TextPageHandle = Handle<FPDF_TEXTPAGE, &Api::FPDFText_ClosePage>;
using BitmapHandle = Handle<FPDF_BITMAP, &Api::FPDFBitmap_Destroy>;
using PageHandle = Handle<FPDF_PAGE, &Api::FPDF_ClosePage>;
using DocumentHandle = Handle<FPDF_DOCUMENT, &Api::FPDF_CloseDocument>;

std::atomic<qint64> gPageLoads{0};

// Every page's size, read from the page dictionaries alone (turned by the page's rotation): no
// page is loaded. Reading a size still costs a parse of the page's dictionary, so for lists read
// later only the first `readNow` pages are read here and the rest take the last size read until
// readSizesLater has read them.
// The number of pages the page tree really holds. PDFium takes the root's /Count as it stands
// when it is below its own limit, so a file of 15 pages can claim a million: when the last page
// claimed cannot be found, the last one that can is looked for, halving the range each time.
int pageCountHeld(FPDF_DOCUMENT doc) {
  const int claimed = std::max(0, gApi.FPDF_GetPageCount(doc));
  const auto held = [doc](int index) {
    FS_SIZEF size{};
    return gApi.FPDF_GetPageSizeByIndexF(doc, index, &size) != 0;
  };
  if (claimed == 0 || held(claimed - 1)) return claimed;
  int found = -1;
  int missing = claimed - 1;
  while (missing - found > 1) {
    const int middle = found + (missing - found) / 2;
    (held(middle) ? found : missing) = middle;
  }
  return found + 1;
}

// A page takes more of a file than this: a larger count claimed is checked at once.
constexpr qint64 kLeastPageBytes = 8;

// The page count the file claims, which finding its last page would walk the whole page tree to
// check: taken as it stands, to be checked as the sizes are read later, unless the file is too
// small to hold that many pages (no page list is then made far larger than the file).
int countAsClaimed(FPDF_DOCUMENT doc, qint64 fileSize) {
  const int claimed = std::max(0, gApi.FPDF_GetPageCount(doc));
  return qint64(claimed) > fileSize / kLeastPageBytes ? pageCountHeld(doc) : claimed;
}

// `count`: the page count to take, or -1 for the pages the tree holds.
PageList readPageList(FPDF_DOCUMENT doc, int readNow = -1, int count = -1) {
  if (count < 0) count = pageCountHeld(doc);
  std::vector<PageInfo> first;
  const int wanted = readNow < 0 ? count : std::min(count, readNow);
  bool checked = false;
  for (int i = 0; i < wanted && i < count; ++i) {
    FS_SIZEF size{};
    if (gApi.FPDF_GetPageSizeByIndexF(doc, i, &size)) {
      first.push_back({size.width, size.height});
      continue;
    }
    // A count taken as claimed that the first pages already belie is checked now.
    if (!std::exchange(checked, true)) count = std::min(count, pageCountHeld(doc));
    if (i < count) first.push_back({});
  }
  const int read = std::min(int(first.size()), count);
  PageList list;
  list.infos.resize(static_cast<size_t>(count));
  list.facts = std::make_shared<PageFacts>(static_cast<size_t>(count));
  PageInfo last;
  for (int i = 0; i < read; ++i) {
    if (first[i].width > 0 || first[i].height > 0) {
      last = list.infos[i] = first[i];
      list.facts->setSize(i, float(first[i].width), float(first[i].height));
    }
  }
  for (int i = read; i < count; ++i) list.infos[i] = last;
  return list;
}

int quarterTurns(FPDF_PAGE page) { return ((gApi.FPDFPage_GetRotation(page) % 4) + 4) % 4; }

// An open document on the worker with its form environment and a few pages kept loaded.
// A file PDFium reads a document from, for as long as the document is open.
struct FileSource {
  explicit FileSource(std::unique_ptr<RegularFile> file) : file(std::move(file)) {
    access.m_FileLen = static_cast<unsigned long>(this->file->size());
    access.m_GetBlock = [](void* param, unsigned long position, unsigned char* buffer, unsigned long size) -> int {
      return static_cast<const RegularFile*>(param)->readAt(qint64(position), reinterpret_cast<char*>(buffer),
                                                            qint64(size));
    };
    access.m_Param = this->file.get();
  }
  std::unique_ptr<RegularFile> file;
  FPDF_FILEACCESS access{};
};

class WorkerDocument {
 public:
  WorkerDocument(FPDF_DOCUMENT doc, std::shared_ptr<PageFacts> facts, std::shared_ptr<FileSource> source = {})
      : source_(std::move(source)) {
    adopt(doc, std::move(facts));
  }
  ~WorkerDocument() { release(); }
  WorkerDocument(const WorkerDocument&) = delete;
  WorkerDocument& operator=(const WorkerDocument&) = delete;

  FPDF_DOCUMENT handle() const { return doc_; }
  FPDF_FORMHANDLE form() const { return form_; }
  int generation() const { return generation_; }
  const std::shared_ptr<PageFacts>& facts() const { return facts_; }

  FPDF_PAGE page(int index, bool counted = true) {
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
      if (it->first == index) {
        if (it != pages_.begin()) {
          auto entry = *it;
          pages_.erase(it);
          pages_.push_front(entry);
        }
        return pages_.front().second;
      }
    }
    if (index < 0 || index >= gApi.FPDF_GetPageCount(doc_)) fail(QStringLiteral("PdfException: ") + reasonFor(FPDF_ERR_PAGE));
    FPDF_PAGE page = gApi.FPDF_LoadPage(doc_, index);
    if (!page) fail(QStringLiteral("PdfException: ") + reasonFor(FPDF_ERR_PAGE));
    if (counted) gPageLoads.fetch_add(1, std::memory_order_relaxed);
    facts_->setRotation(index, quarterTurns(page));
    facts_->setSize(index, gApi.FPDF_GetPageWidthF(page), gApi.FPDF_GetPageHeightF(page));
    if (form_) gApi.FORM_OnAfterLoadPage(page, form_);
    pages_.emplace_front(index, page);
    // The oldest pages go, and pages far from this one (a jump left them behind), but never one in
    // the middle of a render.
    for (auto it = pages_.end(); it != pages_.begin();) {
      --it;
      const bool leftBehind = std::abs(it->first - index) > kFarPages;
      if (it == pages_.begin() || rendering_.count(it->first) || (pages_.size() <= kKeptPages && !leftBehind)) continue;
      closePage(it->second);
      it = pages_.erase(it);
    }
    return page;
  }

  // Pages loaded now, most recently used first.
  std::vector<int> loadedPages() const {
    std::vector<int> loaded;
    for (const auto& entry : pages_) loaded.push_back(entry.first);
    return loaded;
  }

  // A progressive render of the page is under way: the page stays loaded until it ends, and no
  // other render of it starts (PDFium keeps one render per page).
  bool isRendering(int index) const { return rendering_.count(index) > 0; }
  void beginRender(int index) { rendering_.insert(index); }
  void endRender(int index) {
    if (!rendering_.erase(index)) return;
    for (auto& entry : pages_) {
      if (entry.first == index) gApi.FPDF_RenderPage_Close(entry.second);
    }
    resumeParked([index](const Parked& p) { return p.index == index; });
  }

  // A render that finds its page rendering waits here, off the queue, until that render ends, it
  // is cancelled, or the document goes; `resume` is then queued. Re-queued at once instead, it
  // would spin the worker and make the running render yield at every slice to a job that waits.
  void park(int index, RenderCancel cancel, std::function<void()> resume) {
    parked_.push_back({index, std::move(cancel), std::move(resume)});
  }
  bool parkedCancelled() const {
    return std::any_of(parked_.begin(), parked_.end(), [](const Parked& p) { return p.cancel.cancelled(); });
  }
  void resumeCancelled() {
    resumeParked([](const Parked& p) { return p.cancel.cancelled(); });
  }

  bool isLoaded(int index) const {
    return std::any_of(pages_.begin(), pages_.end(), [index](const auto& entry) { return entry.first == index; });
  }

  // Closes a page read once, but only when the next one is let go: pages in a row mostly share
  // fonts, which PDFium frees with the last page holding them and would parse again for the next.
  void letGo(int index) {
    if (letGo_ >= 0 && letGo_ != index) unload(letGo_);
    letGo_ = index;
  }

  // Closes the page if it is loaded; the next call that needs it loads it again.
  void unload(int index) {
    if (isRendering(index)) return;
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
      if (it->first == index) {
        closePage(it->second);
        pages_.erase(it);
        return;
      }
    }
  }

  // PDFium keeps every object it has parsed (and what it made for the annotations it drew) until
  // its document closes: opens the file again and takes the new document in place of the old,
  // whose pages are closed. Gives the old document, to be closed by the caller (freeing all it
  // holds takes a while), and in `again` the pages around the last one used, to be loaded again.
  // Only for a document read from its file, as opened (its page list never replaced), and not
  // while a page renders; null when it was not done (the document stays as it was).
  std::shared_ptr<void> reopen(const QByteArray* password, std::vector<int>* again) {
    if (!canReopen()) return nullptr;
    FPDF_DOCUMENT fresh = gApi.FPDF_LoadCustomDocument(&source_->access, password ? password->constData() : nullptr);
    if (!fresh) return nullptr;
    // Finding the last page walks the whole page tree and keeps every page's dictionary parsed,
    // as much again as the document's own cross-references: the same bytes held the same pages,
    // so where the count the file claims was true then, it is taken as it stands.
    const int claimed = gApi.FPDF_GetPageCount(fresh);
    const bool sameAsBefore = claimed == gApi.FPDF_GetPageCount(doc_) && size_t(claimed) == facts_->count;
    if (!sameAsBefore && size_t(pageCountHeld(fresh)) != facts_->count) {
      gApi.FPDF_CloseDocument(fresh);
      return nullptr;
    }
    heapAtPrint = -1;
    again->clear();
    for (int index : loadedPages()) {
      if (nearReader(index)) again->push_back(index);
    }
    // The old document reads through the same source until it is closed.
    auto old = std::shared_ptr<void>(doc_, [source = source_](void* doc) { gApi.FPDF_CloseDocument(FPDF_DOCUMENT(doc)); });
    doc_ = nullptr;
    const std::shared_ptr<FileSource> source = source_;
    release();
    source_ = source;
    adopt(fresh, facts_);
    return old;
  }

  bool canReopen() const { return source_ && generation_ == 0 && rendering_.empty(); }
  bool mayReopenLater() const { return source_ && generation_ == 0; }
  // The process's heap once this document had drawn its first print raster since it was opened
  // (here or again), or -1.
  qint64 heapAtPrint = -1;

  // Finds the page's dictionary, walking the page tree on from where the last walk stopped (each
  // page dictionary passed stays parsed); no page is loaded.
  void walkTo(int index) {
    FS_SIZEF size{};
    gApi.FPDF_GetPageSizeByIndexF(doc_, index, &size);
  }

  // Whether the page is near the one used last (or none was since a reopen): a jump asked after a
  // reopen was queued leaves the pages around the reader then behind.
  bool nearReader(int index) const { return pages_.empty() || std::abs(index - pages_.front().first) <= kNearPages; }

  // Loads a page again after a reopen, unless it is loaded already or the reader has gone far
  // from it meanwhile (loading it would walk the page tree there again); not counted as a load.
  void loadAgain(int index) {
    if (isLoaded(index) || !nearReader(index)) return;
    try {
      page(index, false);
    } catch (const PdfEngineError&) {
    }
  }

  // The document becomes `doc`, its page list numbered `generation`; the old one is closed.
  // Handles of the old page list go stale.
  void replaceWith(FPDF_DOCUMENT doc, std::shared_ptr<PageFacts> facts, int generation) {
    release();
    adopt(doc, std::move(facts));
    generation_ = generation;
  }

 private:
  static constexpr size_t kKeptPages = 6;
  static constexpr int kFarPages = 12;
  static constexpr int kNearPages = 3;

  void adopt(FPDF_DOCUMENT doc, std::shared_ptr<PageFacts> facts) {
    doc_ = doc;
    facts_ = std::move(facts);
    formInfo_ = FPDF_FORMFILLINFO{};
    formInfo_.version = 1;
    form_ = gApi.FPDFDOC_InitFormFillEnvironment(doc_, &formInfo_);
  }

  void closePage(FPDF_PAGE page) {
    if (form_) gApi.FORM_OnBeforeClosePage(page, form_);
    gApi.FPDF_ClosePage(page);
  }

  struct Parked {
    int index;
    RenderCancel cancel;
    std::function<void()> resume;
  };

  template <typename Which>
  void resumeParked(Which which) {
    for (auto it = parked_.begin(); it != parked_.end();) {
      if (!which(*it)) {
        ++it;
        continue;
      }
      postToWorker(std::move(it->resume));
      it = parked_.erase(it);
    }
  }

  void release() {
    // Parked renders end with the error of a document gone or replaced.
    resumeParked([](const Parked&) { return true; });
    for (auto& entry : pages_) {
      if (rendering_.erase(entry.first)) gApi.FPDF_RenderPage_Close(entry.second);
      closePage(entry.second);
    }
    rendering_.clear();
    pages_.clear();
    letGo_ = -1;
    if (form_) gApi.FPDFDOC_ExitFormFillEnvironment(form_);
    form_ = nullptr;
    if (doc_) gApi.FPDF_CloseDocument(doc_);
    doc_ = nullptr;
    source_.reset();
  }

  std::shared_ptr<FileSource> source_;  // read by doc_ until it is closed
  FPDF_DOCUMENT doc_ = nullptr;
  FPDF_FORMFILLINFO formInfo_{};  // must stay put while the form environment lives
  FPDF_FORMHANDLE form_ = nullptr;
  std::deque<std::pair<int, FPDF_PAGE>> pages_;  // most recently used first
  std::set<int> rendering_;
  std::vector<Parked> parked_;
  int letGo_ = -1;
  std::shared_ptr<PageFacts> facts_;
  int generation_ = 0;
};

// Worker thread only. Never destroyed, like the worker: a static destructor at exit would free
// documents on the main thread while the worker may still be closing them.
std::unordered_map<int, std::unique_ptr<WorkerDocument>>& documents() {
  static auto* map = new std::unordered_map<int, std::unique_ptr<WorkerDocument>>;
  return *map;
}

// The program numbers the documents; a number given again replaces what it named.
int registerDocument(int id, FPDF_DOCUMENT doc, std::shared_ptr<PageFacts> facts,
                     std::shared_ptr<FileSource> source = {}) {
  DocumentHandle guard(doc);
  auto worker = std::make_unique<WorkerDocument>(guard.release(), std::move(facts), std::move(source));
  documents().erase(id);
  documents().emplace(id, std::move(worker));
  return id;
}

WorkerDocument& documentFor(int id) {
  auto it = documents().find(id);
  if (it == documents().end()) fail(kClosed);
  return *it->second;
}

WorkerDocument& documentFor(int id, int generation) {
  WorkerDocument& doc = documentFor(id);
  if (doc.generation() != generation) fail(kStalePage);
  return doc;
}

// Overwrites a secret before its memory is given back. `secret` must not be shared.
void wipe(QByteArray& secret) {
  if (secret.isEmpty()) return;
  volatile char* p = secret.data();
  for (qsizetype i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

// Sizes a page view needs before it can show page 1; the rest are read in the background.
constexpr int kSizesReadAtOpen = 32;
constexpr int kSizesReadPerStep = 32;

SizesSink gSizesSink;

// Reads the sizes of pages [from, from + kSizesReadPerStep) that are not known yet, tells them,
// then queues the next step; the last step is told as such, as is a document that went or whose
// page list was replaced first.
// With `checkCount`, a page that cannot be found is where the tree ends when the last page
// claimed cannot be found either: the pages from there on are not told, and the count is.
void readSizesLater(int id, int generation, int from, bool checkCount) {
  Q_ASSERT(onWorkerThread());
  auto it = documents().find(id);
  if (it == documents().end() || it->second->generation() != generation) {
    gSizesSink(id, generation, from, {}, true, -1);
    return;
  }
  WorkerDocument& doc = *it->second;
  PageFacts& facts = *doc.facts();
  const int count = static_cast<int>(facts.count);
  const int end = std::min(count, from + kSizesReadPerStep);
  std::vector<PageInfo> sizes;
  sizes.reserve(size_t(std::max(0, end - from)));
  for (int i = from; i < end; ++i) {
    if (!facts.sizeKnown(i)) {
      FS_SIZEF size{};
      if (gApi.FPDF_GetPageSizeByIndexF(doc.handle(), i, &size)) {
        facts.setSize(i, size.width, size.height);
      } else if (checkCount) {
        if (const int held = pageCountHeld(doc.handle()); held < count) {
          gSizesSink(id, generation, from, sizes, true, held);
          return;
        }
      }
    }
    sizes.push_back(facts.size(i, {}));
  }
  gSizesSink(id, generation, from, sizes, end >= count, -1);
  if (end >= count) return;
  postIdleToWorker([=] { readSizesLater(id, generation, end, checkCount); });
}

// How long a render works before others queued get their turn, and how long it may work in all.
constexpr auto kRenderSlice = std::chrono::milliseconds(20);
constexpr std::chrono::milliseconds kRenderBound = std::chrono::seconds(10);
std::atomic<qint64> gRenderBoundMs{kRenderBound.count()};
using engine_wire::kAbandoned;

// A render coded here (a print raster) is drawn in bands of about this many pixels, each coded as
// soon as it is drawn: a band stays in the processor's cache while it is filled, drawn on, coded
// and cleared, and a process printing holds no page's pixels whole.
constexpr size_t kBandPixels = size_t(128) << 10;

// Pixels of bands, kept for the next render coded here: a print renders page after page of one
// size, whose memory is then not mapped and faulted in afresh each time. Worker only.
struct FreeScratch {
  void operator()(quint32* data) const { std::free(data); }
};
struct ScratchPixels {
  std::unique_ptr<quint32[], FreeScratch> data;
  size_t size = 0;
  QRgb paper = 0;
  size_t paperPixels = 0;  // the first ones are all `paper`, once coding has cleared them
};
ScratchPixels gSpareScratch;

ScratchPixels takeScratch(size_t size) {
  if (gSpareScratch.data && gSpareScratch.size >= size && gSpareScratch.size <= size + size / 4)
    return std::exchange(gSpareScratch, {});
  void* data = std::malloc(size * sizeof(quint32));
  if (!data) throw std::bad_alloc();
  return {std::unique_ptr<quint32[], FreeScratch>(static_cast<quint32*>(data)), size};
}

// One is kept, the larger: two renders coded at once are rare.
void giveBackScratch(ScratchPixels scratch) {
  if (scratch.data && (!gSpareScratch.data || scratch.size >= gSpareScratch.size)) gSpareScratch = std::move(scratch);
}

// Blocks of pixels lent to the program (see LentBlock). A block is drawn in again only once the
// program has given it back; one given back is kept for the next render of a size it fits, and
// the others go.
class PixelBlocks {
 public:
  // Worker only.
  LentBlock take(qint64 size, char** data) {
    std::vector<quint64> dropped;
    LentBlock lent;
    {
      std::lock_guard lock(mutex_);
      const auto fits = std::find_if(spare_.begin(), spare_.end(), [&](quint64 id) {
        const qint64 has = blocks_.at(id).block.size();
        return has >= size && has <= size + size / 4;
      });
      if (fits != spare_.end()) {
        lent = lend(*fits, blocks_.at(*fits), data);
        spare_.erase(fits);
      } else {
        // Of other sizes: the pages of most documents share one, and those are not coming back.
        for (quint64 id : spare_) {
          if (blocks_.at(id).handedOver) dropped.push_back(id);
          blocks_.erase(id);
        }
        spare_.clear();
      }
      if (!lent.id) {
        std::optional<engine_ipc::SharedBlock> block = engine_ipc::SharedBlock::create(size);
        if (!block || !block->seal()) throw std::bad_alloc();
        const quint64 id = ++last_;
        lent = lend(id, blocks_.emplace(id, Entry{std::move(*block)}).first->second, data);
      }
    }
    for (quint64 id : dropped) drop_(id);
    return lent;
  }

  // Once the answer that lent it has gone: the program maps the block from here on.
  void handedOver(quint64 id) {
    std::lock_guard lock(mutex_);
    if (auto it = blocks_.find(id); it != blocks_.end() && !it->second.handedOver) {
      it->second.block.handleHandedOver();
      it->second.handedOver = true;
    }
  }

  // Any thread: the program has done with it, or a render that took it failed.
  void giveBack(quint64 id) {
    std::vector<quint64> dropped;
    {
      std::lock_guard lock(mutex_);
      auto it = blocks_.find(id);
      if (it == blocks_.end() || !it->second.lent) return;
      it->second.lent = false;
      if (lentCount_) lentCount_->fetch_sub(1, std::memory_order_relaxed);
      spare_.push_back(id);
      while (spare_.size() > kSpare) {
        const quint64 oldest = spare_.front();
        spare_.erase(spare_.begin());
        // One the program never had is no concern of its.
        if (blocks_.at(oldest).handedOver) dropped.push_back(oldest);
        blocks_.erase(oldest);
      }
    }
    for (quint64 dropped_id : dropped) drop_(dropped_id);
  }

  void setDropSink(BlockDropSink sink) { drop_ = std::move(sink); }
  void setLentCount(std::atomic<quint64>* count) { lentCount_ = count; }

 private:
  // Renders in one process follow one another: one block kept is enough for the next.
  static constexpr size_t kSpare = 1;
  struct Entry {
    engine_ipc::SharedBlock block;
    bool lent = false;
    bool handedOver = false;
  };

  LentBlock lend(quint64 id, Entry& entry, char** data) {
    entry.lent = true;
    if (lentCount_) lentCount_->fetch_add(1, std::memory_order_relaxed);
    *data = entry.block.data();
    return {id, entry.block.size(), entry.handedOver ? engine_ipc::noHandle() : entry.block.handle()};
  }

  std::mutex mutex_;
  std::unordered_map<quint64, Entry> blocks_;
  std::vector<quint64> spare_;  // given back, the oldest first
  quint64 last_ = 0;
  BlockDropSink drop_;
  std::atomic<quint64>* lentCount_ = nullptr;
};

PixelBlocks& pixelBlocks() {
  static auto* blocks = new PixelBlocks;  // never destroyed, like the worker
  return *blocks;
}

// One page render in steps. Each step is a job of its own: when the step pauses it queues the
// next step behind the work that waits, so a page that takes long never holds the worker.
struct ProgressiveRender {
  int id = 0;
  int generation = 0;
  int index = 0;
  PageRenderArgs args;
  int width = 0;
  int height = 0;
  int format = 0;
  int flags = 0;
  bool started = false;  // the page is marked as rendering
  bool drawing = false;  // a band has begun and not finished
  // A render handed over as pixels: the block they are drawn in.
  LentBlock lent;
  char* pixels = nullptr;
  // A render coded here: its band's pixels, the first row of the band and the rows of one.
  ScratchPixels scratch;
  std::optional<PrintRaster::Coder> coder;
  int bandTop = 0;
  int bandRows = 0;
  std::unique_ptr<BitmapHandle> bitmap;
  // Processor time of the worker spent on this render: the bound a busy machine must not shorten.
  std::chrono::nanoseconds worked{};
  RenderDone done;
};

struct RenderPause {
  IFSDK_PAUSE base;
  std::chrono::steady_clock::time_point sliceEnd;
  std::chrono::nanoseconds boundEnd;  // in the worker's processor time
  const RenderCancel* cancel;
  const WorkerDocument* doc;  // whose parked renders, once cancelled, are answered at once
};
static_assert(offsetof(RenderPause, base) == 0);

FPDF_BOOL needToPauseNow(IFSDK_PAUSE* self) {
  const auto* pause = reinterpret_cast<RenderPause*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (pause->cancel->cancelled() || engine_detail::threadCpuTime() >= pause->boundEnd) return 1;
  return now >= pause->sliceEnd && (engine_detail::workerHasWaitingJobs() || pause->doc->parkedCancelled()) ? 1 : 0;
}

// The rows of the band to draw next: all of them for a render handed over as pixels.
int bandRowsNow(const ProgressiveRender& r) {
  return r.coder ? std::min(r.bandRows, r.height - r.bandTop) : r.height;
}

// The bitmap of the next band, every pixel the background. Drawn straight into memory the program
// maps, or into the band's own, so the pixels are never copied here.
void beginBand(ProgressiveRender& r) {
  const int rows = bandRowsNow(r);
  const size_t count = size_t(r.width) * size_t(rows);
  char* target = r.coder ? reinterpret_cast<char*>(r.scratch.data.get()) : r.pixels;
  r.bitmap = std::make_unique<BitmapHandle>(gApi.FPDFBitmap_CreateEx(r.width, rows, r.format, target, r.width * 4));
  if (!r.bitmap->h) fail(QStringLiteral("PdfException: The page could not be rendered."));
  // The bitmap's BGRA bytes are a QRgb each on this little-endian machine; a plain fill is
  // several times faster than the engine's.
  static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
  const QRgb background = r.args.background;
  if (!r.coder || r.scratch.paper != background || r.scratch.paperPixels < count) {
    std::fill_n(reinterpret_cast<quint32*>(target), count, quint32(background));
    if (r.coder) {
      r.scratch.paper = background;
      r.scratch.paperPixels = count;
    }
  }
}

// Renders coded here that have begun and not ended, and since when one has. Worker only.
int gCodedRenders = 0;
std::chrono::steady_clock::time_point gCodedSince;
constexpr auto kCodedTurn = std::chrono::seconds(1);

bool codedRenderGoesFirst() {
  return gCodedRenders > 0 && std::chrono::steady_clock::now() - gCodedSince < kCodedTurn;
}

void endCoding(ProgressiveRender& r) {
  if (!r.coder) return;
  r.coder.reset();
  --gCodedRenders;
}

// The print raster of a render coded here, in a block to hand over; empty when left out as blank.
engine_ipc::SharedBlock codedRaster(ProgressiveRender& r) {
  QByteArray raster;
  if (!((r.args.flags & kRenderSkipBlank) && r.coder->mostlyBlank())) {
    raster = r.coder->finish();
    if (raster.isEmpty()) throw std::bad_alloc();
  }
  endCoding(r);
  std::optional<engine_ipc::SharedBlock> block = engine_ipc::SharedBlock::create(raster.size());
  if (!block) throw std::bad_alloc();
  if (!raster.isEmpty()) std::memcpy(block->data(), raster.constData(), size_t(raster.size()));
  return std::move(*block);
}

// PDFium keeps what each page drawn left behind until its document closes (the link annotations
// of an index page, a megabyte and more). A process that prints page after page is seldom idle,
// and the program's own reopen waits until it is: past a bound of growth since its first print
// raster, the document is opened again here, between two pages. The bound leaves room for the
// fonts and glyphs a print keeps using, which would be read and drawn again after each reopen.
constexpr qint64 kPrintGrowth = qint64(12) << 20;

void reopenIfPrintGrew(int id) noexcept {
  auto it = documents().find(id);
  if (it == documents().end()) return;
  WorkerDocument& doc = *it->second;
  const qint64 heap = heapInUse();
  if (doc.heapAtPrint < 0 || heap < doc.heapAtPrint) doc.heapAtPrint = heap;
  if (heap - doc.heapAtPrint < kPrintGrowth) return;
  std::vector<int> again;
  // One that cannot be opened again (not from a file, or with a password) is counted from here.
  if (doc.reopen(nullptr, &again)) LargeBuffers::trimHeaps();
  doc.heapAtPrint = heapInUse();
}

void stepRender(const std::shared_ptr<ProgressiveRender>& r) {
  Q_ASSERT(onWorkerThread());
  const auto again = [r] { engine_detail::postToWorker([r] { stepRender(r); }); };
  WorkerDocument* doc = nullptr;
  try {
    doc = &documentFor(r->id, r->generation);
    if (r->args.cancel.cancelled()) fail(kAbandoned);
    const PageRenderArgs& a = r->args;
    if (!r->started) {
      // Another render of this page goes first, and so does another render coded here unless it
      // has run long: pages of a print drawn by turns would each hold their runs and keep the
      // document from being opened again between two of them.
      if (doc->isRendering(r->index)) return doc->park(r->index, r->args.cancel, [r] { stepRender(r); });
      if ((r->args.flags & kRenderPrintRaster) != 0 && codedRenderGoesFirst()) return again();
      doc->page(r->index);
      r->width = a.width < 0 ? a.fullWidth - a.x : a.width;
      r->height = a.height < 0 ? a.fullHeight - a.y : a.height;
      constexpr qint64 kMaxBytes = qint64(1) << 30;
      if (a.fullWidth < 1 || a.fullHeight < 1 || r->width < 1 || r->height < 1 ||
          qint64(r->width) * r->height * 4 > kMaxBytes) {
        fail(QStringLiteral("PdfException: The render size %1 x %2 is not valid.").arg(r->width).arg(r->height));
      }
      if ((a.flags & kRenderPrintRaster) != 0) {
        r->bandRows = int(std::clamp<size_t>(kBandPixels / size_t(r->width), 1, size_t(r->height)));
        r->scratch = takeScratch(size_t(r->width) * size_t(r->bandRows));
        r->coder.emplace(r->width, r->height, (a.flags & kRenderPrintGrey) != 0);
        if (gCodedRenders++ == 0) gCodedSince = std::chrono::steady_clock::now();
      } else {
        r->lent = pixelBlocks().take(qint64(r->width) * r->height * 4, &r->pixels);
      }
      // PDFium draws LCD text only where there is no alpha channel: on an opaque background the
      // bitmap is BGRx and its fourth byte is set opaque afterwards.
      const bool opaque = qAlpha(a.background) == 0xFF;
      const bool lcd = (a.flags & kRenderLcdText) != 0;
      r->format = lcd && opaque ? FPDFBitmap_BGRx : FPDFBitmap_BGRA;
      r->flags = FPDF_ANNOT | (lcd ? FPDF_LCD_TEXT : 0);
      doc->beginRender(r->index);
      r->started = true;
    }
    FPDF_PAGE page = doc->page(r->index);
    const auto start = std::chrono::steady_clock::now();
    const auto bound = std::chrono::milliseconds(gRenderBoundMs.load(std::memory_order_relaxed));
    const auto cpuStart = engine_detail::threadCpuTime();
    RenderPause pause{{1, needToPauseNow, nullptr}, start + kRenderSlice, cpuStart + (bound - r->worked), &r->args.cancel, doc};
    for (;;) {
      int status;
      const int top = a.y + r->bandTop;
      if (!r->drawing) {
        beginBand(*r);
        r->drawing = true;
        status = gApi.FPDF_RenderPageBitmap_Start(r->bitmap->h, page, -a.x, -top, a.fullWidth, a.fullHeight, 0,
                                                  r->flags, &pause.base);
      } else {
        status = gApi.FPDF_RenderPage_Continue(page, &pause.base);
      }
      if (status == FPDF_RENDER_TOBECONTINUED) {
        r->worked += engine_detail::threadCpuTime() - cpuStart;
        if (r->args.cancel.cancelled()) fail(kAbandoned);
        if (r->worked >= bound) throw PdfPageTooComplexError();
        doc->resumeCancelled();
        return again();
      }
      r->drawing = false;
      gApi.FPDF_RenderPage_Close(page);
      if (status != FPDF_RENDER_DONE) fail(QStringLiteral("PdfException: The page could not be rendered."));
      if (doc->form()) gApi.FPDF_FFLDraw(doc->form(), r->bitmap->h, page, -a.x, -top, a.fullWidth, a.fullHeight, 0, r->flags);
      r->bitmap.reset();
      if (!r->coder) break;
      // Alpha is not looked at: the raster is opaque. Coding leaves the band's pixels cleared to
      // the background for the next band.
      const int rows = bandRowsNow(*r);
      r->coder->add({reinterpret_cast<const uchar*>(r->scratch.data.get()), r->width, rows, qsizetype(r->width) * 4},
                    a.background);
      r->bandTop += rows;
      if (r->bandTop >= r->height) break;
      const auto now = std::chrono::steady_clock::now();
      if (r->args.cancel.cancelled()) fail(kAbandoned);
      if (engine_detail::threadCpuTime() >= pause.boundEnd) throw PdfPageTooComplexError();
      if (now >= pause.sliceEnd && engine_detail::workerHasWaitingJobs()) {
        r->worked += engine_detail::threadCpuTime() - cpuStart;
        return again();
      }
    }
    r->worked += engine_detail::threadCpuTime() - cpuStart;
    doc->endRender(r->index);
    if (r->coder) {
      engine_ipc::SharedBlock raster = codedRaster(*r);
      giveBackScratch(std::move(r->scratch));
      r->done(std::move(raster), {}, r->width, r->height, {});
      reopenIfPrintGrew(r->id);
      return;
    }
    if (r->format == FPDFBitmap_BGRx) {
      auto* p = reinterpret_cast<quint32*>(r->pixels);
      const size_t count = size_t(r->width) * size_t(r->height);
      for (size_t i = 0; i < count; ++i) p[i] |= 0xFF000000u;
    }
    const LentBlock lent = std::exchange(r->lent, {});
    r->pixels = nullptr;
    r->done(std::nullopt, lent, r->width, r->height, {});
    pixelBlocks().handedOver(lent.id);
  } catch (...) {
    // A render given up between two of its steps has begun too: its page is free again.
    if (r->started && doc) doc->endRender(r->index);
    r->bitmap.reset();
    if (r->lent.id) pixelBlocks().giveBack(std::exchange(r->lent, {}).id);
    r->pixels = nullptr;
    endCoding(*r);
    r->scratch.paperPixels = 0;  // a band given up halfway is not paper
    giveBackScratch(std::move(r->scratch));
    r->done(std::nullopt, {}, 0, 0, std::current_exception());
  }
}

// The italic angle of the font of the text object a character came from; 0 when upright or
// unknown. Characters of one object come in a row, so the last answer is kept.
class ItalicAngles {
 public:
  explicit ItalicAngles(FPDF_TEXTPAGE text) : text_(text) {}

  int angleAt(int index) {
    FPDF_PAGEOBJECT object = gApi.FPDFText_GetTextObject(text_, index);
    if (!object) return 0;
    if (object == lastObject_) return lastAngle_;
    lastObject_ = object;
    lastAngle_ = 0;
    FPDF_FONT font = gApi.FPDFTextObj_GetFont(object);
    if (!font || !gApi.FPDFFont_GetItalicAngle(font, &lastAngle_)) lastAngle_ = 0;
    return lastAngle_;
  }

 private:
  FPDF_TEXTPAGE text_;
  FPDF_PAGEOBJECT lastObject_ = nullptr;
  int lastAngle_ = 0;
};

// The part of the page a reader sees: the crop box within the media box.
std::optional<PageRect> visibleBox(FPDF_PAGE page) {
  FS_RECTF box{};
  if (!gApi.FPDF_GetPageBoundingBox(page, &box) || box.right <= box.left || box.top <= box.bottom) return std::nullopt;
  return PageRect{box.left, box.top, box.right, box.bottom};
}

std::vector<engine_detail::RawChar> readChars(int id, int generation, int index) {
  WorkerDocument& doc = documentFor(id, generation);
  TextPageHandle text(gApi.FPDFText_LoadPage(doc.page(index)));
  if (!text.h) fail(QStringLiteral("PdfException: The page text could not be read."));
  ItalicAngles italicAngles(text.h);
  const int count = std::max(0, gApi.FPDFText_CountChars(text.h));
  std::vector<engine_detail::RawChar> chars(static_cast<size_t>(count));
  QByteArray lastFontName;
  QString lastFont;
  for (int i = 0; i < count; ++i) {
    engine_detail::RawChar& c = chars[i];
    c.unicode = gApi.FPDFText_GetUnicode(text.h, i);
    c.generated = gApi.FPDFText_IsGenerated(text.h, i) == 1;
    double left = 0, right = 0, bottom = 0, top = 0;
    if (!c.generated && gApi.FPDFText_GetCharBox(text.h, i, &left, &right, &bottom, &top)) {
      c.box = PageRect{left, top, right, bottom};
    }
    FS_MATRIX m{};
    if (gApi.FPDFText_GetMatrix(text.h, i, &m)) c.matrix = {m.a, m.b, m.c, m.d, m.e, m.f};
    // PDFium's box hugs the ink; horizontally a character owns its advance, so that widths and
    // gaps measure type and word spacing rather than side bearings. Only for upright text, where
    // the advance runs along x.
    FS_RECTF loose{};
    if (!c.box.isEmpty() && m.a > 0 && m.d > 0 && std::abs(m.b) < 1e-4f && std::abs(m.c) < 1e-4f &&
        gApi.FPDFText_GetLooseCharBox(text.h, i, &loose) && loose.right > loose.left) {
      c.box.left = loose.left;
      c.box.right = loose.right;
    }
    c.fontSize = gApi.FPDFText_GetFontSize(text.h, i);
    if (!c.generated) {
      char name[128];
      int flags = 0;
      const unsigned long length = gApi.FPDFText_GetFontInfo(text.h, i, name, sizeof name, &flags);
      if (length > 0 && length <= sizeof name) {
        const QByteArrayView bytes(name, static_cast<qsizetype>(length) - 1);
        // Characters of one font share one string.
        if (bytes != lastFontName) {
          lastFontName = bytes.toByteArray();
          lastFont = QString::fromUtf8(lastFontName);
        }
        c.fontName = lastFont;
        c.fontFlags = flags;
      }
      c.fontWeight = std::max(gApi.FPDFText_GetFontWeight(text.h, i), 0);
      c.italicAngle = italicAngles.angleAt(i);
      // The size in page points: across the baseline the matrix scales the font size by
      // det / |baseline direction|; a shear along it leans the letters.
      const double along = std::hypot(m.a, m.b);
      const double det = std::abs(double(m.a) * m.d - double(m.b) * m.c);
      if (along > 1e-6 && det > 1e-9) {
        c.emSize = c.fontSize * det / along;
        c.slant = (double(m.a) * m.c + double(m.b) * m.d) / det;
      }
    }
  }
  engine_detail::keepReadableText(chars, visibleBox(doc.page(index)));
  return chars;
}

// Which box a bare read gives a character: PDFium's, which hugs the ink, or the loose one, as
// tall as its font where PDFium knows that.
enum class CharBox { ink, loose };

// Only each character's code point, whether PDFium made it up, and its box, as readChars reads
// them, so that the text of the reads that need no more is loadText's to the unit.
std::vector<engine_detail::RawChar> readBareChars(WorkerDocument& doc, int index, CharBox which) {
  TextPageHandle text(gApi.FPDFText_LoadPage(doc.page(index)));
  if (!text.h) fail(QStringLiteral("PdfException: The page text could not be read."));
  const int count = std::max(0, gApi.FPDFText_CountChars(text.h));
  std::vector<engine_detail::RawChar> chars(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    engine_detail::RawChar& c = chars[i];
    c.unicode = gApi.FPDFText_GetUnicode(text.h, i);
    c.generated = gApi.FPDFText_IsGenerated(text.h, i) == 1;
    if (c.generated) continue;
    FS_RECTF loose{};
    double left = 0, right = 0, bottom = 0, top = 0;
    if (which == CharBox::loose && gApi.FPDFText_GetLooseCharBox(text.h, i, &loose) && loose.right > loose.left &&
        loose.top > loose.bottom) {
      c.box = PageRect{loose.left, loose.top, loose.right, loose.bottom};
    } else if (gApi.FPDFText_GetCharBox(text.h, i, &left, &right, &bottom, &top)) {
      c.box = PageRect{left, top, right, bottom};
    }
  }
  return chars;
}

QString readTextOnly(int id, int generation, int index) {
  WorkerDocument& doc = documentFor(id, generation);
  const bool wasLoaded = doc.isLoaded(index);
  std::vector<engine_detail::RawChar> chars = readBareChars(doc, index, CharBox::ink);
  engine_detail::keepReadableText(chars, visibleBox(doc.page(index)));
  // Read once: a page loaded only for this goes again soon.
  if (!wasLoaded) doc.letGo(index);
  return engine_detail::plainTextOf(chars);
}

// Only what a search reads, each box as tall as its font, so that a line's marks line up.
QList<PageTextMatch> findInPage(int id, int generation, int index, const QString& query) {
  WorkerDocument& doc = documentFor(id, generation);
  const bool wasLoaded = doc.isLoaded(index);
  const std::vector<engine_detail::RawChar> chars = readBareChars(doc, index, CharBox::loose);
  // Read once: a page loaded only for this goes again soon.
  if (!wasLoaded) doc.letGo(index);
  return engine_detail::findInChars(chars, query);
}

// Imports the pages in order, all pages of one source in one import: an import copies the
// resources (fonts, images) its pages share once, so a source split around a replaced page is
// not copied twice. The pages are then moved into the asked order.
void importGroupedBySource(FPDF_DOCUMENT target, const std::vector<PageRef>& refs, std::vector<int>& rotations) {
  std::vector<std::pair<int, int>> sources;  // id and generation, in order of first use
  for (const PageRef& ref : refs) {
    if (std::find(sources.begin(), sources.end(), std::pair{ref.id, ref.generation}) == sources.end())
      sources.emplace_back(ref.id, ref.generation);
  }
  std::vector<int> importedAt(refs.size());
  for (const auto& [sourceId, generation] : sources) {
    WorkerDocument& source = documentFor(sourceId, generation);
    const int count = gApi.FPDF_GetPageCount(source.handle());
    std::vector<int> indices;
    const int at = gApi.FPDF_GetPageCount(target);
    for (size_t i = 0; i < refs.size(); ++i) {
      if (refs[i].id != sourceId || refs[i].generation != generation) continue;
      if (refs[i].index < 0 || refs[i].index >= count) fail(kStalePage);
      importedAt[i] = at + static_cast<int>(indices.size());
      rotations[i] = source.facts()->rotation(refs[i].index);
      indices.push_back(refs[i].index);
    }
    if (!gApi.FPDF_ImportPagesByIndex(target, source.handle(), indices.data(), indices.size(), at)) {
      fail(QStringLiteral("PdfException: The pages could not be copied."));
    }
  }
  bool inOrder = true;
  for (size_t i = 0; i < importedAt.size(); ++i) inOrder = inOrder && importedAt[i] == static_cast<int>(i);
  if (!inOrder && !gApi.FPDF_MovePages(target, importedAt.data(), importedAt.size(), 0)) {
    fail(QStringLiteral("PdfException: The pages could not be copied."));
  }
}

struct ByteWriter {
  FPDF_FILEWRITE base;
  QByteArray* out;
};
static_assert(offsetof(ByteWriter, base) == 0);

int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  reinterpret_cast<ByteWriter*>(self)->out->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
  return 1;
}

int readBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const QByteArray& bytes = *static_cast<const QByteArray*>(param);
  if (position > static_cast<unsigned long>(bytes.size()) || size > static_cast<unsigned long>(bytes.size()) - position) return 0;
  std::memcpy(buffer, bytes.constData() + position, size);
  return 1;
}

// A page of text in a standard font over a filled shape, to be drawn once while the engine waits
// for its first document.
QByteArray warmUpPdf() {
  const QByteArray content = "0.2 0.4 0.8 rg 4 4 40 20 re f BT /F1 9 Tf 2 30 Td (Warm up) Tj ET";
  const QByteArray objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 48] /Contents 4 0 R"
      " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  QByteArray pdf = "%PDF-1.4\n";
  QByteArray xref = "xref\n0 5\n0000000000 65535 f \n";
  for (int i = 0; i < 4; ++i) {
    xref += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
    pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const QByteArray start = QByteArray::number(pdf.size());
  return pdf + xref + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + start + "\n%%EOF\n";
}

// The first page a fresh engine draws costs several times what later ones do: the library's code
// is read in, its rasteriser, font and glyph caches set up. A small page drawn first, while the
// engine waits for the program's open, takes that from the first page the reader sees. Skipped
// once a document has come.
void warmUp() noexcept {
  if (!documents().empty()) return;
  const QByteArray pdf = warmUpPdf();
  FPDF_FILEACCESS access{static_cast<unsigned long>(pdf.size()), readBlock, const_cast<QByteArray*>(&pdf)};
  DocumentHandle doc(gApi.FPDF_LoadCustomDocument(&access, nullptr));
  if (!doc.h) return;
  PageHandle page(gApi.FPDF_LoadPage(doc.h, 0));
  if (!page.h) return;
  std::vector<quint32> pixels(96 * 96);
  BitmapHandle bitmap(gApi.FPDFBitmap_CreateEx(96, 96, FPDFBitmap_BGRx, pixels.data(), 96 * 4));
  if (!bitmap.h) return;
  std::fill(pixels.begin(), pixels.end(), 0xFFFFFFFFu);
  gApi.FPDF_RenderPageBitmap(bitmap.h, page.h, 0, 0, 96, 96, 0, FPDF_ANNOT | FPDF_LCD_TEXT);
}

}  // namespace

// ---- Entry points ----

void ensureLibrary(const QStringList& candidates) {
  Q_ASSERT(onWorkerThread());
  if (gInitialized.load()) return;
  QString cause;
  if (!pdfium::loadLibrary(candidates, &gApi, &cause)) fail(QStringLiteral("Failed to load PDFium module: ") + cause);
  FPDF_LIBRARY_CONFIG config{};
  config.version = 2;
  gApi.FPDF_InitLibraryWithConfig(&config);
  engine_detail::installFontMapper(gApi);
  gInitialized.store(true);
  postIdleToWorker([] { warmUp(); });
}

bool libraryInitialized() { return gInitialized.load(); }

qint64 pageLoadCount() { return gPageLoads.load(); }

void setRenderBound(std::chrono::milliseconds bound) { gRenderBoundMs.store(bound.count(), std::memory_order_relaxed); }

void setSizesSink(SizesSink sink) { gSizesSink = std::move(sink); }

void setBlockDropSink(BlockDropSink sink) { pixelBlocks().setDropSink(std::move(sink)); }

void giveBackBlock(quint64 id) { pixelBlocks().giveBack(id); }

void setBlocksLentCount(std::atomic<quint64>* count) { pixelBlocks().setLentCount(count); }

OpenResult openOnWorker(int id, std::unique_ptr<RegularFile> file, QByteArray* password, SizesAtOpen sizes) {
  Q_ASSERT(onWorkerThread());
  if (quint64(file->size()) > std::numeric_limits<unsigned long>::max()) {
    if (password) wipe(*password);
    return OpenResult{0, {}, FPDF_ERR_FILE, QStringLiteral("The file is too large.")};
  }
  auto source = std::make_unique<FileSource>(std::move(file));
  FPDF_DOCUMENT doc = gApi.FPDF_LoadCustomDocument(&source->access, password ? password->constData() : nullptr);
  if (password) wipe(*password);
  if (!doc) return OpenResult{0, {}, gApi.FPDF_GetLastError(), {}};
  OpenResult result;
  const bool claimed = sizes == SizesAtOpen::claimedFirstThenLater || sizes == SizesAtOpen::none;
  const bool later = sizes == SizesAtOpen::firstThenLater || sizes == SizesAtOpen::claimedFirstThenLater;
  result.claimed = std::max(0, gApi.FPDF_GetPageCount(doc));
  result.pages = readPageList(doc, sizes == SizesAtOpen::all ? -1 : later ? kSizesReadAtOpen : 0,
                              claimed ? countAsClaimed(doc, source->file->size()) : -1);
  result.id = registerDocument(id, doc, result.pages.facts, std::move(source));
  if (later && result.pages.infos.size() > size_t(kSizesReadAtOpen)) {
    result.sizesLater = true;
    const bool check = sizes == SizesAtOpen::claimedFirstThenLater;
    postIdleToWorker([id, check] { readSizesLater(id, 0, kSizesReadAtOpen, check); }, kBackgroundTag | quint64(id));
  }
  return result;
}

void createEmptyOnWorker(int id) {
  Q_ASSERT(onWorkerThread());
  FPDF_DOCUMENT doc = gApi.FPDF_CreateNewDocument();
  if (!doc) fail(kLoadFailed);
  registerDocument(id, doc, std::make_shared<PageFacts>(0));
}

OpenResult fromJpegOnWorker(int id, const QByteArray& jpeg, double width, double height, int quarterTurns) {
  Q_ASSERT(onWorkerThread());
  if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0)) {
    fail(QStringLiteral("PdfException: The page size is not valid."));
  }
  const int turns = ((quarterTurns % 4) + 4) % 4;
  DocumentHandle doc(gApi.FPDF_CreateNewDocument());
  if (!doc.h) fail(kLoadFailed);
  {
    PageHandle page(gApi.FPDFPage_New(doc.h, 0, width, height));
    if (!page.h) fail(QStringLiteral("PdfException: The page could not be made."));
    FPDF_PAGEOBJECT image = gApi.FPDFPageObj_NewImageObj(doc.h);
    if (!image) fail(QStringLiteral("PdfException: The image could not be placed."));
    FPDF_FILEACCESS access{static_cast<unsigned long>(jpeg.size()), readBlock, const_cast<QByteArray*>(&jpeg)};
    if (!gApi.FPDFImageObj_LoadJpegFileInline(&page.h, 1, image, &access) ||
        !gApi.FPDFImageObj_SetMatrix(image, width, 0, 0, height, 0, 0)) {
      gApi.FPDFPageObj_Destroy(image);
      fail(QStringLiteral("PdfException: The JPEG image could not be read."));
    }
    if (!gApi.FPDFPage_InsertObject(page.h, image)) {
      gApi.FPDFPageObj_Destroy(image);
      fail(QStringLiteral("PdfException: The image could not be placed."));
    }  // the page owns it now
    gApi.FPDFPage_SetRotation(page.h, turns);
    if (!gApi.FPDFPage_GenerateContent(page.h)) fail(QStringLiteral("PdfException: The page could not be made."));
  }
  OpenResult result;
  result.pages = readPageList(doc.h);
  result.pages.facts->setRotation(0, turns);  // made here: known without a load
  result.id = registerDocument(id, doc.release(), result.pages.facts);
  return result;
}

void loadPageOnWorker(int id, int generation, int index) {
  Q_ASSERT(onWorkerThread());
  documentFor(id, generation).page(index);
}

WorkerFacts factsOf(int id, int index) {
  Q_ASSERT(onWorkerThread());
  auto it = documents().find(id);
  if (it == documents().end()) return {};
  const PageFacts& facts = *it->second->facts();
  const PageInfo size = facts.size(index, {});
  return {facts.rotation(index), size.width, size.height};
}

void unloadPageOnWorker(int id, int generation, int index) {
  Q_ASSERT(onWorkerThread());
  auto it = documents().find(id);
  if (it != documents().end() && it->second->generation() == generation) it->second->letGo(index);
}

void startRender(int id, int generation, int index, const PageRenderArgs& args, RenderDone done) {
  auto r = std::make_shared<ProgressiveRender>();
  r->id = id;
  r->generation = generation;
  r->index = index;
  r->args = args;
  r->done = std::move(done);
  postToWorker([r] { stepRender(r); });
}

PageText structuredTextOnWorker(int id, int generation, int index) {
  Q_ASSERT(onWorkerThread());
  return assemblePageText(readChars(id, generation, index));
}

PagePlainText plainTextOnWorker(int id, int generation, int index) {
  Q_ASSERT(onWorkerThread());
  return assemblePlainText(readChars(id, generation, index));
}

QString textOnlyOnWorker(int id, int generation, int index) {
  Q_ASSERT(onWorkerThread());
  return readTextOnly(id, generation, index);
}

QList<PageTextMatch> findOnWorker(int id, int generation, int index, const QString& query) {
  Q_ASSERT(onWorkerThread());
  return findInPage(id, generation, index, query);
}

PageList replaceOnWorker(int id, int generation, const std::vector<PageRef>& refs) {
  Q_ASSERT(onWorkerThread());
  WorkerDocument& target = documentFor(id);
  DocumentHandle fresh(gApi.FPDF_CreateNewDocument());
  if (!fresh.h) fail(kLoadFailed);
  // Copying keeps a page's rotation: what is known of the sources stays known.
  std::vector<int> known(refs.size());
  importGroupedBySource(fresh.h, refs, known);
  PageList list = readPageList(fresh.h);
  for (size_t i = 0; i < known.size(); ++i) list.facts->setRotation(static_cast<int>(i), known[i]);
  target.replaceWith(fresh.release(), list.facts, generation);
  return list;
}

QByteArray saveOnWorker(int id) {
  Q_ASSERT(onWorkerThread());
  WorkerDocument& doc = documentFor(id);
  QByteArray bytes;
  ByteWriter writer{{1, writeBlock}, &bytes};
  if (!gApi.FPDF_SaveAsCopy(doc.handle(), &writer.base, FPDF_NO_INCREMENTAL)) {
    fail(QStringLiteral("PdfException: The document could not be saved."));
  }
  return bytes;
}

QList<OutlineEntry> outlineOnWorker(int id) {
  Q_ASSERT(onWorkerThread());
  return readOutline(gApi, documentFor(id).handle());
}

void closeOnWorker(int id) noexcept {
  Q_ASSERT(onWorkerThread());
  // What the document held goes back to the system when there is nothing else to do.
  if (documents().erase(id)) postIdleToWorker([] { LargeBuffers::trimHeaps(); }, kBackgroundTag | quint64(id));
}

Reopened reopenOnWorker(int id, QByteArray* password) {
  Q_ASSERT(onWorkerThread());
  auto it = documents().find(id);
  std::vector<int> again;
  std::shared_ptr<void> old = it != documents().end() ? it->second->reopen(password, &again) : nullptr;
  if (password) wipe(*password);
  if (!old) {
    const bool later = it != documents().end() && it->second->mayReopenLater() && !it->second->canReopen();
    return later ? Reopened::notNow : Reopened::no;
  }
  // The old document goes at once, before the new one's page tree is walked up to the reader (the
  // two together would be the process's peak). The rest in steps that let renders and reads asked
  // meanwhile go first: memory given back to the system, the walk (tens of ms for a thousand
  // pages, which a page asked meanwhile would wait for all at once), then the pages around the
  // reader loaded again.
  const quint64 tag = kBackgroundTag | quint64(id);
  WorkerDocument* reopened = it->second.get();
  const auto sameDocument = [id, reopened] {
    auto now = documents().find(id);
    return now != documents().end() && now->second.get() == reopened ? reopened : nullptr;
  };
  old.reset();
  postIdleToWorker([] { LargeBuffers::trimHeaps(); }, tag);
  constexpr int kWalkStep = 100;  // pages: a few ms
  for (int to = 0; !again.empty() && to < again.front(); to += kWalkStep) {
    postIdleToWorker([sameDocument, to = std::min(to + kWalkStep, again.front()), reader = again.front()] {
      if (WorkerDocument* doc = sameDocument(); doc && doc->generation() == 0 && doc->nearReader(reader)) doc->walkTo(to);
    }, tag);
  }
  for (int index : again) {
    postIdleToWorker([sameDocument, index] {
      if (WorkerDocument* doc = sameDocument(); doc && doc->generation() == 0) doc->loadAgain(index);
    }, tag);
  }
  return Reopened::yes;
}

qint64 heapInUse() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  // Drawing a page leaves freed memory all over the heaps, which they keep: past a few MB it goes
  // back to the system when there is nothing else to do.
  constexpr size_t kHeldFree = size_t(4) << 20;
  static std::atomic<bool> trimming{false};
  if (info.fordblks > kHeldFree && !trimming.exchange(true)) {
    postIdleToWorker(
        [] {
          LargeBuffers::trimHeaps();
          trimming.store(false);
        },
        kBackgroundTag);
  }
  return qint64(info.uordblks + info.hblkhd);
#elif defined(_WIN32)
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
    return 0;
  return qint64(counters.PrivateUsage);
#else
  return 0;
#endif
}

}  // namespace tovrin::engine_detail
