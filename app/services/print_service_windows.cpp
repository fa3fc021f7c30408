/*
 * Prints a composed PDF on Windows through Qt's printer support. printPdf targets a printer by
 * name, while printWithSystemDialog first lets the user pick a printer or a file in the system
 * dialog. Both build a QPrinter carrying the job name and page layout and pass it to drawPdf,
 * which rasters every page through the PDF engine and paints it across the whole sheet. When a
 * file is chosen, the PDF bytes are written to it directly instead.
 */
#include "services/print_service.h"

#ifdef _WIN32
#include <QApplication>
#include <QDir>
#include <QPageLayout>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryFile>

#include "services/dialog_service.h"
#include "services/pdf_engine.h"
#include "state/atomic_file.h"

namespace tovrin {

namespace {

// Sheets are drawn at the printer's resolution, at most this (a page image of A4 at 300 dpi is
// 35 MB; a finer one adds nothing a printer shows).
constexpr int kMaxDpi = 300;

// Size and margins are taken in points; FuzzyMatch lets a size close to a standard paper be
// treated as that paper.
QPageLayout layoutOf(const PdfPageFormat& format) {
  const QPageSize size(QSizeF(format.width, format.height), QPageSize::Point, QString(), QPageSize::FuzzyMatch);
  const PdfInsets& m = format.margins;
  return QPageLayout(size, QPageLayout::Portrait, QMarginsF(m.left, m.top, m.right, m.bottom), QPageLayout::Point);
}

// Draws every page of the PDF on a sheet of its own, filling the sheet: the composed PDF already
// holds the margins.
QCoro::Task<> drawPdf(std::shared_ptr<QPrinter> printer, QByteArray pdf) {
  // The engine opens documents by path, so the bytes go to a uniquely named temporary file. It
  // stays on disk after close() and is removed when file goes out of scope at the end of the
  // coroutine.
  QTemporaryFile file(QDir::temp().filePath(QStringLiteral("tovrin-print-XXXXXX.pdf")));
  if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
    throw PrintServiceError("The print job could not be prepared: the temporary folder is not writable.");
  file.close();
  EngineDocument document = co_await EngineDocument::open(file.fileName());
  printer->setFullPage(true);
  QPainter painter;
  // If the job cannot start, the document is still closed before the error leaves.
  if (!painter.begin(printer.get())) {
    co_await document.close();
    throw PrintServiceError("The printer could not start the job.");
  }
  // For a 600 dpi printer this gives 300, so an A4 page of 595 × 842 points is rendered at 2479 ×
  // 3508 pixels.
  const int dpi = std::min(printer->resolution(), kMaxDpi);
  for (int i = 0; i < document.pageCount(); ++i) {
    const EnginePage page = document.pages().at(i);
    co_await page.ensureLoaded();
    // Each page after the first starts a new sheet; the first page uses the sheet that begin()
    // opened.
    if (i > 0) printer->newPage();
    PageRenderArgs args;
    args.fullWidth = std::max(1, qRound(page.width() / 72.0 * dpi));
    args.fullHeight = std::max(1, qRound(page.height() / 72.0 * dpi));
    PageBitmap bitmap = co_await page.render(args);
    // The image is stretched over the whole paper, matching setFullPage(true).
    painter.drawImage(printer->paperRect(QPrinter::DevicePixel), bitmap.toImage());
    bitmap.release();
  }
  painter.end();
  co_await document.close();
}

}  // namespace

QCoro::Task<QList<Printer>> WindowsPrintService::printers() {
  QList<Printer> printers;
  // A printer counts as default when Qt marks it so or when its name equals the default printer's
  // name.
  const QString fallback = QPrinterInfo::defaultPrinterName();
  for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) {
    const QString name = info.description().isEmpty() ? info.printerName() : info.description();
    printers.append({info.printerName(), name, info.isDefault() || info.printerName() == fallback,
                     info.state() != QPrinter::Error});
  }
  co_return printers;
}

QCoro::Task<> WindowsPrintService::printPdf(QString printerId, QString jobName, PdfPageFormat format, QByteArray pdf) {
  const QPrinterInfo info = QPrinterInfo::printerInfo(printerId);
  if (info.isNull()) throw PrintServiceError(QStringLiteral("The printer %1 was not found.").arg(printerId).toStdString());
  auto printer = std::make_shared<QPrinter>(info, QPrinter::HighResolution);
  printer->setDocName(jobName);
  printer->setPageLayout(layoutOf(format));
  co_await drawPdf(printer, std::move(pdf));
}

QCoro::Task<bool> WindowsPrintService::printWithSystemDialog(QString jobName, PdfPageFormat format,
                                                            bool usePrinterSettings, QByteArray pdf) {
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  printer->setDocName(jobName);
  if (!usePrinterSettings) printer->setPageLayout(layoutOf(format));
  QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), QApplication::activeWindow());
  dialog->setWindowTitle(QStringLiteral("Print"));
  dialog->setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintCollateCopies);
  // The lambda holds a copy of the shared pointer, so the printer stays alive as long as the
  // dialog that refers to it exists.
  QObject::connect(dialog, &QObject::destroyed, [printer] {});
  dialog->open();
  const int result = co_await finishedOf(dialog.data());
  if (dialog) dialog->deleteLater();
  // false means cancelled, including when the dialog was destroyed before it finished.
  if (!dialog || result != QDialog::Accepted) co_return false;
  // An output file name means print to file: the PDF bytes are written as they are, with no
  // rendering.
  if (!printer->outputFileName().isEmpty()) {
    try {
      AtomicFile::write(printer->outputFileName(), pdf);
    } catch (const FileError& e) {
      throw PrintServiceError(e.what());
    }
    co_return true;
  }
  // The layout is applied again before drawing, over whatever the dialog left on the printer.
  if (!usePrinterSettings) printer->setPageLayout(layoutOf(format));
  co_await drawPdf(printer, std::move(pdf));
  co_return true;
}

std::shared_ptr<PrintService> platformPrintService() { return std::make_shared<WindowsPrintService>(); }

}  // namespace tovrin

#endif
