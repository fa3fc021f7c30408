/*
 * ReaderScreen shows one open PDF. It owns the reader's view state (s_), the document records
 * (doc_), a command table and the feature helpers (markups, text edits, typed boxes, file
 * commands, signatures, find), and stacks the ribbon or peek bar, the page area, the signatures
 * strip and the scrubber in one column. Nearly every change ends in rebuild(). It makes or drops
 * the page view, hands it only the config changes it can see, then syncs each surface from a fresh
 * commandState() snapshot. The table is filled before any surface that reads it is made, and keys
 * reach it through an application-wide event filter.
 */
#include "screens/reader/reader_screen.h"

#include "widgets/run_detached.h"

#include "widgets/page_stack.h"
#include "screens/tools/conversion_screen.h"
#include "services/document/pdf_session.h"
#include "services/engine/program/document_passwords.h"
#include "screens/reader/reader_edit_dock.h"
#include "screens/reader/reader_file_commands.h"
#include "screens/reader/reader_find.h"
#include "screens/reader/reader_markups.h"
#include "screens/reader/reader_screen_dialogs.h"
#include "screens/reader/reader_scrubber.h"
#include "screens/reader/reader_side_pane.h"
#include "screens/reader/reader_signatures.h"
#include "screens/reader/reader_text_edits.h"
#include "screens/reader/reader_page_text.h"
#include "screens/reader/reader_typed_boxes.h"
#include "services/editing/edit_overlay.h"
#include "screens/tools/tools_screen.h"
#include "state/tovrin_controller.h"
#include "theme/app_theme.h"
#include "widgets/transient_bar.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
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
  // The spinner is an indeterminate bar (range 0 to 0) of fixed size 160 by 6. place() centres it,
  // and setBusy() alone shows or hides it.
  explicit ReaderPageArea(QWidget* parent) : QWidget(parent) {
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(160, 6);
    spinner_->hide();
  }
  // Held through a QPointer, so a view that is deleted elsewhere is skipped by place() rather than
  // left dangling.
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
  // Called after each placing, for what else lies over the pages.
  std::function<void()> onPlaced;
  // The view fills the whole area. The floating bar takes the top strip at its hinted height and
  // is raised over the view. The spinner is centred: in an 800 by 600 area it lands at (320, 297).
  // onPlaced runs last, so whatever it lays out sees the final geometry.
  void place() {
    if (view_) view_->setGeometry(rect());
    if (floating_) {
      floating_->setGeometry(0, 0, width(), floating_->sizeHint().height());
      floating_->raise();
    }
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    if (onPlaced) onPlaced();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  QPointer<QWidget> view_;
  QPointer<QWidget> floating_;
  QProgressBar* spinner_;
};

namespace {

// Only these two layouts float the peek bar over the pages and allow full-bleed pages in an
// expanded window.
bool isBookLayout(PageLayoutMode mode) { return mode == PageLayoutMode::book || mode == PageLayoutMode::bookSingle; }

// Read-only line and text edits do not count, so the reader's keys still work while they have
// focus. Any spin box counts, whatever its state.
bool isTextField(const QWidget* w) {
  if (!w) return false;
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

}  // namespace

// initialPage is clamped to at least 1, so 0 or -3 open at page 1. reopenAt_ starts from the same
// page.
ReaderScreen::ReaderScreen(TovrinController& app, QString path, int initialPage, bool embedded, QWidget* parent)
    : QWidget(parent),
      app_(app),
      path_(std::move(path)),
      initialPage_(std::max(1, initialPage)),
      reopenAt_(initialPage_),
      embedded_(embedded),
      s_(app, path_) {
  // The document's changes and failures show here.
  doc_.onChanged = [this] {
    // With no active edit left, the shared field buffer is emptied, so the dock never shows a
    // finished edit's text.
    if (!doc_.activeEditId()) s_.editFieldText.clear();
    changed();
  };
  doc_.onFailure = [this](const QString& text) { showBar(text); };
  // The current page and the scroll position start equal, so the scrubber and the side pane agree
  // before the view reports anything.
  s_.currentPage = initialPage_;
  s_.scrollPage = initialPage_;
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);

