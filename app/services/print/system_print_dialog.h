#pragma once
// The system's print dialog as both print services show it: a printer set up for the job, the
// dialog over it, and a choice to print to a file written at once.

#include "models/pdf_page_format.h"

#include <QAbstractPrintDialog>
#include <QByteArray>
#include <QFile>
#include <QPageLayout>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

class QPrinter;

namespace tovrin {

// The page format's size and margins, in points, portrait.
QPageLayout pageLayoutOf(const PdfPageFormat& format);

// What the system print dialog was told, asked before the pages are composed.
struct SystemPrintChoice {
  bool accepted = false;
  // The printer to send the job to; none when cancelled or when the PDF goes to a file.
  std::shared_ptr<QPrinter> printer;
  // The file chosen there; empty unless printing to a file.
  QString outputFile;
};

// Shows the dialog ("Print", print to file and collated copies, plus `moreOptions`) over a
// printer that has the format's layout unless the printer's own settings are used.
QCoro::Task<SystemPrintChoice> askSystemPrintDialog(QString jobName, PdfPageFormat format, bool usePrinterSettings,
                                                   QAbstractPrintDialog::PrintDialogOptions moreOptions);

// The composed PDF into the file chosen in the dialog, replaced atomically (PrintServiceError
// when it cannot be written).
void writeChosenFile(const SystemPrintChoice& choice, QFile& pdf);

}  // namespace tovrin
