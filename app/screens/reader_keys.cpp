/*
 * A fixed table pairs each key with one exact modifier set and a reader action. readerKeyAction
 * reduces the event's modifiers to Ctrl, Shift, Alt and Meta, then returns the action of the entry
 * whose key and reduced set both match. belongsToTextField marks the actions that a focused text
 * field keeps for itself.
 */
#include "screens/reader_keys.h"

#include <array>

namespace tovrin {
namespace {

// One row of the map: the key code, the exact modifier set it needs, and the resulting action.
struct Binding {
  int key;
  Qt::KeyboardModifiers modifiers;
  ReaderKeyAction action;
};

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kMeta = Qt::MetaModifier;
constexpr Qt::KeyboardModifiers kMetaShift = Qt::MetaModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

// No key and modifier pair appears twice, so the order of rows never changes which action is
// found.
const std::array kBindings{
    Binding{Qt::Key_Z, kCtrl, ReaderKeyAction::undo},
    Binding{Qt::Key_Z, kCtrlShift, ReaderKeyAction::redo},
    Binding{Qt::Key_Y, kCtrl, ReaderKeyAction::redo},
    Binding{Qt::Key_Z, kMeta, ReaderKeyAction::undo},
    Binding{Qt::Key_Z, kMetaShift, ReaderKeyAction::redo},
    Binding{Qt::Key_O, kCtrl, ReaderKeyAction::open},
    Binding{Qt::Key_F, kCtrl, ReaderKeyAction::focusSearch},
    Binding{Qt::Key_S, kCtrl, ReaderKeyAction::save},
    Binding{Qt::Key_C, kCtrl, ReaderKeyAction::copy},
    Binding{Qt::Key_C, kMeta, ReaderKeyAction::copy},
    Binding{Qt::Key_F3, kNone, ReaderKeyAction::swallow},
    Binding{Qt::Key_F3, kShift, ReaderKeyAction::swallow},
    Binding{Qt::Key_H, kCtrl, ReaderKeyAction::highlight},
    Binding{Qt::Key_N, kCtrl, ReaderKeyAction::note},
    Binding{Qt::Key_Equal, kCtrl, ReaderKeyAction::zoomIn},
    // The plus sign needs Shift on many layouts; the key that gives it counts either way.
    Binding{Qt::Key_Plus, kCtrl, ReaderKeyAction::zoomIn},
    Binding{Qt::Key_Plus, kCtrlShift, ReaderKeyAction::zoomIn},
    Binding{Qt::Key_Minus, kCtrl, ReaderKeyAction::zoomOut},
    Binding{Qt::Key_0, kCtrl, ReaderKeyAction::fit},
    Binding{Qt::Key_PageDown, kNone, ReaderKeyAction::pageDown},
    Binding{Qt::Key_PageUp, kNone, ReaderKeyAction::pageUp},
    Binding{Qt::Key_Home, kCtrl, ReaderKeyAction::firstPage},
    Binding{Qt::Key_End, kCtrl, ReaderKeyAction::lastPage},
    Binding{Qt::Key_Delete, kNone, ReaderKeyAction::deleteActive},
    Binding{Qt::Key_G, kCtrl, ReaderKeyAction::swallow},
    Binding{Qt::Key_G, kCtrlShift, ReaderKeyAction::swallow},
    Binding{Qt::Key_F8, kNone, ReaderKeyAction::toggleMenus},
    Binding{Qt::Key_Escape, kNone, ReaderKeyAction::escape},
};

}  // namespace

std::optional<ReaderKeyAction> readerKeyAction(int key, Qt::KeyboardModifiers modifiers) {
  // Masking drops flags such as the keypad flag, so a keypad key matches the same row as its
  // main-keyboard twin. The comparison after it is exact: Ctrl+Shift+Z leaves Ctrl|Shift and finds
  // redo, not undo, and Ctrl+Alt+Z finds nothing.
  const Qt::KeyboardModifiers held =
      modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  for (const Binding& b : kBindings) {
    // A linear scan; the table is small enough that no index is kept.
    if (b.key == key && b.modifiers == held) return b.action;
  }
  return std::nullopt;
}

// Actions not listed here, such as open, save, zoom, escape and swallow, stay with the reader even
// while a field has focus.
bool belongsToTextField(ReaderKeyAction action) {
  switch (action) {
    case ReaderKeyAction::undo:
    case ReaderKeyAction::redo:
    case ReaderKeyAction::copy:
    case ReaderKeyAction::highlight:
    case ReaderKeyAction::note:
    case ReaderKeyAction::pageDown:
    case ReaderKeyAction::pageUp:
    case ReaderKeyAction::firstPage:
    case ReaderKeyAction::lastPage:
    case ReaderKeyAction::deleteActive:
      return true;
    default:
      return false;
  }
}

}  // namespace tovrin