  // The search text: owned here, shown in the find bar over the pages.
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("readerSearch"));
  pageArea_ = new ReaderPageArea(this);

  // The features and their commands come first: every surface reads the table as it is built.
  // Each is handed the view parts it changes.
  EditFieldState& editField = s_;
  // s_ carries these state parts as bases. Each helper gets a reference to only the part it
  // changes, and all of them share the one object with this screen.
  WriteStyle& writeStyle = s_;
  markups_ = std::make_unique<ReaderMarkups>(*this, static_cast<MarkupStyle&>(s_));
  textEdits_ = std::make_unique<ReaderTextEdits>(*this, editField, writeStyle);
  typedBoxes_ = std::make_unique<ReaderTypedBoxes>(*this, *textEdits_, editField, writeStyle);
  fileCommands_ = std::make_unique<ReaderFileCommands>(*this, editField);
  // Unlike the helpers held by unique_ptr, the signatures helper is a child widget owned through
  // its Qt parent. It is also placed in the column below.
  signatures_ = new ReaderSignatures(*this, static_cast<SignatureLook&>(s_), this);
  find_ = std::make_unique<ReaderFind>(*this, search_, pageArea_);
  // The find bar repositions after every placing of the page area, for example on a resize or when
  // the floating bar comes or goes.
  pageArea_->onPlaced = [this] {
    if (find_) find_->placeBar();
  };
  // The table pulls a new snapshot each time it asks, so availability always follows the current
  // state.
  commands_.setSnapshot([this] { return commandState(); });
  // Commands are registered before the ribbon and peek bar are constructed, because both read the
  // table.
  addCommands();

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  ribbon_ = new ReaderRibbon(commands_, this);
  column_->addWidget(ribbon_);
  peekBar_ = new ReaderPeekBar(commands_, this);
  // Hidden and outside the column for now. syncTopBar() picks its parent, its place and its
  // visibility.
  peekBar_->hide();
  workRow_ = new QHBoxLayout;
  workRow_->setSpacing(0);
  workRow_->addWidget(pageArea_, 1);
  column_->addLayout(workRow_, 1);
  column_->addWidget(signatures_);
  scrubber_ = new ReaderScrubber(this);
  // The scrubber value is a fractional page. It is rounded, so 3.6 goes to page 4, and the second
  // argument is true only once scrubbing has ended.
  scrubber_->onSeek = [this](double value, bool scrubbing) {
    if (pageView_) runDetached(this, pageView_->state()->goToPage(static_cast<int>(std::round(value)), !scrubbing));
  };
  column_->addWidget(scrubber_);

  ensurePageView();
  // Installed on the application, the filter sees events for every object. eventFilter() narrows
  // them to this screen's window, its dock and its own descendants.
  qApp->installEventFilter(this);
  connect(&app_, &TovrinController::changed, this, &ReaderScreen::rebuild);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &ReaderScreen::rebuild);
  syncWindowExpanded();
  // The records load once the first frame is up.
  QTimer::singleShot(0, this, [this] { load(); });
  // The first rebuild syncs all surfaces before the records arrive.
  rebuild();
}

