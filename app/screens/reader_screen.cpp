/*
 * Runs the reader screen: a vertical column of ribbon, peek bar, page area (with an optional side
 * pane on its left), signatures strip and scrubber, with an edit dock and a locked banner inserted
 * when needed. All screen state lives in s_; page-view callbacks, ribbon actions, side-pane
 * callbacks and keys each change s_ and then call rebuild(), which is the single place that
 * re-derives every child widget from s_ and the controller's settings. Undo and redo swap whole
 * snapshots of the markup, text-edit and signature lists through s_.history and write them back to
 * the controller. Keys reach the screen through an application-wide event filter, and the records
 * load on the first event-loop turn after construction.
 */
#include "screens/reader_screen.h"

#include "screens/screen_tasks.h"

#include "screens/app_root.h"
#include "screens/conversion_screen.h"
#include "screens/print_dialog.h"
#include "screens/reader_file_commands.h"
#include "screens/reader_markups.h"
#include "screens/reader_screen_dialogs.h"
#include "screens/reader_scrubber.h"
#include "screens/reader_side_pane.h"
#include "screens/reader_edit_dock.h"
#include "screens/reader_signatures.h"
#include "screens/reader_text_edits.h"
#include "screens/reader_tools.h"
#include "screens/reader_typed_boxes.h"
#include "services/glyph_bank.h"
#include "state/tovrin_controller.h"
#include "theme/app_theme.h"
#include "widgets/transient_bar.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextEdit>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace tovrin {

