#pragma once
// The reader's commands in one table: each has an id, its action and its enabled rule, read
// from one snapshot of the reader. The ribbon, the peek bar, the keyboard map and the context
// menu all run commands from this table, so a command is wired once for every surface.

#include <QRgb>
#include <QVariant>

#include <functional>
#include <vector>

namespace tovrin {

enum class ReaderMenuTab { home, edit, comment, view, tools };

enum class ReaderCommandId {
  // file cluster and hand-offs
  back,
  open,
  save,
  saveEdited,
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
  // keys that are taken and do nothing
  swallow,
};

// One snapshot of the reader, from which every enabled rule is read.
struct ReaderCommandState {
  bool hasSelection = false;  // some range is selected
  bool hasText = false;       // some selected range has text that is not blank
  bool editMode = false;
  bool writeMode = false;
  bool signMode = false;
  bool readPreview = false;
  bool menusHidden = false;
  bool locked = false;
  bool busy = false;
  bool canUndo = false;
  bool canRedo = false;
  bool activeEdit = false;
  bool activeSignature = false;
  int pageCount = 0;

  bool operator==(const ReaderCommandState&) const = default;
};

struct ReaderCommand {
  using Run = std::function<void(const QVariant& argument)>;
  using Rule = std::function<bool(const ReaderCommandState&)>;
  ReaderCommandId id;
  Run run;
  Rule enabled;  // empty: always enabled
};

class ReaderCommandTable {
 public:
  // Where the snapshot comes from when a surface runs a command.
  void setSnapshot(std::function<ReaderCommandState()> snapshot) { snapshot_ = std::move(snapshot); }
  ReaderCommandState snapshot() const { return snapshot_ ? snapshot_() : ReaderCommandState{}; }

  // A later entry for the same id replaces the earlier one.
  void add(ReaderCommandId id, ReaderCommand::Run run, ReaderCommand::Rule enabled = {});
  void add(ReaderCommandId id, std::function<void()> run, ReaderCommand::Rule enabled = {});

  bool has(ReaderCommandId id) const { return find(id) != nullptr; }
  // False for a command that is not in the table.
  bool enabled(ReaderCommandId id, const ReaderCommandState& state) const;
  // Runs the command when it is in the table and enabled now; true when it ran.
  bool trigger(ReaderCommandId id, const QVariant& argument = {}) const;
  const std::vector<ReaderCommand>& commands() const { return commands_; }

 private:
  const ReaderCommand* find(ReaderCommandId id) const;

  std::vector<ReaderCommand> commands_;
  std::function<ReaderCommandState()> snapshot_;
};

}  // namespace tovrin