ReaderScreen::~ReaderScreen() {
  // While this flag is set, changed(), rebuild() and takeFocus() return at once, so callbacks
  // fired during teardown touch no half-released parts.
  releasing_ = true;
  // Release order: the window listener, the published search, the text holders, the glyph banks.
  qApp->removeEventFilter(this);
  // Find goes first: it lets go of the search text it shows.
  find_.reset();
  // From here on, neither window events nor controller changes can start a rebuild.
  watchedWindow_ = nullptr;
  disconnect(&app_, nullptr, this, nullptr);
  // The published search is withdrawn only if it is still this screen's, so one published by
  // another reader is kept.
  if (const auto& current = app_.readerSearch(); current && current->searchController == search_)
    app_.setReaderSearch(nullptr);
  delete search_;
  search_ = nullptr;
  s_.editFieldText.clear();
  // Overwrites any password copy still held before the memory goes.
  dropHandedPassword();
  textEdits_->releasePages();
  // The page view releases its document and images itself; it and the other views go before
  // the features they call.
  delete pageView_.data();
  // The remaining direct child widgets are deleted here, while the unique_ptr helpers (destroyed
  // only after this body) are still alive for any calls the widgets make on the way out.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// Builds a fresh value each call from the settings, s_, doc_ and find_. Nothing is cached, so
// callers may take several snapshots in one rebuild.
ReaderCommandState ReaderScreen::commandState() const {
  const AppSettings& settings = app_.settings();
  ReaderCommandState c;
  c.fileName = QFileInfo(path_).fileName();
  c.currentPage = s_.currentPage;
  c.pageCount = s_.pageCount;
  c.menuTab = s_.menuTab;
  c.readingMode = settings.readingMode;
  c.layoutMode = settings.layoutMode;
  c.markupColor = s_.markupColor;
  // Read from the top-level window's width, not this widget's.
  c.narrow = narrowWindow();
  c.hasText = doc_.hasSelectedText();
  c.canUndo = doc_.history().canUndo();
  c.canRedo = doc_.history().canRedo();
  const TextEdit* active = doc_.activeEdit();
  c.activeEdit = active != nullptr;
  c.activeEditTyped = active && active->freeform;
  const QList<TextEdit>& edits = doc_.textEdits();
  // True when any edit is an in-place one, that is, not freeform.
  c.hasInPlaceEdits = std::any_of(edits.cbegin(), edits.cend(), [](const TextEdit& e) { return !e.freeform; });
  c.activeEditLabel = s_.activeEditLabel;
  const std::optional<QString>& signature = doc_.activeSignatureId();
  // True only when the id is set and its signature can still be found, so a stale id counts as
  // none.
  c.activeSignature = signature && doc_.findSignature(*signature);
  c.mode = doc_.mode();
  c.locked = doc_.locked();
  c.menusHidden = s_.menusHidden;
  c.sidePaneOpen = s_.sidePaneOpen;
  // find_ is reset early in the destructor, so the find fields keep their defaults once it is
  // gone.
  if (find_) {
    c.findShown = find_->shown();
    c.findMatches = find_->matchCount();
  }
  return c;
}

// Each id maps to an action. Commands that take an argument are wrapped in ReaderCommand::Run, and
// their QVariant is read as an int and cast straight to the enum.
void ReaderScreen::addCommands() {
  using C = ReaderCommandId;
  ReaderCommandTable& t = commands_;
  t.add(C::back, [this] { PdfSession::closeTab(this, app_.activeTabIndex()); });
  t.add(C::undo, [this] { runDetached(this, undo()); });
  t.add(C::redo, [this] { runDetached(this, redo()); });
  t.add(C::hand, [this] { cancelModes(); });
  t.add(C::editText, [this] { runDetached(this, toggleOrEditSelection()); });
  t.add(C::write, [this] { runDetached(this, toggleWrite()); });
  t.add(C::toggleReadPreview, [this] { toggleReadPreview(); });
  t.add(C::deleteActive, [this] { deleteActive(); });
  t.add(C::escape, [this] { escape(); });
  t.add(C::zoomIn, [this] { zoomIn(); });
  t.add(C::zoomOut, [this] { zoomOut(); });
  t.add(C::fit, [this] { fit(); });
  t.add(C::goToPage, [this] { runDetached(this, goToPage()); });
  t.add(C::pageDown, [this] { stepPage(1); });
  t.add(C::pageUp, [this] { stepPage(-1); });
  t.add(C::firstPage, [this] { goToPageNumber(1); });
  t.add(C::lastPage, [this] {
    // While the page count is still 0 (no open reported yet), last-page does nothing.
    if (s_.pageCount > 0) goToPageNumber(s_.pageCount);
  });
  // Menu and pane commands only flip flags in s_ and rebuild. The surfaces read the flags through
  // the snapshot.
  t.add(C::togglePane, [this] {
    s_.sidePaneOpen = !s_.sidePaneOpen;
    rebuild();
  });
  t.add(C::hideMenus, [this] {
    s_.menusHidden = true;
    rebuild();
  });
  t.add(C::showMenus, [this] {
    s_.menusHidden = false;
    rebuild();
  });
  t.add(C::toggleMenus, [this] {
    s_.menusHidden = !s_.menusHidden;
    rebuild();
  });
  t.add(C::focusSearch, [this] { focusSearch(); });
  t.add(C::menuTab, ReaderCommand::Run([this](const QVariant& tab) {
          s_.menuTab = static_cast<ReaderMenuTab>(tab.toInt());
          rebuild();
        }));
  t.add(C::readingMode, ReaderCommand::Run([this](const QVariant& mode) {
          // Reading and layout modes live in the app settings, not in s_, so the change comes back
          // through the controller's changed signal, which is connected to rebuild().
          updateSetting(static_cast<ReadingMode>(mode.toInt()), std::nullopt);
        }));
  t.add(C::layoutMode, ReaderCommand::Run([this](const QVariant& mode) {
          updateSetting(std::nullopt, static_cast<PageLayoutMode>(mode.toInt()));
        }));
  t.add(C::findPdf, [this] { app_.openLibrary(); });
  // The tools open over the reader; the open document is not handed over.
  const auto tool = [this](C id, PdfToolKind kind) { commands_.add(id, [this, kind] { ToolsScreen::open(this, kind); }); };
  tool(C::merge, PdfToolKind::merge);
  tool(C::split, PdfToolKind::split);
  tool(C::extract, PdfToolKind::extract);
  tool(C::ocr, PdfToolKind::ocr);
  tool(C::text, PdfToolKind::text);
  tool(C::images, PdfToolKind::images);
  tool(C::compress, PdfToolKind::compress);
  tool(C::resize, PdfToolKind::resize);
  t.add(C::convert, [this] { PageStack::push(this, new ConversionScreen()); });
  t.add(C::removeAllEdits, [this] { runDetached(this, textEdits_->removeAll()); });
  t.add(C::removeEdit, [this] { runDetached(this, textEdits_->deleteActive()); });
  t.add(C::restyle, ReaderCommand::Run([this](const QVariant& change) {
          runDetached(this, typedBoxes_->restyle(change.value<WriteRestyle>()));
        }));
  // Registered with an empty action, so a key bound to it is consumed by the event filter and
  // nothing happens.
  t.add(C::swallow, [] {});
  t.add(C::closeFind, [this] {
    clearSearch();
    setFocus();
  });
  // The feature helpers register last, against the same table, for the ids they handle.
  find_->addCommands(t);
  markups_->addCommands(t);
  fileCommands_->addCommands(t);
  signatures_->addCommands(t);
}

// Returns an opaque ARGB colour per reading mode. A value outside the three cases falls back to
// the paper colour.
QRgb ReaderScreen::paperFor(ReadingMode mode) {
  switch (mode) {
    case ReadingMode::paper: return 0xFFF7F7F5;
    case ReadingMode::sepia: return 0xFFF3EFE6;
    case ReadingMode::night: return 0xFF000000;
  }
  return 0xFFF7F7F5;
}

QRgb ReaderScreen::paper() const { return paperFor(app_.settings().readingMode); }

// Builds the whole config on every call. rebuild() compares only some of its fields with the
// view's config before handing it over.
PdfRasterViewConfig ReaderScreen::pageViewConfig() {
  const AppSettings& settings = app_.settings();
  PdfRasterViewConfig c;
  c.path = path_;
  c.paperColor = paper();
  c.nightPages = settings.readingMode == ReadingMode::night;
  // The password and tap callbacks are coroutines that may resume after the screen is gone, so
  // they hold a QPointer and check it. The other callbacks capture this directly.
  QPointer<ReaderScreen> self(this);
  c.passwordProvider = [self]() -> QCoro::Task<std::optional<QString>> {
    if (!self) co_return std::nullopt;
    co_return co_await self->password();
  };
  // A view made again (after the file was replaced) opens where the reader was, not where it began.
  c.initialPage = reopenAt_;
  c.layoutMode = settings.layoutMode;
  // Checked in order sign, write, edit. Hand and read preview both map to the hand interaction.
  c.interactMode = doc_.is(ReaderMode::sign)    ? PdfInteractMode::sign
                   : doc_.is(ReaderMode::write) ? PdfInteractMode::write
                   : doc_.is(ReaderMode::edit)  ? PdfInteractMode::edit
                                              : PdfInteractMode::hand;
  // Full bleed when the menus are hidden, or when the window is maximized or full screen in a book
  // layout.
  c.bookFullBleed = s_.menusHidden || (s_.windowExpanded && isBookLayout(settings.layoutMode));
  c.onPageCount = [this](int n) {
    s_.pageCount = n;
    // The open succeeded: the password it took (if any) opens the document elsewhere too, for
    // as long as a tab holds the document.
    const auto& tabs = app_.tabs();
    // The password is kept only while some tab still holds this same path. Either way, the local
    // copy is dropped next.
    const bool inTab = std::any_of(tabs.cbegin(), tabs.cend(),
                                   [this](const PdfTab& tab) { return TovrinController::samePath(tab.path, path_); });
    if (handedPassword_ && inTab) DocumentPasswords::remember(path_, *handedPassword_);
    dropHandedPassword();
    // The remembered page stays the reader's until it moves.
    runDetached(this, app_.updateProgress(path_, s_.currentPage, n));
    rebuild();
  };
  c.onPageChanged = [this](int p) {
    // A view leaving while the file is replaced says nothing about where the reader is.
    if (s_.busy || p == s_.currentPage) return;
    s_.currentPage = p;
    // In book layouts the scrubber position is snapped to the whole page just reached.
    if (isBookLayout(app_.settings().layoutMode)) s_.scrollPage = p;
    app_.keepTabPage(path_, p);
    runDetached(this, app_.updateProgress(path_, p, s_.pageCount));
    rebuild();
  };
  c.onScrollPosition = [this](double x) {
    // Movements under 0.002 of a page are ignored: 4.000 to 4.001 changes nothing, 4.000 to 4.01
    // moves the scrubber.
    if (std::abs(x - s_.scrollPage) < 0.002) return;
    s_.scrollPage = x;
    if (scrubber_) scrubber_->setValue(x);
  };
  c.onTap = [self](PageHit hit) -> QCoro::Task<> {
    if (self) co_await self->onRasterTap(hit);
  };
  c.onSelection = [this](const QList<PageTextRange>& ranges) {
    doc_.select(ranges);
    runDetached(this, markups_->selectionChanged());
  };
  // A secondary click selects a word only when no text is selected yet.
  c.selectWordOnSecondary = [this] { return !doc_.hasSelectedText(); };
  // Paint order: markups first, then text edits, then find highlights on top.
  c.paintPage = [this](QPainter& painter, QRectF pageRect, const EnginePage& page) {
    markups_->paint(painter, pageRect, page);
    textEdits_->paint(painter, pageRect, page);
    if (find_) find_->paint(painter, pageRect, page);
  };
  c.onContextMenu = [this](QPoint globalPos, PageHit hit) { runDetached(this, markups_->contextMenu(globalPos, hit)); };
  // In edit mode, finishing a selection turns it into text edits at once.
  c.onSelectionEnd = [this] {
    if (!doc_.selections().isEmpty() && doc_.is(ReaderMode::edit)) runDetached(this, textEdits_->fromSelections());
  };
  // Later ones lie above earlier ones.
  c.pageOverlays = [this](QRectF pageRect, const EnginePage& page) {
    // Markup pins lie lowest and signature boxes highest.
    return markups_->pins(pageRect, page) + typedBoxes_->overlays(pageRect, page) +
           textEdits_->overlays(pageRect, page) + signatures_->boxesFor(pageRect, page);
  };
  return c;
}

// If the keyboard focus is in the widget about to go (or inside it), it moves to this screen
// first, so focus never lands on a deleted widget.
void ReaderScreen::keepFocusFrom(QWidget* leaving) {
  QWidget* focus = QApplication::focusWidget();
  if (leaving && focus && (focus == leaving || leaving->isAncestorOf(focus))) setFocus(Qt::OtherFocusReason);
}

// While busy, the page view is deleted and its current page saved in reopenAt_, so the view made
// afterwards reopens there, and the spinner shows instead. Otherwise a view is built only if there
// is none.
void ReaderScreen::ensurePageView() {
  if (s_.busy) {
    keepFocusFrom(pageView_);
    if (pageView_) reopenAt_ = s_.currentPage;
    if (pageView_) delete pageView_.data();
    pageArea_->setBusy(true);
    return;
  }
  pageArea_->setBusy(false);
  // The view may report its page count while it is being built, when the open is quick.
  if (pageView_ || buildingView_) return;
  buildingView_ = true;
  // A password left over from an earlier open must not be remembered for this one.
  dropHandedPassword();
  auto* view = new PdfRasterView(pageViewConfig(), pageArea_);
  buildingView_ = false;
  pageView_ = view;
  pageArea_->setView(pageView_);
  pageView_->show();
}

// A repeat of the same value is a no-op.
void ReaderScreen::setBusy(bool busy) {
  if (s_.busy == busy) return;
  s_.busy = busy;
  // The page view goes and the file may change under it: the page texts and banks read from it go too.
  if (busy) textEdits_->releasePages();
  rebuild();
}

// Forces a page repaint even when the layer fingerprint looks unchanged, for document changes that
// keep the same buffers and sizes.
void ReaderScreen::changed() {
  if (releasing_) return;
  forcePageLayers_ = true;
  rebuild();
  forcePageLayers_ = false;
}

// The steps run in a fixed order: paper palette, page view, then the surfaces, each fed a fresh
// snapshot, and finally the rebuilt signal.
void ReaderScreen::rebuild() {
  if (releasing_) return;
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(paper()));
  setPalette(pal);
  ensurePageView();
  if (pageView_ && !buildingView_) {
    // Only a change the view can see is handed over; the callbacks read the state live.
    PdfRasterViewConfig next = pageViewConfig();
    const PdfRasterViewConfig& now = pageView_->config();
    if (next.path != now.path || next.paperColor != now.paperColor || next.nightPages != now.nightPages || next.layoutMode != now.layoutMode ||
        next.interactMode != now.interactMode || next.bookFullBleed != now.bookFullBleed)
      pageView_->setConfig(std::move(next));
  }
  syncTopBar();
  syncSidePane();
  syncPageLayers(forcePageLayers_);
  syncLockedBanner();
  syncEditDock();
  signatures_->sync(commandState());
  if (find_) find_->sync(commandState());
  if (scrubber_) {
    scrubber_->setDark(AppTheme::current().isDark());
    scrubber_->setCount(s_.pageCount);
    scrubber_->setValue(s_.scrollPage);
    scrubber_->setRestingPage(s_.currentPage);
    scrubber_->setVisible(shows(ReaderSurface::scrubber));
  }
  Q_EMIT rebuilt();
}

