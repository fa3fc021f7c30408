#include "services/engine/program/engine_supervision.h"

#include "services/engine/program/call_placement.h"
#include "services/engine/program/document_reopen.h"
#include "services/engine/program/pool_messages.h"

#include <cmath>
#include <cstring>
#include <new>

namespace tovrin::engine_pool {

using namespace engine_wire;
using engine_detail::PageInfo;
using engine_ipc::Frame;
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
// call's own. One past its deadline is given up at once. So is a document whose rebuild did so.
constexpr int kMaxEnds = 2;

// Every answer about a page starts with what is known of it now: its rotation (-1 unknown)
// and its size (0 unknown).
void takeFacts(const Pending& p, Outcome& o) {
  Reader r(o.payload);
  const PageFactsNow facts = readPageFacts(r);
  o.payload = r.rest();
  const Document& d = *p.document;
  if (!d.facts || !d.recipe || d.recipe->generation != p.generation) return;
  if (facts.rotation >= 0) d.facts->setRotation(p.index, facts.rotation);
  if (facts.width > 0 && facts.height > 0) d.facts->setSize(p.index, float(facts.width), float(facts.height));
}

void takeSizes(PoolState& state, Reader& r, bool last, Later& later) {
  const SizesNote note = readSizesNote(r, last);
  const int from = note.from;
  const qsizetype count = qsizetype(note.sizes.size());
  std::shared_ptr<Document> d = state.document(note.id);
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

// The answer to a call this process had.
void answered(PoolState& state, Slot& slot, std::map<quint64, std::shared_ptr<Pending>>::iterator it, Outcome&& o,
              Later& later) {
  std::shared_ptr<Pending> p = it->second;
  slot.outstanding.erase(it);
  if (slot.outstanding.empty()) slot.idleSince = Clock::now();
  if (isPageCall(p->kind) && o.failure == Failure::none) {
    try {
      takeFacts(*p, o);
    } catch (const WireError&) {
      // Taken from the process's calls: it fails here, not with the process's end.
      endSender(state, o);
      o.thrown = engineError(QString::fromLatin1(kDoesNotRead));
    }
  }
  if (isPageCall(p->kind)) slot.growth.pageCallAnswered();
  if (p->whileLocked) p->whileLocked(o);
  deliver(later, p, std::move(o));
  // What a document costs to open, save or make is not what its pages have left behind.
  if (!isPageCall(p->kind) && p->kind != Kind::reopen) slot.growth.documentCallAnswered();
  reopenIfGrown(state, slot);
}

// The answer to a render moved elsewhere that this process drew all the same: its block is
// given back at once, so that the process may draw in it again. Outside the pool's lock.
void giveBackLate(PoolState& state, Outcome& o) {
  try {
    Reader r(o.payload);
    readPageFacts(r);
    char* data = nullptr;
    lendPixels(o, readRenderedPixels(r), &data);
  } catch (const WireError&) {
    PoolLock lock(state);
    endSender(state, o);
  } catch (const std::bad_alloc&) {
    PoolLock lock(state);
    endSender(state, o);
  }
}

void onMessage(PoolState& state, int number, Frame&& frame) {
  Later later;
  {
    PoolLock lock(state);
    Slot* slot = state.slotAt(number);
    if (!slot || state.closing) return;
    try {
      Reader r(frame.body);
      const Header header = readHeader(r);
      if (header.kind == Kind::reply) {
        Outcome o;
        o.from = number;
        const ReplyHead head = readReplyHead(r);
        o.failure = head.failure;
        o.error = head.error;
        const qint64 loads = head.pageLoads;
        if (loads > slot->loadsSeen) state.pageLoads += loads - slot->loadsSeen;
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
            later.push_back([&state, late] { giveBackLate(state, *late); });
          }
        } else {
          answered(state, *slot, it, std::move(o), later);
        }
      } else if (header.kind == Kind::sizes || header.kind == Kind::sizesDone) {
        takeSizes(state, r, header.kind == Kind::sizesDone, later);
      } else if (header.kind == Kind::dropped) {
        slot->blocks->dropped(readBlockNote(r).block);
      } else {
        throw WireError("an unknown message");
      }
    } catch (const WireError&) {
      slot->end(Ending::unreadable);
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

// Every end of a process comes here, once, on its reading thread.
void onEnded(PoolState& state, int number) {
  Later later;
  {
    PoolLock lock(state);
    auto found = state.slots.find(number);
    if (found == state.slots.end() || state.closing) return;
    std::unique_ptr<Slot> slot = std::move(found->second);
    state.slots.erase(found);
    slot->blocks->ended();
    const quint64 culprit = slot->process->status().first;
    const bool pastDeadline = slot->ending == Ending::pastDeadline;
    // Not the documents' doing.
    if (slot->ending != Ending::idle && slot->ending != Ending::failedInit) ++state.endedProcesses;
    for (const auto& [id, weak] : state.documents) {
      auto d = weak.lock();
      if (!d) continue;
      if (d->home == number) d->home = 0;
      // Sizes still being read there stay as estimated.
      if (d->sizes && d->sizes->slot == number) endSizes(*d);
    }
    // A document that ended the process while being rebuilt there is given up once it has
    // done so kMaxEnds times in a row (at once past the deadline).
    if (auto made = slot->outstanding.find(culprit); culprit && made != slot->outstanding.end() && made->second->rebuilds) {
      if (auto d = state.document(made->second->rebuilds)) {
        if (pastDeadline || ++d->rebuildEnds >= kMaxEnds) d->givenUp = true;
      }
    }
    for (auto& [request, p] : slot->outstanding) {
      const bool working = culprit == request;
      if (p->internal) {
        Outcome o;
        o.thrown = engineError(slot->initError.isEmpty() ? QStringLiteral("PdfException: The engine process ended.")
                                                         : slot->initError);
        if (p->whileLocked) p->whileLocked(o);
      } else if (working && (pastDeadline || ++p->ends >= kMaxEnds)) {
        fail(p, tooComplexFor(*p), later);
      } else if (!working && ++p->moves > kMaxMoves) {
        fail(p, tooComplexFor(*p), later);
      } else if (!slot->initError.isEmpty()) {
        fail(p, engineError(slot->initError), later);
      } else {
        place(state, p, later);
      }
    }
  }
  runLater(later);
}

// Calls queued behind one that has run long go to other processes.
void moveWaiting(PoolState& state, Slot& slot, quint64 running, Later& later) {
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
    p->request = state.nextRequest();
    if (!p->message.isEmpty()) std::memcpy(p->message.data() + sizeof(quint32), &p->request, sizeof p->request);
    place(state, p, later);
  }
}

// One look of the watchdog at a process.
void look(PoolState& state, Slot& slot, Clock::time_point now, Later& later) {
  const auto status = slot.process->status();
  slot.watch.look(status, now, *slot.process);
  const bool working = status.first != 0;
  const auto running = slot.watch.running(now);
  if (working && slot.watch.pastDeadline(*slot.process, status.first == slot.initRequest, running, state.deadline,
                                         kInitDeadline)) {
    // The call is given up with its process; what waited behind it has moved already.
    slot.end(Ending::pastDeadline);
    return;
  }
  // With every core busy a call runs long without working long: another process would
  // wait for the same cores and hold one more copy of the document.
  if (working && running > kStallAfter && !slot.watch.stalled() && slot.watch.workedMoreThan(*slot.process, kStallAfter / 2)) {
    const bool others = std::any_of(slot.outstanding.begin(), slot.outstanding.end(), [&](const auto& e) {
      return !e.second->internal && e.first != status.first;
    });
    // Only where they can go: with as many processes as the cores, all of them busy,
    // they wait their turn here.
    const bool room = state.liveSlots() < processCap() || std::any_of(state.slots.begin(), state.slots.end(), [&](const auto& e) {
                        return e.second.get() != &slot && usable(e.second.get());
                      });
    if (others && room) {
      slot.watch.setStalled();
      moveWaiting(state, slot, status.first, later);
    }
  }
  for (auto& [request, p] : slot.outstanding) {
    if (p->cancellable && !p->cancelSent && p->cancel.cancelled()) {
      slot.process->send(cancelMessage(request));
      p->cancelSent = true;
    }
  }
}

// Ends processes that have had nothing to do for a while and are no document's home, keeping
// one for the next document; copies of documents whose home is elsewhere go with them.
void endIdle(PoolState& state, Clock::time_point now) {
  for (auto& [number, slot] : state.slots) {
    if (state.liveSlots() <= 1) return;
    if (slot->ended() || !slot->outstanding.empty() || now - slot->idleSince < kIdleEnd || state.homesOf(*slot) > 0) continue;
    slot->end(Ending::idle);
  }
}

}  // namespace

Slot* startProcess(PoolState& state, QString* why) {
  Q_ASSERT(state.lockedHere());
  const int number = ++state.slotCounter;
  EngineProcess::Events events;
  events.message = [&state, number](Frame&& frame) { onMessage(state, number, std::move(frame)); };
  events.ended = [&state, number] { onEnded(state, number); };
  auto process = EngineProcess::start(engineProgram(), state.memoryBudget, std::move(events), why);
  if (!process) return nullptr;
  auto slot = std::make_unique<Slot>();
  slot->number = number;
  slot->process = process;
  slot->blocks = std::make_shared<BlockLedger>(process);
  Slot* raw = slot.get();
  state.slots[number] = std::move(slot);
  raw->initRequest = state.nextRequest();
  const QByteArray init = messageOf(Kind::init, raw->initRequest, InitRequest{state.candidates, qint64(state.memoryBudget)});
  sendInternal(state, *raw, init, {}, [&state, number](Outcome& o) {
    Slot* s = state.slotAt(number);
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
      s->end(Ending::failedInit);
    }
    if (ok) state.initialized = true;
    if (state.initializing) {
      auto promise = std::exchange(state.initializing, nullptr);
      if (!ok) promise->setException(engineError(error));
      promise->finish();
    }
  });
  if (state.renderBound != std::chrono::seconds(10)) raw->process->send(boundMessage(state.renderBound));
  if (state.holdIdle) raw->process->send(holdMessage(state.holdIdle));
  return raw;
}

void wakeWatch(PoolState& state) {
  {
    std::lock_guard lock(state.wakeMutex);
    state.woken = true;
  }
  state.wake.notify_one();
}

void watch(PoolState& state) {
  for (;;) {
    {
      std::unique_lock lock(state.wakeMutex);
      state.wake.wait_for(lock, kWatch, [&state] { return state.woken; });
      state.woken = false;
    }
    Later later;
    {
      PoolLock lock(state);
      if (state.closing) return;
      const auto now = Clock::now();
      for (auto& [number, slot] : state.slots) {
        if (!slot->ended()) look(state, *slot, now, later);
      }
      endIdle(state, now);
    }
    runLater(later);
  }
}

void shutdown(PoolState& state) {
  PoolLock lock(state);
  state.closing = true;
  for (auto& [number, slot] : state.slots) slot->end(Ending::shutdown);
}

}  // namespace tovrin::engine_pool
