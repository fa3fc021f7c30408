#pragma once
// Which process a call goes to. A new document gets a home: where another document of its file
// lives, else a process with nothing to do, else a new one while there are fewer than the cores,
// else the least busy. A call on a document goes where its page list is open, the least busy of
// those, rebuilt first where it is not; to another process when its pages may spread and those
// are busy. A call that cannot be placed (its document closed, given up or changed, its page too
// complex, its render abandoned, no process to be had) fails at once. Under the pool's lock.

#include "services/engine/program/pool_state.h"

namespace tovrin::engine_pool {

// Sends the call to a process where its document is open, opening it there first when needed;
// or fails it, its completion in `later`.
void place(PoolState& state, const std::shared_ptr<Pending>& p, Later& later);

// Whether new calls may go there: it runs, started well, and nothing holds its queue back.
bool usable(const Slot* slot);

}  // namespace tovrin::engine_pool