ReaderSidePane* ReaderScreen::sidePane() const { return sidePane_; }

// The fingerprint holds the record buffers' data pointers and sizes, the active ids and the
// preview flag. Unless forced, the view repaints only when one of these differs from what was last
// shown.
void ReaderScreen::syncPageLayers(bool force) {
  // Whatever changed the records, the selection or the active edit (a mark, an undo, the side
  // pane, the controller), the pages repaint and their overlays follow in the same frame.
  if (!pageView_ || buildingView_) return;
  const ReaderDocument& d = doc_;
  const PageLayers now{d.markups().constData(),
                       d.textEdits().constData(),
                       d.signatures().constData(),
                       d.selections().constData(),
                       {d.markups().size(), d.textEdits().size(), d.signatures().size(), d.selections().size()},
                       d.activeEditId(),
                       d.activeSignatureId(),
                       d.is(ReaderMode::readPreview)};
  if (!force && now == shownLayers_) return;
  shownLayers_ = now;
  pageView_->rebuild();
}

ReaderEditDock* ReaderScreen::editDock() const { return editDock_; }

// The dock is made on demand and inserted just above the scrubber. When it is no longer shown,
// focus leaves it, then it is hidden at once and deleted later.
void ReaderScreen::syncEditDock() {
  const ReaderCommandState state = commandState();
  const bool shown = surfaceShown(ReaderSurface::editDock, state);
  if (shown && !editDock_) {
    editDock_ = new ReaderEditDock(*this, commands_, *textEdits_, *typedBoxes_, static_cast<EditFieldState&>(s_),
                                   static_cast<const WriteStyle&>(s_), this);
    column_->insertWidget(column_->indexOf(scrubber_), editDock_);
    // The dock takes its height from the pages: the line being edited is kept in view above it.
    editDock_->installEventFilter(this);
  } else if (!shown && editDock_) {
    keepFocusFrom(editDock_);
    editDock_->hide();
    editDock_->deleteLater();
    editDock_ = nullptr;
  }
  if (editDock_) editDock_->sync(state);
  // The reveal is scheduled once each time the active edit changes, including a change to none.
  if (doc_.activeEditId() != revealedEdit_) {
    revealedEdit_ = doc_.activeEditId();
    revealActiveEditSoon();
  }
}

