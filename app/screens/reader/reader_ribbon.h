#pragma once
// The reader's top bar: the ribbon while the menus are shown, the slim peek bar while they are
// hidden. Both list command ids and show each as the one availability rule has it over the
// snapshot the reader hands them; a press runs it through the command table.

#include "models/app_settings.h"
#include "screens/reader/reader_commands.h"
#include "widgets/icon.h"
#include "widgets/painted_button.h"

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

// Window widths under this get the narrow ribbon.
inline constexpr int kRibbonNarrowWidth = 720;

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

class ReaderRibbon : public QWidget {
  Q_OBJECT
 public:
  explicit ReaderRibbon(const ReaderCommandTable& commands, QWidget* parent = nullptr);

  // The snapshot says whether the window is narrow; the ribbon follows it.
  void setInputs(const ReaderCommandState& inputs);
  const ReaderCommandState& inputs() const { return inputs_; }
  bool isNarrow() const { return inputs_.narrow; }

  // The groups of a tab with their buttons, in order.
  static QList<RibbonGroup> groups(const ReaderCommandState& inputs, const ReaderCommandTable& commands);
  static QStringList groupLabels(const ReaderCommandState& inputs, const ReaderCommandTable& commands);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();

  const ReaderCommandTable& commands_;
  ReaderCommandState inputs_;
  bool built_ = false;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> content_;
  QPointer<QAbstractButton> pagePill_;
};

class ReaderPeekBar : public QWidget {
  Q_OBJECT
 public:
  explicit ReaderPeekBar(const ReaderCommandTable& commands, QWidget* parent = nullptr);
  void setInputs(const ReaderCommandState& inputs);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elideName();
  void showPage();
  const ReaderCommandTable& commands_;
  ReaderCommandState inputs_;
  bool built_ = false;
  QString fileName_;
  QLabel* name_ = nullptr;
  QAbstractButton* page_ = nullptr;
  QList<QWidget*> icons_;
};

// A panel button: an icon above a one-line label.
class RibbonToolButton : public PaintedButton {
  Q_OBJECT
 public:
  explicit RibbonToolButton(const RibbonButtonSpec& spec, QWidget* parent = nullptr);
  bool isActive() const { return active_; }
  QSize sizeHint() const override;

 protected:
  void paint(QPainter& p, const AppTheme& t) override;

 private:
  Icon icon_;
  bool active_;
};

}  // namespace tovrin
