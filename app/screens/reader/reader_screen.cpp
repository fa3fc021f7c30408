#include "screens/reader/reader_screen.h"

#include "widgets/run_detached.h"

#include "widgets/page_stack.h"
#include "screens/tools/conversion_screen.h"
#include "services/document/pdf_session.h"
#include "screens/reader/reader_edit_dock.h"
#include "screens/reader/reader_file_commands.h"
#include "screens/reader/reader_markups.h"
#include "screens/reader/reader_screen_dialogs.h"
#include "screens/reader/reader_scrubber.h"
#include "screens/reader/reader_side_pane.h"
#include "screens/reader/reader_signatures.h"
#include "screens/reader/reader_text_edits.h"
#include "screens/reader/reader_typed_boxes.h"
#include "screens/tools/tools_screen.h"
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
  explicit ReaderPageArea(QWidget* parent) : QWidget(parent) {
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(160, 6);
    spinner_->hide();
  }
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
  QPointer<QWidget> view_;
  QPointer<QWidget> floating_;
  QProgressBar* spinner_;
};

namespace {

bool isBookLayout(PageLayoutMode mode) { return mode == PageLayoutMode::book || mode == PageLayoutMode::bookSingle; }

bool isTextField(const QWidget* w) {
  if (!w) return false;
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

}  // namespace

ReaderScreen::ReaderScreen(TovrinController& app, QString path, int initialPage, bool embedded, QWidget* parent)
    : QWidget(parent),
      app_(app),
      path_(std::move(path)),
      initialPage_(std::max(1, initialPage)),
      reopenAt_(initialPage_),
      embedded_(embedded),
      s_(app, path_) {
  // The document's changes and failures show here.
  s_.onChanged = [this] {
    if (!s_.activeEditId) s_.editFieldText.clear();
    changed();
  };
  s_.onFailure = [this](const QString& text) { showBar(text); };
  s_.currentPage = initialPage_;
  s_.scrollPage = initialPage_;
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);

  // The search text: owned here, shown by no view of the screen.
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("readerSearch"));
  search_->setGeometry(0, 0, 0, 0);

  // The features and their commands come first: every surface reads the table as it is built.
  // Each is handed the view parts it changes.
  EditFieldState& editField = s_;
  WriteStyle& writeStyle = s_;
  markups_ = std::make_unique<ReaderMarkups>(*this, static_cast<MarkupStyle&>(s_));
  textEdits_ = std::make_unique<ReaderTextEdits>(*this, editField, writeStyle);
  typedBoxes_ = std::make_unique<ReaderTypedBoxes>(*this, *textEdits_, editField, writeStyle);
  fileCommands_ = std::make_unique<ReaderFileCommands>(*this, editField);
  signatures_ = new ReaderSignatures(*this, static_cast<SignatureLook&>(s_), this);
  commands_.setSnapshot([this] { return commandState(); });
  addCommands();

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  ribbon_ = new ReaderRibbon(commands_, this);
  column_->addWidget(ribbon_);
  peekBar_ = new ReaderPeekBar(commands_, this);
  peekBar_->hide();
  pageArea_ = new ReaderPageArea(this);
  workRow_ = new QHBoxLayout;
  workRow_->setSpacing(0);
  workRow_->addWidget(pageArea_, 1);
  column_->addLayout(workRow_, 1);
  column_->addWidget(signatures_);
  scrubber_ = new ReaderScrubber(this);
  scrubber_->onSeek = [this](double value, bool scrubbing) {
    if (pageView_) runDetached(this, pageView_->state()->goToPage(static_cast<int>(std::round(value)), !scrubbing));
  };
  column_->addWidget(scrubber_);

  ensurePageView();
  qApp->installEventFilter(this);
  connect(&app_, &TovrinController::changed, this, &ReaderScreen::rebuild);
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &ReaderScreen::rebuild);
  syncWindowExpanded();
  // The records load once the first frame is up.
  QTimer::singleShot(0, this, [this] { load(); });
  rebuild();
}

