#pragma once
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

#include "models/app_settings.h"
#include "widgets/painted_button.h"

class QButtonGroup;
class QLabel;
class QVBoxLayout;

namespace tovrin {

class TovrinController;
class PillButton;

// One part of a row of joined single-choice buttons; painted without a check mark.
class SegmentButton : public PaintedButton {
  Q_OBJECT
 public:
  enum class Position { first, middle, last, only };
  SegmentButton(const QString& label, Position position, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paint(QPainter& p, const AppTheme& t) override;

 private:
  Position position_;
};

// The shell's Settings section: theme, reading paper and page layout, the default-reader action
// and the about card. It holds no state of its own: it shows the controller's settings.
class SettingsScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideWidth = 900;
  static constexpr int kBarMs = 4000;

  explicit SettingsScreen(TovrinController* controller, QWidget* parent = nullptr);

  // The step that makes the app the PDF reader; WindowsFileAssociation::makeDefault unless
  // replaced (tests).
  void setMakeDefault(std::function<QCoro::Task<>()> makeDefault) { makeDefault_ = std::move(makeDefault); }

  void sync();
  // The button of a group by its label ("Book 1"), for tests and the shell.
  QAbstractButton* choiceButton(const QString& label) const;
  PillButton* useForPdfButton() const { return useForPdf_; }
  // The whole "Use for PDF files" action.
  QCoro::Task<> useForPdfFiles();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Choice {
    QAbstractButton* button;
    AppSettings::Changes change;  // exactly one field set
  };
  QWidget* buildChoiceGroup(const QString& caption,
                            const std::vector<std::pair<QString, AppSettings::Changes>>& options);
  void choose(const AppSettings::Changes& change);
  // A card with a caption over a text; returns its column for what follows.
  QVBoxLayout* addTextCard(QWidget* content, const QString& caption, const QString& text);
  void restyle();

  QPointer<TovrinController> controller_;
  std::function<QCoro::Task<>()> makeDefault_;
  QVBoxLayout* column_ = nullptr;
  QLabel* headline_ = nullptr;
  std::vector<QLabel*> captions_;
  std::vector<QLabel*> bodies_;
  QLabel* version_ = nullptr;
  PillButton* useForPdf_ = nullptr;
  std::vector<Choice> choices_;
};

}  // namespace tovrin
