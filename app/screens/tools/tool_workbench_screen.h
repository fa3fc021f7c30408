#pragma once
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "widgets/icon_button.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tovrin {

class SoftCard;

// The tools behind the workbench, in the order of the tools hub.
enum class PdfToolKind { merge, split, extract, text, ocr, images, compress, resize };

// A horizontal slider over min..max with evenly spaced stops. A value set from code may lie
// between stops; a move by pointer or key lands on a stop. While dragged it shows its value
// label over the thumb.
class StepSlider : public QWidget {
  Q_OBJECT
 public:
  StepSlider(double min, double max, int divisions, std::function<QString(double)> valueLabel,
             QWidget* parent = nullptr);
  ~StepSlider() override;
  double value() const { return value_; }
  void setValue(double value);
  // The stop nearest to the track position x.
  double valueAt(double x) const;
  double snapped(double value) const;
  QString valueLabel() const { return valueLabel_(value_); }
  QSize sizeHint() const override { return {240, 36}; }

 Q_SIGNALS:
  void valueChanged(double value);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  double step() const { return (max_ - min_) / divisions_; }
  QRectF track() const;
  double thumbX() const;
  void moveTo(double value);
  void placeBubble();

  double min_, max_;
  int divisions_;
  std::function<QString(double)> valueLabel_;
  double value_;
  QPointer<QLabel> bubble_;
};

// The one screen behind the eight workshop tools: pick the input PDF (several for merge), set
// the tool's options, run, save the result or show the text, and read the outcome in one line.
// Shown as a full page over the screen that opened it; its back button closes it.
class ToolWorkbenchScreen : public QWidget {
  Q_OBJECT
 public:
  explicit ToolWorkbenchScreen(PdfToolKind kind, QWidget* parent = nullptr);
  ~ToolWorkbenchScreen() override;

  static QString title(PdfToolKind kind);
  static QString blurb(PdfToolKind kind);
  // The split tool's page lists: each comma-separated part parsed alone; empty parts dropped.
  static QList<QList<int>> rangesFromInput(const QString& text, int pageCount);
  // "17 KB", "1.7 MB".
  static QString formatBytes(qint64 byteCount);
  QString estimatedResizeSize() const;

  PdfToolKind kind() const { return kind_; }
  QCoro::Task<> addFiles();
  void removeFile(int index);
  QCoro::Task<> run();
  void copyResult();
  QCoro::Task<> saveResult();
  void close();

  // Options, as the controls set them.
  void setQuality(double quality);
  void setDpi(double dpi);
  void setPageSize(const QString& name);

  // For tests.
  const QStringList& files() const { return files_; }
  int pageCount() const { return pageCount_; }
  bool isBusy() const { return busy_; }
  const QString& status() const { return status_; }
  const std::optional<QString>& result() const { return result_; }
  double quality() const { return quality_; }
  double dpi() const { return dpi_; }
  const QString& pageSize() const { return pageSize_; }
  QLineEdit* pagesField() const { return pages_; }
  SoftCard* addCard() const { return addCard_; }
  QString addCardText() const;
  PillButton* runButton() const { return run_; }
  QWidget* resultView() const { return resultBox_; }
  // Name and subtitle of each listed file as shown.
  QList<QPair<QString, QString>> fileRows() const;
  QList<QWidget*> removeButtons() const;
  QComboBox* pageSizeBox() const { return pageSizeBox_; }
  StepSlider* qualitySlider() const;
  StepSlider* dpiSlider() const { return dpiSlider_; }
  // The labels over the sliders and the estimate's subtitle, in screen order.
  QStringList optionTexts() const;

 private:
  void build();
  void sync();
  void rebuildFileRows();
  QCoro::Task<> readPageCount();
  void restyle();

  PdfToolKind kind_;
  QStringList files_;
  bool busy_ = false;
  QString status_;
  double quality_ = 55;
  double dpi_ = 150;
  QString pageSize_ = QStringLiteral("Original");
  std::optional<QString> result_;
  int pageCount_ = 0;
  int pageCountRead_ = 0;  // numbers the page-count reads; the latest one wins

  QLabel* title_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  SoftCard* addCard_ = nullptr;
  QLabel* addText_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QLineEdit* pages_ = nullptr;
  QLabel* qualityText_ = nullptr;
  StepSlider* compressSlider_ = nullptr;
  QComboBox* pageSizeBox_ = nullptr;
  QLabel* dpiText_ = nullptr;
  StepSlider* dpiSlider_ = nullptr;
  QLabel* resizeQualityText_ = nullptr;
  StepSlider* resizeQualitySlider_ = nullptr;
  QLabel* estimate_ = nullptr;
  PillButton* run_ = nullptr;
  QLabel* statusText_ = nullptr;
  QWidget* resultBox_ = nullptr;
  QLabel* resultText_ = nullptr;
  QStringList shownRows_;
  int shownRowsPageCount_ = -1;
  bool shownRowsBusy_ = false;
};

}  // namespace tovrin
