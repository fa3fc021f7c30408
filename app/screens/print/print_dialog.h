#pragma once
// The print dialog: printers, every option of one print job, a preview of the document's pages,
// and printing or saving the PDF that the print composer makes. It changes no document and
// stores nothing; every opening starts from the default settings.

#include "models/markup.h"
#include "models/pdf_signature.h"
#include "models/print_settings.h"
#include "models/text_edit.h"
#include "services/engine/program/pdf_engine.h"
#include "services/print/print_service.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QAbstractButton;
class QVBoxLayout;

namespace tovrin {

class IconButton;
class PageThumbnailView;

// What the reader hands the dialog when it opens.
struct PrintDialogInputs {
  QString path;
  int currentPage = 1;
  int pageCount = 0;
  QList<Markup> markups;
  QList<TextEdit> textEdits;
  QList<PdfSignature> signatures;
};

// Opens the dialog modally for the document and completes when it closes. No service: the
// platform's printing service.
QCoro::Task<> showTovrinPrintDialog(QWidget* context, QList<TextEdit> textEdits, QList<Markup> markups,
                                    int pageCount, int currentPage, QString path, QList<PdfSignature> signatures,
                                    std::shared_ptr<PrintService> service = {});

// Points as inches with one decimal.
QString formatInches(double points);
// "8.5 × 11.0 in" and the like.
QString paperSizeText(PrintPaperKind paper);

class PrintDialog : public QDialog {
  Q_OBJECT

 public:
  // Starts loading the printers and the preview document at once.
  PrintDialog(PrintDialogInputs inputs, std::shared_ptr<PrintService> service, QWidget* parent = nullptr);
  ~PrintDialog() override;

  const PrintJobSettings& settings() const { return settings_; }
  const QList<Printer>& printers() const { return printers_; }
  bool busy() const { return busy_; }
  const std::optional<QString>& status() const { return status_; }
  int previewPage() const { return previewPage_; }
  int pageCount() const { return in_.pageCount; }
  // True once the printers are listed and the preview document is open.
  bool loaded() const { return loaded_; }
  // Why the preview document did not open, shown in the preview's place; none while it opens
  // and once it is open.
  const std::optional<QString>& previewError() const { return previewError_; }
  // The copies text as a whole number, 1 when it is not one.
  int copies() const;

  // Fields and the preview, for the screen's own tests and the look of it.
  QLineEdit* copiesField() const { return copiesField_; }
  QLineEdit* pagesField() const { return pagesField_; }
  QLineEdit* percentField() const { return percentField_; }
  QComboBox* printerBox() const { return printerBox_; }
  QSlider* previewSlider() const { return slider_; }
  PageThumbnailView* previewView() const { return thumb_; }
  QLabel* previewHeader() const { return header_; }

  // Prints the composed PDF: through the system print dialog when asked, when no printer is
  // chosen or with duplex; otherwise straight to the printer.
  QCoro::Task<> print(bool systemDialog);
  // Saves the composed PDF through a save dialog; the dialog stays open.
  QCoro::Task<> printToPdf();
  // The two small dialogs.
  QCoro::Task<> advanced();
  QCoro::Task<> summarizeComments();

 protected:
  void done(int result) override;

 private:
  QCoro::Task<> load();
  // Writes the text fields into the settings and composes.
  // The typed fields (copies, scale, pages) into the settings.
  void takeFields();
  QCoro::Task<std::shared_ptr<QFile>> compose();
  // After compose(): what the print left out, or empty when every entry was drawn.
  QString leftOutNote() const;
  // Brings every control in line with the state.
  void sync();
  void setStatus(std::optional<QString> text);
  void stepCopies(int delta);
  void setPreviewPage(int page);
  void fillPrinterBox();

  QWidget* printerRow();
  QWidget* optionChips();
  QWidget* rangeAndHandling();
  QWidget* centerOptions();
  QWidget* preview();
  QWidget* buttonRow();

  // A check chip bound to one flag of the settings.
  QAbstractButton* check(QWidget* parent, const QString& label, bool PrintJobSettings::*flag);
  // A labelled drop-down; `choose` gets the chosen index.
  QComboBox* dropdown(QWidget* parent, QVBoxLayout* into, const QString& label, const QStringList& items,
                      std::function<void(int)> choose);

  PrintDialogInputs in_;
  std::shared_ptr<PrintService> service_;
  PrintJobSettings settings_;
  QList<Printer> printers_;
  int previewPage_ = 1;
  bool busy_ = false;
  // Entries of the last composition whose page could not be drawn, and how many entries it had.
  QList<int> leftOut_;
  int entries_ = 0;
  bool closed_ = false;
  bool loaded_ = false;
  std::optional<QString> status_;
  std::optional<EngineDocument> previewDocument_;
  std::optional<QString> previewError_;
  QList<std::function<void()>> syncs_;  // each control's own part of sync()

  QProgressBar* busyBar_ = nullptr;
  QComboBox* printerBox_ = nullptr;
  QLineEdit* copiesField_ = nullptr;
  QLineEdit* pagesField_ = nullptr;
  QLineEdit* percentField_ = nullptr;
  QLineEdit* tileField_ = nullptr;
  QLabel* header_ = nullptr;
  QLabel* paperLine_ = nullptr;
  QLabel* pageLine_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QStackedWidget* previewStack_ = nullptr;
  QWidget* previewPaper_ = nullptr;
  QLabel* previewFailure_ = nullptr;
  PageThumbnailView* thumb_ = nullptr;
  QSlider* slider_ = nullptr;
  IconButton* back_ = nullptr;
  IconButton* forward_ = nullptr;
};

}  // namespace tovrin
