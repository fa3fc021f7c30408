#pragma once
// The memory policy of one engine process. PDFium keeps what it parses of a document until the
// document closes, so a process that has drawn many pages holds much more than one that drew a
// few. Once its heap has grown past a bound (past a small one after a jump), the documents there
// that were read from their files are opened again in it, between two calls, and the old ones
// let go. The pool owns one of these for each process and calls it under its lock.

#include "services/engine/wire/engine_wire.h"

#include <QtGlobal>

namespace tovrin::engine_pool {

class HeapGrowth {
 public:
  // The heap in use, as an answer tells it.
  void told(qint64 heap);
  qint64 heap() const { return heap_; }

  // A page call far from the page before it; `back` when it is before it.
  void jumped(bool back);
  // A page call answered, before it is delivered.
  void pageCallAnswered();
  // A call that opened, saved or made a document answered: what that costs is not growth.
  void documentCallAnswered();

  // Whether the documents here are due to be opened again; if so, the jump is forgotten.
  bool due(qint64 after, qint64 afterJump);
  // One reopen sent, and its answer (`Reopened::no` when it failed).
  void reopenSent() { ++reopening_; }
  void reopenAnswered(engine_wire::Reopened done);
  // After a round of reopens: none could be sent, so the growth stays and is counted from here.
  void roundSent();

 private:
  // The heap in use as last told, and its least since the documents here were last opened again.
  qint64 heap_ = 0;
  qint64 least_ = -1;
  // The heap once they were last opened again, before any page was looked for: PDFium keeps what
  // it parsed walking the page tree to a page, which a jump back leaves behind. -1 when unknown.
  qint64 unwalked_ = -1;
  bool walkAhead_ = false;    // the next page call walks the new documents' page tree
  int reopening_ = 0;         // documents being opened again
  bool reopenLater_ = false;  // one of them could not be just then
  bool jumped_ = false;       // a page call went far from the page before it
};

}  // namespace tovrin::engine_pool
