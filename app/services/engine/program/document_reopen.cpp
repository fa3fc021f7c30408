/*
 * When a live slot's heap growth says a reopen is due, sends a reopen for each document there that
 * came straight from its file at generation zero and is usable, then marks the round sent. Answers
 * find the slot again by its number and tell growth whether the reopen took.
 */
#include "services/engine/program/document_reopen.h"

#include "services/engine/program/document_rebuild.h"
#include "services/engine/program/pool_messages.h"

namespace tovrin::engine_pool {

using namespace engine_wire;

void reopenIfGrown(PoolState& state, Slot& slot) {
  Q_ASSERT(state.lockedHere());
  if (slot.ended() || !slot.growth.due(state.reopenAfter, state.reopenAfterJump)) return;
  const int number = slot.number;
  for (const auto& [id, copy] : slot.rebuilt) {
    std::shared_ptr<Document> d = state.document(id);
    // Page-built, JPEG and empty documents, and files whose page list has been replaced, have no
    // file to reopen from.
    if (!d || d->closed || !d->recipe || d->recipe->kind != Recipe::Kind::file || d->recipe->generation != 0 ||
        !rebuiltUsable(slot, *d, 0)) {
      continue;
    }
    slot.growth.reopenSent();
    const QByteArray message =
        messageOf(Kind::reopen, state.nextRequest(), ReopenRequest{id, d->recipe->withPassword, d->recipe->password});
    sendInternal(state, slot, message, {}, [&state, number](Outcome& o) {
      Slot* s = state.slotAt(number);
      if (!s) return;
      const bool answered = o.failure == Failure::none && !o.thrown && !o.payload.isEmpty();
      Reader r(o.payload);
      const auto outcome = answered ? readReopened(r) : Reopened::no;
      if (outcome == Reopened::yes) ++state.reopened;
      s->growth.reopenAnswered(outcome);
    }, Kind::reopen);
  }
  // Nothing here can be opened again: the growth stays, and is counted from here.
  slot.growth.roundSent();
}

}  // namespace tovrin::engine_pool
