#include "services/engine/program/engine_pool.h"

#include "services/engine/wire/engine_channel.h"
#include "services/engine/program/call_watch.h"
#include "services/engine/program/engine_process.h"
#include "services/engine/program/heap_growth.h"
#include "services/engine/program/pool_messages.h"
#include "services/engine/wire/engine_wire.h"

#include <QPromise>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tovrin::engine_pool {

using namespace engine_wire;
using engine_detail::PageFacts;
using engine_detail::PageInfo;
using engine_ipc::Frame;
using engine_ipc::Native;
using engine_ipc::OwnedHandle;
using engine_ipc::SharedBlock;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// How often the pool looks at its processes.
constexpr milliseconds kWatch{40};
// A call that has run this long holds back the calls queued behind it: they go elsewhere.
constexpr milliseconds kStallAfter{300};
// A process with nothing to do for this long is ended, unless it is the last one or a home.
constexpr auto kIdleEnd = std::chrono::seconds(30);
// Loading the library is no document's call: it has a bound of its own (a first start may build
// the system's font cache).
constexpr auto kInitDeadline = std::chrono::seconds(60);
// A call whose process died this often while it waited is given up.
constexpr int kMaxMoves = 3;
// A call whose process ends while working on it this often in a row is given up: the first end
// may have come from outside (the process killed, the system short of memory), the second is the
// call's own. One past its deadline is given up at once.
constexpr int kMaxEnds = 2;
// What an engine process may map beyond what it has once its library is loaded.
constexpr qint64 kMemoryBudget = qint64(2) << 30;
// How much a process's heap may grow before its documents are opened again, and after a jump.
// Growth is counted from what reading at the page costs once opened again; each time costs the
// cross-references and a walk of the page tree up to the reader, tens of ms deep in a long
// document, where its pages each add a MB or more.
constexpr qint64 kReopenAfter = qint64(12) << 20;
constexpr qint64 kReopenAfterJump = qint64(4) << 20;
// A page call this far from the one before is a jump.
constexpr int kJumpPages = 12;

const char* const kTooComplexToOpen = "It is too complex to open.";

// Never more engine processes at once than the machine has cores.
int processCap() {
  const unsigned cores = std::thread::hardware_concurrency();
  return int(std::clamp(cores ? cores : 4u, 1u, 8u));
}

// Overwrites a secret before its memory is given back.
void wipe(QByteArray& secret) {
  if (secret.isEmpty() || secret.isDetached() == false) {
    secret = QByteArray();
    return;
  }
  volatile char* p = secret.data();
  for (qsizetype i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

// Which file a handle reads, so that documents of one file share a home.
QByteArray fileKey(const RegularFile& file) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.native(), &info)) return {};
  return QByteArray::number(info.dwVolumeSerialNumber) + ':' + QByteArray::number(info.nFileIndexHigh) + ':' +
         QByteArray::number(info.nFileIndexLow);
#else
  struct stat info {};
  if (::fstat(file.native(), &info) != 0) return {};
  return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
#endif
}

}  // namespace

// How a document is rebuilt in another process. Immutable once made.
struct Recipe {
  enum class Kind { file, empty, jpeg, pages };
  struct Part {
    std::shared_ptr<const Recipe> source;
    int index = 0;
  };
  Kind kind = Kind::empty;
  int generation = 0;
  int pageCount = 0;
  int claimedPages = 0;  // of a file: the count it claims, the same wherever it is opened
  std::shared_ptr<RegularFile> file;
  mutable QByteArray password;
  bool withPassword = false;
  QByteArray jpeg;
  double width = 0;
  double height = 0;
  int turns = 0;
  std::vector<Part> parts;
  ~Recipe() { wipe(password); }
};

struct Document {
  explicit Document(int id) : id(id) {}
  const int id;
  // The pool's, under its lock:
  std::shared_ptr<const Recipe> recipe;
  std::shared_ptr<PageFacts> facts;  // of the current page list
  bool closed = false;
  int spread = 1;
  int home = 0;
  QByteArray fileKey;
  std::set<std::pair<int, int>> tooComplex;  // pages (generation, index) that ended a process
  // Rebuilt in a process that ended while rebuilding it, this many times in a row; given up at
  // kMaxEnds, never to be rebuilt again while it is open.
  int rebuildEnds = 0;
  bool givenUp = false;
  int lastPage = -1;                          // of the last page call
  int heldPages = -1;                         // when its tree holds fewer pages than it claims
  struct Sizes {
    int slot = 0;
    std::vector<PageInfo> estimates;
    std::shared_ptr<QPromise<bool>> promise;
    bool differs = false;
  };
  std::optional<Sizes> sizes;
};

namespace {

// The blocks of pixels a process has lent here, each mapped once: those whose images are still
// drawn on, and those given back, which the process may draw in again. A block is lent to one
// image at a time: a process that lends one again before it was given back is not believed. Any
// thread (an image lets its block go wherever it is destroyed); never under the pool's lock.
class BlockLedger : public std::enable_shared_from_this<BlockLedger> {
 public:
  explicit BlockLedger(std::weak_ptr<EngineProcess> process) : process_(std::move(process)) {}

  // The block named by a render's answer, held by what it gives until the image has gone.
  std::shared_ptr<void> lend(quint64 id, qint64 size, bool fresh, std::vector<OwnedHandle>& handles, qint64 needed,
                             char** data) {
    std::unique_lock lock(mutex_);
    // Blocks are numbered from 1.
    if (id == 0) throw WireError("a block of pixels numbered out of range");
    if (lent_.count(id)) throw WireError("a block of pixels lent twice");
    std::shared_ptr<SharedBlock> block;
    if (fresh) {
      if (handles.empty() || mapped_.count(id) || size < needed) throw WireError("a new block of pixels that does not read");
      std::optional<SharedBlock> opened = SharedBlock::open(std::move(handles[0]), size);
      if (!opened) throw WireError("pixels that cannot be mapped");
      block = mapped_[id] = std::make_shared<SharedBlock>(std::move(*opened));
    } else {
      auto it = mapped_.find(id);
      if (it == mapped_.end() || it->second->size() < needed) throw WireError("a block of pixels not known here");
      block = it->second;
    }
    lent_.insert(id);
    lock.unlock();
    *data = block->data();
    struct Lease {
      std::shared_ptr<BlockLedger> ledger;
      quint64 id;
      std::shared_ptr<SharedBlock> block;
      ~Lease() { ledger->giveBack(id); }
    };
    // Made in place: a copy going would give the block back at once.
    return std::shared_ptr<Lease>(new Lease{shared_from_this(), id, std::move(block)});
  }

  // The process let go of a block it was given back.
  void dropped(quint64 id) {
    std::lock_guard lock(mutex_);
    if (!lent_.count(id)) mapped_.erase(id);
  }

  // The process has ended: images still drawn on keep their blocks, the rest go.
  void ended() {
    std::lock_guard lock(mutex_);
    process_.reset();
    for (auto it = mapped_.begin(); it != mapped_.end();) it = lent_.count(it->first) ? std::next(it) : mapped_.erase(it);
  }

 private:
  void giveBack(quint64 id) {
    std::shared_ptr<EngineProcess> process;
    {
      std::lock_guard lock(mutex_);
      lent_.erase(id);
      process = process_.lock();
      if (!process) mapped_.erase(id);
    }
    if (!process) return;
    process->send(giveBackMessage(id));
  }

