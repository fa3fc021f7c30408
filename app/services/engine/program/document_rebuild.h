#pragma once
// Rebuilding a document in a process other than the one that made it: from how it was made (its
// file and password, a JPEG, or the pages of other documents, rebuilt there first as needed).
// A rebuild that fails marks the document broken in that process, with why; one that succeeds
// clears the count of processes that ended while rebuilding it. Under the pool's lock.

#include "services/engine/program/pool_state.h"

namespace tovrin::engine_pool {

// Whether the document's page list of `generation` is there, whole and not being replaced.
bool rebuiltUsable(const Slot& slot, const Document& d, int generation);
// Rebuilds the document's current page list there unless it is; false when it could not be
// rebuilt there before.
bool ensureRebuilt(PoolState& state, Slot& slot, Document& d);

// What makes the document of a JPEG, as first made and as rebuilt.
QByteArray jpegMessage(quint64 request, int id, const Recipe& recipe);

}  // namespace tovrin::engine_pool
