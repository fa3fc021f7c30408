#pragma once
// The printing service: the installed printers and sending a composed print PDF to one of them.
// CUPS on Linux, Qt's Windows print support on Windows; the interface keeps the print dialog
// free of the system API.

#include "models/print_settings.h"
#include "services/print/system_print_dialog.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <stdexcept>

namespace tovrin {

// A failure of the printing service; what() is the service's own text.
class PrintServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PrintService {
 public:
  virtual ~PrintService() = default;
  // The installed printers. Fails with PrintServiceError.
  virtual QCoro::Task<QList<Printer>> printers() = 0;
  // The PDF is a file (a print's temporary one, read from its start), so that a long print is
  // never held in memory whole.
  // Queues the PDF as one job named jobName on the printer, on the page format's paper and
  // margins and otherwise with the printer's own settings. Fails with PrintServiceError.
  virtual QCoro::Task<> printPdf(QString printerId, QString jobName, PdfPageFormat format, std::shared_ptr<QFile> pdf) = 0;
  // The system print dialog for the job, shown before anything is composed so that a
  // cancelled dialog or a system without printers is told at once. The job carries the page
  // format's paper and margins, unless the printer's own settings are to be used: then the
  // paper chosen in the dialog. Not accepted when the user cancels. Fails with
  // PrintServiceError when there is nothing the dialog could print on.
  virtual QCoro::Task<SystemPrintChoice> askSystemDialog(QString jobName, PdfPageFormat format,
                                                         bool usePrinterSettings) = 0;
  // Prints the composed PDF where the dialog's answer says, with the copies and sides chosen
  // there. Fails with PrintServiceError.
  virtual QCoro::Task<> printChosen(SystemPrintChoice choice, QString jobName, PdfPageFormat format,
                                    bool usePrinterSettings, std::shared_ptr<QFile> pdf) = 0;
  // Both in one: false when the user cancels.
  QCoro::Task<bool> printWithSystemDialog(QString jobName, PdfPageFormat format, bool usePrinterSettings,
                                          std::shared_ptr<QFile> pdf);
};

#ifdef _WIN32
// The Windows spooler through Qt's print support, which takes drawn pages: each page of the PDF
// is rendered by the engine at the printer's resolution and drawn on the sheet.
class WindowsPrintService : public PrintService {
 public:
  QCoro::Task<QList<Printer>> printers() override;
  QCoro::Task<> printPdf(QString printerId, QString jobName, PdfPageFormat format, std::shared_ptr<QFile> pdf) override;
  // The system print dialog; "print to file" writes the PDF itself.
  QCoro::Task<SystemPrintChoice> askSystemDialog(QString jobName, PdfPageFormat format, bool usePrinterSettings) override;
  QCoro::Task<> printChosen(SystemPrintChoice choice, QString jobName, PdfPageFormat format, bool usePrinterSettings,
                            std::shared_ptr<QFile> pdf) override;
};
#else
// CUPS through libcups; every call runs off the GUI thread.
class CupsPrintService : public PrintService {
 public:
  QCoro::Task<QList<Printer>> printers() override;
  QCoro::Task<> printPdf(QString printerId, QString jobName, PdfPageFormat format, std::shared_ptr<QFile> pdf) override;
  // Qt's print dialog over the CUPS queues; "print to file" writes the PDF itself.
  QCoro::Task<SystemPrintChoice> askSystemDialog(QString jobName, PdfPageFormat format, bool usePrinterSettings) override;
  QCoro::Task<> printChosen(SystemPrintChoice choice, QString jobName, PdfPageFormat format, bool usePrinterSettings,
                            std::shared_ptr<QFile> pdf) override;
};

// CUPS job options as name and value.
using PrintJobOptions = QList<std::pair<QByteArray, QByteArray>>;
// The paper of a format as a CUPS "media" value: the standard size name where the size is one
// (iso_a4_210x297mm, na_letter_8.5x11in, ...), else a custom size in points.
QByteArray cupsMediaFor(const PdfPageFormat& format);
// "media" and the four page margins (in whole points) of a format.
PrintJobOptions cupsPageOptions(const PdfPageFormat& format);
#endif

// The service of this platform.
std::shared_ptr<PrintService> platformPrintService();

}  // namespace tovrin
