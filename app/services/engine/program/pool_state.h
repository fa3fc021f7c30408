#pragma once
// What the engine pool knows, shared by its roles (placing calls, rebuilding documents in other
// processes, opening them again in theirs, supervising the processes): the documents and how
// each was made, the processes and the calls each has, the settings and the counts. All of it is
// under one lock; every function that reads or changes it expects its thread to hold that lock
// (asserted), and every way into the pool expects its thread not to.

#include "services/engine/program/block_ledger.h"
#include "services/engine/program/call_watch.h"
#include "services/engine/program/engine_pool.h"
#include "services/engine/program/engine_process.h"
#include "services/engine/program/heap_growth.h"
#include "services/engine/wire/engine_wire.h"

#include <QPromise>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tovrin::engine_pool {

using Clock = std::chrono::steady_clock;

// What an engine process may map beyond what it has once its library is loaded.
constexpr qint64 kMemoryBudget = qint64(2) << 30;
// How much a process's heap may grow before its documents are opened again, and after a jump.
// Growth is counted from what reading at the page costs once opened again; each time costs the
// cross-references and a walk of the page tree up to the reader, tens of ms deep in a long
// document, where its pages each add a MB or more.
constexpr qint64 kReopenAfter = qint64(12) << 20;
constexpr qint64 kReopenAfterJump = qint64(4) << 20;

inline const char* const kTooComplexToOpen = "It is too complex to open.";
inline const char* const kDoesNotRead = "PdfException: The engine's answer does not read.";

// Never more engine processes at once than the machine has cores.
int processCap();
// Overwrites a secret before its memory is given back.
void wipe(QByteArray& secret);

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
  std::shared_ptr<engine_detail::PageFacts> facts;  // of the current page list
  bool closed = false;
  int spread = 1;
  int home = 0;
  QByteArray fileKey;
  std::set<std::pair<int, int>> tooComplex;  // pages (generation, index) that ended a process
  // Rebuilt in a process that ended while rebuilding it, this many times in a row; given up
  // after a few, never to be rebuilt again while it is open.
  int rebuildEnds = 0;
  bool givenUp = false;
  int lastPage = -1;   // of the last page call
  int heldPages = -1;  // when its tree holds fewer pages than it claims
  struct Sizes {
    int slot = 0;
    std::vector<engine_detail::PageInfo> estimates;
    std::shared_ptr<QPromise<bool>> promise;
    bool differs = false;
  };
  std::optional<Sizes> sizes;
};

// What a call came back with.
struct Outcome {
  engine_wire::Failure failure = engine_wire::Failure::none;
  QString error;
  QByteArray payload;
  std::vector<engine_ipc::OwnedHandle> handles;
  std::shared_ptr<BlockLedger> blocks;  // of the process that answered
  std::exception_ptr thrown;            // raised by the pool itself
  // The process that answered (its slot's number): one whose answer does not read is ended.
  int from = 0;
};

struct Pending {
  quint64 request = 0;
  engine_wire::Kind kind = engine_wire::Kind::init;
  std::shared_ptr<Document> document;
  int generation = 0;
  int index = -1;
  QByteArray message;                               // as sent; the same wherever it goes (not for replace)
  std::shared_ptr<RegularFile> file;                // handed over with it
  std::vector<std::shared_ptr<RegularFile>> files;  // of a packer job, handed over with it
  std::vector<PageSource> sources;                  // of a replace
  RenderCancel cancel;
  bool cancellable = false;
  bool cancelSent = false;
  bool lendsPixels = false;  // a render answered with a block of pixels lent
  bool internal = false;     // made by the pool for its own ends: never moved
  int rebuilds = 0;          // internal: the document it rebuilds in a process (0 for none)
  int moves = 0;
  int ends = 0;  // processes that ended while working on it
  int slotNumber = 0;
  std::vector<std::shared_ptr<const Recipe>> sourceRecipes;  // of a replace, as they were sent
  MadeList made;
  // Under the pool's lock, then outside it.
  std::function<void(Outcome&)> whileLocked;
  std::function<void(Outcome&&)> done;
};

// A document as built in one process.
struct Rebuilt {
  explicit Rebuilt(int generation = 0) : generation(generation) {}
  int generation;
  bool replacing = false;
  QString broken;  // why it could not be made
};

