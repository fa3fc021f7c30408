/*
 * Runs every engine call through one process-wide Pool. Each public function builds a Pending with
 * its message and callbacks, and submit has it placed under the pool's lock; any completions that
 * placement queues run only once the lock is released. An answer's whileLocked callback updates
 * the shared document state, and its done callback fulfils the caller's promise through finish.
 * Documents keep a recipe so that any process can rebuild them, and the constructor starts the
 * watchdog thread and arranges shutdown.
 */
#include "services/engine/program/engine_pool.h"

#include "services/engine/program/call_placement.h"
#include "services/engine/program/document_rebuild.h"
#include "services/engine/program/engine_supervision.h"
#include "services/engine/program/pool_messages.h"
#include "services/engine/program/pool_state.h"
#include "services/engine/wire/engine_wire.h"

#include <QPromise>

#include <new>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tovrin::engine_pool {

using namespace engine_wire;
using engine_detail::PageFacts;
using engine_ipc::SharedBlock;
using std::chrono::milliseconds;

namespace {

// Which file a handle reads, so that documents of one file share a home.
QByteArray fileKey(const RegularFile& file) {
#ifdef _WIN32
  // The volume serial and both halves of the file index name one file across handles; a failed
  // query gives an empty key.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.native(), &info)) return {};
  return QByteArray::number(info.dwVolumeSerialNumber) + ':' + QByteArray::number(info.nFileIndexHigh) + ':' +
         QByteArray::number(info.nFileIndexLow);
#else
  // Device and inode name the file, so two handles to one file give the same key.
  struct stat info {};
  if (::fstat(file.native(), &info) != 0) return {};
  return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
#endif
}

// Made before anything can fail for want of memory.
std::exception_ptr outOfMemory() {
  // Static: every call that runs out of memory gets this same exception object.
  static const std::exception_ptr error = engineError(QStringLiteral("PdfException: There was not enough memory."));
  return error;
}

// The pool's ways in: each builds its call and has it placed, and what the call's answer gives.
// They hold its shared state, which the roles (placement, rebuilding, reopening, supervision)
// work on under its lock. Any thread, never one that holds the lock: each way in asserts it
// first (where it takes the lock at once, the lock does).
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
      PoolLock lock(state_);
      // Already started: a future that is finished at once.
      if (state_.initialized) {
        QPromise<void> ready;
        ready.start();
        ready.finish();
        return ready.future();
      }
      // A second caller while the first process starts shares the first caller's future, and its
      // candidates are ignored.
      if (state_.initializing) return state_.initializing->future();
      state_.candidates = candidates;
      state_.initializing = std::make_shared<QPromise<void>>();
      state_.initializing->start();
      future = state_.initializing->future();
      QString why;
      // Only the first process starts here; on failure the promise is cleared, so a later
      // initialize tries again.
      if (!startProcess(state_, &why)) {
        auto promise = std::exchange(state_.initializing, nullptr);
        // The promise is failed after the lock is released, since whoever waits on the future may
        // call back into the pool.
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
    PoolLock lock(state_);
    return state_.initialized;
  }

