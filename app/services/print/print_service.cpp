/*
 * Lists CUPS printers and sends composed PDFs to them on non-Windows builds. Each libcups call
 * runs inside listPrinters or sendPdf on a QtConcurrent worker. The coroutine members await that
 * future and turn a returned error text into PrintServiceError. Job options come from
 * cupsPageOptions for a direct print, or from optionsOf for the system dialog's choice.
 * printWithSystemDialog, built on every platform, chains askSystemDialog and printChosen through
 * the virtual interface.
 */
#include "services/print/print_service.h"

#ifndef _WIN32
#include "services/print/cups_library.h"
#include "services/print/system_print_dialog.h"

#include <QFuture>
#include <QPrinter>
#include <QtConcurrent/QtConcurrent>

#include <QCoro/QCoroFuture>

#include <optional>

namespace tovrin {

namespace {

// Holds either the printer list or the text of why it could not be made; it crosses back from the
// worker thread as the future's value.
struct Outcome {
  QList<Printer> printers;
  std::optional<QString> error;
};

// libcups may give no text or an empty one, and then the fallback is used.
QString lastCupsError(const CupsApi& cups, const char* fallback) {
  const char* text = cups.lastErrorString();
  return QString::fromUtf8(text && *text ? text : fallback);
}

Outcome listPrinters() {
  Outcome outcome;
  QString unavailable;
  // cupsApi fills unavailable when the library cannot be used, and that text becomes the error.
  const CupsApi* api = cupsApi(&unavailable);
  if (!api) {
    outcome.error = unavailable;
    return outcome;
  }
  const CupsApi& cups = *api;
  cups_dest_t* dests = nullptr;
  const int count = cups.getDests2(CUPS_HTTP_DEFAULT, &dests);
  // Zero destinations is an error only when libcups also reports a failure status; otherwise the
  // system has no printers and the list is empty.
  if (count == 0 && cups.lastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    outcome.error = lastCupsError(cups, "Could not list printers.");
    return outcome;
  }
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& dest = dests[i];
    if (dest.instance) continue;  // instances are saved option sets of a printer, not printers
    Printer printer;
    printer.id = QString::fromUtf8(dest.name);
    const char* info = cups.getOption("printer-info", dest.num_options, dest.options);
    // The readable name comes from printer-info, falling back to the queue name that also serves
    // as the id.
    printer.name = info && *info ? QString::fromUtf8(info) : printer.id;
    printer.isDefault = dest.is_default != 0;
    const char* state = cups.getOption("printer-state", dest.num_options, dest.options);
    // A missing state counts as available.
    printer.isAvailable = !(state && QByteArray(state) == "5");  // 5: stopped
    outcome.printers.append(printer);
  }
  // The dests array belongs to libcups and is released once its names are copied into QStrings.
  cups.freeDests(count, dests);
  return outcome;
}

using JobOptions = PrintJobOptions;

std::optional<QString> sendPdf(const QString& printerId, const QString& jobName, QFile& pdf,
                               const JobOptions& options) {
  // The file may arrive closed or already read; it is opened if needed and rewound so the job
  // always starts at byte zero.
  if (!pdf.isOpen() && !pdf.open(QIODevice::ReadOnly)) return QStringLiteral("Could not read the print: ") + pdf.errorString();
  if (!pdf.seek(0)) return QStringLiteral("Could not read the print: ") + pdf.errorString();
  QString unavailable;
  const CupsApi* api = cupsApi(&unavailable);
  if (!api) return unavailable;
  const CupsApi& cups = *api;
  const QByteArray name = printerId.toUtf8();
  const QByteArray title = jobName.toUtf8();
  cups_option_t* cupsOptions = nullptr;
  int optionCount = 0;
  for (const auto& [key, value] : options)
    optionCount = cups.addOption(key.constData(), value.constData(), optionCount, &cupsOptions);
  const int job = cups.createJob(CUPS_HTTP_DEFAULT, name.constData(), title.constData(), optionCount, cupsOptions);
  // The options are freed as soon as the job is created, before any error return, so no path after
  // this holds them.
  cups.freeOptions(optionCount, cupsOptions);
  if (job <= 0) return lastCupsError(cups, "Could not create the print job.");
  // The final argument marks this as the job's last document, so finishing it closes the job.
  if (cups.startDocument(CUPS_HTTP_DEFAULT, name.constData(), job, title.constData(), CUPS_FORMAT_PDF, 1) !=
      HTTP_STATUS_CONTINUE) {
    const QString error = lastCupsError(cups, "Could not send the document.");
    cups.cancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
    return error;
  }
  // Sent in pieces straight from the file.
  const auto abandon = [&](const QString& error) {
    // A started document is finished before the job is cancelled, closing the open request first.
    cups.finishDocument(CUPS_HTTP_DEFAULT, name.constData());
    cups.cancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
    return error;
  };
  QByteArray piece;
  for (;;) {
    // Pieces of 1 MiB keep memory flat however long the print is.
    piece = pdf.read(1 << 20);
    if (piece.isEmpty()) break;
    if (cups.writeRequestData(CUPS_HTTP_DEFAULT, piece.constData(), static_cast<size_t>(piece.size())) !=
        HTTP_STATUS_CONTINUE)
      return abandon(lastCupsError(cups, "Could not send the document."));
  }
  // An empty read ends the loop both at end of file and on a read error; atEnd tells the two
  // apart.
  if (!pdf.atEnd()) return abandon(QStringLiteral("Could not read the print: ") + pdf.errorString());
  // Statuses up to IPP_STATUS_OK_EVENTS_COMPLETE count as success; anything higher fails the send.
  if (cups.finishDocument(CUPS_HTTP_DEFAULT, name.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE)
    return lastCupsError(cups, "Could not send the document.");
  return std::nullopt;
}

// Kept out of the coroutine: the arguments are copied into the task before anything suspends.
QFuture<std::optional<QString>> startSend(QString printerId, QString jobName, std::shared_ptr<QFile> pdf,
                                          JobOptions options = {}) {
  // The lambda owns its copies and a share of the file, so the file object lives until the worker
  // finishes even if the caller drops its pointer.
  return QtConcurrent::run([printerId = std::move(printerId), jobName = std::move(jobName), pdf = std::move(pdf),
                            options = std::move(options)] { return sendPdf(printerId, jobName, *pdf, options); });
}

// What the user chose in the dialog, as CUPS options: its copies and sides, and the page format's
// paper and margins, or with the printer's own settings the paper chosen there. The dialog's
// page layout is not the job's: choosing a printer there resets it to the printer's default.
JobOptions optionsOf(const QPrinter& printer, const PdfPageFormat& format, bool usePrinterSettings) {
  JobOptions options;
  // Copies and collation are sent only for more than one copy, leaving the printer's default
  // otherwise.
  if (printer.copyCount() > 1) {
    options.emplaceBack(QByteArray("copies"), QByteArray::number(printer.copyCount()));
    const char* handling = printer.collateCopies() ? "separate-documents-collated-copies"
                                                   : "separate-documents-uncollated-copies";
    options.emplaceBack(QByteArray("multiple-document-handling"), QByteArray(handling));
  }
  switch (printer.duplex()) {
    case QPrinter::DuplexNone: options.emplaceBack(QByteArray("sides"), "one-sided"); break;
    case QPrinter::DuplexShortSide: options.emplaceBack(QByteArray("sides"), "two-sided-short-edge"); break;
    // Automatic duplex is sent as two-sided long-edge.
    case QPrinter::DuplexLongSide:
    case QPrinter::DuplexAuto: options.emplaceBack(QByteArray("sides"), "two-sided-long-edge"); break;
  }
  // Without the printer's settings, the format's media and margins are appended after copies and
  // sides.
  if (!usePrinterSettings) return options + cupsPageOptions(format);
  const QSizeF points = printer.pageLayout().pageSize().size(QPageSize::Point);
  // With them, only the dialog's paper is sent, as a media value from a zero-margin format; an
  // empty page size sends no media at all.
  if (!points.isEmpty()) options.emplaceBack(QByteArray("media"), cupsMediaFor({points.width(), points.height(), {}}));
  return options;
}

}  // namespace

QByteArray cupsMediaFor(const PdfPageFormat& format) {
  // FuzzyMatch lets a size within Qt's tolerance of a standard one take that size's id, so small
  // differences in points still name the paper.
  const QPageSize size(QSizeF(format.width, format.height), QPageSize::Point, QString(), QPageSize::FuzzyMatch);
  switch (size.id()) {
    case QPageSize::Letter: return "na_letter_8.5x11in";
    case QPageSize::Legal: return "na_legal_8.5x14in";
    case QPageSize::Tabloid: return "na_ledger_11x17in";
    case QPageSize::Executive: return "na_executive_7.25x10.5in";
    case QPageSize::ExecutiveStandard: return "na_executive_7.25x10.5in";
    case QPageSize::A3: return "iso_a3_297x420mm";
    case QPageSize::A4: return "iso_a4_210x297mm";
    case QPageSize::A5: return "iso_a5_148x210mm";
    case QPageSize::A6: return "iso_a6_105x148mm";
    default: break;
  }
  // Any other size is named in whole points; e.g. 500.4×700.6 gives Custom.500x701.
  return QStringLiteral("Custom.%1x%2").arg(qRound(format.width)).arg(qRound(format.height)).toUtf8();
}

PrintJobOptions cupsPageOptions(const PdfPageFormat& format) {
  const PdfInsets& m = format.margins;
  // Margins are rounded to whole points; e.g. 28.35 becomes 28.
  return {{"media", cupsMediaFor(format)},
          {"page-left", QByteArray::number(qRound(m.left))},
          {"page-right", QByteArray::number(qRound(m.right))},
          {"page-top", QByteArray::number(qRound(m.top))},
          {"page-bottom", QByteArray::number(qRound(m.bottom))}};
}

QCoro::Task<QList<Printer>> CupsPrintService::printers() {
  // Named first: temporaries inside a co_await expression are freed twice by this compiler.
  QFuture<Outcome> listing = QtConcurrent::run(listPrinters);
  const Outcome outcome = co_await listing;
  // The error text becomes the exception's message.
  if (outcome.error) throw PrintServiceError(outcome.error->toStdString());
  co_return outcome.printers;
}

QCoro::Task<> CupsPrintService::printPdf(QString printerId, QString jobName, PdfPageFormat format,
                                         std::shared_ptr<QFile> pdf) {
  // A direct print carries only media and margins; copies and sides stay the printer's defaults.
  auto sending = startSend(std::move(printerId), std::move(jobName), std::move(pdf), cupsPageOptions(format));
  const std::optional<QString> error = co_await sending;
  if (error) throw PrintServiceError(error->toStdString());
}

QCoro::Task<SystemPrintChoice> CupsPrintService::askSystemDialog(QString jobName, PdfPageFormat format,
                                                                 bool usePrinterSettings) {
  // The dialog is shown with its page-size option enabled.
  auto asking = askSystemPrintDialog(std::move(jobName), format, usePrinterSettings, QAbstractPrintDialog::PrintShowPageSize);
  co_return co_await asking;
}

QCoro::Task<> CupsPrintService::printChosen(SystemPrintChoice choice, QString jobName, PdfPageFormat format,
                                            bool usePrinterSettings, std::shared_ptr<QFile> pdf) {
  // A cancelled choice prints nothing and is not an error.
  if (!choice.accepted) co_return;
  if (!choice.printer) {
    // No printer means print to file: the composed PDF is written to the chosen file instead of
    // being queued.
    writeChosenFile(choice, *pdf);
    co_return;
  }
  // The dialog's printer name serves as the CUPS queue name.
  auto sending = startSend(choice.printer->printerName(), std::move(jobName), std::move(pdf),
                           optionsOf(*choice.printer, format, usePrinterSettings));
  const std::optional<QString> error = co_await sending;
  if (error) throw PrintServiceError(error->toStdString());
}

// Each call returns a fresh service.
std::shared_ptr<PrintService> platformPrintService() { return std::make_shared<CupsPrintService>(); }

}  // namespace tovrin

#endif

namespace tovrin {

// Shared by every platform, it works only through the virtual members; jobName is copied into the
// dialog call because it is needed again for the job.
QCoro::Task<bool> PrintService::printWithSystemDialog(QString jobName, PdfPageFormat format, bool usePrinterSettings,
                                                      std::shared_ptr<QFile> pdf) {
  auto asking = askSystemDialog(jobName, format, usePrinterSettings);
  SystemPrintChoice choice = co_await asking;
  // A cancelled dialog returns false before printChosen runs, so the PDF is never touched.
  if (!choice.accepted) co_return false;
  auto printing = printChosen(std::move(choice), std::move(jobName), format, usePrinterSettings, std::move(pdf));
  co_await printing;
  co_return true;
}

}  // namespace tovrin