void ReaderScreen::revealActiveEditSoon() {
  // After the layouts have given the page view its new height.
  QTimer::singleShot(0, this, [self = QPointer<ReaderScreen>(this)] {
    if (self) self->revealActiveEdit();
  });
}

// Finds the active edit, maps its box into the scroll area's viewport, and scrolls so that it lies
// within a room 24 px inside the top and bottom. With a 600 px viewport the room spans y 24 to
// 575: a box at top 10 scrolls up by 14, and a box ending at 700 scrolls down by 125.
void ReaderScreen::revealActiveEdit() {
  const std::optional<QString>& id = doc_.activeEditId();
  if (!id || !pageView_ || !pageView_->state()) return;
  for (const TextEdit& edit : doc_.textEdits()) {
    if (edit.id != *id) continue;
    const std::optional<EnginePage> page = pageView_->state()->pageAt(edit.pageNumber);
    QWidget* frame = pageView_->state()->pageFrame(edit.pageNumber);
    if (!page || !frame) return;
    // The scroll area is taken to be the frame's grandparent. If it is not one, nothing scrolls.
    auto* area = qobject_cast<QAbstractScrollArea*>(frame->parentWidget() ? frame->parentWidget()->parentWidget()
                                                                          : nullptr);
    if (!area) return;
    const QRectF inFrame = pageRectToView(editBoxOf(edit), *page, QRectF(QPointF(0, 0), frame->size()));
    const QRect box = QRectF(frame->mapTo(area->viewport(), inFrame.topLeft().toPoint()), inFrame.size()).toRect();
    const QRect room = area->viewport()->rect().adjusted(0, 24, 0, -24);
    QScrollBar* bar = area->verticalScrollBar();
    // A box taller than the room is aligned by its top, so the start of the line stays in view.
    if (box.height() > room.height() || box.top() < room.top()) {
      bar->setValue(bar->value() - (room.top() - box.top()));
    } else if (box.bottom() > room.bottom()) {
      bar->setValue(bar->value() + (box.bottom() - room.bottom()));
    }
    return;
  }
}

