#pragma once
// The screen of one open document: the top bar, the page view and the edit state of the
// document in memory. Records load from the controller once the first frame is shown and every
// change goes to the controller at once.

#include "screens/reader/reader_commands.h"
#include "screens/reader/reader_context.h"
#include "screens/reader/reader_keys.h"
#include "screens/reader/reader_ribbon.h"
#include "screens/reader/reader_state.h"
#include "services/engine/program/pdf_engine.h"
#include "widgets/pdf_raster_view.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QLineEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace tovrin {

class TovrinController;
class ReaderEditDock;
class ReaderFileCommands;
class ReaderFind;
class ReaderMarkups;
class ReaderPageArea;
class ReaderScrubber;
class ReaderSidePane;
class ReaderSignatures;
class ReaderTextEdits;
class ReaderTypedBoxes;

// The reader's search text, published to the controller. The holder is a guarded pointer, so
// a session that outlives its reader never dangles.
class ReaderSearchSession {
 public:
  explicit ReaderSearchSession(QLineEdit* searchController) : searchController(searchController) {}
  QPointer<QLineEdit> searchController;
};

// The reader owns one object per feature (markups and notes, in-place edits, typed boxes,
// signatures, file commands); each sees the reader as its ReaderContext, is handed the view
// parts it changes and the other features it calls, and publishes its commands into the
// reader's one command table.
class ReaderScreen : public QWidget, public ReaderContext {
  Q_OBJECT
 public:
  ReaderScreen(TovrinController& app, QString path, int initialPage, bool embedded = true,
               QWidget* parent = nullptr);
  ~ReaderScreen() override;

  // ReaderContext
  ReaderDocument& document() override { return doc_; }
  const ReaderPagePosition& position() const override { return s_; }
  void setMenuTab(ReaderMenuTab tab) override { s_.menuTab = tab; }
  ReaderStore store() const override { return ReaderStore(app_, path_); }
  const QString& path() const override { return path_; }
  QWidget* view() override { return this; }
  PdfRasterView* pageView() const override { return pageView_; }
  void checkpoint() override;
  void changed() override;
  QCoro::Task<bool> ensureEditable() override;
  void setBusy(bool busy) override;
  void takeFocus() override;

  // The whole state: the document and every view part.
  ReaderScreenState& state() { return s_; }
  const ReaderScreenState& state() const { return s_; }
  TovrinController& app() const { return app_; }
  int initialPage() const { return initialPage_; }
  bool embedded() const { return embedded_; }
  bool loaded() const { return loaded_; }

  // The page colour of the current reading mode: the page view's paper and the background.
  QRgb paper() const;
  static QRgb paperFor(ReadingMode mode);

  PdfRasterViewState* rasterKey() const { return pages(); }
  ReaderRibbon* ribbon() const { return ribbon_; }
  ReaderPeekBar* peekBar() const { return peekBar_; }
  QLineEdit* searchController() const { return search_; }
  std::shared_ptr<ReaderSearchSession> searchSession() const { return searchSession_; }
  PdfRasterViewConfig pageViewConfig();
  ReaderScrubber* scrubber() const { return scrubber_; }
  ReaderSidePane* sidePane() const;
  ReaderEditDock* editDock() const;

  // The features and the command table that every surface reads.
  ReaderMarkups& markups() const { return *markups_; }
  ReaderTextEdits& textEdits() const { return *textEdits_; }
  ReaderTypedBoxes& typedBoxes() const { return *typedBoxes_; }
  ReaderSignatures* signatures() const { return signatures_; }
  ReaderFileCommands& fileCommands() const { return *fileCommands_; }
  ReaderFind& find() const { return *find_; }
  const ReaderCommandTable& commands() const { return commands_; }
  // The snapshot the enabled rules read.
  ReaderCommandState commandState() const;

  // Brings every view up to date with the state and the controller's settings.
  void rebuild();

  // Undo history, kept by the document.
  QCoro::Task<> undo();
  QCoro::Task<> redo();