  std::mutex mutex_;
  std::weak_ptr<EngineProcess> process_;
  std::unordered_map<quint64, std::shared_ptr<SharedBlock>> mapped_;
  std::set<quint64> lent_;
};

// What a call came back with.
struct Outcome {
  Failure failure = Failure::none;
  QString error;
  QByteArray payload;
  std::vector<OwnedHandle> handles;
  std::shared_ptr<BlockLedger> blocks;  // of the process that answered
  std::exception_ptr thrown;  // raised by the pool itself
  // The process that answered: one whose answer does not read is ended.
  std::weak_ptr<EngineProcess> from;
};

const char* const kDoesNotRead = "PdfException: The engine's answer does not read.";

// An answer that does not read is the process's fault: it is ended, and the call fails.
void endSender(const Outcome& o) {
  if (auto process = o.from.lock()) process->kill();
}

struct Pending {
  quint64 request = 0;
  Kind kind = Kind::init;
  std::shared_ptr<Document> document;
  int generation = 0;
  int index = -1;
  QByteArray message;                 // as sent; the same wherever it goes (not for replace)
  std::shared_ptr<RegularFile> file;  // handed over with it
  std::vector<std::shared_ptr<RegularFile>> files;  // of a packer job, handed over with it
  std::vector<PageSource> sources;    // of a replace
  RenderCancel cancel;
  bool cancellable = false;
  bool cancelSent = false;
  bool lendsPixels = false;  // a render answered with a block of pixels lent
  bool internal = false;  // made by the pool for its own ends: never moved
  int rebuilds = 0;       // internal: the document it rebuilds in a process (0 for none)
  int moves = 0;
  int ends = 0;  // processes that ended while working on it
  int slotNumber = 0;
  std::vector<std::shared_ptr<const Recipe>> sourceRecipes;  // of a replace, as they were sent
  MadeList made;
  // Under the pool's lock, then outside it.
  std::function<void(Outcome&)> whileLocked;
  std::function<void(Outcome&&)> done;
};

struct Rebuilt {
  explicit Rebuilt(int generation = 0) : generation(generation) {}
  int generation;
  bool replacing = false;
  QString broken;  // why it could not be made
};

struct Slot {
  int number = 0;
  std::shared_ptr<EngineProcess> process;
  std::shared_ptr<BlockLedger> blocks;
  bool ended = false;
  bool endedIdle = false;
  bool pastDeadline = false;  // ended by the pool for the call it worked on
  QString initError;
  quint64 initRequest = 0;
  std::map<int, Rebuilt> rebuilt;
  std::map<quint64, std::shared_ptr<Pending>> outstanding;
  // Renders moved elsewhere: one answered here all the same has its block given back.
  std::set<quint64> movedRenders;
  CallWatch watch;
  Clock::time_point idleSince = Clock::now();
  qint64 loadsSeen = 0;
  HeapGrowth growth;

  int userCalls() const {
    return int(std::count_if(outstanding.begin(), outstanding.end(), [](const auto& e) { return !e.second->internal; }));
  }
};

using Later = std::vector<std::function<void()>>;

void runLater(Later& later) {
  for (auto& f : later) f();
  later.clear();
}

std::exception_ptr engineError(const QString& text) {
  try {
    return std::make_exception_ptr(PdfEngineError(text.toStdString()));
  } catch (...) {
    return std::current_exception();
  }
}

bool isPageCall(Kind kind) {
  return kind == Kind::load || kind == Kind::render || kind == Kind::text || kind == Kind::find;
}

class Pool {
 public:
  static Pool& instance() {
    static Pool* pool = new Pool;  // never destroyed: processes end with the program
    return *pool;
  }

  // ---- public operations ----

  QFuture<void> initialize(const QStringList& candidates) {
    Later later;
    QFuture<void> future;
    {
      std::lock_guard lock(mutex_);
      if (initialized_) {
        QPromise<void> ready;
        ready.start();
        ready.finish();
        return ready.future();
      }
      if (initializing_) return initializing_->future();
      candidates_ = candidates;
      initializing_ = std::make_shared<QPromise<void>>();
      initializing_->start();
      future = initializing_->future();
      QString why;
      if (!spawn(later, &why)) {
        auto promise = std::exchange(initializing_, nullptr);
        later.push_back([promise, why] {
          promise->setException(engineError(QStringLiteral("Failed to load PDFium module: the engine could not be started: ") + why));
          promise->finish();
        });
      }
    }
    runLater(later);
    return future;
  }

  bool initialized() {
    std::lock_guard lock(mutex_);
    return initialized_;
  }

  QFuture<Opened> open(std::shared_ptr<RegularFile> file, QByteArray password, bool withPassword, OpenSizes sizes) {
    auto promise = std::make_shared<QPromise<Opened>>();
    promise->start();
    auto document = std::make_shared<Document>(nextId());
    document->fileKey = fileKey(*file);
    auto recipe = std::make_shared<Recipe>();
    recipe->kind = Recipe::Kind::file;
    recipe->file = file;
    recipe->password = password;
    recipe->withPassword = withPassword;
    auto p = std::make_shared<Pending>();
    p->kind = Kind::open;
    p->document = document;
    p->file = file;
    const SizesAtOpen mode = sizes == OpenSizes::all          ? SizesAtOpen::all
                             : sizes == OpenSizes::firstPages ? SizesAtOpen::firstThenLater
                                                              : SizesAtOpen::claimedFirstThenLater;
    p->message = openMessage(p->request = nextRequest(), document->id, mode, withPassword, password);
    wipe(password);
    p->whileLocked = [this, document, recipe](Outcome& o) {
      if (o.failure != Failure::none || o.thrown) return forget(*document);
      try {
        Reader r(o.payload);
        const OpenAnswer answer = readOpenAnswer(r);
        const bool sizesLater = answer.sizesLater;
        const int claimed = answer.claimed;
        if (!answer.opened) return forget(*document);
        MadeList list = readMadeList(r);
        recipe->pageCount = int(list.infos.size());
        recipe->claimedPages = claimed;
        document->recipe = recipe;
        document->facts = list.facts;
        if (sizesLater) {
          Document::Sizes reading;
          reading.slot = document->home;
          reading.estimates = list.infos;
          reading.promise = std::make_shared<QPromise<bool>>();
          reading.promise->start();
          document->sizes = std::move(reading);
        }
      } catch (const WireError&) {
        endSender(o);
        forget(*document);
      }
    };
    p->done = [this, promise, document](Outcome&& o) {
      finish(promise, o, [&](Reader& r) {
        Opened opened;
        const OpenAnswer answer = readOpenAnswer(r);
        opened.error = answer.error;
        opened.refused = answer.refused;
        if (!answer.opened) return opened;
        opened.list = readMadeList(r);
        std::lock_guard lock(mutex_);
        if (!document->recipe) throw WireError("the document was not kept");
        opened.document = document;
        // The page list's own facts, which the pool fills in from here on.
        opened.list.facts = document->facts;
        if (document->sizes) opened.list.sizesRead = document->sizes->promise->future();
        return opened;
      });
    };
    submit(p);
    return promise->future();
  }

  Opened createEmpty() {
    auto document = std::make_shared<Document>(nextId());
    auto recipe = std::make_shared<Recipe>();
    recipe->kind = Recipe::Kind::empty;
    document->recipe = recipe;
    document->facts = std::make_shared<PageFacts>(0);
    {
      std::lock_guard lock(mutex_);
      documents_[document->id] = document;
    }
    Opened opened;
    opened.document = document;
    opened.list.facts = document->facts;
    return opened;
  }

  QFuture<Opened> fromJpeg(QByteArray jpeg, double width, double height, int turns) {
    auto promise = std::make_shared<QPromise<Opened>>();
    promise->start();
    auto document = std::make_shared<Document>(nextId());
    auto recipe = std::make_shared<Recipe>();
    recipe->kind = Recipe::Kind::jpeg;
    recipe->jpeg = jpeg;
    recipe->width = width;
    recipe->height = height;
    recipe->turns = turns;
    recipe->pageCount = 1;
    auto p = std::make_shared<Pending>();
    p->kind = Kind::fromJpeg;
    p->document = document;
    p->message = jpegMessage(p->request = nextRequest(), document->id, *recipe);
    p->whileLocked = [this, document, recipe](Outcome& o) {
      if (o.failure != Failure::none || o.thrown) return forget(*document);
      try {
        Reader r(o.payload);
        MadeList list = readMadeList(r);
        document->recipe = recipe;
        document->facts = list.facts;
      } catch (const WireError&) {
        endSender(o);
        forget(*document);
      }
    };
    p->done = [this, promise, document](Outcome&& o) {
      finish(promise, o, [&](Reader& r) {
        Opened opened;
        opened.list = readMadeList(r);
        std::lock_guard lock(mutex_);
        opened.document = document;
        opened.list.facts = document->facts;
        return opened;
      });
    };
    submit(p);
    return promise->future();
  }

  QFuture<void> load(const PageSource& page) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto p = pageCall(Kind::load, page);
    p->done = [this, promise](Outcome&& o) { finish(promise, o, [](Reader&) {}); };
    submit(p);
    return promise->future();
  }

