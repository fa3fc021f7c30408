/*
 * Closes each document in turn, awaiting each close and swallowing whatever it throws, so the
 * later ones still close.
 */
#include "services/engine/program/close_quietly.h"

namespace tovrin {

QCoro::Task<> closeQuietly(QList<EngineDocument> documents) {
  for (auto& document : documents) {
    try {
      co_await document.close();
    } catch (...) {
    }
  }
}

}  // namespace tovrin
