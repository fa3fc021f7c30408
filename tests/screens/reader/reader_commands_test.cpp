/*
 * Checks the reader's command rules. `availability` turns a command, a state snapshot, a surface
 * and an optional argument into a CommandLook, which holds an availability (show, grey or hide), a
 * label and an active flag. `surfaceShown` says which parts of the screen are up for a snapshot.
 * ReaderCommandTable binds actions to commands and runs one only when the rule shows it for the
 * current or a supplied snapshot. Each snapshot starts from a default ReaderCommandState and
 * changes only the fields a case needs, so every expectation rests on those fields alone.
 */
#include "screens/reader/reader_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tovrin {
namespace {

using C = ReaderCommandId;
using S = ReaderSurface;
using A = Availability;

// Builds a default state, lets the callback set the fields under test, then returns it by value,
// so each snapshot is independent of the others.
ReaderCommandState with(std::function<void(ReaderCommandState&)> change) {
  ReaderCommandState s;
  change(s);
  return s;
}

// Turns an availability into its name so a failed EXPECT_STREQ prints a readable word instead of
// an enum value. Any value that is neither show nor grey prints as "hide".
const char* nameOf(A a) { return a == A::show ? "show" : a == A::grey ? "grey" : "hide"; }

// Table-driven: each case fixes one command, one surface and one snapshot, then checks the look
// the rule returns.
TEST(ReaderAvailability, CommandsBySurfaceAndSnapshot) {
  const ReaderCommandState plain;
  const auto history = with([](auto& s) { s.canUndo = s.canRedo = true; });
  const auto text = with([](auto& s) { s.hasText = true; });
  const auto narrow = with([](auto& s) { s.narrow = true; });
  // Sets both the mode and the menu tab. The cases below expect "Editing" for editText only when
  // the edit tab is also open, and "Edit text" with the mode alone, active in both.
  const auto editing = with([](auto& s) {
    s.mode = ReaderMode::edit;
    s.menuTab = ReaderMenuTab::edit;
  });
  const auto writing = with([](auto& s) { s.mode = ReaderMode::write; });
  const auto placing = with([](auto& s) { s.mode = ReaderMode::sign; });
  // Read preview still counts as the hand mode: the cases expect Hand active here, as in the plain
  // state.
  const auto preview = with([](auto& s) { s.mode = ReaderMode::readPreview; });
  const auto locked = with([](auto& s) { s.locked = true; });
  const auto onNote = with([](auto& s) { s.pointedMarkup = MarkupKind::note; });
  const auto onStrike = with([](auto& s) { s.pointedMarkup = MarkupKind::strike; });
  // Needed by both activeFont, which shows this label as its text, and removeEdit, which hides
  // without an active edit.
  const auto activeEdit = with([](auto& s) {
    s.activeEdit = true;
    s.activeEditLabel = QStringLiteral("Arial 12");
  });
  // `active` defaults to false, so only cases that expect a lit entry set it.
  struct Case {
    C id;
    S surface;
    ReaderCommandState state;
    A want;
    QString label;
    bool active = false;
  };
  // Hidden cases carry an empty label because the loop checks neither label nor active for them.
  const Case cases[] = {
      // Undo and Redo grey with an empty history, on every surface that offers them.
      {C::undo, S::ribbonPanel, plain, A::grey, "Undo"},
      {C::undo, S::keys, plain, A::grey, "Undo"},
      {C::redo, S::ribbonPanel, plain, A::grey, "Redo"},
      {C::undo, S::ribbonPanel, history, A::show, "Undo"},
      {C::redo, S::keys, history, A::show, "Redo"},
      // The selection's entries grey in the context menu without text; elsewhere they run.
      {C::highlight, S::contextMenu, plain, A::grey, "Highlight"},
      {C::copy, S::contextMenu, plain, A::grey, "Copy"},
      {C::note, S::contextMenu, text, A::show, "Note"},
      {C::highlight, S::ribbonPanel, plain, A::show, "Highlight"},
      {C::highlight, S::keys, plain, A::show, "Highlight"},
      {C::openNote, S::contextMenu, plain, A::hide, ""},
      {C::openNote, S::contextMenu, onNote, A::show, "Open comment"},
      {C::openNote, S::contextMenu, onStrike, A::hide, ""},
      {C::removeMarkup, S::contextMenu, onStrike, A::show, "Remove strike"},
      {C::removeMarkup, S::contextMenu, plain, A::hide, ""},
      // Print leaves the ribbon's bar when narrow, not the Tools tab.
      {C::print, S::ribbonBar, plain, A::show, "Print"},
      {C::print, S::ribbonBar, narrow, A::hide, ""},
      {C::print, S::ribbonPanel, narrow, A::show, "Print"},
      // Modes: labels and active states; read preview is no mode.
      {C::hand, S::ribbonPanel, plain, A::show, "Hand", true},
      {C::hand, S::ribbonPanel, preview, A::show, "Hand", true},
      {C::hand, S::ribbonPanel, writing, A::show, "Hand", false},
      {C::editText, S::ribbonPanel, editing, A::show, "Editing", true},
      {C::editText, S::ribbonPanel, with([](auto& s) { s.mode = ReaderMode::edit; }), A::show, "Edit text", true},
      {C::write, S::ribbonPanel, writing, A::show, "Writing", true},
      {C::write, S::ribbonPanel, plain, A::show, "Write", false},
      {C::sign, S::ribbonPanel, placing, A::show, "Placing", true},
      {C::toggleReadPreview, S::peekBar, preview, A::show, "Exit read mode", true},
      {C::toggleReadPreview, S::ribbonBar, plain, A::show, "Read mode \u2014 view edits", false},
      // Lock, and the banner's Unlock.
      {C::lock, S::ribbonPanel, plain, A::show, "Lock", false},
      {C::lock, S::lockedBanner, locked, A::show, "Unlock", true},
      // The docks' entries.
      {C::removeEdit, S::editDock, plain, A::hide, ""},
      {C::removeEdit, S::editDock, activeEdit, A::show, "Remove"},
      {C::removeAllEdits, S::editDock, plain, A::hide, ""},
      {C::removeAllEdits, S::editDock, with([](auto& s) { s.hasInPlaceEdits = true; }), A::show, "Remove all"},
      {C::save, S::editDock, plain, A::show, "Save PDF"},
      {C::save, S::ribbonPanel, plain, A::show, "Save"},
      {C::activeFont, S::ribbonPanel, plain, A::hide, ""},
      {C::activeFont, S::ribbonPanel, activeEdit, A::show, "Arial 12"},
      {C::cancelSign, S::signatureDock, placing, A::show, "Cancel"},
      {C::deleteMark, S::sidePane, plain, A::show, "Delete"},
      // The page pill names the page, or a dash before the count is known.
      {C::goToPage, S::peekBar, plain, A::show, "\u2014"},
      {C::goToPage, S::ribbonBar, with([](auto& s) { s.pageCount = 12, s.currentPage = 3; }), A::show, "3 / 12"},
      {C::goToPage, S::ribbonPanel, plain, A::show, "Go to"},
  };
  // Every case is checked even after a failure, since EXPECT does not stop the loop.
  for (const Case& c : cases) {
    const CommandLook look = availability(c.id, c.state, c.surface);
    // Names the failing case by the integer values of the command and surface enums plus the
    // expected label. Hidden cases therefore show empty parentheses.
    const std::string what = "command " + std::to_string(static_cast<int>(c.id)) + " on surface " +
                             std::to_string(static_cast<int>(c.surface)) + " (" + c.label.toStdString() + ")";
    EXPECT_STREQ(nameOf(look.availability), nameOf(c.want)) << what;
    // A hidden look may carry any label and active flag; only the shown and greyed looks are held
    // to them.
    if (c.want != A::hide) {
      EXPECT_EQ(look.label, c.label) << what;
      EXPECT_EQ(look.active, c.active) << what;
    }
  }
}

// One command can back several entries, told apart by the integer argument. An entry is active
// only when its argument equals the matching field of the snapshot.
TEST(ReaderAvailability, EntriesOfOneCommandByArgument) {
  const auto state = with([](auto& s) {
    s.menuTab = ReaderMenuTab::view;
    s.readingMode = ReadingMode::night;
    s.layoutMode = PageLayoutMode::book;
    // The same colour value is passed as the argument below and lights that entry. A different
    // colour does not.
    s.markupColor = 0xFF8BD17C;
  });
  EXPECT_TRUE(availability(C::readingMode, state, S::ribbonPanel, static_cast<int>(ReadingMode::night)).active);
  EXPECT_FALSE(availability(C::readingMode, state, S::ribbonPanel, static_cast<int>(ReadingMode::paper)).active);
  // Labels are per entry: the paper reading mode is labelled "White".
  EXPECT_EQ(availability(C::readingMode, state, S::ribbonPanel, static_cast<int>(ReadingMode::paper)).label, "White");
  // A book layout lights none of the panel's three.
  for (PageLayoutMode m : {PageLayoutMode::continuous, PageLayoutMode::horizontal, PageLayoutMode::facing})
    EXPECT_FALSE(availability(C::layoutMode, state, S::ribbonPanel, static_cast<int>(m)).active);
  // The tab entry for the open tab lights on the ribbon bar. The next two lines show that labels
  // need not follow the enum names: the comment tab reads "Markup".
  EXPECT_TRUE(availability(C::menuTab, state, S::ribbonBar, static_cast<int>(ReaderMenuTab::view)).active);
  EXPECT_EQ(availability(C::menuTab, state, S::ribbonBar, static_cast<int>(ReaderMenuTab::tools)).label, "Tools");
  EXPECT_EQ(availability(C::menuTab, state, S::ribbonPanel, static_cast<int>(ReaderMenuTab::comment)).label, "Markup");
  EXPECT_TRUE(availability(C::markupColor, state, S::ribbonPanel, 0xFF8BD17Cu).active);
  EXPECT_FALSE(availability(C::markupColor, state, S::ribbonPanel, 0xFFF4D35Eu).active);
}

// Which parts of the screen are up for a snapshot: everything named is shown, the rest is not.
TEST(ReaderSurfaces, WhatIsOnScreenWhen) {
  // Every case except the opening one has three pages, so the scrubber can appear. The optional
  // change runs after that, and an empty std::function is skipped rather than called.
  const auto paged = [](std::function<void(ReaderCommandState&)> change = {}) {
    ReaderCommandState s;
    s.pageCount = 3;
    if (change) change(s);
    return s;
  };
  // An in-place edit: active but not typed. In edit mode this adds the compare part of the edit
  // dock.
  const auto inPlace = [](ReaderCommandState& s) {
    s.activeEdit = true;
    s.activeEditTyped = false;
  };
  // A typed box: the edit is marked typed. In edit mode this adds the style part of the dock
  // instead of the compare part.
  const auto typed = [](ReaderCommandState& s) {
    s.activeEdit = true;
    s.activeEditTyped = true;
  };
  struct Case {
    const char* what;
    ReaderCommandState state;
    std::vector<S> shown;
  };
  // Each case lists exactly the surfaces expected on screen. Any surface in the list below that is
  // not named must report hidden.
  const Case cases[] = {
      {"opening: no page count, no scrubber", ReaderCommandState{}, {S::ribbonBar, S::ribbonPanel}},
      {"reading", paged(), {S::ribbonBar, S::ribbonPanel, S::scrubber}},
      {"menus hidden: the peek bar in the ribbon's place, no scrubber", paged([](auto& s) { s.menusHidden = true; }),
       {S::peekBar}},
      {"side pane", paged([](auto& s) { s.sidePaneOpen = true; }), {S::ribbonBar, S::ribbonPanel, S::sidePane, S::scrubber}},
      {"locked", paged([](auto& s) { s.locked = true; }), {S::ribbonBar, S::ribbonPanel, S::lockedBanner, S::scrubber}},
      {"placing a signature", paged([](auto& s) { s.mode = ReaderMode::sign; }),
       {S::ribbonBar, S::ribbonPanel, S::signatureDock, S::scrubber}},
      {"a placed signature selected", paged([](auto& s) { s.activeSignature = true; }),
       {S::ribbonBar, S::ribbonPanel, S::signatureAdjustDock, S::scrubber}},
      {"placing another while one is selected", paged([](auto& s) {
         // Sign mode wins over a selected signature: the placing dock shows and the adjust dock
         // does not.
         s.activeSignature = true;
         s.mode = ReaderMode::sign;
       }),
       {S::ribbonBar, S::ribbonPanel, S::signatureDock, S::scrubber}},
      {"edit text, nothing chosen", paged([](auto& s) { s.mode = ReaderMode::edit; }),
       {S::ribbonBar, S::ribbonPanel, S::editDock, S::scrubber}},
      {"edit text on an in-place edit", paged([&](auto& s) {
         // The capture by reference lets the case reuse the `inPlace` helper inside the callback.
         s.mode = ReaderMode::edit;
         inPlace(s);
       }),
       {S::ribbonBar, S::ribbonPanel, S::editDock, S::editDockCompare, S::scrubber}},
      {"edit text on a typed box", paged([&](auto& s) {
         s.mode = ReaderMode::edit;
         typed(s);
       }),
       {S::ribbonBar, S::ribbonPanel, S::editDock, S::editDockStyle, S::scrubber}},
      {"write, nothing chosen", paged([](auto& s) { s.mode = ReaderMode::write; }),
       {S::ribbonBar, S::ribbonPanel, S::editDock, S::editDockStyle, S::scrubber}},
      {"write on an in-place edit", paged([&](auto& s) {
         // Write mode always has the style part, and an in-place edit adds compare on top of it.
         s.mode = ReaderMode::write;
         inPlace(s);
       }),
       {S::ribbonBar, S::ribbonPanel, S::editDock, S::editDockStyle, S::editDockCompare, S::scrubber}},
      {"an edit still active after the mode ended", paged(inPlace), {S::ribbonBar, S::ribbonPanel, S::scrubber}},
      // Read preview: no banner, docks or scrubber; the ribbon and the side pane stay.
      {"read preview", paged([](auto& s) {
         // Locked, a selected signature and an open side pane are all set. Only the side pane
         // survives read preview.
         s.mode = ReaderMode::readPreview;
         s.locked = s.activeSignature = s.sidePaneOpen = true;
       }),
       {S::ribbonBar, S::ribbonPanel, S::sidePane}},
      {"the find field up", paged([](auto& s) { s.findShown = true; }),
       {S::ribbonBar, S::ribbonPanel, S::scrubber, S::findBar}},
      {"read preview with hidden menus", paged([](auto& s) {
         s.mode = ReaderMode::readPreview;
         s.menusHidden = true;
       }),
       {S::peekBar}},
  };
  // The surfaces whose visibility varies. The keys and the context menu are left out because the
  // loop checks them as always shown.
  const S surfaces[] = {S::ribbonBar,     S::ribbonPanel,   S::peekBar,      S::editDock,
                        S::editDockStyle, S::editDockCompare, S::signatureDock, S::signatureAdjustDock,
                        S::lockedBanner,  S::sidePane,      S::scrubber,      S::findBar};
  for (const Case& c : cases) {
    for (S surface : surfaces) {
      // A surface is expected shown exactly when the case names it, so a surface that appears when
      // it should not fails as well as one that is missing.
      const bool want = std::find(c.shown.begin(), c.shown.end(), surface) != c.shown.end();
      EXPECT_EQ(surfaceShown(surface, c.state), want) << c.what << ": surface " << static_cast<int>(surface);
    }
    // The keys and the context menu are always at hand.
    EXPECT_TRUE(surfaceShown(S::keys, c.state)) << c.what;
    EXPECT_TRUE(surfaceShown(S::contextMenu, c.state)) << c.what;
  }
}

// The table consults the rule before it runs anything, so a greyed or hidden command returns false
// and leaves its action uncalled.
TEST(ReaderCommandTable, RunsOnlyWhatTheRuleShows) {
  ReaderCommandTable table;
  ReaderCommandState now;
  // The snapshot callback captures `now` by reference, so every trigger sees the fields as changed
  // up to that moment.
  table.setSnapshot([&] { return now; });
  int undone = 0;
  int copied = 0;
  table.add(C::undo, [&] { ++undone; });
  table.add(C::copy, [&] { ++copied; });
  // Greyed: no surface runs it.
  EXPECT_FALSE(table.trigger(C::undo));
  EXPECT_FALSE(table.trigger(C::undo, S::ribbonPanel));
  // Changing only `now` is enough: the next trigger reads the new value through the snapshot
  // callback.
  now.canUndo = true;
  EXPECT_TRUE(table.trigger(C::undo, S::ribbonPanel));
  EXPECT_EQ(undone, 1);
  // The same command greys on one surface and runs on another.
  EXPECT_FALSE(table.trigger(C::copy, S::contextMenu));
  EXPECT_TRUE(table.trigger(C::copy, S::keys));
  EXPECT_EQ(copied, 1);
  // A snapshot the surface completed.
  ReaderCommandState menu = now;
  menu.hasText = true;
  EXPECT_TRUE(table.trigger(C::copy, menu, S::contextMenu));
  EXPECT_EQ(copied, 2);
  // Shown but not in the table: a label without an action.
  now.activeEditLabel = QStringLiteral("Arial 12");
  EXPECT_EQ(table.look(C::activeFont, now, S::ribbonPanel).availability, A::show);
  // Shown does not mean enabled: no action was added for activeFont, so neither enabled nor
  // trigger succeeds.
  EXPECT_FALSE(table.enabled(C::activeFont, now, S::ribbonPanel));
  EXPECT_FALSE(table.trigger(C::activeFont, S::ribbonPanel));
}

}  // namespace
}  // namespace tovrin