  void unload(const PageSource& page) {
    std::lock_guard lock(mutex_);
    if (!page.document || page.document->closed) return;
    const QByteArray unload = messageOf(Kind::unload, 0, PageAt{page.document->id, page.generation, page.index});
    for (auto& [number, slot] : slots_) {
      auto it = slot->rebuilt.find(page.document->id);
      if (slot->ended || it == slot->rebuilt.end() || it->second.generation != page.generation) continue;
      sendInternal(*slot, withRequest(unload), {}, {});
    }
  }

  // A render, cancellable through its args; `read` makes the result of the reply and its handles.
  template <typename T, typename Read>
  QFuture<T> renderAs(const PageSource& page, const PageRenderArgs& args, Read read) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto p = pageCall(Kind::render, page, [&](Writer& w, const PageAt& at) {
      write(w, at);
      write(w, args);
    });
    p->cancel = args.cancel;
    p->cancellable = true;
    p->lendsPixels = (args.flags & kRenderPrintRaster) == 0;
    p->done = [this, promise, read](Outcome&& o) { finish(promise, o, [&](Reader& r) { return read(r, o); }); };
    submit(p);
    return promise->future();
  }

  // The region a render was asked for, in pixels, as the process cuts it.
  static std::pair<qint64, qint64> regionOf(const PageRenderArgs& args) {
    return {args.width < 0 ? qint64(args.fullWidth) - args.x : args.width,
            args.height < 0 ? qint64(args.fullHeight) - args.y : args.height};
  }

  QFuture<PageBitmap> render(const PageSource& page, const PageRenderArgs& args) {
    return renderAs<PageBitmap>(page, args, [asked = regionOf(args)](Reader& r, Outcome& o) {
      const RenderedPixels pixels = readRenderedPixels(r);
      if (std::pair<qint64, qint64>(pixels.width, pixels.height) != asked) throw WireError("a render of another size");
      // Drawn on in the block the process drew in, which it draws in again only once the image
      // has gone.
      char* data = nullptr;
      std::shared_ptr<void> lease = lendPixels(o, pixels, &data);
      return PageBitmap(pixels.width, pixels.height, std::move(lease), data);
    });
  }

  QFuture<QByteArray> renderPrintRaster(const PageSource& page, const PageRenderArgs& args) {
    return renderAs<QByteArray>(page, args, [asked = regionOf(args)](Reader& r, Outcome& o) {
      const RenderedRaster raster = readRenderedRaster(r);
      const qint64 width = raster.width;
      const qint64 height = raster.height;
      const qint64 length = raster.length;
      // A raster is never much larger than the pixels as RGB.
      if (width < 1 || height < 1 || std::pair(width, height) != asked || length < 0 ||
          length > width * height * 4 + (1 << 20) || o.handles.empty()) {
        throw WireError("a print raster of no size");
      }
      if (length == 0) return QByteArray();
      std::optional<SharedBlock> coded = SharedBlock::open(std::move(o.handles[0]), length);
      if (!coded) throw WireError("a print raster that cannot be mapped");
      return QByteArray(coded->data(), length);
    });
  }

  // The block a render's answer names, held by what it gives until that goes.
  static std::shared_ptr<void> lendPixels(Outcome& o, const RenderedPixels& pixels, char** data) {
    if (pixels.width < 1 || pixels.height < 1 || !o.blocks) throw WireError("a render of no size");
    return o.blocks->lend(pixels.block, pixels.size, pixels.fresh, o.handles, qint64(pixels.width) * pixels.height * 4,
                          data);
  }

  // The answer to a render moved elsewhere that this process drew all the same: its block is
  // given back at once, so that the process may draw in it again. Outside the pool's lock.
  static void giveBackLate(Outcome& o) {
    try {
      Reader r(o.payload);
      readPageFacts(r);
      char* data = nullptr;
      lendPixels(o, readRenderedPixels(r), &data);
    } catch (const WireError&) {
      endSender(o);
    } catch (const std::bad_alloc&) {
      endSender(o);
    }
  }

  template <typename T, typename Read>
  QFuture<T> text(const PageSource& page, TextKind kind, Read read) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto p = pageCall(Kind::text, page, [&](Writer& w, const PageAt& at) { write(w, TextRequest{at, kind}); });
    p->done = [this, promise, read](Outcome&& o) { finish(promise, o, read); };
    submit(p);
    return promise->future();
  }

  QFuture<QList<PageTextMatch>> find(const PageSource& page, const QString& query) {
    auto promise = std::make_shared<QPromise<QList<PageTextMatch>>>();
    promise->start();
    auto p = pageCall(Kind::find, page, [&](Writer& w, const PageAt& at) { write(w, FindRequest{at, query}); });
    p->done = [this, promise](Outcome&& o) { finish(promise, o, [](Reader& r) { return readPageMatches(r); }); };
    submit(p);
    return promise->future();
  }

  QFuture<MadeList> replace(const std::shared_ptr<Document>& target, std::vector<PageSource> pages) {
    auto promise = std::make_shared<QPromise<MadeList>>();
    promise->start();
    auto p = std::make_shared<Pending>();
    p->kind = Kind::replace;
    p->document = target;
    p->request = nextRequest();
    p->sources = std::move(pages);
    {
      std::lock_guard lock(mutex_);
      p->generation = target->recipe ? target->recipe->generation : 0;
    }
    // The call's own closures see it by address: a copy of its pointer in them would keep it for ever.
    p->whileLocked = [this, q = p.get()](Outcome& o) {
      Document& d = *q->document;
      auto* slot = slotAt(q->slotNumber);
      if (slot) slot->rebuilt[d.id].replacing = false;
      if (o.failure != Failure::none || o.thrown) return;
      try {
        Reader r(o.payload);
        MadeList list = readMadeList(r);
        auto recipe = std::make_shared<Recipe>();
        recipe->kind = Recipe::Kind::pages;
        recipe->generation = q->generation + 1;
        recipe->pageCount = int(list.infos.size());
        for (size_t i = 0; i < q->sources.size(); ++i) {
          const PageSource& source = q->sources[i];
          recipe->parts.push_back({q->sourceRecipes[i], source.index});
          // What is known of the sources stays known.
          const Document& from = *source.document;
          if (from.facts && from.recipe == q->sourceRecipes[i]) {
            const int turns = from.facts->rotation(source.index);
            if (turns >= 0) list.facts->setRotation(int(i), turns);
          }
        }
        d.recipe = recipe;
        d.facts = list.facts;
        endSizes(d);
        if (slot) slot->rebuilt[d.id] = Rebuilt(recipe->generation);
        // Copies of the old page list elsewhere go, after what they still have to do.
        for (auto& [number, other] : slots_) {
          if (other.get() == slot || other->ended || !other->rebuilt.erase(d.id)) continue;
          sendInternal(*other, closeMessage(nextRequest(), d.id), {}, {});
        }
        o.payload = QByteArray();
        q->made = std::move(list);
      } catch (const WireError&) {
        endSender(o);
        o.thrown = engineError(QString::fromLatin1(kDoesNotRead));
      }
    };
    p->done = [this, promise, q = p.get()](Outcome&& o) {
      finish(promise, o, [&](Reader&) { return std::move(q->made); });
    };
    submit(p);
    return promise->future();
  }

  QFuture<QByteArray> save(const std::shared_ptr<Document>& document) {
    return documentCall<QByteArray>(Kind::save, document, [](Reader& r) { return r.bytes(); });
  }

  QFuture<QList<OutlineEntry>> outline(const std::shared_ptr<Document>& document) {
    return documentCall<QList<OutlineEntry>>(Kind::outline, document, [](Reader& r) { return readOutlineEntries(r); });
  }

  QFuture<PackResult> pack(PackJob job, std::vector<std::shared_ptr<RegularFile>> files) {
    auto promise = std::make_shared<QPromise<PackResult>>();
    promise->start();
    auto p = std::make_shared<Pending>();
    p->kind = Kind::pack;
    p->files = std::move(files);
    p->message = messageOf(Kind::pack, p->request = nextRequest(), job);
    for (auto& password : job.passwords) {
      if (password) wipe(*password);
    }
    std::weak_ptr<Pending> sent = p;
    p->done = [promise, sent](Outcome&& o) {
      // The message holds the passwords of the files.
      if (auto q = sent.lock()) wipe(q->message);
      finish(promise, o, [](Reader& r) { return readPackResult(r); });
    };
    submit(p);
    return promise->future();
  }

  // A call on a whole document, served where it is open at its current page list.
  template <typename T, typename Read>
  QFuture<T> documentCall(Kind kind, const std::shared_ptr<Document>& document, Read read) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto p = std::make_shared<Pending>();
    p->kind = kind;
    p->document = document;
    {
      std::lock_guard lock(mutex_);
      p->generation = document->recipe ? document->recipe->generation : 0;
    }
    p->message = messageOf(kind, p->request = nextRequest(), DocumentRequest{document->id});
    p->done = [this, promise, read](Outcome&& o) { finish(promise, o, read); };
    submit(p);
    return promise->future();
  }

  void close(const std::shared_ptr<Document>& document) {
    Later later;
    {
      std::lock_guard lock(mutex_);
      if (document->closed) return;
      document->closed = true;
      for (auto& [number, slot] : slots_) {
        if (slot->ended || !slot->rebuilt.erase(document->id)) continue;
        sendInternal(*slot, closeMessage(nextRequest(), document->id), {}, {});
      }
      if (document->sizes) {
        auto promise = document->sizes->promise;
        document->sizes.reset();
        later.push_back([promise] {
          promise->addResult(false);
          promise->finish();
        });
      }
      documents_.erase(document->id);
    }
    runLater(later);
  }

  void spread(const std::shared_ptr<Document>& document, int processes) {
    std::lock_guard lock(mutex_);
    document->spread = std::clamp(processes, 1, processCap());
  }

  int generation(const Document& document) {
    std::lock_guard lock(mutex_);
    return document.recipe ? document.recipe->generation : 0;
  }

  int heldPages(const Document& document) {
    std::lock_guard lock(mutex_);
    return document.heldPages;
  }

  bool isOpen(const Document& document) {
    std::lock_guard lock(mutex_);
    return !document.closed;
  }

  void setRenderBound(milliseconds bound) {
    std::lock_guard lock(mutex_);
    renderBound_ = bound;
    for (auto& [number, slot] : slots_) {
      if (!slot->ended) slot->process->send(boundMessage(renderBound_));
    }
  }

  void setCallDeadline(milliseconds deadline) {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
  }

  void setProcessMemory(qint64 bytes) {
    std::lock_guard lock(mutex_);
    memoryBudget_ = bytes > 0 ? bytes : kMemoryBudget;
  }

  void holdBackgroundWork(bool hold) {
    std::lock_guard lock(mutex_);
    holdIdle_ = hold;
    for (auto& [number, slot] : slots_) {
      if (!slot->ended) slot->process->send(holdMessage(holdIdle_));
    }
  }

  qint64 pageLoads() {
    std::lock_guard lock(mutex_);
    return pageLoads_;
  }

  int reopened() {
    std::lock_guard lock(mutex_);
    return reopened_;
  }

  void setReopenAfter(qint64 bytes, qint64 afterJump) {
    std::lock_guard lock(mutex_);
    reopenAfter_ = bytes > 0 ? bytes : kReopenAfter;
    reopenAfterJump_ = afterJump > 0 ? afterJump : kReopenAfterJump;
  }

  int blocksLent() {
    std::lock_guard lock(mutex_);
    int lent = 0;
    for (auto& [number, slot] : slots_) {
      if (!slot->ended) lent += int(slot->process->blocksLent());
    }
    return lent;
  }

  int endedProcesses() {
    std::lock_guard lock(mutex_);
    return endedProcesses_;
  }

 private:
  Pool() {
#ifdef _WIN32
    // The pool's threads run this module's code until the program ends: a host that lets the
    // module go keeps it loaded. Its engine processes end with their jobs, with the program.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&Pool::instance), &self);
#else
    // At exit the processes go first, and nothing they still send is delivered while the
    // program's own objects are being destroyed.
    std::atexit([] { instance().shutdown(); });
#endif
    std::thread([this] { watch(); }).detach();
    RenderCancel::whenCancelled(&Pool::wakeWatch);
  }

  void shutdown() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (auto& [number, slot] : slots_) slot->process->kill();
  }

  int nextId() { return nextId_.fetch_add(1); }
  quint64 nextRequest() { return nextRequest_.fetch_add(1); }

  // ---- messages ----

  static QByteArray jpegMessage(quint64 request, int id, const Recipe& recipe) {
    return messageOf(Kind::fromJpeg, request, JpegRequest{id, recipe.width, recipe.height, recipe.turns, recipe.jpeg});
  }

  // A message made with request 0, numbered now.
  QByteArray withRequest(QByteArray bytes) {
    const quint64 request = nextRequest();
    std::memcpy(bytes.data() + sizeof(quint32), &request, sizeof request);
    return bytes;
  }

  // ---- results ----

  // Fulfils `promise` from the outcome: its failure, or what `read` makes of the payload.
  template <typename T, typename Read>
  static void finish(const std::shared_ptr<QPromise<T>>& promise, Outcome& o, Read read) {
    try {
      if (o.thrown) std::rethrow_exception(o.thrown);
      if (o.failure == Failure::tooComplex) throw PdfPageTooComplexError();
      if (o.failure != Failure::none) throw PdfEngineError(o.error.toStdString());
      Reader r(o.payload);
      if constexpr (std::is_void_v<T>) {
        read(r);
      } else {
        promise->addResult(read(r));
      }
    } catch (const WireError&) {
      endSender(o);
      promise->setException(engineError(QString::fromLatin1(kDoesNotRead)));
    } catch (const std::bad_alloc&) {
      promise->setException(outOfMemory());
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  }

  // Made before anything can fail for want of memory.
  static std::exception_ptr outOfMemory() {
    static const std::exception_ptr error = engineError(QStringLiteral("PdfException: There was not enough memory."));
    return error;
  }

  void forget(Document& document) {
    document.closed = true;
    documents_.erase(document.id);
    for (auto& [number, slot] : slots_) {
      if (slot->rebuilt.erase(document.id) && !slot->ended) sendInternal(*slot, closeMessage(nextRequest(), document.id), {}, {});
    }
  }

  void endSizes(Document& document) {
    if (!document.sizes) return;
    auto promise = document.sizes->promise;
    const bool differs = document.sizes->differs;
    document.sizes.reset();
    promise->addResult(differs);
    promise->finish();
  }

  // ---- calls ----

  // `write(w, at)` writes the request after its header; load's is the page alone.
  template <typename Write = void (*)(Writer&, const PageAt&)>
  std::shared_ptr<Pending> pageCall(Kind kind, const PageSource& page,
                                    Write write = [](Writer& w, const PageAt& at) { engine_wire::write(w, at); }) {
    auto p = std::make_shared<Pending>();
    p->kind = kind;
    p->document = page.document;
    p->generation = page.generation;
    p->index = page.index;
    Writer w = message(kind, p->request = nextRequest());
    write(w, PageAt{page.document ? page.document->id : 0, page.generation, page.index});
    p->message = w.take();
    return p;
  }

  void submit(const std::shared_ptr<Pending>& p) {
    Later later;
    {
      std::lock_guard lock(mutex_);
      route(p, later);
    }
    runLater(later);
  }

  void fail(const std::shared_ptr<Pending>& p, std::exception_ptr error, Later& later) {
    Outcome o;
    o.thrown = std::move(error);
    if (p->whileLocked) p->whileLocked(o);
    deliver(later, p, std::move(o));
  }

  static void deliver(Later& later, const std::shared_ptr<Pending>& p, Outcome&& o) {
    if (!p->done) return;
    auto held = std::make_shared<Outcome>(std::move(o));
    later.push_back([p, held] { p->done(std::move(*held)); });
  }

  // Sends the call to a process where its document is open, opening it there first when needed.
  void route(const std::shared_ptr<Pending>& p, Later& later) {
    if (p->kind == Kind::pack) return routePack(p, later);
    Document* d = p->document.get();
    if (p->kind != Kind::open && p->kind != Kind::fromJpeg) {
      if (d && d->givenUp) return fail(p, givenUpFor(*p), later);
      if (!d || d->closed || !d->recipe) return fail(p, engineError(QString::fromLatin1(kClosed)), later);
      if (p->generation != d->recipe->generation) return fail(p, engineError(QString::fromLatin1(kStalePage)), later);
      if (isPageCall(p->kind) && d->tooComplex.count({p->generation, p->index})) {
        return fail(p, std::make_exception_ptr(PdfPageTooComplexError()), later);
      }
      if (p->kind == Kind::render && p->cancel.cancelled()) return fail(p, engineError(QString::fromLatin1(kAbandoned)), later);
    }
    QString why;
    Slot* slot = nullptr;
    if (p->kind == Kind::open || p->kind == Kind::fromJpeg) {
      documents_[d->id] = p->document;
      slot = p->kind == Kind::fromJpeg && usable(slotAt(lastUsed_)) ? slotAt(lastUsed_) : homeFor(*d, later, &why);
      if (slot) {
        d->home = slot->number;
        slot->rebuilt[d->id] = Rebuilt(0);
      }
    } else if (p->kind == Kind::replace) {
      return routeReplace(p, later);
    } else {
      slot = slotFor(*d, p->generation, later, &why);
      if (slot && !ensureRebuilt(*slot, *d, later)) {
        return fail(p, engineError(slot->rebuilt[d->id].broken), later);
      }
      // A search walks the pages without moving the reader: not a jump.
      if (slot && isPageCall(p->kind) && p->kind != Kind::find) {
        if (d->lastPage >= 0 && std::abs(p->index - d->lastPage) > kJumpPages) {
          slot->growth.jumped(p->index < d->lastPage);
        }
        d->lastPage = p->index;
      }
    }
    if (!slot) return fail(p, engineError(QStringLiteral("PdfException: The engine could not be started: ") + why), later);
    std::vector<Native> handles;
    if (p->file) handles.push_back(p->file->native());
    send(*slot, p, p->message, handles);
  }

  // A packer job belongs to no document: it goes where a new document would, so that a file that
  // ends its process ends one with as little else as can be.
  void routePack(const std::shared_ptr<Pending>& p, Later& later) {
    QString why;
    const Document none(0);
    Slot* slot = homeFor(none, later, &why);
    if (!slot) return fail(p, engineError(QStringLiteral("PdfException: The engine could not be started: ") + why), later);
    std::vector<Native> handles;
    for (const auto& file : p->files) handles.push_back(file->native());
    send(*slot, p, p->message, handles);
  }

  void routeReplace(const std::shared_ptr<Pending>& p, Later& later) {
    Document& d = *p->document;
    for (const PageSource& source : p->sources) {
      const Document* s = source.document.get();
      if (!s || s->closed || !s->recipe) return fail(p, engineError(QString::fromLatin1(kClosed)), later);
      if (source.generation != s->recipe->generation || source.index < 0 || source.index >= s->recipe->pageCount) {
        return fail(p, engineError(QString::fromLatin1(kStalePage)), later);
      }
    }
    // Where most of the documents involved are open already.
    Slot* best = nullptr;
    int bestScore = -1;
    for (auto& [number, slot] : slots_) {
      if (!usable(slot.get())) continue;
      int score = rebuiltUsable(*slot, d, p->generation) ? 1 : 0;
      std::set<int> counted;
      for (const PageSource& source : p->sources) {
        if (counted.insert(source.document->id).second &&
            rebuiltUsable(*slot, *source.document, source.generation))
          ++score;
      }
      if (score > bestScore || (score == bestScore && slot->userCalls() < best->userCalls())) {
        best = slot.get();
        bestScore = score;
      }
    }
    QString why;
    if (!best) best = homeFor(d, later, &why);
    if (!best) return fail(p, engineError(QStringLiteral("PdfException: The engine could not be started: ") + why), later);
    std::set<int> made;
    for (const PageSource& source : p->sources) {
      if (made.insert(source.document->id).second && !ensureRebuilt(*best, *source.document, later)) {
        return fail(p, engineError(best->rebuilt[source.document->id].broken), later);
      }
    }
    if (!ensureRebuilt(*best, d, later)) return fail(p, engineError(best->rebuilt[d.id].broken), later);
    best->rebuilt[d.id].replacing = true;
    p->sourceRecipes.clear();
    for (const PageSource& source : p->sources) p->sourceRecipes.push_back(source.document->recipe);
    ReplaceRequest request{d.id, p->generation + 1, {}};
    for (const PageSource& source : p->sources) request.pages.push_back({source.document->id, source.generation, source.index});
    send(*best, p, messageOf(Kind::replace, p->request, request), {});
  }

  void send(Slot& slot, const std::shared_ptr<Pending>& p, const QByteArray& bytes, const std::vector<Native>& handles) {
    slot.outstanding[p->request] = p;
    p->slotNumber = slot.number;
    if (!p->internal) lastUsed_ = slot.number;
    // A channel that cannot take it is broken: the process is ended, and its end moves the call.
    if (!slot.process->send(bytes, handles) && !slot.ended) {
      slot.ended = true;
      slot.process->kill();
    }
  }

  void sendInternal(Slot& slot, const QByteArray& bytes, const std::vector<Native>& handles,
                    std::function<void(Outcome&)> whileLocked, Kind kind = Kind::init, int rebuilds = 0) {
    auto p = std::make_shared<Pending>();
    p->internal = true;
    p->kind = kind;
    p->rebuilds = rebuilds;
    std::memcpy(&p->request, bytes.constData() + sizeof(quint32), sizeof p->request);
    p->whileLocked = std::move(whileLocked);
    send(slot, p, bytes, handles);
  }

  Slot* slotOf(const std::shared_ptr<Pending>& p) { return slotAt(p->slotNumber); }

  Slot* slotAt(int number) {
    auto it = slots_.find(number);
    return it == slots_.end() ? nullptr : it->second.get();
  }

  static bool usable(const Slot* slot) { return slot && !slot->ended && !slot->watch.stalled() && slot->initError.isEmpty(); }

  static bool rebuiltUsable(const Slot& slot, const Document& d, int generation) {
    auto it = slot.rebuilt.find(d.id);
    return it != slot.rebuilt.end() && it->second.generation == generation && !it->second.replacing &&
           it->second.broken.isEmpty();
  }

  int homesOf(const Slot& slot) const {
    int homes = 0;
    for (const auto& [id, weak] : documents_) {
      auto d = weak.lock();
      if (d && !d->closed && d->home == slot.number) ++homes;
    }
    return homes;
  }

  // A process to be the home of a document: where another document of its file lives, else one
  // with nothing to do, else a new one while there are fewer than the cores, else the least busy.
  Slot* homeFor(const Document& d, Later& later, QString* why) {
    if (!d.fileKey.isEmpty()) {
      for (const auto& [id, weak] : documents_) {
        auto other = weak.lock();
        if (other && other.get() != &d && !other->closed && other->fileKey == d.fileKey) {
          if (Slot* slot = slotAt(other->home); usable(slot)) return slot;
        }
      }
    }
    Slot* best = nullptr;
    std::pair<int, int> bestLoad{0, 0};
    for (auto& [number, slot] : slots_) {
      if (!usable(slot.get())) continue;
      const std::pair<int, int> load{homesOf(*slot), slot->userCalls()};
      if (load == std::pair{0, 0}) return slot.get();
      if (!best || load < bestLoad) {
        best = slot.get();
        bestLoad = load;
      }
    }
    if (liveSlots() < processCap()) {
      if (Slot* fresh = spawn(later, why)) return fresh;
    }
    if (best) return best;
    // Every process is busy on a long call and there are as many as the cores: the least busy
    // of them, where the call waits its turn (or moves once that call has gone).
    for (auto& [number, slot] : slots_) {
      if (slot->ended || !slot->initError.isEmpty()) continue;
      if (!best || slot->userCalls() < best->userCalls()) best = slot.get();
    }
    if (!best) best = spawn(later, why);
    return best;
  }

  // A process for a call on a document's page list: the least busy of those where it is open;
  // another (with nothing to do, or new) when its pages may spread and those are busy; else its
  // home, or a new home.
  Slot* slotFor(Document& d, int generation, Later& later, QString* why) {
    Slot* best = nullptr;
    int rebuilt = 0;
    for (auto& [number, slot] : slots_) {
      if (!usable(slot.get()) || !rebuiltUsable(*slot, d, generation)) continue;
      ++rebuilt;
      const auto key = [&](const Slot* s) { return std::pair{s->userCalls(), s->number != d.home}; };
      if (!best || key(slot.get()) < key(best)) best = slot.get();
    }
    if (best && d.spread > rebuilt && best->userCalls() > 0) {
      for (auto& [number, slot] : slots_) {
        if (usable(slot.get()) && slot->userCalls() == 0 && !slot->rebuilt.count(d.id)) return slot.get();
      }
      if (liveSlots() < processCap()) {
        if (Slot* fresh = spawn(later, why)) return fresh;
      }
    }
    if (best) return best;
    if (Slot* home = slotAt(d.home); usable(home)) return home;
    Slot* slot = homeFor(d, later, why);
    if (slot && !usable(slotAt(d.home))) d.home = slot->number;
    return slot;
  }

  int liveSlots() const {
    return int(std::count_if(slots_.begin(), slots_.end(), [](const auto& e) { return !e.second->ended; }));
  }

  // Rebuilds the document's current page list there unless it is; false when it could not be
  // rebuilt there before.
  bool ensureRebuilt(Slot& slot, Document& d, Later& later) {
    auto it = slot.rebuilt.find(d.id);
    if (it != slot.rebuilt.end() && it->second.generation == d.recipe->generation) {
      if (!it->second.broken.isEmpty()) return false;
      if (!it->second.replacing) return true;
    }
    rebuild(slot, d.recipe, d.id, later);
    return true;
  }

  // Sends what rebuilds `recipe` there under `id`.
  void rebuild(Slot& slot, const std::shared_ptr<const Recipe>& recipe, int id, Later& later) {
    slot.rebuilt[id] = Rebuilt(recipe->generation);
    const int slotNumber = slot.number;
    // A file rebuilt is counted as it claims: the same bytes claim the same count.
    const auto breaks = [this, slotNumber, id, count = recipe->claimedPages](Outcome& o) {
      Slot* s = slotAt(slotNumber);
      if (!s) return;
      auto it = s->rebuilt.find(id);
      if (it == s->rebuilt.end()) return;
      QString broken;
      if (o.thrown || o.failure != Failure::none) {
        broken = o.error.isEmpty() ? QString::fromLatin1(kClosed) : o.error;
      } else if (count >= 0 && !o.payload.isEmpty()) {
        try {
          Reader r(o.payload);
          const OpenAnswer answer = readOpenAnswer(r);
          if (!answer.opened) {
            broken = QStringLiteral("PdfException: ") +
                     (answer.refused.isEmpty() ? QStringLiteral("The file could not be opened again.") : answer.refused);
          } else if (answer.claimed != count) {
            broken = QStringLiteral("PdfException: The file has changed since it was opened.");
          }
        } catch (const WireError&) {
          endSender(o);
          broken = QString::fromLatin1(kDoesNotRead);
        }
      }
      if (!broken.isEmpty()) it->second.broken = broken;
      if (broken.isEmpty() && !o.thrown) {
        auto found = documents_.find(id);
        if (auto d = found == documents_.end() ? nullptr : found->second.lock()) d->rebuildEnds = 0;
      }
    };
    switch (recipe->kind) {
      case Recipe::Kind::file:
        sendInternal(slot, openMessage(nextRequest(), id, SizesAtOpen::none, recipe->withPassword, recipe->password),
                     {recipe->file->native()}, breaks, Kind::open, id);
        return;
      case Recipe::Kind::empty: {
        sendInternal(slot, messageOf(Kind::createEmpty, nextRequest(), DocumentRequest{id}), {}, [breaks](Outcome& o) {
          o.payload = QByteArray();
          breaks(o);
        });
        return;
      }
      case Recipe::Kind::jpeg:
        sendInternal(slot, jpegMessage(nextRequest(), id, *recipe), {}, [breaks](Outcome& o) {
          o.payload = QByteArray();
          breaks(o);
        }, Kind::fromJpeg, id);
        return;
      case Recipe::Kind::pages: {
        // The sources first: documents open there that were made this way, else made for this.
        std::vector<int> temporary;
        std::map<const Recipe*, std::pair<int, int>> sources;
        for (const Recipe::Part& part : recipe->parts) {
          if (sources.count(part.source.get())) continue;
          std::pair<int, int> at{0, part.source->generation};
          for (const auto& [otherId, weak] : documents_) {
            auto other = weak.lock();
            if (other && !other->closed && other->recipe == part.source && rebuiltUsable(slot, *other, part.source->generation)) {
              at.first = otherId;
              break;
            }
          }
          if (!at.first) {
            at.first = nextId();
            temporary.push_back(at.first);
            rebuild(slot, part.source, at.first, later);
          }
          sources[part.source.get()] = at;
        }
        sendInternal(slot, messageOf(Kind::createEmpty, nextRequest(), DocumentRequest{id}), {}, {});
        ReplaceRequest request{id, recipe->generation, {}};
        for (const Recipe::Part& part : recipe->parts) {
          const auto& at = sources[part.source.get()];
          request.pages.push_back({at.first, at.second, part.index});
        }
        sendInternal(slot, messageOf(Kind::replace, nextRequest(), request), {}, [breaks](Outcome& o) {
          o.payload = QByteArray();
          breaks(o);
        }, Kind::replace, id);
        for (int temp : temporary) {
          slot.rebuilt.erase(temp);
          sendInternal(slot, closeMessage(nextRequest(), temp), {}, {});
        }
        slot.rebuilt[id] = Rebuilt(recipe->generation);
        return;
      }
    }
  }

  // ---- processes ----

  Slot* spawn(Later& later, QString* why) {
    const int number = ++slotCounter_;
    EngineProcess::Events events;
    events.message = [this, number](Frame&& frame) { onMessage(number, std::move(frame)); };
    events.ended = [this, number] { onEnded(number); };
    auto process = EngineProcess::start(engineProgram(), memoryBudget_, std::move(events), why);
    if (!process) return nullptr;
    auto slot = std::make_unique<Slot>();
    slot->number = number;
    slot->process = process;
    slot->blocks = std::make_shared<BlockLedger>(process);
    Slot* raw = slot.get();
    slots_[number] = std::move(slot);
    raw->initRequest = nextRequest();
    sendInternal(*raw, messageOf(Kind::init, raw->initRequest, InitRequest{candidates_, qint64(memoryBudget_)}), {}, [this, number](Outcome& o) {
      Slot* s = slotAt(number);
      const bool ok = !o.thrown && o.failure == Failure::none;
      QString error = o.error;
      if (o.thrown) {
        try {
          std::rethrow_exception(o.thrown);
        } catch (const std::exception& e) {
          error = QStringLiteral("Failed to load PDFium module: ") + QString::fromStdString(e.what());
        }
      }
      if (s && !ok) {
        s->initError = error;
        s->endedIdle = true;  // not the documents' doing
        s->process->kill();
      }
      if (ok) initialized_ = true;
      if (initializing_) {
        auto promise = std::exchange(initializing_, nullptr);
        if (!ok) promise->setException(engineError(error));
        promise->finish();
      }
    });
    if (renderBound_ != std::chrono::seconds(10)) raw->process->send(boundMessage(renderBound_));
    if (holdIdle_) raw->process->send(holdMessage(holdIdle_));
    (void)later;
    return raw;
  }

  void onMessage(int number, Frame&& frame) {
    Later later;
    {
      std::lock_guard lock(mutex_);
      Slot* slot = slotAt(number);
      if (!slot || closing_) return;
      try {
        Reader r(frame.body);
        const Header header = readHeader(r);
        if (header.kind == Kind::reply) {
          Outcome o;
          o.from = slot->process;
          const ReplyHead head = readReplyHead(r);
          o.failure = head.failure;
          o.error = head.error;
          const qint64 loads = head.pageLoads;
          if (loads > slot->loadsSeen) pageLoads_ += loads - slot->loadsSeen;
          slot->loadsSeen = loads;
          slot->growth.told(head.heapInUse);
          o.payload = r.rest();
          o.handles = std::move(frame.handles);
          o.blocks = slot->blocks;
          auto it = slot->outstanding.find(header.request);
          if (it == slot->outstanding.end()) {
            // Moved elsewhere meanwhile.
            if (slot->movedRenders.erase(header.request) && o.failure == Failure::none) {
              auto late = std::make_shared<Outcome>(std::move(o));
              later.push_back([late] { giveBackLate(*late); });
            }
          } else {
            answered(*slot, it, std::move(o), later);
          }
        } else if (header.kind == Kind::sizes || header.kind == Kind::sizesDone) {
          takeSizes(r, header.kind == Kind::sizesDone, later);
        } else if (header.kind == Kind::dropped) {
          slot->blocks->dropped(readBlockNote(r).block);
        } else {
          throw WireError("an unknown message");
        }
      } catch (const WireError&) {
        slot->process->kill();
      }
    }
    runLater(later);
  }

  // The answer to a call this process had.
  void answered(Slot& slot, std::map<quint64, std::shared_ptr<Pending>>::iterator it, Outcome&& o, Later& later) {
    std::shared_ptr<Pending> p = it->second;
    slot.outstanding.erase(it);
    if (slot.outstanding.empty()) slot.idleSince = Clock::now();
    if (isPageCall(p->kind) && o.failure == Failure::none) {
      try {
        takeFacts(*p, o);
      } catch (const WireError&) {
        // Taken from the process's calls: it fails here, not with the process's end.
        endSender(o);
        o.thrown = engineError(QString::fromLatin1(kDoesNotRead));
      }
    }
    if (isPageCall(p->kind)) slot.growth.pageCallAnswered();
    if (p->whileLocked) p->whileLocked(o);
    deliver(later, p, std::move(o));
    // What a document costs to open, save or make is not what its pages have left behind.
    if (!isPageCall(p->kind) && p->kind != Kind::reopen) slot.growth.documentCallAnswered();
    reopenIfGrown(slot);
  }

  // Every answer about a page starts with what is known of it now: its rotation (-1 unknown)
  // and its size (0 unknown).
  void takeFacts(const Pending& p, Outcome& o) {
    Reader r(o.payload);
    const PageFactsNow facts = readPageFacts(r);
    const int turns = facts.rotation;
    const double width = facts.width;
    const double height = facts.height;
    o.payload = r.rest();
    const Document& d = *p.document;
    if (!d.facts || !d.recipe || d.recipe->generation != p.generation) return;
    if (turns >= 0) d.facts->setRotation(p.index, turns);
    if (width > 0 && height > 0) d.facts->setSize(p.index, float(width), float(height));
  }

  void takeSizes(Reader& r, bool last, Later& later) {
    const SizesNote note = readSizesNote(r, last);
    const int from = note.from;
    const qsizetype count = qsizetype(note.sizes.size());
    auto it = documents_.find(note.id);
    std::shared_ptr<Document> d = it == documents_.end() ? nullptr : it->second.lock();
    const bool current = d && d->sizes && d->recipe && d->recipe->generation == note.generation;
    for (qsizetype i = 0; i < count; ++i) {
      const double width = note.sizes[size_t(i)].width;
      const double height = note.sizes[size_t(i)].height;
      const qsizetype at = from + i;
      if (!current || at < 0 || size_t(at) >= d->sizes->estimates.size()) continue;
      if (!std::isfinite(width) || !std::isfinite(height)) throw WireError("a page of no size");
      if (width > 0 && height > 0 && std::isfinite(float(width)) && std::isfinite(float(height)) &&
          !d->facts->sizeKnown(int(at))) {
        d->facts->setSize(int(at), float(width), float(height));
      }
      const PageInfo now = d->facts->size(int(at), d->sizes->estimates[at]);
      const PageInfo was = d->sizes->estimates[at];
      d->sizes->differs = d->sizes->differs || std::abs(now.width - was.width) > 0.01 || std::abs(now.height - was.height) > 0.01;
    }
    const int held = note.held;
    if (current && last && held >= 0 && size_t(held) < d->facts->count) {
      d->heldPages = held;
      d->sizes->differs = true;
    }
    if (current && last) {
      auto promise = d->sizes->promise;
      const bool differs = d->sizes->differs;
      d->sizes.reset();
      later.push_back([promise, differs] {
        promise->addResult(differs);
        promise->finish();
      });
    }
  }

  void onEnded(int number) {
    Later later;
    {
      std::lock_guard lock(mutex_);
      auto found = slots_.find(number);
      if (found == slots_.end() || closing_) return;
      std::unique_ptr<Slot> slot = std::move(found->second);
      slots_.erase(found);
      slot->blocks->ended();
      const quint64 culprit = slot->process->status().first;
      if (!slot->endedIdle) ++endedProcesses_;
      for (const auto& [id, weak] : documents_) {
        auto d = weak.lock();
        if (!d) continue;
        if (d->home == number) d->home = 0;
        // Sizes still being read there stay as estimated.
        if (d->sizes && d->sizes->slot == number) endSizes(*d);
      }
      // A document that ended the process while being rebuilt there is given up once it has
      // done so kMaxEnds times in a row (at once past the deadline).
      if (auto made = slot->outstanding.find(culprit); culprit && made != slot->outstanding.end() && made->second->rebuilds) {
        auto found = documents_.find(made->second->rebuilds);
        if (auto d = found == documents_.end() ? nullptr : found->second.lock()) {
          if (slot->pastDeadline || ++d->rebuildEnds >= kMaxEnds) d->givenUp = true;
        }
      }
      for (auto& [request, p] : slot->outstanding) {
        const bool working = culprit == request;
        if (p->internal) {
          Outcome o;
          o.thrown = engineError(slot->initError.isEmpty() ? QStringLiteral("PdfException: The engine process ended.")
                                                           : slot->initError);
          if (p->whileLocked) p->whileLocked(o);
        } else if (working && (slot->pastDeadline || ++p->ends >= kMaxEnds)) {
          fail(p, tooComplexFor(*p), later);
        } else if (!working && ++p->moves > kMaxMoves) {
          fail(p, tooComplexFor(*p), later);
        } else if (!slot->initError.isEmpty()) {
          fail(p, engineError(slot->initError), later);
        } else {
          route(p, later);
        }
      }
    }
    runLater(later);
  }

  // The failure of a call whose process ended while working on it; its page is not tried again.
  std::exception_ptr tooComplexFor(Pending& p) {
    switch (p.kind) {
      case Kind::open: return std::make_exception_ptr(PdfOpenError(QString::fromLatin1(kTooComplexToOpen)));
      case Kind::replace:
      case Kind::pack: return engineError(QStringLiteral("PdfException: The pages could not be copied: they are too complex."));
      case Kind::save: return engineError(QStringLiteral("PdfException: The document could not be saved: it is too complex."));
      case Kind::outline: return engineError(QStringLiteral("PdfException: The bookmarks could not be read: they are too complex."));
      case Kind::fromJpeg: return engineError(QStringLiteral("PdfException: The JPEG image could not be read: it is too complex."));
      default:
        if (p.document) p.document->tooComplex.insert({p.generation, p.index});
        return std::make_exception_ptr(PdfPageTooComplexError());
    }
  }

  // The failure of a call on a document given up.
  static std::exception_ptr givenUpFor(const Pending& p) {
    if (isPageCall(p.kind)) return std::make_exception_ptr(PdfPageTooComplexError());
    return std::make_exception_ptr(PdfOpenError(QString::fromLatin1(kTooComplexToOpen)));
  }

  // The documents read from their files opened again where the process has grown (see HeapGrowth).
  void reopenIfGrown(Slot& slot) {
    if (slot.ended || !slot.growth.due(reopenAfter_, reopenAfterJump_)) return;
    const int number = slot.number;
    for (const auto& [id, copy] : slot.rebuilt) {
      auto found = documents_.find(id);
      std::shared_ptr<Document> d = found == documents_.end() ? nullptr : found->second.lock();
      if (!d || d->closed || !d->recipe || d->recipe->kind != Recipe::Kind::file || d->recipe->generation != 0 ||
          !rebuiltUsable(slot, *d, 0)) {
        continue;
      }
      slot.growth.reopenSent();
      sendInternal(slot, messageOf(Kind::reopen, nextRequest(), ReopenRequest{id, d->recipe->withPassword, d->recipe->password}), {}, [this, number](Outcome& o) {
        Slot* s = slotAt(number);
        if (!s) return;
        const bool answered = o.failure == Failure::none && !o.thrown && !o.payload.isEmpty();
        Reader r(o.payload);
        const auto outcome = answered ? readReopened(r) : Reopened::no;
        if (outcome == Reopened::yes) ++reopened_;
        s->growth.reopenAnswered(outcome);
      }, Kind::reopen);
    }
    // Nothing here can be opened again: the growth stays, and is counted from here.
    slot.growth.roundSent();
  }

  // Calls queued behind one that has run long go to other processes.
  void moveWaiting(Slot& slot, quint64 running, Later& later) {
    std::vector<std::shared_ptr<Pending>> moving;
    for (auto it = slot.outstanding.begin(); it != slot.outstanding.end();) {
      if (it->second->internal || it->first == running) {
        ++it;
        continue;
      }
      moving.push_back(it->second);
      if (it->second->lendsPixels) slot.movedRenders.insert(it->first);
      slot.process->send(cancelMessage(it->first));
      if (it->second->kind == Kind::replace) {
        if (auto r = slot.rebuilt.find(it->second->document->id); r != slot.rebuilt.end()) r->second.replacing = false;
      }
      it = slot.outstanding.erase(it);
    }
    // Under numbers of their own: the process they leave drops the old ones, and one may come
    // back to it.
    for (auto& p : moving) {
      p->request = nextRequest();
      if (!p->message.isEmpty()) std::memcpy(p->message.data() + sizeof(quint32), &p->request, sizeof p->request);
      route(p, later);
    }
  }

  // A render cancelled is told to its process at once: the process works on it until told, and
  // what waits behind it waits as long.
  static void wakeWatch() {
    Pool& pool = instance();
    {
      std::lock_guard lock(pool.wakeMutex_);
      pool.woken_ = true;
    }
    pool.wake_.notify_one();
  }

  void watch() {
    for (;;) {
      {
        std::unique_lock lock(wakeMutex_);
        wake_.wait_for(lock, kWatch, [this] { return woken_; });
        woken_ = false;
      }
      Later later;
      {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        const auto now = Clock::now();
        for (auto& [number, slot] : slots_) {
          if (slot->ended) continue;
          const auto status = slot->process->status();
          slot->watch.look(status, now, *slot->process);
          const bool working = status.first != 0;
          const auto running = slot->watch.running(now);
          if (working && slot->watch.pastDeadline(*slot->process, status.first == slot->initRequest, running, deadline_,
                                                  kInitDeadline)) {
            // The call is given up with its process; what waited behind it has moved already.
            slot->ended = true;
            slot->pastDeadline = true;
            slot->process->kill();
            continue;
          }
          // With every core busy a call runs long without working long: another process would
          // wait for the same cores and hold one more copy of the document.
          if (working && running > kStallAfter && !slot->watch.stalled() &&
              slot->watch.workedMoreThan(*slot->process, kStallAfter / 2)) {
            const bool others = std::any_of(slot->outstanding.begin(), slot->outstanding.end(), [&](const auto& e) {
              return !e.second->internal && e.first != status.first;
            });
            // Only where they can go: with as many processes as the cores, all of them busy,
            // they wait their turn here.
            const bool room = liveSlots() < processCap() || std::any_of(slots_.begin(), slots_.end(), [&](const auto& e) {
              return e.second.get() != slot.get() && usable(e.second.get());
            });
            if (others && room) {
              slot->watch.setStalled();
              moveWaiting(*slot, status.first, later);
            }
          }
          for (auto& [request, p] : slot->outstanding) {
            if (p->cancellable && !p->cancelSent && p->cancel.cancelled()) {
              slot->process->send(cancelMessage(request));
              p->cancelSent = true;
            }
          }
        }
        endIdle(now);
      }
      runLater(later);
    }
  }

  // Ends processes that have had nothing to do for a while and are no document's home, keeping
  // one for the next document; copies of documents whose home is elsewhere go with them.
  void endIdle(Clock::time_point now) {
    for (auto& [number, slot] : slots_) {
      if (liveSlots() <= 1) return;
      if (slot->ended || !slot->outstanding.empty() || now - slot->idleSince < kIdleEnd || homesOf(*slot) > 0) continue;
      slot->ended = true;
      slot->endedIdle = true;
      slot->process->kill();
    }
  }

  std::mutex mutex_;
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool woken_ = false;  // under wakeMutex_
  std::map<int, std::unique_ptr<Slot>> slots_;
  std::unordered_map<int, std::weak_ptr<Document>> documents_;
  std::atomic<int> nextId_{1};
  std::atomic<quint64> nextRequest_{1};
  int slotCounter_ = 0;
  int lastUsed_ = 0;
  QStringList candidates_;
  bool initialized_ = false;
  std::shared_ptr<QPromise<void>> initializing_;
  milliseconds renderBound_ = std::chrono::seconds(10);
  milliseconds deadline_ = std::chrono::seconds(10);
  qint64 memoryBudget_ = kMemoryBudget;
  bool holdIdle_ = false;
  bool closing_ = false;
  qint64 pageLoads_ = 0;
  int endedProcesses_ = 0;
  int reopened_ = 0;
  qint64 reopenAfter_ = kReopenAfter;
  qint64 reopenAfterJump_ = kReopenAfterJump;
};

}  // namespace