// Made by the file commands on demand and placed just above the signatures strip. When it goes,
// focus leaves it before deletion.
void ReaderScreen::syncLockedBanner() {
  const bool shown = shows(ReaderSurface::lockedBanner);
  if (shown && !lockedBanner_) {
    lockedBanner_ = fileCommands_->lockedBanner(this);
    column_->insertWidget(column_->indexOf(signatures_), lockedBanner_);
  } else if (!shown && lockedBanner_) {
    keepFocusFrom(lockedBanner_);
    lockedBanner_->hide();
    lockedBanner_->deleteLater();
    lockedBanner_ = nullptr;
  }
}

// When hidden, the pane is deleted later and the pointer cleared. When shown, it is made once, put
// left of the page area, and given the current state on every rebuild.
void ReaderScreen::syncSidePane() {
  if (!workRow_) return;
  if (!shows(ReaderSurface::sidePane)) {
    // The keyboard stays with the reader when the pane that held it goes.
    keepFocusFrom(sidePane_);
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
      if (pageView_) runDetached(this, pageView_->state()->goToPage(n, true));
    };
    sidePane_->setCommands(&commands_);
    workRow_->insertWidget(0, sidePane_);
  }
  sidePane_->setFileBusy(s_.busy);
  sidePane_->setTab(s_.sidePaneTab);
  sidePane_->setMarkups(doc_.markups());
  sidePane_->setCurrentPage(s_.currentPage);
  sidePane_->setNight(app_.settings().readingMode == ReadingMode::night);
  sidePane_->show();
}

// The ribbon just shows or hides. The peek bar is reparented into the page area to float in book
// layouts, and otherwise sits in the column at index 1, below the ribbon.
void ReaderScreen::syncTopBar() {
  const ReaderCommandState state = commandState();
  ribbon_->setInputs(state);
  ribbon_->setVisible(surfaceShown(ReaderSurface::ribbonBar, state));

  peekBar_->setInputs(state);
  const bool shown = surfaceShown(ReaderSurface::peekBar, state);
  // In a book layout it lies over the top edge of the pages, else it takes the ribbon's row.
  const bool floating = shown && isBookLayout(state.layoutMode);
  if (floating && peekBar_->parentWidget() != pageArea_) {
    column_->removeWidget(peekBar_);
    // setParent leaves the bar hidden, and setVisible at the end shows it again.
    peekBar_->setParent(pageArea_);
  } else if (!floating && peekBar_->parentWidget() != this) {
    peekBar_->setParent(this);
    column_->insertWidget(1, peekBar_);
  } else if (!floating && column_->indexOf(peekBar_) < 0) {
    column_->insertWidget(1, peekBar_);
  }
  // The page area places the floating bar over its top edge, or forgets it.
  pageArea_->setFloating(floating ? peekBar_ : nullptr);
  peekBar_->setVisible(shown);
}

void ReaderScreen::updateSetting(std::optional<ReadingMode> reading, std::optional<PageLayoutMode> layout) {
  // Each command fills just one of the two fields.
  AppSettings next = app_.settings().copyWith({.readingMode = reading, .layoutMode = layout});
  // The reader follows when the controller notifies.
  runDetached(this, app_.updateSettings(next));
}

// Sets the title, awaits the document records, then publishes the search and marks the screen
// loaded. The QPointer check covers the screen being closed during the await.
QCoro::Task<> ReaderScreen::load() {
  QPointer<ReaderScreen> self(this);
  app_.setDocumentTitle(QFileInfo(path_).fileName());
  co_await doc_.load();
  if (!self) co_return;
  publishSearch();
  loaded_ = true;
  rebuild();
}

// ---- undo and redo ------------------------------------------------------------------------

