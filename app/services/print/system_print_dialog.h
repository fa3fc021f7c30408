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

struct SystemPrintChoice {
  bool accepted = false;
  // The printer to send the job to; none when cancelled or when the PDF went to a file.
  std::shared_ptr<QPrinter> printer;
};

// Shows the dialog ("Print", print to file and collated copies, plus `moreOptions`) over a
// printer that has the format's layout unless the printer's own settings are used. A file
// chosen there gets a copy of `pdf`, replaced atomically (PrintServiceError when it cannot be
// written).
QCoro::Task<SystemPrintChoice> askSystemPrintDialog(QString jobName, PdfPageFormat format, bool usePrinterSettings,
                                                   QAbstractPrintDialog::PrintDialogOptions moreOptions,
                                                   std::shared_ptr<QFile> pdf);

}  // namespace tovrin