  // Modes.
  QCoro::Task<> toggleOrEditSelection();
  QCoro::Task<> toggleWrite();
  void cancelModes();
  void toggleReadPreview();
  QCoro::Task<> onRasterTap(PageHit hit);

  // Dialogs.
  QCoro::Task<> goToPage();
  QCoro::Task<std::optional<QString>> password();

  // Search text.
  void publishSearch();
  void clearSearch();
  void focusSearch();

 Q_SIGNALS:
  // After each rebuild; tests and the surrounding view may follow it.
  void rebuilt();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void addCommands();
  QCoro::Task<> load();
  // Whether the surface is on screen, as the rule has it over the present snapshot.
  bool shows(ReaderSurface surface) const { return surfaceShown(surface, commandState()); }
  bool narrowWindow() const;
  // The ribbon takes its narrow form as the window's width crosses it.
  void syncNarrow();
  void syncWindowExpanded();
  void ensurePageView();
  // Takes the keyboard when a view about to go holds it.
  void keepFocusFrom(QWidget* leaving);
  void syncTopBar();
  void syncSidePane();
  void syncLockedBanner();
  void syncEditDock();
  // Scrolls the pages so that the active edit's line shows between the top and the edit dock.
  void revealActiveEdit();
  void revealActiveEditSoon();
  void zoomIn();
  void zoomOut();
  void fit();
  void goToPageNumber(int page);
  void stepPage(int direction);
  bool keyRepeating_ = false;  // while a command runs for a key held down
  void deleteActive();
  void escape();
  void updateSetting(std::optional<ReadingMode> reading, std::optional<PageLayoutMode> layout);

  TovrinController& app_;
  const QString path_;
  const int initialPage_;
  int reopenAt_;  // the page a view made again opens at
  const bool embedded_;
  ReaderScreenState s_;
  ReaderDocument& doc_ = s_.document;
  ReaderCommandTable commands_;
  std::unique_ptr<ReaderMarkups> markups_;
  std::unique_ptr<ReaderTextEdits> textEdits_;
  std::unique_ptr<ReaderTypedBoxes> typedBoxes_;
  std::unique_ptr<ReaderFileCommands> fileCommands_;
  std::unique_ptr<ReaderFind> find_;
  bool loaded_ = false;
  bool releasing_ = false;
  // The password the prompt last handed to the page view's open, until the open tells whether
  // it fitted: kept for the document's other openers when it did, said to be wrong when the
  // prompt is asked again.
  std::optional<QString> handedPassword_;
  void dropHandedPassword();
  bool buildingView_ = false;

  QVBoxLayout* column_ = nullptr;
  ReaderRibbon* ribbon_ = nullptr;
  ReaderPeekBar* peekBar_ = nullptr;
  ReaderScrubber* scrubber_ = nullptr;
  QHBoxLayout* workRow_ = nullptr;
  QPointer<ReaderSidePane> sidePane_;
  ReaderSignatures* signatures_ = nullptr;
  QPointer<QWidget> lockedBanner_;
  QPointer<ReaderEditDock> editDock_;
  std::optional<QString> revealedEdit_;
  ReaderPageArea* pageArea_ = nullptr;
  QPointer<PdfRasterView> pageView_;
  QLineEdit* search_ = nullptr;
  std::shared_ptr<ReaderSearchSession> searchSession_;
  QPointer<QWidget> watchedWindow_;
  // What the page frames last showed: a change of any of these repaints the pages and rebuilds
  // their overlays. Every change of a list builds a new one.
  struct PageLayers {
    const void* markups = nullptr;
    const void* textEdits = nullptr;
    const void* signatures = nullptr;
    const void* selections = nullptr;
    qsizetype sizes[4] = {0, 0, 0, 0};
    std::optional<QString> activeEditId;
    std::optional<QString> activeSignatureId;
    bool readPreview = false;
    friend bool operator==(const PageLayers&, const PageLayers&) = default;
  };
  PageLayers shownLayers_;
  bool forcePageLayers_ = false;
  void syncPageLayers(bool force);
};

}  // namespace tovrin