void ReaderScreen::checkpoint() {
  doc_.checkpoint();
  rebuild();
}

QCoro::Task<> ReaderScreen::undo() { return doc_.undo(); }

QCoro::Task<> ReaderScreen::redo() { return doc_.redo(); }

// ---- modes --------------------------------------------------------------------------------

QCoro::Task<bool> ReaderScreen::ensureEditable() { return doc_.ensureEditable(); }

QCoro::Task<> ReaderScreen::toggleOrEditSelection() {
  QPointer<ReaderScreen> self(this);
  // Stops if editing is refused or the screen was destroyed while waiting.
  if (!co_await ensureEditable() || !self) co_return;
  // With text selected the selection becomes text edits and the mode stays as it is.
  if (!doc_.selections().isEmpty()) {
    co_await textEdits_->fromSelections();
    co_return;
  }
  // Edit mode toggles to hand. Any other mode, such as write or sign, switches to edit.
  doc_.setMode(doc_.is(ReaderMode::edit) ? ReaderMode::hand : ReaderMode::edit);
  doc_.setActiveSignature(std::nullopt);
  if (doc_.is(ReaderMode::edit)) {
    s_.menuTab = ReaderMenuTab::edit;
  } else {
    // Leaving edit mode also drops the active edit and its label.
    doc_.setActiveEdit(std::nullopt);
    s_.activeEditLabel.reset();
  }
  rebuild();
  if (doc_.is(ReaderMode::edit)) showBar(QStringLiteral("Tap the words on the page to change them."));
}

QCoro::Task<> ReaderScreen::toggleWrite() {
  QPointer<ReaderScreen> self(this);
  if (!co_await ensureEditable() || !self) co_return;
  doc_.setMode(doc_.is(ReaderMode::write) ? ReaderMode::hand : ReaderMode::write);
  doc_.setActiveSignature(std::nullopt);
  if (doc_.is(ReaderMode::write)) {
    s_.menuTab = ReaderMenuTab::edit;
  } else if (doc_.activeEditId()) {
    const TextEdit* active = doc_.findEdit(*doc_.activeEditId());
    if (!active || active->freeform) {
      doc_.setActiveEdit(std::nullopt);
      s_.activeEditLabel.reset();
    }
  }
  rebuild();
  if (doc_.is(ReaderMode::write)) showBar(QStringLiteral("Tap anywhere on the page to type."));
}

void ReaderScreen::cancelModes() {
  doc_.endModes();
  doc_.setActiveEdit(std::nullopt);
  doc_.setActiveSignature(std::nullopt);
  s_.activeEditLabel.reset();
  rebuild();
}

// Read preview toggles off to hand. Turning it on also runs cancelModes(), which clears the active
// edit and signature and rebuilds.
void ReaderScreen::toggleReadPreview() {
  if (doc_.is(ReaderMode::readPreview)) {
    doc_.setMode(ReaderMode::hand);
    rebuild();
    return;
  }
  doc_.setMode(ReaderMode::readPreview);
  cancelModes();
}

// Taps are routed by mode. In edit mode, when beginFromHit returns a page, a typed box is started
// at the tap point. In hand mode, a tap clears any text selection.
QCoro::Task<> ReaderScreen::onRasterTap(PageHit hit) {
  switch (doc_.mode()) {
    case ReaderMode::readPreview: co_return;
    case ReaderMode::sign: co_await signatures_->place(hit); co_return;
    case ReaderMode::write: co_await typedBoxes_->beginFromHit(hit); co_return;
    case ReaderMode::edit: {
      QPointer<ReaderScreen> self(this);
      const std::optional<EnginePage> blank = co_await textEdits_->beginFromHit(hit);
      if (blank && self) co_await typedBoxes_->writeAt(*blank, hit.point);
      co_return;
    }
    case ReaderMode::hand: break;
  }
  if (doc_.hasSelectedText()) {
    doc_.clearSelection();
    changed();
  }
}

// Escape works in steps: first the search (text or focus) is cleared; otherwise a focused field
// lets go, the side pane closes and any editing mode or active signature ends.
void ReaderScreen::escape() {
  QWidget* focus = QApplication::focusWidget();
  if (!search_->text().isEmpty() || focus == search_) {
    clearSearch();
    setFocus();
    return;
  }
  // A focused field lets go of the keyboard: the reader's keys work again.
  if (focus && focus != this && isAncestorOf(focus) && isTextField(focus)) setFocus();
  s_.sidePaneOpen = false;
  if (doc_.inEditMode() || doc_.activeSignatureId()) {
    doc_.endModes();
    doc_.setActiveEdit(std::nullopt);
    doc_.setActiveSignature(std::nullopt);
  }
  rebuild();
}

// An active edit wins over an active signature, and with neither, nothing happens.
void ReaderScreen::deleteActive() {
  if (doc_.activeEditId()) runDetached(this, textEdits_->deleteActive());
  else if (doc_.activeSignatureId()) runDetached(this, signatures_->deleteActive());
}

// ---- page view operations -----------------------------------------------------------------

void ReaderScreen::zoomIn() {
  if (auto* key = rasterKey()) key->zoomIn();
}

void ReaderScreen::zoomOut() {
  if (auto* key = rasterKey()) key->zoomOut();
}

