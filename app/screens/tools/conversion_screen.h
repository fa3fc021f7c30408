#pragma once
#include <QAbstractButton>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <array>

#include "widgets/painted_button.h"

class QLabel;
class QVBoxLayout;
class QTimer;

namespace tovrin {

class SoftCard;

// The run button of the conversion screen: a filled pill with an icon, or a turning arc in
// place of the icon while a run is busy.
class ConvertButton : public PaintedButton {
  Q_OBJECT
 public:
  explicit ConvertButton(QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paint(QPainter& p, const AppTheme& t) override;

 private:
  QTimer* turn_;
  int angle_ = 0;
  bool busy_ = false;
};

// The round choice mark of a conversion card.
class ChoiceRadio : public PaintedButton {
  Q_OBJECT
 public:
  explicit ChoiceRadio(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {22, 22}; }

 protected:
  void paint(QPainter& p, const AppTheme& t) override;
};

// A full page that turns one PDF into page images, plain text, a web page or an RTF document,
// or a set of pictures into one PDF. The conversion is chosen first, the input file and the
// output place afterwards through the file dialogs.
class ConversionScreen : public QWidget {
  Q_OBJECT
 public:
  enum class Conversion { pdfToJpg, pdfToPng, pdfToText, pdfToHtml, pdfToWord, imagesToPdf };
  static constexpr int kConversionCount = 6;
  static constexpr int kWideWidth = 900;

  explicit ConversionScreen(QWidget* parent = nullptr);

  Conversion selected() const { return selected_; }
  bool isBusy() const { return busy_; }
  const QString& statusText() const { return status_; }

  // Chooses a conversion; ignored while a run is busy.
  void select(Conversion conversion);
  // The whole run: pick the input, convert, save, report in the status text. Never throws;
  // a run goes on when the page is closed, only its updates of the screen are dropped.
  QCoro::Task<> convert();

  // Views for tests.
  SoftCard* card(Conversion conversion) const { return rows_[index(conversion)].card; }
  QAbstractButton* radio(Conversion conversion) const { return rows_[index(conversion)].radio; }
  ConvertButton* runButton() const { return run_; }
  QLabel* statusLabel() const { return statusLabel_; }
  QAbstractButton* backButton() const { return back_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  struct Row {
    SoftCard* card = nullptr;
    ChoiceRadio* radio = nullptr;
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
  };
  static int index(Conversion c) { return static_cast<int>(c); }
  void sync();
  void restyle();

  Conversion selected_ = Conversion::pdfToWord;
  bool busy_ = false;
  QString status_;

  std::array<Row, kConversionCount> rows_{};
  QWidget* bar_ = nullptr;
  QAbstractButton* back_ = nullptr;
  QLabel* barTitle_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* intro_ = nullptr;
  ConvertButton* run_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QLabel* footnote_ = nullptr;
};

}  // namespace tovrin
