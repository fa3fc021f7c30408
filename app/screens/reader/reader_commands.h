#pragma once
// The reader's commands: ids, one table of their actions, and one rule that says for every
// surface (ribbon, peek bar, keys, context menu, docks, locked banner, side pane) whether a
// command shows, greys or hides there, with its label, icon and active state, and whether the
// surface itself is on screen. The rule reads one snapshot of the reader; the surfaces list ids
// and ask it, so no control and no surface is shown around it.

#include "models/app_settings.h"
#include "models/markup.h"
#include "services/document/reader_mode.h"
#include "widgets/icon.h"

#include <QRgb>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;

namespace tovrin {

enum class ReaderMenuTab { home, edit, comment, view, tools };
QString displayName(ReaderMenuTab tab);
// "n / N", or "—" while the page count is 0.
QString pageLabel(int currentPage, int pageCount);

enum class ReaderCommandId {
  // file cluster and hand-offs
  back,
  open,
  save,
  exportCopy,
  lock,
  print,
  share,
  // history and selection
  undo,
  redo,
  copy,
  highlight,
  underline,
  strike,
  note,
  markupColor,  // argument: the colour as an ARGB integer
  // modes
  hand,
  editText,
  write,
  sign,
  toggleReadPreview,
  deleteActive,
  escape,
  // page view
  zoomIn,
  zoomOut,
  fit,
  goToPage,
  pageDown,
  pageUp,
  firstPage,
  lastPage,
  // bars and panes
  togglePane,
  hideMenus,
  showMenus,
  toggleMenus,
  focusSearch,
  menuTab,      // argument: a ReaderMenuTab as an integer
  readingMode,  // argument: a ReadingMode as an integer
  layoutMode,   // argument: a PageLayoutMode as an integer
  findPdf,
  // tools
  merge,
  split,
  extract,
  ocr,
  text,
  images,
  compress,
  resize,
  convert,
  // docks, banner, side pane and context menu
  removeAllEdits,
  removeEdit,
  restyle,       // argument: a WriteRestyle
  activeFont,    // the active edit's font: a label, pressing it does nothing
  cancelSign,
  deleteSignature,
  doneSignature,
  openNote,      // argument: the markup's id
  removeMarkup,  // argument: the markup's id; says so in a bar
  deleteMark,    // argument: the markup's id; quietly
  // find in the document
  findNext,
  findPrevious,
  closeFind,
  // keys that are taken and do nothing
  swallow,
};

// Where a command is offered, and the parts of the screen around the pages. The ribbon's bar is
// its top row (file cluster, tabs, page pill, read-mode eye, chevron); its panel is the chosen
// tab's groups. The signature dock is the one shown while placing; the adjust dock the one of a
// placed signature. The edit dock holds the typing style row and the original and edited lines.
enum class ReaderSurface {
  ribbonBar,
  ribbonPanel,
  peekBar,
  keys,
  contextMenu,
  editDock,
  editDockStyle,
  editDockCompare,
  signatureDock,
  signatureAdjustDock,
  lockedBanner,
  sidePane,
  scrubber,
  findBar,
};

// One snapshot of the reader, from which every surface's commands are read, and whether each
// surface is on screen.
struct ReaderCommandState {
  QString fileName;
  int currentPage = 1;
  int pageCount = 0;
  ReaderMenuTab menuTab = ReaderMenuTab::home;
  ReadingMode readingMode = ReadingMode::paper;
  PageLayoutMode layoutMode = PageLayoutMode::continuous;
  QRgb markupColor = 0xFFF4D35E;
  bool narrow = false;   // the window is narrower than the wide ribbon
  bool hasText = false;  // some selected range has text that is not blank
  bool canUndo = false;
  bool canRedo = false;
  bool activeEdit = false;
  bool activeEditTyped = false;  // the active edit is a typed box
  bool hasInPlaceEdits = false;
  std::optional<QString> activeEditLabel;
  bool activeSignature = false;  // a placed signature is selected
  // The context menu's: the markup under the pointer.
  std::optional<MarkupKind> pointedMarkup;
  ReaderMode mode = ReaderMode::hand;
  bool locked = false;
  bool menusHidden = false;
  bool sidePaneOpen = false;
  // The find field has the keyboard or holds text; how many places it found so far.
  bool findShown = false;
  int findMatches = 0;

  bool operator==(const ReaderCommandState&) const = default;
};

enum class Availability { show, grey, hide };

struct CommandLook {
  Availability availability = Availability::show;
  QString label;  // the text, or the tooltip of a surface that shows an icon only
  std::optional<Icon> icon;
  bool active = false;
};

// The one rule. argument tells apart the entries of one command (a tab, a look, a colour).
CommandLook availability(ReaderCommandId id, const ReaderCommandState& state, ReaderSurface surface,
                         const QVariant& argument = {});
// Whether the surface itself is on screen. The keys and the context menu are always at hand.
bool surfaceShown(ReaderSurface surface, const ReaderCommandState& state);

struct ReaderCommand {
  using Run = std::function<void(const QVariant& argument)>;
  ReaderCommandId id;
  Run run;
};

class ReaderCommandTable {
 public:
  // Where the snapshot comes from when a surface runs a command.
  void setSnapshot(std::function<ReaderCommandState()> snapshot) { snapshot_ = std::move(snapshot); }
  ReaderCommandState snapshot() const { return snapshot_ ? snapshot_() : ReaderCommandState{}; }

  // A later entry for the same id replaces the earlier one.
  void add(ReaderCommandId id, ReaderCommand::Run run);
  void add(ReaderCommandId id, std::function<void()> run);

  bool has(ReaderCommandId id) const { return find(id) != nullptr; }
  // The rule over that snapshot; a command that is not in the table shows (a label) but has no
  // action.
  CommandLook look(ReaderCommandId id, const ReaderCommandState& state, ReaderSurface surface,
                   const QVariant& argument = {}) const;
  // Whether a press runs it: in the table and shown.
  bool enabled(ReaderCommandId id, const ReaderCommandState& state, ReaderSurface surface,
               const QVariant& argument = {}) const;
  // Runs the command when a press on that surface runs it now; true when it ran.
  bool trigger(ReaderCommandId id, ReaderSurface surface = ReaderSurface::keys, const QVariant& argument = {}) const;
  // The same over a snapshot the surface completed (the context menu adds the markup pointed at).
  bool trigger(ReaderCommandId id, const ReaderCommandState& state, ReaderSurface surface,
               const QVariant& argument = {}) const;
  const std::vector<ReaderCommand>& commands() const { return commands_; }

 private:
  const ReaderCommand* find(ReaderCommandId id) const;

  std::vector<ReaderCommand> commands_;
  std::function<ReaderCommandState()> snapshot_;
};

// A button of a dock, banner or pane as the command's: its label, and hidden, greyed or shown;
// a press triggers the command through the table. syncCommand follows a later snapshot.
void bindCommand(QAbstractButton* button, const ReaderCommandTable& table, ReaderCommandId id, ReaderSurface surface,
                 QVariant argument = {});
void syncCommand(QAbstractButton* button, const ReaderCommandTable& table, ReaderCommandId id, ReaderSurface surface,
                 const QVariant& argument = {});

}  // namespace tovrin
