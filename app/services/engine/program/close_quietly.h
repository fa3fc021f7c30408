#pragma once
// Closing documents whose failure to close nobody needs to hear of.
#include <QList>

#include <QCoro/QCoroTask>

#include "services/engine/program/pdf_engine.h"

namespace tovrin {

// Closes the documents in their order, ignoring failures to close: closing loses nothing, and
// whatever was made from them is made or has failed already. Each document also closes itself
// when its last copy goes, so a path that skips this still releases them. Not awaited, it closes
// them on its own; the task holds copies of them until then.
QCoro::Task<> closeQuietly(QList<EngineDocument> documents);

}  // namespace tovrin