ReaderScreen::~ReaderScreen() {
  releasing_ = true;
  // Release order: the window listener, the published search, the text holders, the glyph banks.
  qApp->removeEventFilter(this);
  watchedWindow_ = nullptr;
  disconnect(&app_, nullptr, this, nullptr);
  if (const auto& current = app_.readerSearch(); current && current->searchController == search_)
    app_.setReaderSearch(nullptr);
  delete search_;
  search_ = nullptr;
  s_.editFieldText.clear();
  textEdits_->releasePages();
  // The page view releases its document and images itself; it and the other views go before
  // the features they call.
  delete pageView_.data();
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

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
  c.narrow = window()->width() < kRibbonNarrowWidth;
  c.hasText = s_.hasSelectedText();
  c.canUndo = s_.history.canUndo();
  c.canRedo = s_.history.canRedo();
  c.activeEdit = s_.activeEdit() != nullptr;
  c.hasInPlaceEdits = std::any_of(s_.textEdits.cbegin(), s_.textEdits.cend(), [](const TextEdit& e) { return !e.freeform; });
  c.activeEditLabel = s_.activeEditLabel;
  c.mode = s_.mode;
  c.locked = s_.locked;
  return c;
}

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
  t.add(C::pageDown, [this] {
    if (s_.pageCount > 0) goToPageNumber(std::min(s_.pageCount, s_.currentPage + 1));
  });
  t.add(C::pageUp, [this] { goToPageNumber(std::max(1, s_.currentPage - 1)); });
  t.add(C::firstPage, [this] { goToPageNumber(1); });
  t.add(C::lastPage, [this] {
    if (s_.pageCount > 0) goToPageNumber(s_.pageCount);
  });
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
  t.add(C::swallow, [] {});
  markups_->addCommands(t);
  fileCommands_->addCommands(t);
  signatures_->addCommands(t);
}

QRgb ReaderScreen::paperFor(ReadingMode mode) {
  switch (mode) {
    case ReadingMode::paper: return 0xFFF7F7F5;
    case ReadingMode::sepia: return 0xFFF3EFE6;
    case ReadingMode::night: return 0xFF000000;
  }
  return 0xFFF7F7F5;
}

QRgb ReaderScreen::paper() const { return paperFor(app_.settings().readingMode); }

PdfRasterViewConfig ReaderScreen::pageViewConfig() {
  const AppSettings& settings = app_.settings();
  PdfRasterViewConfig c;
  c.path = path_;
  c.paperColor = paper();
  QPointer<ReaderScreen> self(this);
  c.passwordProvider = [self]() -> QCoro::Task<std::optional<QString>> {
    if (!self) co_return std::nullopt;
    co_return co_await self->password();
  };
  // A view made again (after the file was replaced) opens where the reader was, not where it began.
  c.initialPage = reopenAt_;
  c.layoutMode = settings.layoutMode;
  c.interactMode = s_.is(ReaderMode::sign)    ? PdfInteractMode::sign
                   : s_.is(ReaderMode::write) ? PdfInteractMode::write
                   : s_.is(ReaderMode::edit)  ? PdfInteractMode::edit
                                              : PdfInteractMode::hand;
  c.bookFullBleed = s_.menusHidden || (s_.windowExpanded && isBookLayout(settings.layoutMode));
  c.onPageCount = [this](int n) {
    s_.pageCount = n;
    // The remembered page stays the reader's until it moves.
    runDetached(this, app_.updateProgress(path_, s_.currentPage, n));
    rebuild();
  };
  c.onPageChanged = [this](int p) {
    // A view leaving while the file is replaced says nothing about where the reader is.
    if (s_.busy || p == s_.currentPage) return;
    s_.currentPage = p;
    if (isBookLayout(app_.settings().layoutMode)) s_.scrollPage = p;
    runDetached(this, app_.updateProgress(path_, p, s_.pageCount));
    rebuild();
  };
  c.onScrollPosition = [this](double x) {
    if (std::abs(x - s_.scrollPage) < 0.002) return;
    s_.scrollPage = x;
    if (scrubber_) scrubber_->setValue(x);
  };
  c.onTap = [self](PageHit hit) -> QCoro::Task<> {
    if (self) co_await self->onRasterTap(hit);
  };
  c.onSelection = [this](const QList<PageTextRange>& ranges) {
    s_.selections = ranges;
    runDetached(this, markups_->selectionChanged());
  };
  c.selectWordOnSecondary = [this] { return !s_.hasSelectedText(); };
  c.paintPage = [this](QPainter& painter, QRectF pageRect, const EnginePage& page) {
    markups_->paint(painter, pageRect, page);
    textEdits_->paint(painter, pageRect, page);
  };
  c.onContextMenu = [this](QPoint globalPos, PageHit hit) { runDetached(this, markups_->contextMenu(globalPos, hit)); };
  c.onSelectionEnd = [this] {
    if (!s_.selections.isEmpty() && s_.is(ReaderMode::edit)) runDetached(this, textEdits_->fromSelections());
  };
  // Later ones lie above earlier ones.
  c.pageOverlays = [this](QRectF pageRect, const EnginePage& page) {
    return markups_->pins(pageRect, page) + typedBoxes_->overlays(pageRect, page) +
           textEdits_->overlays(pageRect, page) + signatures_->boxesFor(pageRect, page);
  };
  return c;
}