// The page area: the page view (or the busy spinner) filling it, and the peek bar floating
// over its top edge in a book layout with hidden menus.
class ReaderPageArea : public QWidget {
 public:
  // The range (0, 0) makes the progress bar a busy indicator rather than a percentage; it stays
  // hidden until setBusy(true).
  explicit ReaderPageArea(QWidget* parent) : QWidget(parent) {
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(160, 6);
    spinner_->hide();
  }
  // Children are positioned by hand rather than by a layout, so each setter reruns place().
  void setView(QWidget* view) {
    view_ = view;
    place();
  }
  void setFloating(QWidget* bar) {
    floating_ = bar;
    place();
  }
  void setBusy(bool busy) {
    spinner_->setVisible(busy);
    place();
  }
  // The view fills the whole area. The floating bar is laid over the top edge at its hinted height
  // and raised so it draws above the view. The spinner is centred: an area 800 wide puts it at x =
  // (800 - 160) / 2 = 320.
  void place() {
    if (view_) view_->setGeometry(rect());
    if (floating_) {
      floating_->setGeometry(0, 0, width(), floating_->sizeHint().height());
      floating_->raise();
    }
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  // QPointer, so a view or bar deleted elsewhere reads as null and place() skips it.
  QPointer<QWidget> view_;
  QPointer<QWidget> floating_;
  QProgressBar* spinner_;
};

namespace {

// Both book layouts count; the answer decides the floating peek bar, full bleed and whether page
// changes move the scroll page.
bool isBookLayout(PageLayoutMode mode) { return mode == PageLayoutMode::book || mode == PageLayoutMode::bookSingle; }

// Editable line, rich and plain text edits count, and read-only ones do not; any spin box counts.
// The answer lets typing keep keys that are also reader shortcuts.
bool isTextField(const QWidget* w) {
  if (!w) return false;
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

// A selection counts only if some range has non-whitespace text; ranges holding only spaces give
// false.
bool hasVisibleText(const QList<PageTextRange>& ranges) {
  for (const PageTextRange& r : ranges) {
    if (!r.text.trimmed().isEmpty()) return true;
  }
  return false;
}

// Starts a step whose result nobody waits for; nothing it throws reaches the event loop.
QCoro::Task<> quietly(QCoro::Task<> task) {
  // Every exception is caught, so the returned task can be dropped by the caller.
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

// The initial page is floored at 1 (0 becomes 1) and seeds both the current page and the scroll
// page.
ReaderScreen::ReaderScreen(TovrinController& app, QString path, int initialPage, bool embedded, QWidget* parent)
    : QWidget(parent), app_(app), path_(std::move(path)), initialPage_(std::max(1, initialPage)), embedded_(embedded) {
  s_.currentPage = initialPage_;
  s_.scrollPage = initialPage_;
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);

  // The search text: owned here, shown by no view of the screen.
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("readerSearch"));
  // Zero geometry: the field takes no space in the column but stays a child that can hold focus,
  // and the destructor deletes it explicitly.
  search_->setGeometry(0, 0, 0, 0);

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // The ribbon's closures are built now from handOffs_; setHandOffs replaces the ribbon so that
  // they see new hand-offs.
  ribbon_ = new ReaderRibbon(ribbonActions(), this);
  column_->addWidget(ribbon_);
  QPointer<ReaderScreen> self(this);
  peekBar_ = new ReaderPeekBar(
      {.onShowMenus =
           [this] {
             // Clearing the flag is enough: rebuild() shows the ribbon and hides or moves the peek
             // bar.
             s_.menusHidden = false;
             rebuild();
           },
       .onBack = [this] { ribbonActions().onBack(); },
       .onGoToPage = [this] { goToPage(); },
       .onToggleReadPreview = [this] { toggleReadPreview(); }},
      this);
  // Hidden until syncTopBar decides where, and whether, the bar appears.
  peekBar_->hide();
  pageArea_ = new ReaderPageArea(this);
  workRow_ = new QHBoxLayout;
  workRow_->setSpacing(0);
  // Stretch 1 lets the page area take whatever width the side pane, inserted at index 0, leaves.
  workRow_->addWidget(pageArea_, 1);
  column_->addLayout(workRow_, 1);
  signatures_ = new ReaderSignatures(this);
  column_->addWidget(signatures_);
  scrubber_ = new ReaderScrubber(this);
  // The scrubber value is rounded to the nearest page (3.6 goes to 4); the second argument is
  // false only while the thumb is still being dragged.
  scrubber_->onSeek = [this](double value, bool scrubbing) {
    if (pageView_) quietly(pageView_->state()->goToPage(static_cast<int>(std::round(value)), !scrubbing));
  };
  column_->addWidget(scrubber_);

  // Built before load() runs, so the view can start opening the file at once; while busy only the
  // spinner shows.
  ensurePageView();
  // The filter sees key presses and window-state changes for every widget in the application;
  // eventFilter narrows them to this screen.
  qApp->installEventFilter(this);
  // Any controller change, such as new settings, reruns the full sync.
  connect(&app_, &TovrinController::changed, this, &ReaderScreen::rebuild);
  syncWindowExpanded();
  // The records load once the first frame is up.
  QTimer::singleShot(0, this, [this] { load(); });
  // A first sync so the initial frame already has the ribbon, peek bar and scrubber before the
  // records arrive.
  rebuild();
}

ReaderScreen::~ReaderScreen() {
  // Set first, so any rebuild() reached during teardown returns at once.
  releasing_ = true;
  // Release order: the window listener, the published search, the text holders, the glyph banks.
  qApp->removeEventFilter(this);
  watchedWindow_ = nullptr;
  disconnect(&app_, nullptr, this, nullptr);
  // Only the session this screen published is withdrawn; another reader may have published its own
  // since.
  if (const auto& current = app_.readerSearch(); current && current->searchController == search_)
    app_.setReaderSearch(nullptr);
  delete search_;
  search_ = nullptr;
  s_.editFieldText.clear();
  // Each non-null bank is disposed before the list is cleared.
  for (const auto& bank : std::as_const(s_.glyphBanks)) {
    if (bank) bank->dispose();
  }
  s_.glyphBanks.clear();
  // The page view releases its document and images itself.
  delete pageView_.data();
}

// Resolves the selections asynchronously, then stores them as tints and repaints; the QPointer
// check drops the result if the screen was destroyed during the wait.
QCoro::Task<> ReaderScreen::refreshSelectionTint() {
  QPointer<ReaderScreen> self(this);
  QList<MarkupSelection> resolved = co_await resolveReaderSelections(this);
  if (!self) co_return;
  selectionTint_ = std::move(resolved);
  if (pageView_) pageView_->update();
}

// The old ribbon's closures hold the previous onBack and onOpen, so it is replaced; index 0 keeps
// the new one above the peek bar.
void ReaderScreen::setHandOffs(ReaderHandOffs handOffs) {
  handOffs_ = std::move(handOffs);
  delete ribbon_;
  ribbon_ = new ReaderRibbon(ribbonActions(), this);
  column_->insertWidget(0, ribbon_);
  rebuild();
}

// Each mode maps to a fixed colour; the final return covers a value outside the three enumerators.
QRgb ReaderScreen::paperFor(ReadingMode mode) {
  switch (mode) {
    case ReadingMode::paper: return 0xFFF7F7F5;
    case ReadingMode::sepia: return 0xFFF3EFE6;
    case ReadingMode::night: return 0xFF000000;
  }
  return 0xFFF7F7F5;
}

QRgb ReaderScreen::paper() const { return paperFor(app_.settings().readingMode); }

// A fresh config is built on every call. rebuild() compares only its data fields with the view's;
// the callbacks capture this and read s_ when they run, so they never go stale.
PdfRasterViewConfig ReaderScreen::pageViewConfig() {
  const AppSettings& settings = app_.settings();
  PdfRasterViewConfig c;
  c.path = path_;
  c.paperColor = paper();
  QPointer<ReaderScreen> self(this);
  // Holds a QPointer, so a prompt requested after the screen is gone yields nullopt instead of
  // touching it.
  c.passwordProvider = [self]() -> QCoro::Task<std::optional<QString>> {
    if (!self) co_return std::nullopt;
    co_return co_await self->password();
  };
  c.initialPage = initialPage_;
  c.layoutMode = settings.layoutMode;
  // Precedence is read preview, then sign, write, edit: with signMode and editMode both set the
  // view gets sign, and preview always gets hand.
  c.interactMode = s_.readPreview ? PdfInteractMode::hand
                   : s_.signMode  ? PdfInteractMode::sign
                   : s_.writeMode ? PdfInteractMode::write
                   : s_.editMode  ? PdfInteractMode::edit
                                  : PdfInteractMode::hand;
  // Full bleed whenever menus are hidden, in any layout, or when the window is maximized or
  // fullscreen and the layout is a book layout.
  c.bookFullBleed = s_.menusHidden || (s_.windowExpanded && isBookLayout(settings.layoutMode));
  // Progress is recorded with initialPage_ rather than the current page, so learning the page
  // count alone never moves the remembered page.
  c.onPageCount = [this](int n) {
    s_.pageCount = n;
    // The remembered page stays the tab's until the reader moves.
    quietly(app_.updateProgress(path_, initialPage_, n));
    rebuild();
  };
  // A repeat of the current page is ignored. In book layouts the scroll page is set here as well,
  // so the scrubber follows page changes.
  c.onPageChanged = [this](int p) {
    if (p == s_.currentPage) return;
    s_.currentPage = p;
    if (isBookLayout(app_.settings().layoutMode)) s_.scrollPage = p;
    quietly(app_.updateProgress(path_, p, s_.pageCount));
    rebuild();
  };
  // Moves under 0.002 of a page are dropped (3.001 after 3.0 is ignored), which keeps the scrubber
  // from updating on tiny shifts.
  c.onScrollPosition = [this](double x) {
    if (std::abs(x - s_.scrollPage) < 0.002) return;
    s_.scrollPage = x;
    if (scrubber_) scrubber_->setValue(x);
  };
  c.onTap = [self](PageHit hit) -> QCoro::Task<> {
    if (self) co_await self->onRasterTap(hit);
  };
  // The selection is replaced outright and its tint is resolved in the background.
  c.onSelection = [this](const QList<PageTextRange>& ranges) {
    s_.selections = ranges;
    runDetached(refreshSelectionTint());
  };
  // A secondary click selects a word only when no visible text is selected, so a right-click keeps
  // an existing selection for the context menu.
  c.selectWordOnSecondary = [this] { return !hasVisibleText(s_.selections); };
  // Drawn in order: selection tints, markups, text edits. A resolved tint is kept only if a
  // current range has the same start and end and either page 0 (any page) or the tint's page; a
  // tint at 10–20 on page 3 survives a range 10–20 on page 0.
  c.paintPage = [this](QPainter& painter, QRectF pageRect, const EnginePage& page) {
    QList<MarkupSelection> tint;
    for (const MarkupSelection& m : std::as_const(selectionTint_)) {
      const bool selected = std::any_of(s_.selections.cbegin(), s_.selections.cend(), [&](const PageTextRange& r) {
        return r.start == m.start && r.end == m.end && (r.pageNumber == 0 || r.pageNumber == m.pageNumber);
      });
      if (selected) tint << m;
    }
    paintSelections(painter, pageRect, page, tint);
    paintMarkups(painter, pageRect, page, s_.markups);
    paintReaderTextEdits(this, painter, pageRect, page);
  };
  // The menu runs as a detached coroutine with its own catch; it gets the QPointer so it can tell
  // whether the screen still exists after each step.
  c.onContextMenu = [self](QPoint globalPos, PageHit hit) {
    [](QPointer<ReaderScreen> r, QPoint pos, PageHit hit) -> QCoro::Task<> {
      try {
        co_await showReaderContextMenu(r, pos, hit);
      } catch (...) {
      }
    }(self, globalPos, hit);
  };
  // Finishing a selection in edit mode turns it straight into text edits.
  c.onSelectionEnd = [this] {
    if (!s_.selections.isEmpty() && s_.editMode) runDetached(readerEditFromSelections(this));
  };
  // Overlays are concatenated in order: note pins, edit hit boxes, typewriter boxes, signature
  // boxes.
  c.pageOverlays = [this](QRectF pageRect, const EnginePage& page) {
    return readerNotePins(this, pageRect, page) + readerEditHitOverlays(this, pageRect, page) +
           readerTypewriterOverlays(this, pageRect, page) + signatures_->boxesFor(pageRect, page);
  };
  return c;
}

// While busy any existing view is deleted and the spinner shows; the next rebuild after busy
// clears builds a new view.
void ReaderScreen::ensurePageView() {
  if (s_.busy) {
    if (pageView_) delete pageView_.data();
    pageArea_->setBusy(true);
    return;
  }
  pageArea_->setBusy(false);
  // The view may report its page count while it is being built, when the open is quick.
  if (pageView_ || buildingView_) return;
  // Building the view can call onPageCount, which calls rebuild() and so ensurePageView(); the
  // flag stops a second view from being built and keeps rebuild() from touching pageView_ before
  // it is assigned.
  buildingView_ = true;
  auto* view = new PdfRasterView(pageViewConfig(), pageArea_);
  buildingView_ = false;
  pageView_ = view;
  pageArea_->setView(pageView_);
  pageView_->show();
}

void ReaderScreen::setBusy(bool busy) {
  // Unchanged values skip the rebuild.
  if (s_.busy == busy) return;
  s_.busy = busy;
  rebuild();
}

void ReaderScreen::rebuild() {
  // The background is painted with the paper colour so any area the view does not cover matches
  // the page.
  if (releasing_) return;
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(paper()));
  setPalette(pal);
  ensurePageView();
  if (pageView_ && !buildingView_) {
    // Only a change the view can see is handed over; the callbacks read the state live.
    PdfRasterViewConfig next = pageViewConfig();
    const PdfRasterViewConfig& now = pageView_->config();
    // Five fields are compared: switching reading mode changes paperColor and triggers setConfig,
    // while a page change alone does not.
    if (next.path != now.path || next.paperColor != now.paperColor || next.layoutMode != now.layoutMode ||
        next.interactMode != now.interactMode || next.bookFullBleed != now.bookFullBleed)
      pageView_->setConfig(std::move(next));
  }
  // The remaining parts are synced in a fixed order, and the signal is emitted only after all of
  // them have been synced.
  syncTopBar();
  syncSidePane();
  syncEditLayers();
  syncLockedBanner();
  syncEditDock();
  signatures_->sync();
  if (scrubber_) {
    scrubber_->setCount(s_.pageCount);
    scrubber_->setValue(s_.scrollPage);
  }
  Q_EMIT rebuilt();
}

ReaderSidePane* ReaderScreen::sidePane() const { return sidePane_; }

void ReaderScreen::syncEditLayers() {
  // Every change of the text edits builds a new list: a new one, or another active edit, is
  // painted and given its tap boxes at once (undo and redo included).
  if (!pageView_ || buildingView_) return;
  // The key holds the list's buffer pointer and size rather than its contents, together with the
  // active edit and preview flag; an equal key means nothing to repaint.
  const EditLayers now{s_.textEdits.constData(), s_.textEdits.size(), s_.activeEditId, s_.readPreview};
  if (now == shownEditLayers_) return;
  shownEditLayers_ = now;
  pageView_->rebuild();
}

ReaderEditDock* ReaderScreen::editDock() const { return editDock_; }

void ReaderScreen::syncEditDock() {
  // The dock exists only in edit or write mode outside read preview.
  const bool shown = (s_.editMode || s_.writeMode) && !s_.readPreview;
  if (shown && !editDock_) {
    editDock_ = new ReaderEditDock(this, this);
    // Inserted just above the scrubber.
    column_->insertWidget(column_->indexOf(scrubber_), editDock_);
  } else if (!shown && editDock_) {
    editDock_->hide();
    // deleteLater rather than delete, because the dock may still be handling the event that led
    // here.
    editDock_->deleteLater();
    editDock_ = nullptr;
  }
  if (editDock_) editDock_->sync();
}

void ReaderScreen::syncLockedBanner() {
  // The banner shows for a locked file unless the reader is in preview; it sits just above the
  // signatures strip.
  const bool shown = s_.locked && !s_.readPreview;
  if (shown && !lockedBanner_) {
    lockedBanner_ = buildLockedBanner(this, this);
    column_->insertWidget(column_->indexOf(signatures_), lockedBanner_);
  } else if (!shown && lockedBanner_) {
    lockedBanner_->hide();
    lockedBanner_->deleteLater();
    lockedBanner_ = nullptr;
  }
}

void ReaderScreen::syncSidePane() {
  if (!workRow_) return;
  // A closed pane is deleted rather than hidden, so reopening builds a new one from s_.
  if (!s_.sidePaneOpen) {
    if (sidePane_) sidePane_->deleteLater();
    sidePane_ = nullptr;
    return;
  }
  if (!sidePane_) {
    sidePane_ = new ReaderSidePane(path_, this);
    sidePane_->onTab = [this](int index) {
      s_.sidePaneTab = index;
      rebuild();
    };
    sidePane_->onPage = [this](int n) {
      if (pageView_) quietly(pageView_->state()->goToPage(n, true));
    };
    sidePane_->onDeleteMark = [this](const QString& id) {
      [](QPointer<ReaderScreen> self, QString id) -> QCoro::Task<> {
        try {
          // The checkpoint comes before the removal, so undo can bring the mark back; the list is
          // then re-read from the controller rather than edited in place.
          self->checkpoint();
          co_await self->app_.removeMarkup(self->path_, id);
          // Each await can outlive the screen, so self is checked after every one.
          if (!self) co_return;
          QList<Markup> list = co_await self->app_.markupsFor(self->path_);
          if (!self) co_return;
          self->s_.markups = std::move(list);
          self->rebuild();
        } catch (...) {
        }
      }(this, id);
    };
    // Index 0 puts the pane left of the page area.
    workRow_->insertWidget(0, sidePane_);
  }
  // Busy state, tab and markups are pushed into the pane on every rebuild.
  sidePane_->setFileBusy(s_.busy);
  sidePane_->setTab(s_.sidePaneTab);
  sidePane_->setMarkups(s_.markups);
  sidePane_->show();
}

void ReaderScreen::syncTopBar() {
  const AppSettings& settings = app_.settings();
  // A fresh inputs value is filled on every sync from s_, the history and the settings.
  ReaderRibbonInputs in;
  in.currentPage = s_.currentPage;
  in.pageCount = s_.pageCount;
  in.menuTab = s_.menuTab;
  in.readingMode = settings.readingMode;
  in.layoutMode = settings.layoutMode;
  in.markupColor = s_.markupColor;
  in.canUndo = s_.history.canUndo();
  in.canRedo = s_.history.canRedo();
  in.editMode = s_.editMode;
  in.writeMode = s_.writeMode;
  in.signMode = s_.signMode;
  in.readPreview = s_.readPreview;
  in.locked = s_.locked;
  in.activeEditLabel = s_.activeEditLabel;
  ribbon_->setInputs(in);
  // The ribbon shows only while menus are shown.
  ribbon_->setVisible(!s_.menusHidden);

  peekBar_->setInputs(QFileInfo(path_).fileName(), s_.currentPage, s_.pageCount, s_.readPreview);
  // Three placements: floating over the page area when menus are hidden in a book layout, a row in
  // the column when menus are hidden in any other layout, hidden otherwise.
  const bool floating = s_.menusHidden && isBookLayout(settings.layoutMode);
  const bool row = s_.menusHidden && !floating;
  // The bar is reparented between the column and the page area. If it is already this screen's
  // child but missing from the column, it is put back at index 1, just below the ribbon.
  if (floating && peekBar_->parentWidget() != pageArea_) {
    column_->removeWidget(peekBar_);
    peekBar_->setParent(pageArea_);
  } else if (!floating && peekBar_->parentWidget() != this) {
    peekBar_->setParent(this);
    column_->insertWidget(1, peekBar_);
  } else if (!floating && column_->indexOf(peekBar_) < 0) {
    column_->insertWidget(1, peekBar_);
  }
  // The page area positions the bar only while it floats; nullptr releases it.
  pageArea_->setFloating(floating ? peekBar_ : nullptr);
  peekBar_->setVisible(floating || row);
}

ReaderRibbonActions ReaderScreen::ribbonActions() {
  ReaderRibbonActions a;
  a.onTab = [this](ReaderMenuTab tab) {
    s_.menuTab = tab;
    rebuild();
  };
  // Without a hand-off, going back closes the active tab.
  a.onBack = handOffs_.onBack ? handOffs_.onBack : [this] { app_.closeTab(app_.activeTabIndex()); };
  a.onOpen = handOffs_.onOpen;
  a.onSave = [this] { runDetached(readerSavePdf(this)); };
  // Saving the edited file runs the same save as Save.
  a.onSaveEdited = a.onSave;
  a.onExport = [this] { runDetached(readerExportCopy(this)); };
  a.onLock = [this] { runDetached(readerLockPdf(this)); };
  a.onUndo = [this] { undo(); };
  a.onRedo = [this] { redo(); };
  a.onGoToPage = [this] { goToPage(); };
  a.onZoomIn = [this] { zoomIn(); };
  a.onZoomOut = [this] { zoomOut(); };
  a.onFit = [this] { fit(); };
  a.onMarkupColor = [this](QRgb c) {
    s_.markupColor = c;
    rebuild();
  };
  a.onReadingMode = [this](ReadingMode m) { updateSetting(m, std::nullopt); };
  a.onLayoutMode = [this](PageLayoutMode m) { updateSetting(std::nullopt, m); };
  a.onHideMenus = [this] {
    s_.menusHidden = true;
    rebuild();
  };
  a.onToggleReadPreview = [this] { toggleReadPreview(); };
  // The hand tool is simply leaving every mode.
  a.onHand = [this] { cancelModes(); };
  a.onEditText = [this] { toggleOrEditSelection(); };
  a.onWrite = [this] { toggleWrite(); };
  a.onSign = [this] { runDetached(startReaderSign(this)); };
  a.onFindPdf = [this] { app_.openLibrary(); };
  a.onPrint = [this] {
    quietly(showTovrinPrintDialog(this, s_.textEdits, s_.markups, s_.pageCount, s_.currentPage, path_, s_.signatures));
  };
  addWorkbenchActions(a, this);
  a.onConvert = [this] { AppRoot::pushPage(this, new ConversionScreen()); };
  return a;
}

void ReaderScreen::updateSetting(std::optional<ReadingMode> reading, std::optional<PageLayoutMode> layout) {
  // s_ is not changed here: the mode is read from app_.settings() on each rebuild, which the
  // controller's changed signal triggers.
  AppSettings next = app_.settings().copyWith({.readingMode = reading, .layoutMode = layout});
  // The reader follows when the controller notifies.
  quietly(app_.updateSettings(next));
}

QCoro::Task<ReaderSnapshot> ReaderScreen::readLists() {
  // Copies: the reader may be gone between the steps; the controller outlives it.
  TovrinController& app = app_;
  const QString path = path_;
  ReaderSnapshot s;
  // The three lists are read one after another; an exception from any of them propagates to the
  // caller.
  s.markups = co_await app.markupsFor(path);
  s.textEdits = co_await app.textEditsFor(path);
  s.signatures = co_await app.signaturesFor(path);
  co_return s;
}

// Replaces all three lists without rebuilding; each caller rebuilds afterwards.
void ReaderScreen::takeLists(ReaderSnapshot lists) {
  s_.markups = std::move(lists.markups);
  s_.textEdits = std::move(lists.textEdits);
  s_.signatures = std::move(lists.signatures);
}

QCoro::Task<> ReaderScreen::load() {
  QPointer<ReaderScreen> self(this);
  // The title is set before the read, so it shows even if the read fails.
  app_.setDocumentTitle(QFileInfo(path_).fileName());
  try {
    ReaderSnapshot lists = co_await readLists();
    if (!self) co_return;
    takeLists(std::move(lists));
  } catch (...) {
    // A failed read shows a bar, and the steps after the catch still run: lock state, search,
    // loaded_ and the rebuild.
    const QString text = errorText(std::current_exception());
    if (!self) co_return;
    showBar(QStringLiteral("Could not read this document's marks: ") + text);
  }
  s_.locked = app_.isLocked(path_);
  publishSearch();
  loaded_ = true;
  rebuild();
}

// The bar disappears after 4000 ms.
void ReaderScreen::showBar(const QString& text) { TransientBars::show(this, text, 4000); }

// ---- undo and redo ------------------------------------------------------------------------

void ReaderScreen::checkpoint() {
  // Taken before a change; the rebuild lets the ribbon enable undo.
  s_.history.checkpoint(snapshot());
  rebuild();
}

QCoro::Task<> ReaderScreen::undo() {
  // The current state is handed to the history in exchange for the state to restore; with nothing
  // to undo the result is nullopt and nothing happens.
  std::optional<ReaderSnapshot> s = s_.history.takeUndo(snapshot());
  if (!s) co_return;
  co_await restoreGuarded(std::move(*s));
}

QCoro::Task<> ReaderScreen::redo() {
  std::optional<ReaderSnapshot> s = s_.history.takeRedo(snapshot());
  if (!s) co_return;
  co_await restoreGuarded(std::move(*s));
}

QCoro::Task<> ReaderScreen::restoreSnapshot(ReaderSnapshot snapshot) {
  QPointer<ReaderScreen> self(this);
  // The restoring flag stays on while the three lists are written, markups first, then text edits,
  // then signatures.
  s_.history.setRestoring(true);
  try {
    co_await app_.replaceMarkups(path_, snapshot.markups);
    if (!self) co_return;
    co_await app_.replaceTextEdits(path_, snapshot.textEdits);
    if (!self) co_return;
    co_await app_.replaceSignatures(path_, snapshot.signatures);
    if (!self) co_return;
  } catch (...) {
    // On failure the flag is cleared and the error rethrown, so restoreGuarded can report it.
    if (self) s_.history.setRestoring(false);
    throw;
  }
  takeLists(std::move(snapshot));
  // Active edit, active signature and field text are cleared, and the flag is turned off only
  // after the rebuild.
  s_.activeEditId.reset();
  s_.activeSignatureId.reset();
  s_.editFieldText.clear();
  rebuild();
  s_.history.setRestoring(false);
}

// A restore that fails partway leaves the store with some lists written: read all three back
// so that the screen shows what the store holds.
QCoro::Task<> ReaderScreen::restoreGuarded(ReaderSnapshot snapshot) {
  QPointer<ReaderScreen> self(this);
  std::exception_ptr error;
  try {
    co_await restoreSnapshot(std::move(snapshot));
  } catch (...) {
    error = std::current_exception();
  }
  // With no error, or once the screen is gone, there is nothing to recover; otherwise a bar is
  // shown and the lists are read back.
  if (!error || !self) co_return;
  showBar(QStringLiteral("Could not undo: ") + errorText(error));
  co_await rereadLists();
}

QCoro::Task<> ReaderScreen::rereadLists() {
  QPointer<ReaderScreen> self(this);
  try {
    ReaderSnapshot lists = co_await readLists();
    if (!self) co_return;
    takeLists(std::move(lists));
  } catch (...) {
    // The controller's caches are authoritative; when even they fail, keep what is shown.
    if (!self) co_return;
    // A list missing from its cache keeps the value already shown.
    if (auto it = app_.markupCache().constFind(path_); it != app_.markupCache().constEnd()) s_.markups = *it;
    if (auto it = app_.textEditCache().constFind(path_); it != app_.textEditCache().constEnd()) s_.textEdits = *it;
    if (auto it = app_.signatureCache().constFind(path_); it != app_.signatureCache().constEnd()) s_.signatures = *it;
  }
  // Both the success and the fallback path clear the active edit and signature and rebuild.
  s_.activeEditId.reset();
  s_.activeSignatureId.reset();
  rebuild();
}

// ---- modes --------------------------------------------------------------------------------

QCoro::Task<bool> ReaderScreen::ensureEditable() {
  // An unlocked file is editable at once. Otherwise the controller unlocks it; a failure shows a
  // bar and gives false.
  if (!s_.locked) co_return true;
  QPointer<ReaderScreen> self(this);
  try {
    co_await app_.unlock(path_);
  } catch (...) {
    if (self) showBar(QStringLiteral("Could not unlock: ") + errorText(std::current_exception()));
    co_return false;
  }
  if (!self) co_return false;
  s_.locked = false;
  rebuild();
  co_return true;
}

QCoro::Task<> ReaderScreen::toggleOrEditSelection() {
  QPointer<ReaderScreen> self(this);
  if (!co_await ensureEditable() || !self) co_return;
  // With text selected the selection becomes text edits and the mode stays as it is.
  if (!s_.selections.isEmpty()) {
    co_await readerEditFromSelections(this);
    co_return;
  }
  // Entering edit mode turns off write and sign, drops the pending signature, opens the edit tab
  // and leaves preview; leaving it clears the active edit and its label.
  s_.editMode = !s_.editMode;
  s_.writeMode = false;
  s_.signMode = false;
  s_.pendingSignaturePng.reset();
  s_.activeSignatureId.reset();
  if (s_.editMode) {
    s_.menuTab = ReaderMenuTab::edit;
    s_.readPreview = false;
  } else {
    s_.activeEditId.reset();
    s_.activeEditLabel.reset();
  }
  rebuild();
  if (s_.editMode) showBar(QStringLiteral("Tap the words on the page to change them."));
}

QCoro::Task<> ReaderScreen::toggleWrite() {
  QPointer<ReaderScreen> self(this);
  if (!co_await ensureEditable() || !self) co_return;
  // Entering write mode turns off edit mode and preview and opens the edit tab.
  s_.writeMode = !s_.writeMode;
  s_.signMode = false;
  s_.pendingSignaturePng.reset();
  s_.activeSignatureId.reset();
  if (s_.writeMode) {
    s_.editMode = false;
    s_.menuTab = ReaderMenuTab::edit;
    s_.readPreview = false;
  } else if (s_.activeEditId) {
    const auto it = std::find_if(s_.textEdits.cbegin(), s_.textEdits.cend(),
                                 [&](const TextEdit& e) { return e.id == *s_.activeEditId; });
    // Leaving write mode keeps the active edit only if it still exists and is not freeform; an
    // active freeform box is cleared.
    if (it == s_.textEdits.cend() || it->freeform) {
      s_.activeEditId.reset();
      s_.activeEditLabel.reset();
    }
  }
  rebuild();
  if (s_.writeMode) showBar(QStringLiteral("Tap anywhere on the page to type."));
}

// All three modes go off and every active item and its label are cleared; the menu tab and menu
// visibility are left as they are.
void ReaderScreen::cancelModes() {
  s_.editMode = false;
  s_.writeMode = false;
  s_.signMode = false;
  s_.pendingSignaturePng.reset();
  s_.activeEditId.reset();
  s_.activeSignatureId.reset();
  s_.activeEditLabel.reset();
  rebuild();
}

void ReaderScreen::toggleReadPreview() {
  s_.readPreview = !s_.readPreview;
  if (s_.readPreview) {
    // cancelModes already rebuilds, so returning avoids a second rebuild.
    cancelModes();
    return;
  }
  rebuild();
}

QCoro::Task<> ReaderScreen::onRasterTap(PageHit hit) {
  // Tap precedence: preview ignores taps, then sign, write, edit; with no mode a tap clears a
  // visible selection.
  if (s_.readPreview) co_return;
  if (s_.signMode) {
    co_await placeReaderSignature(this, hit);
    co_return;
  }
  if (s_.writeMode) {
    co_await beginReaderWriteFromHit(this, hit);
    co_return;
  }
  if (s_.editMode) {
    co_await beginReaderEditFromHit(this, hit);
    co_return;
  }
  if (hasVisibleText(s_.selections)) {
    s_.selections.clear();
    // The view is rebuilt so the selection highlight disappears at once.
    if (pageView_) pageView_->rebuild();
    rebuild();
  }
}

void ReaderScreen::escape() {
  QWidget* focus = QApplication::focusWidget();
  // The first press only clears the search when it has text or focus.
  if (!search_->text().isEmpty() || focus == search_) {
    clearSearch();
    setFocus();
    return;
  }
  // A focused field lets go of the keyboard: the reader's keys work again.
  if (focus && focus != this && isAncestorOf(focus) && isTextField(focus)) setFocus();
  // Otherwise the side pane closes and every mode is left; unlike cancelModes, the active edit's
  // label and the menu tab stay.
  s_.sidePaneOpen = false;
  if (s_.editMode || s_.writeMode || s_.signMode || s_.activeSignatureId) {
    s_.editMode = false;
    s_.writeMode = false;
    s_.signMode = false;
    s_.pendingSignaturePng.reset();
    s_.activeEditId.reset();
    s_.activeSignatureId.reset();
  }
  rebuild();
}

void ReaderScreen::deleteActive() {
  // When both an edit and a signature are active, the edit is deleted.
  if (s_.activeEditId) runDetached(deleteReaderActiveEdit(this));
  else if (s_.activeSignatureId) runDetached(deleteActiveReaderSignature(this));
}

// ---- page view operations -----------------------------------------------------------------

void ReaderScreen::zoomIn() {
  // Without a page view rasterKey gives null and the zoom does nothing.
  if (auto* key = rasterKey()) key->zoomIn();
}

void ReaderScreen::zoomOut() {
  if (auto* key = rasterKey()) key->zoomOut();
}

void ReaderScreen::fit() {
  if (auto* key = rasterKey()) key->fit();
}

void ReaderScreen::goToPageNumber(int page) {
  // A navigation error is swallowed by quietly.
  if (auto* key = rasterKey()) quietly(key->goToPage(page, true));
}

QCoro::Task<> ReaderScreen::goToPage() {
  QPointer<ReaderScreen> self(this);
  // The prompt is filled with the current page; a cancelled prompt gives nullopt.
  const std::optional<int> entry = co_await askGoToPage(this, s_.currentPage);
  if (!self || !entry) co_return;
  auto* key = rasterKey();
  if (!key) co_return;
  try {
    // The entry is clamped to the document: 0 becomes 1, 50 in a 12-page file becomes 12, and with
    // a page count of 0 the upper bound is 1.
    co_await key->goToPage(std::clamp(*entry, 1, std::max(s_.pageCount, 1)), true);
  } catch (...) {
  }
}

QCoro::Task<std::optional<QString>> ReaderScreen::password() { co_return co_await askPassword(this); }

// ---- search -------------------------------------------------------------------------------

void ReaderScreen::publishSearch() {
  // Each publish wraps the same line edit in a new session object; clearSearch republishes after
  // clearing.
  searchSession_ = std::make_shared<ReaderSearchSession>(search_);
  app_.setReaderSearch(searchSession_);
}

void ReaderScreen::clearSearch() {
  search_->clear();
  rebuild();
  publishSearch();
}

void ReaderScreen::focusSearch() {
  s_.menusHidden = false;
  rebuild();
  // Focus is deferred to the next event-loop turn, after the rebuild has shown the menus.
  QTimer::singleShot(0, this, [this] {
    search_->setFocus();
    search_->selectAll();
  });
}

// ---- keys and window state ----------------------------------------------------------------

void ReaderScreen::runKey(ReaderKeyAction action) {
  switch (action) {
    case ReaderKeyAction::undo: undo(); break;
    case ReaderKeyAction::redo: redo(); break;
    case ReaderKeyAction::open:
      if (handOffs_.onOpen) handOffs_.onOpen();
      break;
    case ReaderKeyAction::focusSearch: focusSearch(); break;
    case ReaderKeyAction::save: runDetached(readerSavePdf(this)); break;
    case ReaderKeyAction::copy: {
      QStringList texts;
      for (const PageTextRange& r : s_.selections) texts << r.text;
      copySelection(this, texts);
      break;
    }
    case ReaderKeyAction::highlight:
    case ReaderKeyAction::note: {
      const bool note = action == ReaderKeyAction::note;
      // A note uses kNoteColor and a highlight uses the current markup colour.
      [](QPointer<ReaderScreen> self, bool note) -> QCoro::Task<> {
        try {
          co_await markReaderSelection(self, note ? MarkupKind::note : MarkupKind::highlight,
                                       note ? kNoteColor : self->state().markupColor);
        } catch (...) {
        }
      }(this, note);
      break;
    }
    case ReaderKeyAction::swallow: break;
    case ReaderKeyAction::zoomIn: zoomIn(); break;
    case ReaderKeyAction::zoomOut: zoomOut(); break;
    case ReaderKeyAction::fit: fit(); break;
    case ReaderKeyAction::pageDown:
      // Page down stops at the last page and does nothing while the page count is 0; page up stops
      // at 1.
      if (s_.pageCount > 0) goToPageNumber(std::min(s_.pageCount, s_.currentPage + 1));
      break;
    case ReaderKeyAction::pageUp: goToPageNumber(std::max(1, s_.currentPage - 1)); break;
    case ReaderKeyAction::firstPage: goToPageNumber(1); break;
    case ReaderKeyAction::lastPage:
      if (s_.pageCount > 0) goToPageNumber(s_.pageCount);
      break;
    case ReaderKeyAction::deleteActive: deleteActive(); break;
    case ReaderKeyAction::toggleMenus:
      // Toggling the menus also moves the peek bar through syncTopBar.
      s_.menusHidden = !s_.menusHidden;
      rebuild();
      break;
    case ReaderKeyAction::escape: escape(); break;
  }
}

bool ReaderScreen::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Window-state changes are acted on only for the recorded window and are never consumed.
  if (type == QEvent::WindowStateChange) {
    if (watched == watchedWindow_.data()) syncWindowExpanded();
    return false;
  }
  if (type != QEvent::KeyPress) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  // Only key presses aimed at this screen or one of its descendants are handled.
  if (!target || !(target == this || isAncestorOf(target))) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const std::optional<ReaderKeyAction> action = readerKeyAction(key->key(), key->modifiers());
  if (!action) return false;
  // Keys typed into a text field are the field's first.
  QWidget* focus = QApplication::focusWidget();
  // A shortcut that belongs to text fields is left to a focused editable field inside the screen.
  if (focus && (focus == this || isAncestorOf(focus)) && isTextField(focus) && belongsToTextField(*action))
    return false;
  // Any other mapped key runs its action and is consumed.
  runKey(*action);
  return true;
}

void ReaderScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The top-level window is recorded here, once the screen is shown and its window is known, so
  // the filter can match its state changes.
  watchedWindow_ = window();
  syncWindowExpanded();
  setFocus();
}

void ReaderScreen::syncWindowExpanded() {
  QWidget* w = window();
  if (!w) return;
  // Expanded means maximized or fullscreen; only a change triggers a rebuild.
  const bool expanded = w->isMaximized() || w->isFullScreen();
  if (expanded == s_.windowExpanded) return;
  s_.windowExpanded = expanded;
  rebuild();
}

}  // namespace tovrin
