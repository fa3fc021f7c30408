#pragma once
// The reader's keyboard map: key combinations to actions, with exact modifiers.

#include <Qt>

#include <optional>

namespace tovrin {

enum class ReaderKeyAction {
  undo,
  redo,
  open,
  focusSearch,
  save,
  copy,
  swallow,  // taken, does nothing
  highlight,
  note,
  zoomIn,
  zoomOut,
  fit,
  pageDown,
  pageUp,
  firstPage,
  lastPage,
  deleteActive,
  toggleMenus,
  escape,
};

// The action bound to a key press, or none. Only Ctrl, Shift, Alt and Meta count as
// modifiers; the keypad flag is ignored.
std::optional<ReaderKeyAction> readerKeyAction(int key, Qt::KeyboardModifiers modifiers);

// True for the actions that a focused text field owns: the field edits with these keys
// (or ignores them) and the reader must not act on them.
bool belongsToTextField(ReaderKeyAction action);

}  // namespace tovrin
