#include "services/print/system_print_dialog.h"

#include "services/system/dialog_service.h"
#include "services/print/print_service.h"
#include "state/atomic_file.h"

#include <QApplication>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>

namespace tovrin {

QPageLayout pageLayoutOf(const PdfPageFormat& format) {
  const QPageSize size(QSizeF(format.width, format.height), QPageSize::Point, QString(), QPageSize::FuzzyMatch);
  const PdfInsets& m = format.margins;
  return QPageLayout(size, QPageLayout::Portrait, QMarginsF(m.left, m.top, m.right, m.bottom), QPageLayout::Point);
}

QCoro::Task<SystemPrintChoice> askSystemPrintDialog(QString jobName, PdfPageFormat format, bool usePrinterSettings,
                                                   QAbstractPrintDialog::PrintDialogOptions moreOptions) {
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  printer->setDocName(jobName);
  if (!usePrinterSettings) printer->setPageLayout(pageLayoutOf(format));
  QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), QApplication::activeWindow());
  dialog->setWindowTitle(QStringLiteral("Print"));
  // The pages are chosen in the app's own dialog; this one picks the printer and its settings.
  dialog->setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintCollateCopies | moreOptions);
  // The dialog refers to the printer until it is gone.
  QObject::connect(dialog, &QObject::destroyed, [printer] {});
  QPointer<QWidget> owner = dialog->parentWidget();
#ifdef _WIN32
  // The system's own dialog is modal and runs its own loop; shown without exec() it never says
  // that it finished.
  const int result = dialog->exec();
#else
  dialog->open();
  // Deleted only after the wait: a dialog deleted on close can go before the wait resumes.
  const int result = co_await finishedOf(dialog.data());
#endif
  redrawAfterSystemDialog(owner);
  if (dialog) dialog->deleteLater();
  if (!dialog || result != QDialog::Accepted) co_return SystemPrintChoice{};
  if (!printer->outputFileName().isEmpty()) co_return SystemPrintChoice{true, nullptr, printer->outputFileName()};
  co_return SystemPrintChoice{true, printer, {}};
}

void writeChosenFile(const SystemPrintChoice& choice, QFile& pdf) {
  try {
    AtomicFile::copy(pdf, choice.outputFile);
  } catch (const FileError& e) {
    throw PrintServiceError(e.what());
  }
}

}  // namespace tovrin
