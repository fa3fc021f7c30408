#include "services/engine/program/call_placement.h"

#include "services/engine/program/document_rebuild.h"
#include "services/engine/program/pool_messages.h"

#include <cmath>

namespace tovrin::engine_pool {

using namespace engine_wire;
using engine_ipc::Native;

namespace {

// A page call this far from the one before is a jump.
constexpr int kJumpPages = 12;

std::exception_ptr notStarted(const QString& why) {
  return engineError(QStringLiteral("PdfException: The engine could not be started: ") + why);
}

// The failure of a call on a document given up.
std::exception_ptr givenUpFor(const Pending& p) {
  if (isPageCall(p.kind)) return std::make_exception_ptr(PdfPageTooComplexError());
  return std::make_exception_ptr(PdfOpenError(QString::fromLatin1(kTooComplexToOpen)));
}

// A process to be the home of a document: where another document of its file lives, else one
// with nothing to do, else a new one while there are fewer than the cores, else the least busy.
Slot* homeFor(PoolState& state, const Document& d, QString* why) {
  if (!d.fileKey.isEmpty()) {
    for (const auto& [id, weak] : state.documents) {
      auto other = weak.lock();
      if (other && other.get() != &d && !other->closed && other->fileKey == d.fileKey) {
        if (Slot* slot = state.slotAt(other->home); usable(slot)) return slot;
      }
    }
  }
  Slot* best = nullptr;
  std::pair<int, int> bestLoad{0, 0};
  for (auto& [number, slot] : state.slots) {
    if (!usable(slot.get())) continue;
    const std::pair<int, int> load{state.homesOf(*slot), slot->userCalls()};
    if (load == std::pair{0, 0}) return slot.get();
    if (!best || load < bestLoad) {
      best = slot.get();
      bestLoad = load;
    }
  }
  if (state.liveSlots() < processCap()) {
    if (Slot* fresh = state.start(why)) return fresh;
  }
  if (best) return best;
  // Every process is busy on a long call and there are as many as the cores: the least busy
  // of them, where the call waits its turn (or moves once that call has gone).
  for (auto& [number, slot] : state.slots) {
    if (slot->ended() || !slot->initError.isEmpty()) continue;
    if (!best || slot->userCalls() < best->userCalls()) best = slot.get();
  }
  if (!best) best = state.start(why);
  return best;
}

// A process for a call on a document's page list: the least busy of those where it is open;
// another (with nothing to do, or new) when its pages may spread and those are busy; else its
// home, or a new home.
Slot* slotFor(PoolState& state, Document& d, int generation, QString* why) {
  Slot* best = nullptr;
  int rebuilt = 0;
  for (auto& [number, slot] : state.slots) {
    if (!usable(slot.get()) || !rebuiltUsable(*slot, d, generation)) continue;
    ++rebuilt;
    const auto key = [&](const Slot* s) { return std::pair{s->userCalls(), s->number != d.home}; };
    if (!best || key(slot.get()) < key(best)) best = slot.get();
  }
  if (best && d.spread > rebuilt && best->userCalls() > 0) {
    for (auto& [number, slot] : state.slots) {
      if (usable(slot.get()) && slot->userCalls() == 0 && !slot->rebuilt.count(d.id)) return slot.get();
    }
    if (state.liveSlots() < processCap()) {
      if (Slot* fresh = state.start(why)) return fresh;
    }
  }
  if (best) return best;
  if (Slot* home = state.slotAt(d.home); usable(home)) return home;
  Slot* slot = homeFor(state, d, why);
  if (slot && !usable(state.slotAt(d.home))) d.home = slot->number;
  return slot;
}

// A packer job belongs to no document: it goes where a new document would, so that a file that
// ends its process ends one with as little else as can be.
void placePack(PoolState& state, const std::shared_ptr<Pending>& p, Later& later) {
  QString why;
  const Document none(0);
  Slot* slot = homeFor(state, none, &why);
  if (!slot) return fail(p, notStarted(why), later);
  std::vector<Native> handles;
  for (const auto& file : p->files) handles.push_back(file->native());
  send(state, *slot, p, p->message, handles);
}

void placeReplace(PoolState& state, const std::shared_ptr<Pending>& p, Later& later) {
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
  for (auto& [number, slot] : state.slots) {
    if (!usable(slot.get())) continue;
    int score = rebuiltUsable(*slot, d, p->generation) ? 1 : 0;
    std::set<int> counted;
    for (const PageSource& source : p->sources) {
      if (counted.insert(source.document->id).second && rebuiltUsable(*slot, *source.document, source.generation))
        ++score;
    }
    if (score > bestScore || (score == bestScore && slot->userCalls() < best->userCalls())) {
      best = slot.get();
      bestScore = score;
    }
  }
  QString why;
  if (!best) best = homeFor(state, d, &why);
  if (!best) return fail(p, notStarted(why), later);
  std::set<int> made;
  for (const PageSource& source : p->sources) {
    if (made.insert(source.document->id).second && !ensureRebuilt(state, *best, *source.document)) {
      return fail(p, engineError(best->rebuilt[source.document->id].broken), later);
    }
  }
  if (!ensureRebuilt(state, *best, d)) return fail(p, engineError(best->rebuilt[d.id].broken), later);
  best->rebuilt[d.id].replacing = true;
  p->sourceRecipes.clear();
  for (const PageSource& source : p->sources) p->sourceRecipes.push_back(source.document->recipe);
  ReplaceRequest request{d.id, p->generation + 1, {}};
  for (const PageSource& source : p->sources) request.pages.push_back({source.document->id, source.generation, source.index});
  send(state, *best, p, messageOf(Kind::replace, p->request, request), {});
}

}  // namespace

bool usable(const Slot* slot) { return slot && !slot->ended() && !slot->watch.stalled() && slot->initError.isEmpty(); }

void place(PoolState& state, const std::shared_ptr<Pending>& p, Later& later) {
  Q_ASSERT(state.lockedHere());
  if (p->kind == Kind::pack) return placePack(state, p, later);
  Document* d = p->document.get();
  const bool makes = p->kind == Kind::open || p->kind == Kind::fromJpeg;
  if (!makes) {
    if (d && d->givenUp) return fail(p, givenUpFor(*p), later);
    if (!d || d->closed || !d->recipe) return fail(p, engineError(QString::fromLatin1(kClosed)), later);
    if (p->generation != d->recipe->generation) return fail(p, engineError(QString::fromLatin1(kStalePage)), later);
    if (isPageCall(p->kind) && d->tooComplex.count({p->generation, p->index})) {
      return fail(p, std::make_exception_ptr(PdfPageTooComplexError()), later);
    }
    if (p->kind == Kind::render && p->cancel.cancelled()) return fail(p, engineError(QString::fromLatin1(kAbandoned)), later);
  }
  if (p->kind == Kind::replace) return placeReplace(state, p, later);
  QString why;
  Slot* slot = nullptr;
  if (makes) {
    state.documents[d->id] = p->document;
    Slot* last = state.slotAt(state.lastUsed);
    slot = p->kind == Kind::fromJpeg && usable(last) ? last : homeFor(state, *d, &why);
    if (slot) {
      d->home = slot->number;
      slot->rebuilt[d->id] = Rebuilt(0);
    }
  } else {
    slot = slotFor(state, *d, p->generation, &why);
    if (slot && !ensureRebuilt(state, *slot, *d)) return fail(p, engineError(slot->rebuilt[d->id].broken), later);
    // A search walks the pages without moving the reader: not a jump.
    if (slot && isPageCall(p->kind) && p->kind != Kind::find) {
      if (d->lastPage >= 0 && std::abs(p->index - d->lastPage) > kJumpPages) slot->growth.jumped(p->index < d->lastPage);
      d->lastPage = p->index;
    }
  }
  if (!slot) return fail(p, notStarted(why), later);
  std::vector<Native> handles;
  if (p->file) handles.push_back(p->file->native());
  send(state, *slot, p, p->message, handles);
}

}  // namespace tovrin::engine_pool
