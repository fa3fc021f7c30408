#pragma once
// The blocks of pixels a process has lent here, each mapped once: those whose images are still
// drawn on, and those given back, which the process may draw in again. A block is lent to one
// image at a time: a process that lends one again before it was given back is not believed. Any
// thread (an image lets its block go wherever it is destroyed); never under the pool's lock.

#include "services/engine/program/engine_process.h"

#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace tovrin::engine_pool {

class BlockLedger : public std::enable_shared_from_this<BlockLedger> {
 public:
  explicit BlockLedger(std::weak_ptr<EngineProcess> process) : process_(std::move(process)) {}

  // The block named by a render's answer, held by what it gives until the image has gone.
  // Throws WireError when the answer names a block it cannot have.
  std::shared_ptr<void> lend(quint64 id, qint64 size, bool fresh, std::vector<engine_ipc::OwnedHandle>& handles,
                             qint64 needed, char** data);
  // The process let go of a block it was given back.
  void dropped(quint64 id);
  // The process has ended: images still drawn on keep their blocks, the rest go.
  void ended();

 private:
  void giveBack(quint64 id);

  std::mutex mutex_;
  std::weak_ptr<EngineProcess> process_;
  std::unordered_map<quint64, std::shared_ptr<engine_ipc::SharedBlock>> mapped_;
  std::set<quint64> lent_;
};

}  // namespace tovrin::engine_pool