// Why the pool ended a process; none while it runs, and for one that ended by itself.
enum class Ending { none, brokenChannel, pastDeadline, idle, failedInit, unreadable, shutdown };

// One engine process and what the pool has of it.
struct Slot {
  int number = 0;
  std::shared_ptr<EngineProcess> process;
  std::shared_ptr<BlockLedger> blocks;
  Ending ending = Ending::none;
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

  bool ended() const { return ending != Ending::none; }
  // The one way the pool ends a process, for the first reason given. What follows is the same
  // for every end, a crash's too: the supervision's handling of the process's ended event.
  void end(Ending why);
  int userCalls() const;
};

using Later = std::vector<std::function<void()>>;
void runLater(Later& later);

std::exception_ptr engineError(const QString& text);
bool isPageCall(engine_wire::Kind kind);

struct PoolState {
  // Whether this thread holds the lock.
  bool lockedHere() const { return holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  int nextId() { return nextIds.fetch_add(1); }
  quint64 nextRequest() { return nextRequests.fetch_add(1); }
  // A message made with request 0, numbered now.
  QByteArray withRequest(QByteArray bytes);

  // Under the lock from here on.
  Slot* slotAt(int number);
  std::shared_ptr<Document> document(int id) const;
  int liveSlots() const;
  // The documents open whose home it is.
  int homesOf(const Slot& slot) const;

  std::mutex mutex;
  std::atomic<std::thread::id> holder{};
  std::atomic<int> nextIds{1};
  std::atomic<quint64> nextRequests{1};

  std::map<int, std::unique_ptr<Slot>> slots;
  std::unordered_map<int, std::weak_ptr<Document>> documents;
  // Starts a process under the pool's supervision; null with the reason when it cannot.
  std::function<Slot*(QString* why)> start;
  int slotCounter = 0;
  int lastUsed = 0;
  QStringList candidates;
  bool initialized = false;
  std::shared_ptr<QPromise<void>> initializing;
  std::chrono::milliseconds renderBound = std::chrono::seconds(10);
  std::chrono::milliseconds deadline = std::chrono::seconds(10);
  qint64 memoryBudget = kMemoryBudget;
  bool holdIdle = false;
  bool closing = false;
  qint64 pageLoads = 0;
  int endedProcesses = 0;
  int reopened = 0;
  qint64 reopenAfter = kReopenAfter;
  qint64 reopenAfterJump = kReopenAfterJump;

  // Rings the watchdog before its next look.
  std::mutex wakeMutex;
  std::condition_variable wake;
  bool woken = false;  // under wakeMutex
};

// The pool's lock, held by a thread that did not hold it.
class PoolLock {
 public:
  explicit PoolLock(PoolState& state);
  ~PoolLock();
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  PoolState& state_;
};

// Sends a call to a process, which has it outstanding from now.
void send(PoolState& state, Slot& slot, const std::shared_ptr<Pending>& p, const QByteArray& bytes,
          const std::vector<engine_ipc::Native>& handles);
// Sends a call the pool makes for its own ends, with what is done with its answer.
void sendInternal(PoolState& state, Slot& slot, const QByteArray& bytes, const std::vector<engine_ipc::Native>& handles,
                  std::function<void(Outcome&)> whileLocked, engine_wire::Kind kind = engine_wire::Kind::init,
                  int rebuilds = 0);
// Fails the call with `error`; what it was to do with its answer runs later, outside the lock.
void fail(const std::shared_ptr<Pending>& p, std::exception_ptr error, Later& later);
void deliver(Later& later, const std::shared_ptr<Pending>& p, Outcome&& o);
// An answer that does not read is the process's fault: it is ended (and the call fails).
void endSender(PoolState& state, const Outcome& o);

// A document that failed to be made, or closed: every process lets go of it.
void forget(PoolState& state, Document& document);
// The background reading of the document's sizes ends as it stands.
void endSizes(Document& document);

// The block a render's answer names, held by what it gives until that goes.
std::shared_ptr<void> lendPixels(Outcome& o, const engine_wire::RenderedPixels& pixels, char** data);

}  // namespace tovrin::engine_pool
