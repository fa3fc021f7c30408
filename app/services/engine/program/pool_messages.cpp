/*
 * Builds each fixed-shape message the pool sends its engine processes by pairing a wire kind with
 * its body through messageOf, and copies the page infos and facts of an answer's page list into
 * the pool's MadeList.
 */
#include "services/engine/program/pool_messages.h"

namespace tovrin::engine_pool {

using namespace engine_wire;

QByteArray openMessage(quint64 request, int id, SizesAtOpen sizes, bool withPassword, const QByteArray& password) {
  return messageOf(Kind::open, request, OpenRequest{id, sizes, withPassword, password});
}

QByteArray closeMessage(quint64 request, int id) { return messageOf(Kind::close, request, DocumentRequest{id}); }

QByteArray boundMessage(std::chrono::milliseconds bound) {
  return messageOf(Kind::setBound, 0, BoundRequest{qint64(bound.count())});
}

QByteArray holdMessage(bool hold) { return messageOf(Kind::holdIdle, 0, HoldIdleRequest{hold}); }

// The call to cancel travels in the body; the message itself carries request 0, like the bound,
// hold and give-back messages.
QByteArray cancelMessage(quint64 request) { return messageOf(Kind::cancel, 0, CancelRequest{request}); }

QByteArray giveBackMessage(quint64 block) { return messageOf(Kind::giveBack, 0, BlockNote{block}); }

MadeList readMadeList(Reader& r) {
  engine_detail::PageList read = readPageList(r);
  MadeList list;
  list.infos = std::move(read.infos);
  list.facts = std::move(read.facts);
  return list;
}

}  // namespace tovrin::engine_pool
