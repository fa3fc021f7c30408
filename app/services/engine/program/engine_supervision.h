#pragma once
// The engine processes' lives: starting one, what each sends (answers, page sizes read in the
// background, blocks let go), and each end, which is handled in one place whatever ended it (a
// crash, a channel that broke, an answer that did not read, the watchdog, a process idle for a
// while). At an end the calls it had move to other processes, or fail once their process has
// ended while working on them twice (at once past the deadline), and a document whose rebuild
// ended its process twice is given up. The watchdog ends a process whose call is past its
// deadline, moves what waits behind a call that has run long, tells cancelled renders and ends
// processes that have had nothing to do for a while.

#include "services/engine/program/pool_state.h"

namespace tovrin::engine_pool {

// Starts a process, sends it the library to load and the settings; null with the reason when it
// cannot be started. Under the pool's lock.
Slot* startProcess(PoolState& state, QString* why);

// The watchdog's loop, on a thread of its own, until the program ends.
void watch(PoolState& state);
// Has the watchdog look now (a render cancelled is told to its process at once). Any thread.
void wakeWatch(PoolState& state);

// At exit the processes go first, and nothing they still send is delivered.
void shutdown(PoolState& state);

}  // namespace tovrin::engine_pool
