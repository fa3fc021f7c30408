#include "services/print/print_service.h"

#ifdef _WIN32
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "services/engine/program/pdf_engine.h"
#include "services/print/system_print_dialog.h"

namespace tovrin {

namespace {

// Sheets are drawn at the printer's resolution, at most this (a page image of A4 at 300 dpi is
// 35 MB; a finer one adds nothing a printer shows).
constexpr int kMaxDpi = 300;

// Draws every page of the PDF on a sheet of its own, filling the sheet: the composed PDF already
// holds the margins.
QCoro::Task<> drawPdf(std::shared_ptr<QPrinter> printer, std::shared_ptr<QFile> pdf) {
  // The engine reads the file itself, one page at a time; it is closed here so that the engine
  // may open it (a temporary file stays until the last holder lets it go).
  if (pdf->isOpen()) {
    if (!pdf->flush())
      throw PrintServiceError("The print job could not be prepared: " + pdf->errorString().toStdString());
    pdf->close();
  }
  EngineDocument document = co_await EngineDocument::open(pdf->fileName());
  printer->setFullPage(true);
  QPainter painter;
  if (!painter.begin(printer.get())) {
    co_await document.close();
    throw PrintServiceError("The printer could not start the job.");
  }
  const int dpi = std::min(printer->resolution(), kMaxDpi);
  for (int i = 0; i < document.pageCount(); ++i) {
    const EnginePage page = document.pages().at(i);
    co_await page.ensureLoaded();
    if (i > 0) printer->newPage();
    PageRenderArgs args;
    args.fullWidth = std::max(1, qRound(page.width() / 72.0 * dpi));
    args.fullHeight = std::max(1, qRound(page.height() / 72.0 * dpi));
    PageBitmap bitmap = co_await page.render(args);
    painter.drawImage(printer->paperRect(QPrinter::DevicePixel), bitmap.takeImage());
  }
  painter.end();
  co_await document.close();
}

}  // namespace

QCoro::Task<QList<Printer>> WindowsPrintService::printers() {
  QList<Printer> printers;
  const QString fallback = QPrinterInfo::defaultPrinterName();
  for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) {
    const QString name = info.description().isEmpty() ? info.printerName() : info.description();
    printers.append({info.printerName(), name, info.isDefault() || info.printerName() == fallback,
                     info.state() != QPrinter::Error});
  }
  co_return printers;
}

QCoro::Task<> WindowsPrintService::printPdf(QString printerId, QString jobName, PdfPageFormat format,
                                            std::shared_ptr<QFile> pdf) {
  const QPrinterInfo info = QPrinterInfo::printerInfo(printerId);
  if (info.isNull()) throw PrintServiceError(QStringLiteral("The printer %1 was not found.").arg(printerId).toStdString());
  auto printer = std::make_shared<QPrinter>(info, QPrinter::HighResolution);
  printer->setDocName(jobName);
  printer->setPageLayout(pageLayoutOf(format));
  co_await drawPdf(printer, std::move(pdf));
}

QCoro::Task<SystemPrintChoice> WindowsPrintService::askSystemDialog(QString jobName, PdfPageFormat format,
                                                                    bool usePrinterSettings) {
  // Without a printer the system's dialog has nothing to offer and gives no answer of its own.
  if (QPrinterInfo::availablePrinterNames().isEmpty())
    throw PrintServiceError("No printer is installed. Add a printer in Windows Settings, or use Print to PDF.");
  auto asking = askSystemPrintDialog(std::move(jobName), format, usePrinterSettings, {});
  co_return co_await asking;
}

QCoro::Task<> WindowsPrintService::printChosen(SystemPrintChoice choice, QString jobName, PdfPageFormat format,
                                               bool usePrinterSettings, std::shared_ptr<QFile> pdf) {
  (void)jobName;
  if (!choice.accepted) co_return;
  if (!choice.printer) {
    writeChosenFile(choice, *pdf);
    co_return;
  }
  // Choosing a printer in the dialog resets its layout to the printer's default.
  if (!usePrinterSettings) choice.printer->setPageLayout(pageLayoutOf(format));
  co_await drawPdf(choice.printer, std::move(pdf));
}

std::shared_ptr<PrintService> platformPrintService() { return std::make_shared<WindowsPrintService>(); }

}  // namespace tovrin

#endif
