#pragma once
// The reader's keyboard map: key combinations to the reader's commands, with exact modifiers.

#include "models/app_settings.h"
#include "screens/reader/reader_commands.h"

#include <Qt>

#include <optional>

namespace tovrin {

// The command bound to a key press, or none. Only Ctrl, Shift, Alt and Meta count as
// modifiers; the keypad flag is ignored.
std::optional<ReaderCommandId> readerKeyCommand(int key, Qt::KeyboardModifiers modifiers);

// True for the commands whose keys a focused text field owns: the field edits with these keys
// (or ignores them) and the reader must not act on them.
bool belongsToTextField(ReaderCommandId command);

}  // namespace tovrin
