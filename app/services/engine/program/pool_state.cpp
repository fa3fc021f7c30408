/*
 * Implements the pool state's helpers: a lock that records its holding thread so every function
 * can assert it runs under it, lookups of slots and documents, and the path a call takes. send
 * records a call as outstanding on its slot before writing it, and sendInternal builds such a call
 * for the pool's own use. fail and deliver queue a call's done callback into a Later list, which
 * runLater runs once the lock is let go. forget and endSizes close out a document's state.
 */
#include "services/engine/program/pool_state.h"

#include "services/engine/program/pool_messages.h"

#include <cstring>

namespace tovrin::engine_pool {

using namespace engine_wire;

// With no core count reported (0) it takes 4; sixteen cores are clamped to 8.
int processCap() {
  const unsigned cores = std::thread::hardware_concurrency();
  return int(std::clamp(cores ? cores : 4u, 1u, 8u));
}

// A shared or empty array is only dropped: writing through data() would detach it and zero a
// private copy, leaving the shared bytes as they were. The volatile pointer keeps the zeroing
// stores from being optimized away.
void wipe(QByteArray& secret) {
  if (secret.isEmpty() || secret.isDetached() == false) {
    secret = QByteArray();
    return;
  }
  volatile char* p = secret.data();
  for (qsizetype i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

// Only the first reason is kept, so a later end for another cause does not overwrite it; the kill
// is asked for each time.
void Slot::end(Ending why) {
  if (ending == Ending::none) ending = why;
  process->kill();
}

int Slot::userCalls() const {
  return int(std::count_if(outstanding.begin(), outstanding.end(), [](const auto& e) { return !e.second->internal; }));
}

void runLater(Later& later) {
  for (auto& f : later) f();
  later.clear();
}

// make_exception_ptr may itself throw, for instance out of memory; then that exception is returned
// instead.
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

// The number goes just after the header's first quint32, the same place sendInternal reads it back
// from.
QByteArray PoolState::withRequest(QByteArray bytes) {
  const quint64 request = nextRequest();
  std::memcpy(bytes.data() + sizeof(quint32), &request, sizeof request);
  return bytes;
}

Slot* PoolState::slotAt(int number) {
  Q_ASSERT(lockedHere());
  auto it = slots.find(number);
  return it == slots.end() ? nullptr : it->second.get();
}

std::shared_ptr<Document> PoolState::document(int id) const {
  Q_ASSERT(lockedHere());
  auto found = documents.find(id);
  return found == documents.end() ? nullptr : found->second.lock();
}

int PoolState::liveSlots() const {
  Q_ASSERT(lockedHere());
  return int(std::count_if(slots.begin(), slots.end(), [](const auto& e) { return !e.second->ended(); }));
}

int PoolState::homesOf(const Slot& slot) const {
  Q_ASSERT(lockedHere());
  int homes = 0;
  for (const auto& [id, weak] : documents) {
    auto d = weak.lock();
    if (d && !d->closed && d->home == slot.number) ++homes;
  }
  return homes;
}

PoolLock::PoolLock(PoolState& state) : state_(state) {
  // Taken again by its holder, it would never be had.
  Q_ASSERT(!state_.lockedHere());
  state_.mutex.lock();
  state_.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

PoolLock::~PoolLock() {
  state_.holder.store(std::thread::id(), std::memory_order_relaxed);
  state_.mutex.unlock();
}

void send(PoolState& state, Slot& slot, const std::shared_ptr<Pending>& p, const QByteArray& bytes,
          const std::vector<engine_ipc::Native>& handles) {
  Q_ASSERT(state.lockedHere());
  // Recorded as outstanding before the bytes go, so a failing send that ends the process still
  // finds this call among the slot's calls.
  slot.outstanding[p->request] = p;
  p->slotNumber = slot.number;
  if (!p->internal) state.lastUsed = slot.number;
  // A channel that cannot take it is broken: the process is ended, and its end moves the call.
  if (!slot.process->send(bytes, handles)) slot.end(Ending::brokenChannel);
}

void sendInternal(PoolState& state, Slot& slot, const QByteArray& bytes, const std::vector<engine_ipc::Native>& handles,
                  std::function<void(Outcome&)> whileLocked, Kind kind, int rebuilds) {
  auto p = std::make_shared<Pending>();
  p->internal = true;
  p->kind = kind;
  p->rebuilds = rebuilds;
  // The request is read back from the message, so the caller must already have numbered it.
  std::memcpy(&p->request, bytes.constData() + sizeof(quint32), sizeof p->request);
  p->whileLocked = std::move(whileLocked);
  send(state, slot, p, bytes, handles);
}

void fail(const std::shared_ptr<Pending>& p, std::exception_ptr error, Later& later) {
  Outcome o;
  o.thrown = std::move(error);
  if (p->whileLocked) p->whileLocked(o);
  deliver(later, p, std::move(o));
}

void deliver(Later& later, const std::shared_ptr<Pending>& p, Outcome&& o) {
  // A call with no done has nothing queued. The outcome is held in a shared_ptr because it holds
  // move-only handles and the queued std::function must be copyable.
  if (!p->done) return;
  auto held = std::make_shared<Outcome>(std::move(o));
  later.push_back([p, held] { p->done(std::move(*held)); });
}

void endSender(PoolState& state, const Outcome& o) {
  Q_ASSERT(state.lockedHere());
  if (Slot* slot = state.slotAt(o.from)) slot->end(Ending::unreadable);
}

void forget(PoolState& state, Document& document) {
  Q_ASSERT(state.lockedHere());
  document.closed = true;
  state.documents.erase(document.id);
  for (auto& [number, slot] : state.slots) {
    if (slot->rebuilt.erase(document.id) && !slot->ended()) {
      sendInternal(state, *slot, closeMessage(state.nextRequest(), document.id), {}, {});
    }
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

std::shared_ptr<void> lendPixels(Outcome& o, const RenderedPixels& pixels, char** data) {
  // The byte count is width times height times 4, in qint64 so large renders do not overflow int:
  // 1000 by 500 names 2,000,000 bytes.
  if (pixels.width < 1 || pixels.height < 1 || !o.blocks) throw WireError("a render of no size");
  return o.blocks->lend(pixels.block, pixels.size, pixels.fresh, o.handles, qint64(pixels.width) * pixels.height * 4,
                        data);
}

}  // namespace tovrin::engine_pool
