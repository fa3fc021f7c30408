#include "services/engine/program/heap_growth.h"

#include <algorithm>
#include <utility>

namespace tovrin::engine_pool {

void HeapGrowth::told(qint64 heap) {
  heap_ = heap;
  if (least_ < 0 || heap_ < least_) least_ = heap_;
}

void HeapGrowth::jumped(bool back) {
  jumped_ = true;
  // Back: what the walk to the pages after this one kept counts as growth.
  if (back && unwalked_ >= 0) least_ = std::min(least_, unwalked_);
}

void HeapGrowth::pageCallAnswered() {
  // Walking up to the reader's page again is what reading there costs, not growth.
  if (std::exchange(walkAhead_, false)) least_ = heap_;
}

void HeapGrowth::documentCallAnswered() {
  least_ = heap_;
  unwalked_ = -1;
}

bool HeapGrowth::due(qint64 after, qint64 afterJump) {
  if (reopening_ > 0 || least_ < 0) return false;
  if (heap_ - least_ < (jumped_ ? afterJump : after)) return false;
  jumped_ = false;
  return true;
}

void HeapGrowth::reopenAnswered(engine_wire::Reopened done) {
  if (done == engine_wire::Reopened::notNow) reopenLater_ = true;
  // Once they are all done (the old documents have gone), growth is counted from what the next
  // page call holds, which walks the new ones' page trees up to the reader; one that could not be
  // opened again just then is tried again on a later answer.
  if (--reopening_ == 0 && !std::exchange(reopenLater_, false)) {
    least_ = unwalked_ = heap_;
    walkAhead_ = true;
  }
}

void HeapGrowth::roundSent() {
  if (reopening_ == 0) least_ = heap_;
}

}  // namespace tovrin::engine_pool
