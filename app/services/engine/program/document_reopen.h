#pragma once
// Opening documents again in the process that has them, between two calls, so that it lets go
// of what the engine parsed of them (when, HeapGrowth says). Under the pool's lock.

#include "services/engine/program/pool_state.h"

namespace tovrin::engine_pool {

// After an answer: the documents there that were read from their files are opened again where
// the process has grown past its bound.
void reopenIfGrown(PoolState& state, Slot& slot);

}  // namespace tovrin::engine_pool
