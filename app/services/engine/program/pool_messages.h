#pragma once
// The pool's messages to its engine processes, built whole, and what it reads of their answers.

#include "services/engine/program/engine_pool.h"
#include "services/engine/wire/engine_wire.h"

#include <QByteArray>

#include <chrono>

namespace tovrin::engine_pool {

// A message of `kind` with `body` after its header.
template <typename Body>
QByteArray messageOf(engine_wire::Kind kind, quint64 request, const Body& body) {
  engine_wire::Writer w = engine_wire::message(kind, request);
  write(w, body);
  return w.take();
}

QByteArray openMessage(quint64 request, int id, engine_wire::SizesAtOpen sizes, bool withPassword, const QByteArray& password);
QByteArray closeMessage(quint64 request, int id);
QByteArray boundMessage(std::chrono::milliseconds bound);
QByteArray holdMessage(bool hold);
QByteArray cancelMessage(quint64 request);
QByteArray giveBackMessage(quint64 block);

// The page list of an answer to open, fromJpeg or replace.
MadeList readMadeList(engine_wire::Reader& r);

}  // namespace tovrin::engine_pool
