/*
 * Gives each reader command a look (label, icon, active state and whether it shows, greys or
 * hides) on each surface, computed from one snapshot of the reader, and keeps a table of the
 * commands' actions. A surface calls bindCommand, which connects the button's press to trigger and
 * syncs it once; later snapshots are applied by syncCommand. trigger and enabled ask the same
 * availability rule as the look, so a press runs an action only when the table has a callable
 * entry for the id and the look is shown. The table's command list and its snapshot source are the
 * only state shared between calls.
 */
#include "screens/reader/reader_commands.h"

#include <QAbstractButton>

#include <algorithm>

namespace tovrin {
namespace {

// Glyphs of the icon font beyond the shared set.
constexpr Icon kUndo = Icon(0xe166);
constexpr Icon kRedo = Icon(0xe15a);
constexpr Icon kCopy = Icon(0xe14d);
constexpr Icon kEdit = Icon(0xe3c9);
constexpr Icon kWrite = Icon(0xe262);
constexpr Icon kSign = Icon(0xe155);
constexpr Icon kHand = Icon(0xe925);
constexpr Icon kLock = Icon(0xe897);
constexpr Icon kLockOpen = Icon(0xe898);
constexpr Icon kZoomIn = Icon(0xe8ff);
constexpr Icon kZoomOut = Icon(0xe900);
constexpr Icon kFit = Icon(0xe3c2);
constexpr Icon kGoTo = Icon(0xe890);
constexpr Icon kPages = Icon(0xe8ef);
constexpr Icon kSave = Icon(0xe161);
constexpr Icon kExport = Icon(0xe2c4);
constexpr Icon kFont = Icon(0xe165);
constexpr Icon kHighlight = Icon(0xe25f);
constexpr Icon kUnderline = Icon(0xe249);
constexpr Icon kStrike = Icon(0xe257);
constexpr Icon kNote = Icon(0xe0b9);
constexpr Icon kSun = Icon(0xe430);
constexpr Icon kSepia = Icon(0xe3a9);
constexpr Icon kNight = Icon(0xe3a8);
constexpr Icon kScroll = Icon(0xe8ed);
constexpr Icon kSideways = Icon(0xe8eb);
constexpr Icon kSpread = Icon(0xe0e0);
constexpr Icon kHide = Icon(0xe5ce);
constexpr Icon kShow = Icon(0xe5cf);
constexpr Icon kMerge = Icon(0xe0b3);
constexpr Icon kSplit = Icon(0xe0b6);
constexpr Icon kExtract = Icon(0xe14e);
constexpr Icon kOcr = Icon(0xe3f4);
constexpr Icon kImages = Icon(0xe3b6);
constexpr Icon kCompress = Icon(0xe433);
constexpr Icon kResize = Icon(0xe85b);
constexpr Icon kConvert = Icon(0xe428);
constexpr Icon kMarkup = Icon(0xe560);
constexpr Icon kPrint = Icon(0xe8ad);
constexpr Icon kShare = Icon(0xe80d);
constexpr Icon kEye = Icon(0xe8f4);
constexpr Icon kLayersClear = Icon(0xe53c);
constexpr Icon kDelete = Icon(0xe872);
constexpr Icon kArrowUp = Icon(0xe316);
constexpr Icon kArrowDown = Icon(0xe313);

// Every look starts as shown; only when() turns it to grey or hide.
CommandLook shown(QString label, std::optional<Icon> icon = std::nullopt, bool active = false) {
  return {Availability::show, std::move(label), icon, active};
}

// Shown when the condition holds, else greyed or hidden as asked.
CommandLook when(bool condition, Availability otherwise, CommandLook look) {
  // The look passes through unchanged when the condition holds, e.g. undo with canUndo false
  // becomes grey, with canUndo true stays shown.
  if (!condition) look.availability = otherwise;
  return look;
}

}  // namespace

// The empty string is returned only for a value outside the five tabs.
QString displayName(ReaderMenuTab tab) {
  switch (tab) {
    case ReaderMenuTab::home: return QStringLiteral("Home");
    case ReaderMenuTab::edit: return QStringLiteral("Edit");
    case ReaderMenuTab::comment: return QStringLiteral("Comment");
    case ReaderMenuTab::view: return QStringLiteral("View");
    case ReaderMenuTab::tools: return QStringLiteral("Tools");
  }
  return {};
}

QString pageLabel(int currentPage, int pageCount) {
  // A negative count also gives the dash; currentPage is not clamped, so 3 of 10 gives "3 / 10".
  if (pageCount <= 0) return QStringLiteral("\u2014");
  return QStringLiteral("%1 / %2").arg(currentPage).arg(pageCount);
}

// A pure function of its inputs: it does not consult the table, so a command with no action still
// gets a look.
CommandLook availability(ReaderCommandId id, const ReaderCommandState& s, ReaderSurface surface,
                         const QVariant& argument) {
  using C = ReaderCommandId;
  using S = ReaderSurface;
  const bool editing = s.mode == ReaderMode::edit;
  const bool writing = s.mode == ReaderMode::write;
  const bool placing = s.mode == ReaderMode::sign;
  const bool preview = s.mode == ReaderMode::readPreview;
  // Read preview is not counted here, so it does not take Hand's active state.
  const bool anyMode = editing || writing || placing;
  // The selection's commands grey in the context menu while no text is selected; elsewhere
  // they run and say what is missing.
  const auto onText = [&](CommandLook look) {
    // Only the context menu greys without text; on every other surface these commands show
    // whatever hasText is.
    return when(surface != S::contextMenu || s.hasText, Availability::grey, std::move(look));
  };
  switch (id) {
    case C::back: return shown(QStringLiteral("Back"), Icon::arrowBack);
    case C::open: return shown(QStringLiteral("Open"), Icon::folderOpen);
    // Every change is stored at once: saving confirms it. The bar's icon is the export glyph.
    case C::save:
      // The panel shows "Save" with the save glyph, the bar "Save PDF" with the export glyph, and
      // any other surface "Save PDF" with the save glyph.
      if (surface == S::ribbonPanel) return shown(QStringLiteral("Save"), kSave);
      return shown(QStringLiteral("Save PDF"), surface == S::ribbonBar ? kExport : kSave);
    case C::exportCopy: return shown(QStringLiteral("Export copy"), kExport);
    case C::lock:
      return s.locked ? shown(QStringLiteral("Unlock"), kLockOpen, true) : shown(QStringLiteral("Lock"), kLock);
    // The bar's Print gives way first when the window is narrow; the Tools tab keeps its own.
    case C::print: return when(surface != S::ribbonBar || !s.narrow, Availability::hide, shown(QStringLiteral("Print"), kPrint));
    case C::share: return shown(QStringLiteral("Share"), kShare);
    case C::undo: return when(s.canUndo, Availability::grey, shown(QStringLiteral("Undo"), kUndo));
    case C::redo: return when(s.canRedo, Availability::grey, shown(QStringLiteral("Redo"), kRedo));
    case C::copy: return onText(shown(QStringLiteral("Copy"), kCopy));
    case C::highlight: return onText(shown(QStringLiteral("Highlight"), kHighlight));
    case C::underline: return onText(shown(QStringLiteral("Underline"), kUnderline));
    case C::strike: return onText(shown(QStringLiteral("Strike"), kStrike));
    case C::note: return onText(shown(QStringLiteral("Note"), kNote));
    case C::markupColor: {
      // A missing argument reads as 0. The label is eight zero-padded lowercase hex digits, e.g.
      // 0xFF00FF00 gives "#ff00ff00", and the entry is active when it equals the snapshot's
      // colour.
      const QRgb c = static_cast<QRgb>(argument.toUInt());
      return shown(QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0')), std::nullopt, c == s.markupColor);
    }
    // Read preview is no mode: Hand stays active under it.
    case C::hand: return shown(QStringLiteral("Hand"), kHand, !anyMode);
    case C::editText:
      // The Edit tab says what is on; Home keeps its label.
      return shown(editing && s.menuTab == ReaderMenuTab::edit ? QStringLiteral("Editing") : QStringLiteral("Edit text"), kEdit,
                   editing);
    case C::write: return shown(writing ? QStringLiteral("Writing") : QStringLiteral("Write"), kWrite, writing);
    case C::sign: return shown(placing ? QStringLiteral("Placing") : QStringLiteral("Sign"), kSign, placing);
    case C::toggleReadPreview:
      return shown(preview ? QStringLiteral("Exit read mode") : QStringLiteral("Read mode \u2014 view edits"), kEye, preview);
    case C::deleteActive: return shown(QStringLiteral("Delete"), kDelete);
    // An empty label leaves a bound button's own text alone, because syncCommand skips empty
    // labels.
    case C::escape: return shown(QString());
    case C::zoomIn: return shown(QStringLiteral("In"), kZoomIn);
    case C::zoomOut: return shown(QStringLiteral("Out"), kZoomOut);
    case C::fit: return shown(QStringLiteral("Fit"), kFit);
    case C::goToPage:
      // The page pill shows where the reader is; the panel's button names the step.
      if (surface == S::ribbonBar || surface == S::peekBar) {
        return shown(pageLabel(s.currentPage, s.pageCount));
      }
      return shown(QStringLiteral("Go to"), kGoTo);
    case C::pageDown:
    case C::pageUp:
    case C::firstPage:
    case C::lastPage: return shown(QString());
    case C::togglePane: return shown(QStringLiteral("Pages"), kPages);
    case C::hideMenus:
      return shown(surface == S::ribbonBar ? QStringLiteral("Hide menus (F8)") : QStringLiteral("Hide"), kHide);
    case C::showMenus: return shown(QStringLiteral("Show menus (F8)"), kShow);
    case C::toggleMenus:
    case C::focusSearch: return shown(QString());
    case C::menuTab: {
      const auto tab = static_cast<ReaderMenuTab>(argument.toInt());
      // The Tools tab's Markup button leads to the Comment tab.
      if (surface == S::ribbonPanel) return shown(QStringLiteral("Markup"), kMarkup);
      return shown(displayName(tab), std::nullopt, tab == s.menuTab);
    }
    case C::readingMode: {
      // A value outside the three reading modes falls through to an empty label.
      const auto mode = static_cast<ReadingMode>(argument.toInt());
      switch (mode) {
        case ReadingMode::paper: return shown(QStringLiteral("White"), kSun, s.readingMode == mode);
        case ReadingMode::sepia: return shown(QStringLiteral("Sepia"), kSepia, s.readingMode == mode);
        case ReadingMode::night: return shown(QStringLiteral("Night"), kNight, s.readingMode == mode);
      }
      return shown(QString());
    }
    case C::layoutMode: {
      const auto mode = static_cast<PageLayoutMode>(argument.toInt());
      switch (mode) {
        case PageLayoutMode::continuous: return shown(QStringLiteral("Scroll"), kScroll, s.layoutMode == mode);
        case PageLayoutMode::horizontal: return shown(QStringLiteral("Sideways"), kSideways, s.layoutMode == mode);
        case PageLayoutMode::facing: return shown(QStringLiteral("Spread"), kSpread, s.layoutMode == mode);
        case PageLayoutMode::book:
        // Both book layouts share the "Book" label, each active only when the snapshot holds that
        // exact layout.
        case PageLayoutMode::bookSingle: return shown(QStringLiteral("Book"), std::nullopt, s.layoutMode == mode);
      }
      return shown(QString());
    }
    case C::findPdf: return shown(QStringLiteral("Find PDF"), Icon::findInPage);
    case C::merge: return shown(QStringLiteral("Merge"), kMerge);
    case C::split: return shown(QStringLiteral("Split"), kSplit);
    case C::extract: return shown(QStringLiteral("Extract"), kExtract);
    case C::ocr: return shown(QStringLiteral("OCR"), kOcr);
    case C::text: return shown(QStringLiteral("Text"), Icon::description);
    case C::images: return shown(QStringLiteral("Images"), kImages);
    case C::compress: return shown(QStringLiteral("Compress"), kCompress);
    case C::resize: return shown(QStringLiteral("Resize"), kResize);
    case C::convert: return shown(QStringLiteral("Convert"), kConvert);
    case C::removeAllEdits:
      // Hidden, not greyed, while the document has no in-place edits.
      return when(s.hasInPlaceEdits, Availability::hide, shown(QStringLiteral("Remove all"), kLayersClear));
    case C::removeEdit: return when(s.activeEdit, Availability::hide, shown(QStringLiteral("Remove"), kDelete));
    case C::restyle: return shown(QString());
    case C::activeFont:
      // The empty fallback label is built only when the look is hidden.
      return when(s.activeEditLabel.has_value(), Availability::hide, shown(s.activeEditLabel.value_or(QString()), kFont));
    case C::cancelSign: return shown(QStringLiteral("Cancel"));
    case C::deleteSignature: return shown(QStringLiteral("Delete"));
    case C::doneSignature: return shown(QStringLiteral("Done"));
    case C::openNote:
      // Only a pointed markup of the note kind offers this; any other kind or none hides it.
      return when(s.pointedMarkup == MarkupKind::note, Availability::hide, shown(QStringLiteral("Open comment")));
    case C::removeMarkup:
      return when(s.pointedMarkup.has_value(), Availability::hide,
                  shown(QStringLiteral("Remove ") + QString::fromLatin1(nameOf(s.pointedMarkup.value_or(MarkupKind::highlight)))));
    case C::deleteMark: return shown(QStringLiteral("Delete"));
    case C::findNext:
      // Greyed, not hidden, while the find has no matches, so the find bar's buttons keep their
      // places.
      return when(s.findMatches > 0, Availability::grey, shown(QStringLiteral("Next match (Enter)"), kArrowDown));
    case C::findPrevious:
      return when(s.findMatches > 0, Availability::grey, shown(QStringLiteral("Previous match (Shift+Enter)"), kArrowUp));
    case C::closeFind: return shown(QStringLiteral("Close find (Esc)"), Icon::close);
    case C::swallow: return shown(QString());
  }
  // Reached only for an id outside the enum.
  return shown(QString());
}

bool surfaceShown(ReaderSurface surface, const ReaderCommandState& s) {
  using S = ReaderSurface;
  // Read preview shows the pages with their edits: no banner, docks or scrubber, the ribbon stays.
  const bool preview = s.mode == ReaderMode::readPreview;
  const bool editDock = s.mode == ReaderMode::edit || s.mode == ReaderMode::write;
  switch (surface) {
    case S::ribbonBar:
    // The ribbon's bar and panel go away together, and the peek bar shows exactly while they are
    // away.
    case S::ribbonPanel: return !s.menusHidden;
    // Over the top edge of the pages in a book layout, else in the ribbon's row.
    case S::peekBar: return s.menusHidden;
    case S::keys:
    case S::contextMenu: return true;
    case S::sidePane: return s.sidePaneOpen;
    case S::lockedBanner: return s.locked && !preview;
    case S::signatureDock: return s.mode == ReaderMode::sign;
    // A selected signature's dock shows only outside sign mode and outside read preview.
    case S::signatureAdjustDock: return s.activeSignature && s.mode != ReaderMode::sign && !preview;
    case S::editDock: return editDock;
    // Write mode always has the style row; edit mode has it only for an active typed box. The
    // compare row takes the active non-typed edit, so in edit mode the two rows never show
    // together.
    case S::editDockStyle: return editDock && (s.mode == ReaderMode::write || (s.activeEdit && s.activeEditTyped));
    case S::editDockCompare: return editDock && s.activeEdit && !s.activeEditTyped;
    // Not while the page count is unknown (opening, or a failed open).
    case S::scrubber: return !s.menusHidden && !preview && s.pageCount > 0;
    case S::findBar: return s.findShown;
  }
  return false;
}

void ReaderCommandTable::add(ReaderCommandId id, ReaderCommand::Run run) {
  // Linear search by id: a replaced entry keeps its place in commands(), a new one is appended.
  auto it = std::find_if(commands_.begin(), commands_.end(), [id](const ReaderCommand& c) { return c.id == id; });
  ReaderCommand entry{id, std::move(run)};
  if (it != commands_.end())
    *it = std::move(entry);
  else
    commands_.push_back(std::move(entry));
}

void ReaderCommandTable::add(ReaderCommandId id, std::function<void()> run) {
  // The argument is dropped before the plain action runs.
  add(id, ReaderCommand::Run([run = std::move(run)](const QVariant&) { run(); }));
}

const ReaderCommand* ReaderCommandTable::find(ReaderCommandId id) const {
  auto it = std::find_if(commands_.begin(), commands_.end(), [id](const ReaderCommand& c) { return c.id == id; });
  // The pointer is into the vector, so a later add that appends may invalidate it.
  return it == commands_.end() ? nullptr : &*it;
}

CommandLook ReaderCommandTable::look(ReaderCommandId id, const ReaderCommandState& state, ReaderSurface surface,
                                     const QVariant& argument) const {
  // Delegates to the rule without looking at the table's entries.
  return availability(id, state, surface, argument);
}

bool ReaderCommandTable::enabled(ReaderCommandId id, const ReaderCommandState& state, ReaderSurface surface,
                                 const QVariant& argument) const {
  const ReaderCommand* c = find(id);
  // Needs an entry, a callable action and a shown look: grey and hide both give false.
  return c && c->run && availability(id, state, surface, argument).availability == Availability::show;
}

bool ReaderCommandTable::trigger(ReaderCommandId id, ReaderSurface surface, const QVariant& argument) const {
  // Without setSnapshot this reads a default-constructed state.
  return trigger(id, snapshot(), surface, argument);
}

bool ReaderCommandTable::trigger(ReaderCommandId id, const ReaderCommandState& state, ReaderSurface surface,
                                 const QVariant& argument) const {
  // A refused press runs nothing and returns false.
  if (!enabled(id, state, surface, argument)) return false;
  // A copy: the command may replace the table's entries while it runs.
  const ReaderCommand::Run run = find(id)->run;
  run(argument);
  return true;
}

void syncCommand(QAbstractButton* button, const ReaderCommandTable& table, ReaderCommandId id, ReaderSurface surface,
                 const QVariant& argument) {
  // One snapshot serves both the look and enabled, so the label and the enabled state agree.
  const ReaderCommandState state = table.snapshot();
  const CommandLook look = table.look(id, state, surface, argument);
  // The text is written only when it changes, and never replaced by an empty label.
  if (!look.label.isEmpty() && button->text() != look.label) button->setText(look.label);
  button->setEnabled(table.enabled(id, state, surface, argument));
  // Shown again only after an explicit hide: a button not yet in its layout stays as it is.
  const bool hidden = look.availability == Availability::hide;
  // Both shown and greyed looks leave the button visible; greyed only disables it.
  if (hidden) button->hide();
  else if (button->isHidden() && button->testAttribute(Qt::WA_WState_ExplicitShowHide)) button->show();
}

void bindCommand(QAbstractButton* button, const ReaderCommandTable& table, ReaderCommandId id, ReaderSurface surface,
                 QVariant argument) {
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [&table, id, surface, argument] { table.trigger(id, surface, argument); });
  // Syncs at once so the button matches the current snapshot before any later syncCommand call.
  syncCommand(button, table, id, surface, argument);
}

}  // namespace tovrin