  QFuture<Opened> open(std::shared_ptr<RegularFile> file, QByteArray password, bool withPassword, OpenSizes sizes) {
    outsideLock();
    auto promise = std::make_shared<QPromise<Opened>>();
    promise->start();
    // A fresh id, which names the document in every process that holds it.
    auto document = std::make_shared<Document>(state_.nextId());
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
    // all reads every page size at open; firstPages reads the first ones, then the rest later; any
    // other value takes the claimed-first mode.
    const SizesAtOpen mode = sizes == OpenSizes::all          ? SizesAtOpen::all
                             : sizes == OpenSizes::firstPages ? SizesAtOpen::firstThenLater
                                                              : SizesAtOpen::claimedFirstThenLater;
    p->message = openMessage(p->request = state_.nextRequest(), document->id, mode, withPassword, password);
    // The message already carries the password, so the caller's copy is wiped.
    wipe(password);
    // Runs on the answer under the lock: a failed or refused open forgets the document; a good one
    // gives it its recipe, so that another process can rebuild it, and its page facts.
    p->whileLocked = [this, document, recipe](Outcome& o) {
      if (o.failure != Failure::none || o.thrown) return forget(state_, *document);
      try {
        Reader r(o.payload);
        const OpenAnswer answer = readOpenAnswer(r);
        const bool sizesLater = answer.sizesLater;
        const int claimed = answer.claimed;
        if (!answer.opened) return forget(state_, *document);
        MadeList list = readMadeList(r);
        // The page count is the made list's; the claimed count is the file's own, which a later
        // rebuild compares against.
        recipe->pageCount = int(list.infos.size());
        recipe->claimedPages = claimed;
        document->recipe = recipe;
        document->facts = list.facts;
        // Sizes that come later are tied to the home slot and start from the estimates in the
        // list.
        if (sizesLater) {
          Document::Sizes reading;
          reading.slot = document->home;
          reading.estimates = list.infos;
          reading.promise = std::make_shared<QPromise<bool>>();
          reading.promise->start();
          document->sizes = std::move(reading);
        }
      } catch (const WireError&) {
        endSender(state_, o);
        forget(state_, *document);
      }
    };
    // Reads the answer again, outside the lock, for the caller; a document that got no recipe was
    // forgotten under the lock, and the caller gets a failure.
    p->done = [this, promise, document](Outcome&& o) {
      finish(promise, o, [&](Reader& r) {
        Opened opened;
        const OpenAnswer answer = readOpenAnswer(r);
        opened.error = answer.error;
        opened.refused = answer.refused;
        if (!answer.opened) return opened;
        opened.list = readMadeList(r);
        PoolLock lock(state_);
        if (!document->recipe) throw WireError("the document was not kept");
        opened.document = document;
        // The page list's own facts, which the pool fills in from here on.
        opened.list.facts = document->facts;
        // The caller's future for the later sizes, present only when they come later.
        if (document->sizes) opened.list.sizesRead = document->sizes->promise->future();
        return opened;
      });
    };
    submit(p);
    return promise->future();
  }

  // Nothing is sent: an empty document is only a recipe until a call placed on it has it made in a
  // process.
  Opened createEmpty() {
    outsideLock();
    auto document = std::make_shared<Document>(state_.nextId());
    auto recipe = std::make_shared<Recipe>();
    recipe->kind = Recipe::Kind::empty;
    document->recipe = recipe;
    document->facts = std::make_shared<PageFacts>(0);
    {
      PoolLock lock(state_);
      state_.documents[document->id] = document;
    }
    Opened opened;
    opened.document = document;
    opened.list.facts = document->facts;
    return opened;
  }

  QFuture<Opened> fromJpeg(QByteArray jpeg, double width, double height, int turns) {
    outsideLock();
    auto promise = std::make_shared<QPromise<Opened>>();
    promise->start();
    auto document = std::make_shared<Document>(state_.nextId());
    auto recipe = std::make_shared<Recipe>();
    recipe->kind = Recipe::Kind::jpeg;
    recipe->jpeg = jpeg;
    recipe->width = width;
    recipe->height = height;
    recipe->turns = turns;
    // Known before any answer: the recipe always makes one page.
    recipe->pageCount = 1;
    auto p = std::make_shared<Pending>();
    p->kind = Kind::fromJpeg;
    p->document = document;
    p->message = jpegMessage(p->request = state_.nextRequest(), document->id, *recipe);
    // As with open: a failure forgets the document; success gives it the recipe and the facts the
    // process made.
    p->whileLocked = [this, document, recipe](Outcome& o) {
      if (o.failure != Failure::none || o.thrown) return forget(state_, *document);
      try {
        Reader r(o.payload);
        MadeList list = readMadeList(r);
        document->recipe = recipe;
        document->facts = list.facts;
      } catch (const WireError&) {
        endSender(state_, o);
        forget(state_, *document);
      }
    };
    p->done = [this, promise, document](Outcome&& o) {
      finish(promise, o, [&](Reader& r) {
        Opened opened;
        opened.list = readMadeList(r);
        PoolLock lock(state_);
        opened.document = document;
        opened.list.facts = document->facts;
        return opened;
      });
    };
    submit(p);
    return promise->future();
  }

  QFuture<void> load(const PageSource& page) {
    outsideLock();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto p = pageCall(Kind::load, page);
    // A load has nothing to read; only its failure matters.
    p->done = [this, promise](Outcome&& o) { finish(promise, o, [](Reader&) {}); };
    submit(p);
    return promise->future();
  }

  // Sent with request 0 and no completion to each live slot that holds this document at this
  // generation; a closed document sends nothing.
  void unload(const PageSource& page) {
    PoolLock lock(state_);
    if (!page.document || page.document->closed) return;
    const QByteArray unload = messageOf(Kind::unload, 0, PageAt{page.document->id, page.generation, page.index});
    for (auto& [number, slot] : state_.slots) {
      auto it = slot->rebuilt.find(page.document->id);
      if (slot->ended() || it == slot->rebuilt.end() || it->second.generation != page.generation) continue;
      sendInternal(state_, *slot, state_.withRequest(unload), {}, {});
    }
  }

