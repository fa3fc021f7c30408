/*
 * Maps the pixel blocks an engine process sends with its renders and tracks which of them are lent
 * out. lend maps or finds a block, marks it lent and returns a lease. When the lease ends it calls
 * giveBack, which tells the process the block is free, or unmaps it once the process has ended.
 * dropped and ended unmap only blocks that are not lent.
 */
#include "services/engine/program/block_ledger.h"

#include "services/engine/program/pool_messages.h"

namespace tovrin::engine_pool {

using engine_ipc::OwnedHandle;
using engine_ipc::SharedBlock;
using engine_wire::WireError;

std::shared_ptr<void> BlockLedger::lend(quint64 id, qint64 size, bool fresh, std::vector<OwnedHandle>& handles,
                                        qint64 needed, char** data) {
  std::unique_lock lock(mutex_);
  // Blocks are numbered from 1.
  if (id == 0) throw WireError("a block of pixels numbered out of range");
  if (lent_.count(id)) throw WireError("a block of pixels lent twice");
  std::shared_ptr<SharedBlock> block;
  if (fresh) {
    // A fresh id must not be mapped already, and its block must hold at least needed bytes; only
    // the first handle is used.
    if (handles.empty() || mapped_.count(id) || size < needed) throw WireError("a new block of pixels that does not read");
    std::optional<SharedBlock> opened = SharedBlock::open(std::move(handles[0]), size);
    if (!opened) throw WireError("pixels that cannot be mapped");
    block = mapped_[id] = std::make_shared<SharedBlock>(std::move(*opened));
  } else {
    auto it = mapped_.find(id);
    if (it == mapped_.end() || it->second->size() < needed) throw WireError("a block of pixels not known here");
    block = it->second;
  }
  lent_.insert(id);
  lock.unlock();
  *data = block->data();
  struct Lease {
    std::shared_ptr<BlockLedger> ledger;
    quint64 id;
    std::shared_ptr<SharedBlock> block;
    // The lease holds both the ledger and the block, so both outlive any erase from mapped_ until
    // the image lets go.
    ~Lease() { ledger->giveBack(id); }
  };
  // Made in place: a copy going would give the block back at once.
  return std::shared_ptr<Lease>(new Lease{shared_from_this(), id, std::move(block)});
}

void BlockLedger::dropped(quint64 id) {
  std::lock_guard lock(mutex_);
  if (!lent_.count(id)) mapped_.erase(id);
}

void BlockLedger::ended() {
  std::lock_guard lock(mutex_);
  process_.reset();
  for (auto it = mapped_.begin(); it != mapped_.end();) it = lent_.count(it->first) ? std::next(it) : mapped_.erase(it);
}

void BlockLedger::giveBack(quint64 id) {
  std::shared_ptr<EngineProcess> process;
  {
    std::lock_guard lock(mutex_);
    lent_.erase(id);
    // The message is sent after the lock is released, so send never runs under the ledger's mutex.
    process = process_.lock();
    if (!process) mapped_.erase(id);
  }
  if (!process) return;
  process->send(giveBackMessage(id));
}

}  // namespace tovrin::engine_pool