void ReaderScreen::keepFocusFrom(QWidget* leaving) {
  QWidget* focus = QApplication::focusWidget();
  if (leaving && focus && (focus == leaving || leaving->isAncestorOf(focus))) setFocus(Qt::OtherFocusReason);
}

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
  auto* view = new PdfRasterView(pageViewConfig(), pageArea_);
  buildingView_ = false;
  pageView_ = view;
  pageArea_->setView(pageView_);
  pageView_->show();
}

void ReaderScreen::setBusy(bool busy) {
  if (s_.busy == busy) return;
  s_.busy = busy;
  // The page view goes and the file may change under it: the page texts and banks read from it go too.
  if (busy) textEdits_->releasePages();
  rebuild();
}

void ReaderScreen::changed() {
  if (releasing_) return;
  forcePageLayers_ = true;
  rebuild();
  forcePageLayers_ = false;
}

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
    if (next.path != now.path || next.paperColor != now.paperColor || next.layoutMode != now.layoutMode ||
        next.interactMode != now.interactMode || next.bookFullBleed != now.bookFullBleed)
      pageView_->setConfig(std::move(next));
  }
  syncTopBar();
  syncSidePane();
  syncPageLayers(forcePageLayers_);
  syncLockedBanner();
  syncEditDock();
  signatures_->sync();
  if (scrubber_) {
    scrubber_->setDark(AppTheme::current().isDark());
    scrubber_->setCount(s_.pageCount);
    scrubber_->setValue(s_.scrollPage);
    scrubber_->setRestingPage(s_.currentPage);
    // Not while the page count is unknown (opening, or a failed open).
    scrubber_->setVisible(!s_.menusHidden && !s_.is(ReaderMode::readPreview) && s_.pageCount > 0);
  }
  Q_EMIT rebuilt();
}

ReaderSidePane* ReaderScreen::sidePane() const { return sidePane_; }

void ReaderScreen::syncPageLayers(bool force) {
  // Whatever changed the records, the selection or the active edit (a mark, an undo, the side
  // pane, the controller), the pages repaint and their overlays follow in the same frame.
  if (!pageView_ || buildingView_) return;
  const PageLayers now{s_.markups.constData(),
                       s_.textEdits.constData(),
                       s_.signatures.constData(),
                       s_.selections.constData(),
                       {s_.markups.size(), s_.textEdits.size(), s_.signatures.size(), s_.selections.size()},
                       s_.activeEditId,
                       s_.activeSignatureId,
                       s_.is(ReaderMode::readPreview)};
  if (!force && now == shownLayers_) return;
  shownLayers_ = now;
  pageView_->rebuild();
}

