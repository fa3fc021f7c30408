#pragma once
// The reader's top bar: the ribbon while the menus are shown, the slim peek bar while they are
// hidden. Both show only what the reader hands them and send every action back to it.

#include "models/app_settings.h"
#include "widgets/icon.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;
class QLabel;

namespace tovrin {

enum class ReaderMenuTab { home, edit, comment, view, tools };
QString displayName(ReaderMenuTab tab);

// Window widths under this get the narrow ribbon.
inline constexpr int kRibbonNarrowWidth = 720;

struct ReaderRibbonInputs {
  int currentPage = 1;
  int pageCount = 0;
  ReaderMenuTab menuTab = ReaderMenuTab::home;
  ReadingMode readingMode = ReadingMode::paper;
  PageLayoutMode layoutMode = PageLayoutMode::continuous;
  QRgb markupColor = 0xFFF4D35E;
  bool canUndo = false;
  bool canRedo = false;
  bool editMode = false;
  bool writeMode = false;
  bool signMode = false;
  bool readPreview = false;
  bool locked = false;
  std::optional<QString> activeEditLabel;

  bool operator==(const ReaderRibbonInputs&) const = default;
};

// The reader's actions. An empty one leaves its entry greyed out and without effect.
struct ReaderRibbonActions {
  using Action = std::function<void()>;
  std::function<void(ReaderMenuTab)> onTab;
  Action onBack, onOpen, onSave, onSaveEdited, onExport, onLock, onUndo, onRedo, onPrint, onShare;
  Action onGoToPage, onZoomIn, onZoomOut, onFit, onTogglePane, onCopy;
  Action onHighlight, onUnderline, onStrike, onNote;
  std::function<void(QRgb)> onMarkupColor;
  std::function<void(ReadingMode)> onReadingMode;
  std::function<void(PageLayoutMode)> onLayoutMode;
  Action onHideMenus, onToggleReadPreview, onHand, onEditText, onWrite, onSign, onFindPdf;
  Action onMerge, onSplit, onExtract, onOcr, onText, onImages, onCompress, onResize, onConvert;
};

// One panel button as the ribbon shows it.
struct RibbonButtonSpec {
  QString label;
  Icon icon;
  std::function<void()> action;  // empty when not enabled
  bool active = false;
  bool enabled = true;
};

struct RibbonGroup {
  QString caption;
  QList<RibbonButtonSpec> buttons;  // empty for the palette group
  bool palette = false;
};

// The palette's colours, in order.
const QList<QRgb>& ribbonPalette();
// "n / N", or "—" while the page count is 0.
QString pageLabel(int currentPage, int pageCount);

class ReaderRibbon : public QWidget {
  Q_OBJECT
 public:
  explicit ReaderRibbon(ReaderRibbonActions actions, QWidget* parent = nullptr);

  void setInputs(const ReaderRibbonInputs& inputs);
  const ReaderRibbonInputs& inputs() const { return inputs_; }
  bool isNarrow() const { return narrow_; }

  // The groups of a tab with their buttons, in order.
  static QList<RibbonGroup> groups(const ReaderRibbonInputs& inputs, const ReaderRibbonActions& actions);
  static QStringList groupLabels(const ReaderRibbonInputs& inputs, const ReaderRibbonActions& actions);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  bool windowNarrow() const;

  ReaderRibbonActions actions_;
  ReaderRibbonInputs inputs_;
  bool narrow_ = false;
  bool built_ = false;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> content_;
};

class ReaderPeekBar : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> onShowMenus, onBack, onGoToPage, onToggleReadPreview;
  };
  explicit ReaderPeekBar(Actions actions, QWidget* parent = nullptr);
  void setInputs(const QString& fileName, int currentPage, int pageCount, bool readPreview);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elideName();
  Actions actions_;
  QString fileName_;
  QLabel* name_ = nullptr;
  QAbstractButton* page_ = nullptr;
  class IconButton* eye_ = nullptr;
};

// A panel button: an icon above a one-line label.
class RibbonToolButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit RibbonToolButton(const RibbonButtonSpec& spec, QWidget* parent = nullptr);
  bool isActive() const { return active_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  Icon icon_;
  bool active_;
  bool hovered_ = false;
};

}  // namespace tovrin
