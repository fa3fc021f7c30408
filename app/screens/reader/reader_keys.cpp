/*
 * Maps key presses to reader commands through one fixed table. readerKeyCommand reduces the
 * modifiers to Ctrl, Shift, Alt and Meta and returns the command of the first row whose key and
 * reduced modifiers both match exactly, so Ctrl+Shift+Z finds redo and never the Ctrl+Z undo row.
 * belongsToTextField names the commands whose keys a focused field keeps for itself.
 */
#include "screens/reader/reader_keys.h"

#include <array>

namespace tovrin {
namespace {

// One row of the map: a key code, the exact set of modifiers that must be held, and the command it
// triggers.
struct Binding {
  int key;
  Qt::KeyboardModifiers modifiers;
  ReaderCommandId command;
};

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kMeta = Qt::MetaModifier;
constexpr Qt::KeyboardModifiers kMetaShift = Qt::MetaModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

// Scanned in order, and the first match wins. One key may appear in several rows with different
// modifiers, and several rows may lead to one command, as Ctrl+Y and Ctrl+Shift+Z both do for
// redo.
const std::array kBindings{
    Binding{Qt::Key_Z, kCtrl, ReaderCommandId::undo},
    Binding{Qt::Key_Z, kCtrlShift, ReaderCommandId::redo},
    Binding{Qt::Key_Y, kCtrl, ReaderCommandId::redo},
    Binding{Qt::Key_Z, kMeta, ReaderCommandId::undo},
    Binding{Qt::Key_Z, kMetaShift, ReaderCommandId::redo},
    Binding{Qt::Key_O, kCtrl, ReaderCommandId::open},
    Binding{Qt::Key_F, kCtrl, ReaderCommandId::focusSearch},
    Binding{Qt::Key_S, kCtrl, ReaderCommandId::save},
    Binding{Qt::Key_C, kCtrl, ReaderCommandId::copy},
    Binding{Qt::Key_C, kMeta, ReaderCommandId::copy},
    Binding{Qt::Key_F3, kNone, ReaderCommandId::findNext},
    Binding{Qt::Key_F3, kShift, ReaderCommandId::findPrevious},
    Binding{Qt::Key_H, kCtrl, ReaderCommandId::highlight},
    Binding{Qt::Key_N, kCtrl, ReaderCommandId::note},
    Binding{Qt::Key_Equal, kCtrl, ReaderCommandId::zoomIn},
    // The plus sign needs Shift on many layouts; the key that gives it counts either way.
    Binding{Qt::Key_Plus, kCtrl, ReaderCommandId::zoomIn},
    Binding{Qt::Key_Plus, kCtrlShift, ReaderCommandId::zoomIn},
    Binding{Qt::Key_Minus, kCtrl, ReaderCommandId::zoomOut},
    Binding{Qt::Key_0, kCtrl, ReaderCommandId::fit},
    Binding{Qt::Key_PageDown, kNone, ReaderCommandId::pageDown},
    Binding{Qt::Key_PageUp, kNone, ReaderCommandId::pageUp},
    Binding{Qt::Key_Home, kCtrl, ReaderCommandId::firstPage},
    Binding{Qt::Key_End, kCtrl, ReaderCommandId::lastPage},
    Binding{Qt::Key_Delete, kNone, ReaderCommandId::deleteActive},
    Binding{Qt::Key_G, kCtrl, ReaderCommandId::swallow},
    Binding{Qt::Key_G, kCtrlShift, ReaderCommandId::swallow},
    Binding{Qt::Key_F8, kNone, ReaderCommandId::toggleMenus},
    Binding{Qt::Key_Escape, kNone, ReaderCommandId::escape},
};

}  // namespace

std::optional<ReaderCommandId> readerKeyCommand(int key, Qt::KeyboardModifiers modifiers) {
  // The mask drops the keypad and other flags, so Ctrl with keypad Enter compares as plain Ctrl.
  // Alt is kept, and no row lists it, so any combination that includes Alt finds nothing.
  const Qt::KeyboardModifiers held =
      modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  for (const Binding& b : kBindings) {
    if (b.key == key && b.modifiers == held) return b.command;
  }
  return std::nullopt;
}

// Commands not listed here, such as save, zoomIn or escape, go to the reader even while a text
// field has focus.
bool belongsToTextField(ReaderCommandId command) {
  switch (command) {
    case ReaderCommandId::undo:
    case ReaderCommandId::redo:
    case ReaderCommandId::copy:
    case ReaderCommandId::highlight:
    case ReaderCommandId::note:
    case ReaderCommandId::pageDown:
    case ReaderCommandId::pageUp:
    case ReaderCommandId::firstPage:
    case ReaderCommandId::lastPage:
    case ReaderCommandId::deleteActive:
      return true;
    default:
      return false;
  }
}

}  // namespace tovrin