void ReaderScreen::fit() {
  if (auto* key = rasterKey()) key->fit();
}

void ReaderScreen::goToPageNumber(int page) {
  if (auto* key = rasterKey()) runDetached(this, key->goToPage(page, true));
}

// Passes whether the triggering key was auto-repeating. The flag is true only while a repeated
// key's command runs.
void ReaderScreen::stepPage(int direction) {
  if (auto* key = rasterKey()) runDetached(this, key->stepPage(direction, keyRepeating_));
}

// Asks for a page, then clamps it: 0 becomes 1, and 999 with 120 pages becomes 120. With no page
// count yet, any entry goes to page 1. Failures from the jump are swallowed.
QCoro::Task<> ReaderScreen::goToPage() {
  QPointer<ReaderScreen> self(this);
  const std::optional<int> entry = co_await askGoToPage(this, s_.currentPage);
  if (!self) co_return;
  takeFocus();
  if (!entry) co_return;
  auto* key = rasterKey();
  if (!key) co_return;
  try {
    co_await key->goToPage(std::clamp(*entry, 1, std::max(s_.pageCount, 1)), true);
  } catch (...) {
  }
}

// A password asked for again after one was handed is flagged as wrong in the prompt. The entry is
// kept in handedPassword_ until the open reports its page count.
QCoro::Task<std::optional<QString>> ReaderScreen::password() {
  QPointer<ReaderScreen> self(this);
  // Asked again after a password was handed: that one did not fit.
  const bool wrongBefore = handedPassword_.has_value();
  dropHandedPassword();
  std::optional<QString> entry = co_await askPassword(this, wrongBefore);
  if (!self) co_return entry;
  takeFocus();
  // A copy of its own, so that it can be overwritten when dropped.
  if (entry) handedPassword_ = QString(entry->constData(), entry->size());
  co_return entry;
}

void ReaderScreen::dropHandedPassword() {
  // The characters are overwritten only when the string is not shared. Either way the value is
  // reset.
  if (handedPassword_ && handedPassword_->isDetached()) handedPassword_->fill(QChar(0));
  handedPassword_.reset();
}

// ---- search -------------------------------------------------------------------------------

void ReaderScreen::publishSearch() {
  searchSession_ = std::make_shared<ReaderSearchSession>(search_);
  app_.setReaderSearch(searchSession_);
}

void ReaderScreen::clearSearch() {
  search_->clear();
  rebuild();
  publishSearch();
}

// The menus are shown first, and find takes focus on the next turn of the event loop, after the
// rebuild's layout has taken effect.
void ReaderScreen::focusSearch() {
  s_.menusHidden = false;
  rebuild();
  QTimer::singleShot(0, this, [this] {
    if (find_) find_->focus();
  });
}

// ---- keys and window state ----------------------------------------------------------------

bool ReaderScreen::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::WindowStateChange) {
    if (watched == watchedWindow_.data()) syncWindowExpanded();
    return false;
  }
  if (type == QEvent::Resize) {
    if (watched == watchedWindow_.data()) syncNarrow();
    if (watched == editDock_.data()) revealActiveEditSoon();
    return false;
  }
  if (type != QEvent::KeyPress) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  // Only keys aimed at this screen or one of its descendants are considered.
  if (!target || !(target == this || isAncestorOf(target))) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const std::optional<ReaderCommandId> command = readerKeyCommand(key->key(), key->modifiers());
  if (!command) return false;
  // Keys typed into a text field are the field's first.
  QWidget* focus = QApplication::focusWidget();
  // Commands that belong to text fields give way to a focused editable field, so typing reaches
  // the field.
  if (focus && (focus == this || isAncestorOf(focus)) && isTextField(focus) && belongsToTextField(*command))
    return false;
  // Taken whether or not the command may run now.
  keyRepeating_ = key->isAutoRepeat();
  commands_.trigger(*command);
  keyRepeating_ = false;
  return true;
}

// The top-level window is known only once the screen is shown, so from here its state and resize
// events are watched.
void ReaderScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchedWindow_ = window();
  syncWindowExpanded();
  syncNarrow();
  setFocus(Qt::OtherFocusReason);
}

void ReaderScreen::takeFocus() {
  if (releasing_) return;
  setFocus(Qt::OtherFocusReason);
  // The window whose dialog just closed is the user's again, unless another dialog is up.
  if (QWidget* w = window(); w && isVisible() && !w->isActiveWindow() && !QApplication::activeModalWidget())
    w->activateWindow();
}

// A width of 719 is narrow and 720 is not.
bool ReaderScreen::narrowWindow() const { return window()->width() < kRibbonNarrowWidth; }

void ReaderScreen::syncNarrow() {
  // Compares with what the ribbon last received, so only crossing the threshold rebuilds.
  if (narrowWindow() != ribbon_->inputs().narrow) rebuild();
}

void ReaderScreen::syncWindowExpanded() {
  QWidget* w = window();
  if (!w) return;
  // Expanded means maximized or full screen. A change feeds full-bleed book pages through the next
  // rebuild.
  const bool expanded = w->isMaximized() || w->isFullScreen();
  if (expanded == s_.windowExpanded) return;
  s_.windowExpanded = expanded;
  rebuild();
}

}  // namespace tovrin