ReaderEditDock* ReaderScreen::editDock() const { return editDock_; }

void ReaderScreen::syncEditDock() {
  const bool shown = s_.is(ReaderMode::edit) || s_.is(ReaderMode::write);
  if (shown && !editDock_) {
    editDock_ = new ReaderEditDock(*this, commands_, *textEdits_, *typedBoxes_, static_cast<EditFieldState&>(s_),
                                   static_cast<const WriteStyle&>(s_), this);
    column_->insertWidget(column_->indexOf(scrubber_), editDock_);
  } else if (!shown && editDock_) {
    keepFocusFrom(editDock_);
    editDock_->hide();
    editDock_->deleteLater();
    editDock_ = nullptr;
  }
  if (editDock_) editDock_->sync();
}

void ReaderScreen::syncLockedBanner() {
  const bool shown = s_.locked && !s_.is(ReaderMode::readPreview);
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

void ReaderScreen::syncSidePane() {
  if (!workRow_) return;
  if (!s_.sidePaneOpen) {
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
  sidePane_->setMarkups(s_.markups);
  sidePane_->setCurrentPage(s_.currentPage);
  sidePane_->show();
}

void ReaderScreen::syncTopBar() {
  const AppSettings& settings = app_.settings();
  const ReaderCommandState state = commandState();
  ribbon_->setInputs(state);
  ribbon_->setVisible(!s_.menusHidden);

  peekBar_->setInputs(state);
  const bool floating = s_.menusHidden && isBookLayout(settings.layoutMode);
  const bool row = s_.menusHidden && !floating;
  if (floating && peekBar_->parentWidget() != pageArea_) {
    column_->removeWidget(peekBar_);
    peekBar_->setParent(pageArea_);
  } else if (!floating && peekBar_->parentWidget() != this) {
    peekBar_->setParent(this);
    column_->insertWidget(1, peekBar_);
  } else if (!floating && column_->indexOf(peekBar_) < 0) {
    column_->insertWidget(1, peekBar_);
  }
  pageArea_->setFloating(floating ? peekBar_ : nullptr);
  peekBar_->setVisible(floating || row);
}

void ReaderScreen::updateSetting(std::optional<ReadingMode> reading, std::optional<PageLayoutMode> layout) {
  AppSettings next = app_.settings().copyWith({.readingMode = reading, .layoutMode = layout});
  // The reader follows when the controller notifies.
  runDetached(this, app_.updateSettings(next));
}

QCoro::Task<> ReaderScreen::load() {
  QPointer<ReaderScreen> self(this);
  app_.setDocumentTitle(QFileInfo(path_).fileName());
  co_await s_.load();
  if (!self) co_return;
  publishSearch();
  loaded_ = true;
  rebuild();
}

// ---- undo and redo ------------------------------------------------------------------------

void ReaderScreen::checkpoint() {
  s_.checkpoint();
  rebuild();
}

QCoro::Task<> ReaderScreen::undo() { return s_.undo(); }

QCoro::Task<> ReaderScreen::redo() { return s_.redo(); }

// ---- modes --------------------------------------------------------------------------------

QCoro::Task<bool> ReaderScreen::ensureEditable() { return s_.ensureEditable(); }

QCoro::Task<> ReaderScreen::toggleOrEditSelection() {
  QPointer<ReaderScreen> self(this);
  if (!co_await ensureEditable() || !self) co_return;
  // With text selected the selection becomes text edits and the mode stays as it is.
  if (!s_.selections.isEmpty()) {
    co_await textEdits_->fromSelections();
    co_return;
  }
  s_.setMode(s_.is(ReaderMode::edit) ? ReaderMode::hand : ReaderMode::edit);
  s_.activeSignatureId.reset();
  if (s_.is(ReaderMode::edit)) {
    s_.menuTab = ReaderMenuTab::edit;
  } else {
    s_.activeEditId.reset();
    s_.activeEditLabel.reset();
  }
  rebuild();
  if (s_.is(ReaderMode::edit)) showBar(QStringLiteral("Tap the words on the page to change them."));
}

QCoro::Task<> ReaderScreen::toggleWrite() {
  QPointer<ReaderScreen> self(this);
  if (!co_await ensureEditable() || !self) co_return;
  s_.setMode(s_.is(ReaderMode::write) ? ReaderMode::hand : ReaderMode::write);
  s_.activeSignatureId.reset();
  if (s_.is(ReaderMode::write)) {
    s_.menuTab = ReaderMenuTab::edit;
  } else if (s_.activeEditId) {
    const TextEdit* active = s_.findEdit(*s_.activeEditId);
    if (!active || active->freeform) {
      s_.activeEditId.reset();
      s_.activeEditLabel.reset();
    }
  }
  rebuild();
  if (s_.is(ReaderMode::write)) showBar(QStringLiteral("Tap anywhere on the page to type."));
}

void ReaderScreen::cancelModes() {
  s_.endModes();
  s_.activeEditId.reset();
  s_.activeSignatureId.reset();
  s_.activeEditLabel.reset();
  rebuild();
}

void ReaderScreen::toggleReadPreview() {
  if (s_.is(ReaderMode::readPreview)) {
    s_.setMode(ReaderMode::hand);
    rebuild();
    return;
  }
  s_.setMode(ReaderMode::readPreview);
  cancelModes();
}

QCoro::Task<> ReaderScreen::onRasterTap(PageHit hit) {
  switch (s_.mode) {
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
  if (s_.hasSelectedText()) {
    s_.selections.clear();
    changed();
  }
}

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
  if (s_.inEditMode() || s_.activeSignatureId) {
    s_.endModes();
    s_.activeEditId.reset();
    s_.activeSignatureId.reset();
  }
  rebuild();
}

void ReaderScreen::deleteActive() {
  if (s_.activeEditId) runDetached(this, textEdits_->deleteActive());
  else if (s_.activeSignatureId) runDetached(this, signatures_->deleteActive());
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

QCoro::Task<std::optional<QString>> ReaderScreen::password() {
  QPointer<ReaderScreen> self(this);
  std::optional<QString> entry = co_await askPassword(this);
  if (self) takeFocus();
  co_return entry;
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

void ReaderScreen::focusSearch() {
  s_.menusHidden = false;
  rebuild();
  QTimer::singleShot(0, this, [this] {
    search_->setFocus();
    search_->selectAll();
  });
}

// ---- keys and window state ----------------------------------------------------------------

bool ReaderScreen::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::WindowStateChange) {
    if (watched == watchedWindow_.data()) syncWindowExpanded();
    return false;
  }
  if (type != QEvent::KeyPress) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target || !(target == this || isAncestorOf(target))) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const std::optional<ReaderCommandId> command = readerKeyCommand(key->key(), key->modifiers());
  if (!command) return false;
  // Keys typed into a text field are the field's first.
  QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == this || isAncestorOf(focus)) && isTextField(focus) && belongsToTextField(*command))
    return false;
  // Taken whether or not the command may run now.
  commands_.trigger(*command);
  return true;
}

void ReaderScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchedWindow_ = window();
  syncWindowExpanded();
  setFocus(Qt::OtherFocusReason);
}

void ReaderScreen::takeFocus() {
  if (releasing_) return;
  setFocus(Qt::OtherFocusReason);
  // The window whose dialog just closed is the user's again, unless another dialog is up.
  if (QWidget* w = window(); w && isVisible() && !w->isActiveWindow() && !QApplication::activeModalWidget())
    w->activateWindow();
}

void ReaderScreen::syncWindowExpanded() {
  QWidget* w = window();
  if (!w) return;
  const bool expanded = w->isMaximized() || w->isFullScreen();
  if (expanded == s_.windowExpanded) return;
  s_.windowExpanded = expanded;
  rebuild();
}

}  // namespace tovrin