  // A render, cancellable through its args; `read` makes the result of the reply and its handles.
  template <typename T, typename Read>
  QFuture<T> renderAs(const PageSource& page, const PageRenderArgs& args, Read read) {
    outsideLock();
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto p = pageCall(Kind::render, page, [&](Writer& w, const PageAt& at) {
      write(w, at);
      write(w, args);
    });
    p->cancel = args.cancel;
    p->cancellable = true;
    // With kRenderPrintRaster set, the reply is a coded raster that is copied out at once, so it
    // lends no pixels.
    p->lendsPixels = (args.flags & kRenderPrintRaster) == 0;
    // read also gets the outcome, for the handles that came with the reply.
    p->done = [this, promise, read](Outcome&& o) { finish(promise, o, [&](Reader& r) { return read(r, o); }); };
    submit(p);
    return promise->future();
  }

  // The region a render was asked for, in pixels, as the process cuts it.
  static std::pair<qint64, qint64> regionOf(const PageRenderArgs& args) {
    // A negative size means up to the page's edge: with fullWidth 800 and x 200, a width of -1
    // asks for 600 pixels.
    return {args.width < 0 ? qint64(args.fullWidth) - args.x : args.width,
            args.height < 0 ? qint64(args.fullHeight) - args.y : args.height};
  }

  QFuture<PageBitmap> render(const PageSource& page, const PageRenderArgs& args) {
    return renderAs<PageBitmap>(page, args, [asked = regionOf(args)](Reader& r, Outcome& o) {
      const RenderedPixels pixels = readRenderedPixels(r);
      // A reply of any size other than the one asked for is taken as an unreadable answer, which
      // finish hands to endSender.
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
      // An empty raster maps nothing.
      if (length == 0) return QByteArray();
      std::optional<SharedBlock> coded = SharedBlock::open(std::move(o.handles[0]), length);
      if (!coded) throw WireError("a print raster that cannot be mapped");
      // Copied out, so the result outlives the mapped block.
      return QByteArray(coded->data(), length);
    });
  }

  template <typename T, typename Read>
  QFuture<T> text(const PageSource& page, TextKind kind, Read read) {
    outsideLock();
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto p = pageCall(Kind::text, page, [&](Writer& w, const PageAt& at) { write(w, TextRequest{at, kind}); });
    p->done = [this, promise, read](Outcome&& o) { finish(promise, o, read); };
    submit(p);
    return promise->future();
  }

  QFuture<QList<PageTextMatch>> find(const PageSource& page, const QString& query) {
    outsideLock();
    auto promise = std::make_shared<QPromise<QList<PageTextMatch>>>();
    promise->start();
    auto p = pageCall(Kind::find, page, [&](Writer& w, const PageAt& at) { write(w, FindRequest{at, query}); });
    p->done = [this, promise](Outcome&& o) { finish(promise, o, [](Reader& r) { return readPageMatches(r); }); };
    submit(p);
    return promise->future();
  }

