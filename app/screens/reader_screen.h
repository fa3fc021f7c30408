#pragma once
// The screen of one open document: the top bar, the page view and the edit state of the
// document in memory. Records load from the controller once the first frame is shown and every
// change goes to the controller at once.

#include "models/markup.h"
#include "models/pdf_signature.h"
#include "models/text_edit.h"
#include "screens/reader_keys.h"
#include "screens/reader_markups.h"
#include "screens/reader_ribbon.h"
#include "screens/reader_undo.h"
#include "services/pdf_engine.h"
#include "widgets/pdf_raster_view.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace tovrin {

class TovrinController;
class GlyphBank;
class ReaderEditDock;
class ReaderPageArea;
class ReaderScrubber;
class ReaderSidePane;
class ReaderSignatures;

// The reader's search text, published to the controller. The holder is a guarded pointer, so
// a session that outlives its reader never dangles.
class ReaderSearchSession {
 public:
  explicit ReaderSearchSession(QLineEdit* searchController) : searchController(searchController) {}
  QPointer<QLineEdit> searchController;
};

// The edit state of one reader. The other parts of the reader read and change these fields,
// then call ReaderScreen::rebuild().
struct ReaderScreenState {
  int currentPage = 1;
  double scrollPage = 1;
  int pageCount = 0;
  bool sidePaneOpen = false;
  int sidePaneTab = 0;  // 0 Bookmarks, 1 Pages, 2 Marks
  ReaderMenuTab menuTab = ReaderMenuTab::home;
  bool editMode = false;
  bool menusHidden = false;
  bool windowExpanded = false;
  bool readPreview = false;
  bool signMode = false;
  bool writeMode = false;
  bool busy = false;
  double writeFontSize = 14.0;
  QRgb writeColor = 0xFF1C2320;
  QString writeFontFamily = QStringLiteral("Arial");
  bool writeBold = false;
  bool writeItalic = false;
  bool locked = false;
  std::optional<QByteArray> pendingSignaturePng;
  QString pendingSigner = QStringLiteral("Signed");
  double pendingAspect = 3.1;
  bool pendingShowCaption = false;
  QList<PdfSignature> signatures;
  bool syncingEditField = false;
  QRgb markupColor = 0xFFF4D35E;
  std::optional<QString> activeEditLabel;
  std::optional<QString> activeEditId;
  std::optional<QString> activeSignatureId;
  QList<PageTextRange> selections;
  QList<Markup> markups;
  QList<TextEdit> textEdits;
  QString editFieldText;  // the edit field's text (the dock and typing boxes hold the field)
  QHash<int, std::shared_ptr<const PageText>> pageTextCache;
  QHash<QString, std::shared_ptr<GlyphBank>> glyphBanks;
  ReaderHistory history;
};

// Hand-offs that belong to the view around the reader (tabs, file picking, tools). Empty ones
// leave their entries greyed out.
struct ReaderHandOffs {
  std::function<void()> onBack;  // empty: the controller closes the active tab
  std::function<void()> onOpen;
};

class ReaderScreen : public QWidget {
  Q_OBJECT
 public:
  ReaderScreen(TovrinController& app, QString path, int initialPage, bool embedded = true,
               QWidget* parent = nullptr);
  ~ReaderScreen() override;

  const QString& path() const { return path_; }
  int initialPage() const { return initialPage_; }
  bool embedded() const { return embedded_; }
  TovrinController& app() const { return app_; }
  ReaderScreenState& state() { return s_; }
  const ReaderScreenState& state() const { return s_; }
  bool loaded() const { return loaded_; }

  void setHandOffs(ReaderHandOffs handOffs);

  // The page colour of the current reading mode: the page view's paper and the background.
  QRgb paper() const;
  static QRgb paperFor(ReadingMode mode);

  PdfRasterView* pageView() const { return pageView_; }
  PdfRasterViewState* rasterKey() const { return pageView_ ? pageView_->state() : nullptr; }
  ReaderRibbon* ribbon() const { return ribbon_; }
  ReaderPeekBar* peekBar() const { return peekBar_; }
  QLineEdit* searchController() const { return search_; }
  std::shared_ptr<ReaderSearchSession> searchSession() const { return searchSession_; }
  PdfRasterViewConfig pageViewConfig();
  ReaderScrubber* scrubber() const { return scrubber_; }
  ReaderSidePane* sidePane() const;
  ReaderEditDock* editDock() const;
  ReaderSignatures* signatures() const { return signatures_; }

  // Brings every view up to date with the state and the controller's settings.
  void rebuild();

  // Undo history.
  ReaderSnapshot snapshot() const { return {s_.markups, s_.textEdits, s_.signatures}; }
  void checkpoint();
  QCoro::Task<> undo();
  QCoro::Task<> redo();

  // Modes.
  QCoro::Task<bool> ensureEditable();
  QCoro::Task<> toggleOrEditSelection();
  QCoro::Task<> toggleWrite();
  void cancelModes();
  void toggleReadPreview();
  QCoro::Task<> onRasterTap(PageHit hit);
  void runKey(ReaderKeyAction action);

  // Dialogs.
  QCoro::Task<> goToPage();
  QCoro::Task<std::optional<QString>> password();

  // Search text.
  void publishSearch();
  void clearSearch();
  void focusSearch();

  void setBusy(bool busy);

 Q_SIGNALS:
  // After each rebuild; tests and the surrounding view may follow it.
  void rebuilt();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<> load();
  QCoro::Task<> restoreSnapshot(ReaderSnapshot snapshot);
  QCoro::Task<> restoreGuarded(ReaderSnapshot snapshot);
  QCoro::Task<> rereadLists();
  QCoro::Task<ReaderSnapshot> readLists();
  void takeLists(ReaderSnapshot lists);
  void syncWindowExpanded();
  void ensurePageView();
  void syncTopBar();
  void syncSidePane();
  void syncEditLayers();
  void syncLockedBanner();
  void syncEditDock();
  void zoomIn();
  void zoomOut();
  void fit();
  void goToPageNumber(int page);
  void deleteActive();
  void escape();
  void showBar(const QString& text);
  void updateSetting(std::optional<ReadingMode> reading, std::optional<PageLayoutMode> layout);
  ReaderRibbonActions ribbonActions();

  TovrinController& app_;
  const QString path_;
  const int initialPage_;
  const bool embedded_;
  ReaderScreenState s_;
  ReaderHandOffs handOffs_;
  bool loaded_ = false;
  bool releasing_ = false;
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
  // The selection resolved to its pages, for the tint; entries no longer selected are not painted.
  QList<MarkupSelection> selectionTint_;
  QCoro::Task<> refreshSelectionTint();
  ReaderPageArea* pageArea_ = nullptr;
  QPointer<PdfRasterView> pageView_;
  QLineEdit* search_ = nullptr;
  std::shared_ptr<ReaderSearchSession> searchSession_;
  QPointer<QWidget> watchedWindow_;
  // What the page frames last showed of the text edits.
  struct EditLayers {
    const void* list = nullptr;
    qsizetype size = 0;
    std::optional<QString> activeId;
    bool readPreview = false;
    friend bool operator==(const EditLayers&, const EditLayers&) = default;
  };
  EditLayers shownEditLayers_;
};

}  // namespace tovrin
