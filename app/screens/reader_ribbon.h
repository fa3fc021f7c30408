#pragma once
// The reader's top bar: the ribbon while the menus are shown, the slim peek bar while they are
// hidden. Both show only what the reader hands them and run the reader's commands from its
// command table: an entry is enabled exactly when its command is.

#include "models/app_settings.h"
#include "screens/reader_commands.h"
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
  std::optional<QString> activeEditLabel;
  // Modes, lock and history, from which the enabled rules are read.
  ReaderCommandState commands;

  bool operator==(const ReaderRibbonInputs&) const = default;
};

// One panel button as the ribbon shows it.
struct RibbonButtonSpec {
  QString label;
  Icon icon;
  std::function<void()> action;  // empty when not enabled
  std::optional<ReaderCommandId> command;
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
  explicit ReaderRibbon(const ReaderCommandTable& commands, QWidget* parent = nullptr);

  void setInputs(const ReaderRibbonInputs& inputs);
  const ReaderRibbonInputs& inputs() const { return inputs_; }
  bool isNarrow() const { return narrow_; }

  // The groups of a tab with their buttons, in order.
  static QList<RibbonGroup> groups(const ReaderRibbonInputs& inputs, const ReaderCommandTable& commands);
  static QStringList groupLabels(const ReaderRibbonInputs& inputs, const ReaderCommandTable& commands);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  bool windowNarrow() const;

  const ReaderCommandTable& commands_;
  ReaderRibbonInputs inputs_;
  bool narrow_ = false;
  bool built_ = false;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> content_;
};

class ReaderPeekBar : public QWidget {
  Q_OBJECT
 public:
  explicit ReaderPeekBar(const ReaderCommandTable& commands, QWidget* parent = nullptr);
  void setInputs(const QString& fileName, int currentPage, int pageCount, bool readPreview);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elideName();
  const ReaderCommandTable& commands_;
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