  QFuture<MadeList> replace(const std::shared_ptr<Document>& target, std::vector<PageSource> pages) {
    outsideLock();
    auto promise = std::make_shared<QPromise<MadeList>>();
    promise->start();
    auto p = std::make_shared<Pending>();
    p->kind = Kind::replace;
    p->document = target;
    p->request = state_.nextRequest();
    p->sources = std::move(pages);
    {
      PoolLock lock(state_);
      // Read under the lock, since another answer may be replacing the recipe meanwhile.
      p->generation = target->recipe ? target->recipe->generation : 0;
    }
    // The call's own closures see it by address: a copy of its pointer in them would keep it for ever.
    p->whileLocked = [this, q = p.get()](Outcome& o) {
      Document& d = *q->document;
      auto* slot = state_.slotAt(q->slotNumber);
      // Whatever the outcome, the replace in that slot has ended, so its copy there is no longer
      // marked replacing.
      if (slot) slot->rebuilt[d.id].replacing = false;
      if (o.failure != Failure::none || o.thrown) return;
      try {
        Reader r(o.payload);
        MadeList list = readMadeList(r);
        auto recipe = std::make_shared<Recipe>();
        recipe->kind = Recipe::Kind::pages;
        // The new page list is one generation on, and its recipe lists each source recipe with its
        // page index, so any process can rebuild it.
        recipe->generation = q->generation + 1;
        recipe->pageCount = int(list.infos.size());
        for (size_t i = 0; i < q->sources.size(); ++i) {
          const PageSource& source = q->sources[i];
          recipe->parts.push_back({q->sourceRecipes[i], source.index});
          // What is known of the sources stays known.
          const Document& from = *source.document;
          // A rotation carries over only while the source's facts still belong to the recipe the
          // call was placed with; turns below zero carry nothing.
          if (from.facts && from.recipe == q->sourceRecipes[i]) {
            const int turns = from.facts->rotation(source.index);
            if (turns >= 0) list.facts->setRotation(int(i), turns);
          }
        }
        d.recipe = recipe;
        d.facts = list.facts;
        endSizes(d);
        // The slot that made the result holds it at the new generation.
        if (slot) slot->rebuilt[d.id] = Rebuilt(recipe->generation);
        // Copies of the old page list elsewhere go, after what they still have to do.
        for (auto& [number, other] : state_.slots) {
          // The slot that made it keeps its copy; every other live slot that had one drops it from
          // rebuilt and is sent a close.
          if (other.get() == slot || other->ended() || !other->rebuilt.erase(d.id)) continue;
          sendInternal(state_, *other, closeMessage(state_.nextRequest(), d.id), {}, {});
        }
        // The list moves to the call for done and the payload is emptied, so finish reads nothing
        // more from it.
        o.payload = QByteArray();
        q->made = std::move(list);
      } catch (const WireError&) {
        endSender(state_, o);
        // A payload that does not parse becomes the call's failure.
        o.thrown = engineError(QString::fromLatin1(kDoesNotRead));
      }
    };
    p->done = [this, promise, q = p.get()](Outcome&& o) {
      // Reads nothing from the payload: it hands over the list that whileLocked kept.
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
    outsideLock();
    auto promise = std::make_shared<QPromise<PackResult>>();
    promise->start();
    auto p = std::make_shared<Pending>();
    p->kind = Kind::pack;
    p->files = std::move(files);
    p->message = messageOf(Kind::pack, p->request = state_.nextRequest(), job);
    // The passwords are already in the message, so the job's copies are wiped at once.
    for (auto& password : job.passwords) {
      if (password) wipe(*password);
    }
    // Weak, for the same reason replace captures its call by address: a strong copy in done would
    // keep the call for ever.
    std::weak_ptr<Pending> sent = p;
    p->done = [this, promise, sent](Outcome&& o) {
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
    outsideLock();
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto p = std::make_shared<Pending>();
    p->kind = kind;
    p->document = document;
    {
      PoolLock lock(state_);
      // A document that has no recipe yet counts as generation 0.
      p->generation = document->recipe ? document->recipe->generation : 0;
    }
    p->message = messageOf(kind, p->request = state_.nextRequest(), DocumentRequest{document->id});
    p->done = [this, promise, read](Outcome&& o) { finish(promise, o, read); };
    submit(p);
    return promise->future();
  }

  // Forgets the document under the lock; a sizes promise still open is answered false after the
  // lock is released.
  void close(const std::shared_ptr<Document>& document) {
    Later later;
    {
      PoolLock lock(state_);
      // A second close does nothing.
      if (document->closed) return;
      forget(state_, *document);
      if (document->sizes) {
        auto promise = document->sizes->promise;
        document->sizes.reset();
        later.push_back([promise] {
          promise->addResult(false);
          promise->finish();
        });
      }
    }
    runLater(later);
  }

  void spread(const std::shared_ptr<Document>& document, int processes) {
    PoolLock lock(state_);
    // At least one process and at most processCap(): a request for 0 becomes 1.
    document->spread = std::clamp(processes, 1, processCap());
  }

  int generation(const Document& document) {
    PoolLock lock(state_);
    return document.recipe ? document.recipe->generation : 0;
  }

  int heldPages(const Document& document) {
    PoolLock lock(state_);
    return document.heldPages;
  }

  bool isOpen(const Document& document) {
    PoolLock lock(state_);
    return !document.closed;
  }

  void setRenderBound(milliseconds bound) {
    PoolLock lock(state_);
    state_.renderBound = bound;
    for (auto& [number, slot] : state_.slots) {
      // The bound is stored and sent to each live process at once.
      if (!slot->ended()) slot->process->send(boundMessage(state_.renderBound));
    }
  }

  void setCallDeadline(milliseconds deadline) {
    PoolLock lock(state_);
    // Only stored; no process is told.
    state_.deadline = deadline;
  }

  void setProcessMemory(qint64 bytes) {
    PoolLock lock(state_);
    // Zero or less restores kMemoryBudget.
    state_.memoryBudget = bytes > 0 ? bytes : kMemoryBudget;
  }

  void holdBackgroundWork(bool hold) {
    PoolLock lock(state_);
    // The hold is stored and sent to each live process.
    state_.holdIdle = hold;
    for (auto& [number, slot] : state_.slots) {
      if (!slot->ended()) slot->process->send(holdMessage(state_.holdIdle));
    }
  }

  qint64 pageLoads() {
    PoolLock lock(state_);
    return state_.pageLoads;
  }

  int reopened() {
    PoolLock lock(state_);
    return state_.reopened;
  }

  void setReopenAfter(qint64 bytes, qint64 afterJump) {
    PoolLock lock(state_);
    // Either value at zero or below falls back to its default.
    state_.reopenAfter = bytes > 0 ? bytes : kReopenAfter;
    state_.reopenAfterJump = afterJump > 0 ? afterJump : kReopenAfterJump;
  }

  int blocksLent() {
    PoolLock lock(state_);
    int lent = 0;
    for (auto& [number, slot] : state_.slots) {
      if (!slot->ended()) lent += int(slot->process->blocksLent());
    }
    return lent;
  }

  int endedProcesses() {
    PoolLock lock(state_);
    return state_.endedProcesses;
  }


 private:
  // A way in taken with the lock held (a completion run under it) would wait for ever.
  void outsideLock() const { Q_ASSERT(!state_.lockedHere()); }

  Pool() {
#ifdef _WIN32
    // The pool's threads run this module's code until the program ends: a host that lets the
    // module go keeps it loaded. Its engine processes end with their jobs, with the program.
    HMODULE self = nullptr;
    // Pins this module, found by an address inside it, so that it stays loaded for the life of the
    // process.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&Pool::instance), &self);
#else
    // On other platforms, the engine processes are shut down when the program exits.
    std::atexit([] { shutdown(instance().state_); });
#endif
    // The state starts further processes through this, as placement needs them.
    state_.start = [this](QString* why) { return startProcess(state_, why); };
    // A detached watchdog thread that runs for the life of the program.
    std::thread([this] { watch(state_); }).detach();
    // A cancelled render wakes the watchdog, so it can act on the cancel without waiting.
    RenderCancel::whenCancelled([] { wakeWatch(instance().state_); });
  }

  // Fulfils `promise` from the outcome: its failure, or what `read` makes of the payload.
  // Outside the lock.
  template <typename T, typename Read>
  void finish(const std::shared_ptr<QPromise<T>>& promise, Outcome& o, Read read) {
    try {
      // In order: an error that was thrown, then tooComplex as its own error type, then any other
      // failure with its message, and only then the payload.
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
      {
        // A malformed payload ends its sender under the lock, and the caller gets the kDoesNotRead
        // error.
        PoolLock lock(state_);
        endSender(state_, o);
      }
      promise->setException(engineError(QString::fromLatin1(kDoesNotRead)));
    } catch (const std::bad_alloc&) {
      // The error made in advance, since making a new one could fail as well.
      promise->setException(outOfMemory());
    } catch (...) {
      promise->setException(std::current_exception());
    }
    // Finished on every path, so no future is left waiting.
    promise->finish();
  }

  // `write(w, at)` writes the request after its header; load's is the page alone.
  template <typename Write = void (*)(Writer&, const PageAt&)>
  std::shared_ptr<Pending> pageCall(Kind kind, const PageSource& page,
                                    Write write = [](Writer& w, const PageAt& at) { engine_wire::write(w, at); }) {
    auto p = std::make_shared<Pending>();
    p->kind = kind;
    p->document = page.document;
    p->generation = page.generation;
    p->index = page.index;
    // The request number goes into the header, and into the call, before the body is written.
    Writer w = message(kind, p->request = state_.nextRequest());
    // A page without a document is sent with id 0.
    write(w, PageAt{page.document ? page.document->id : 0, page.generation, page.index});
    p->message = w.take();
    return p;
  }

  void submit(const std::shared_ptr<Pending>& p) {
    Later later;
    {
      PoolLock lock(state_);
      // Placement may queue completions, such as failing the call at once; they run after the lock
      // is released, since they may call back into the pool.
      place(state_, p, later);
    }
    runLater(later);
  }

  PoolState state_;
};

}  // namespace

// Each free function hands straight to the one Pool, which is made on first use.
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