QFuture<void> initialize(const QStringList& libraryCandidates) { return Pool::instance().initialize(libraryCandidates); }
bool initialized() { return Pool::instance().initialized(); }

QFuture<Opened> open(std::shared_ptr<RegularFile> file, QByteArray password, bool withPassword, OpenSizes sizes) {
  return Pool::instance().open(std::move(file), std::move(password), withPassword, sizes);
}
Opened createEmpty() { return Pool::instance().createEmpty(); }
QFuture<Opened> fromJpeg(QByteArray jpeg, double width, double height, int quarterTurns) {
  return Pool::instance().fromJpeg(std::move(jpeg), width, height, quarterTurns);
}

QFuture<void> load(const PageSource& page) { return Pool::instance().load(page); }
void unload(const PageSource& page) { Pool::instance().unload(page); }
QFuture<PageBitmap> render(const PageSource& page, const PageRenderArgs& args) { return Pool::instance().render(page, args); }
QFuture<QByteArray> renderPrintRaster(const PageSource& page, const PageRenderArgs& args) {
  return Pool::instance().renderPrintRaster(page, args);
}
QFuture<PageText> structuredText(const PageSource& page) {
  return Pool::instance().text<PageText>(page, TextKind::structured, [](Reader& r) { return readPageText(r); });
}
QFuture<PagePlainText> plainText(const PageSource& page) {
  return Pool::instance().text<PagePlainText>(page, TextKind::plain, [](Reader& r) { return readPlainText(r); });
}
QFuture<QString> textOnly(const PageSource& page) {
  return Pool::instance().text<QString>(page, TextKind::only, [](Reader& r) { return r.string(); });
}
QFuture<QList<PageTextMatch>> find(const PageSource& page, const QString& query) {
  return Pool::instance().find(page, query);
}
QFuture<MadeList> replace(const std::shared_ptr<Document>& target, std::vector<PageSource> pages) {
  return Pool::instance().replace(target, std::move(pages));
}
QFuture<QByteArray> save(const std::shared_ptr<Document>& document) { return Pool::instance().save(document); }
QFuture<QList<OutlineEntry>> outline(const std::shared_ptr<Document>& document) {
  return Pool::instance().outline(document);
}
void close(const std::shared_ptr<Document>& document) { Pool::instance().close(document); }
QFuture<PackResult> pack(PackJob job, std::vector<std::shared_ptr<RegularFile>> files) {
  return Pool::instance().pack(std::move(job), std::move(files));
}
void spread(const std::shared_ptr<Document>& document, int processes) { Pool::instance().spread(document, processes); }

int blocksLent() { return Pool::instance().blocksLent(); }
int documentId(const Document& document) { return document.id; }
int heldPages(const Document& document) { return Pool::instance().heldPages(document); }
int generation(const Document& document) { return Pool::instance().generation(document); }
bool isOpen(const Document& document) { return Pool::instance().isOpen(document); }

void setRenderBound(milliseconds bound) { Pool::instance().setRenderBound(bound); }
void setCallDeadline(milliseconds deadline) { Pool::instance().setCallDeadline(deadline); }
void setProcessMemory(qint64 bytes) { Pool::instance().setProcessMemory(bytes); }
void holdBackgroundWork(bool hold) { Pool::instance().holdBackgroundWork(hold); }
qint64 pageLoads() { return Pool::instance().pageLoads(); }
int reopenedDocuments() { return Pool::instance().reopened(); }
void setReopenAfter(qint64 bytes, qint64 afterJump) { Pool::instance().setReopenAfter(bytes, afterJump); }
int endedProcesses() { return Pool::instance().endedProcesses(); }

}  // namespace tovrin::engine_pool
