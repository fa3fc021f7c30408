/*
 * Lists CUPS printers and sends a PDF to one of them. The CUPS calls block, so each runs on the Qt
 * thread pool through QtConcurrent while the coroutine awaits its future. Errors come back as
 * values, either Outcome.error or an optional message, and are turned into PrintServiceError only
 * on the awaiting side.
 */
#include "services/print_service.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrent>

#include <QCoro/QCoroFuture>

#include <cups/cups.h>

#include <optional>

namespace tovrin {

namespace {

struct Outcome {
  QList<Printer> printers;
  std::optional<QString> error;
};

// Uses the library's last error text, or the fallback when that text is null or empty.
QString lastCupsError(const char* fallback) {
  const char* text = cupsLastErrorString();
  return QString::fromUtf8(text && *text ? text : fallback);
}

Outcome listPrinters() {
  Outcome outcome;
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // A count of zero is an error only when CUPS reports a failing status; with no printers set up
  // the list is simply empty.
  if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    outcome.error = lastCupsError("Could not list printers.");
    return outcome;
  }
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& dest = dests[i];
    if (dest.instance) continue;  // instances are saved option sets of a printer, not printers
    Printer printer;
    printer.id = QString::fromUtf8(dest.name);
    const char* info = cupsGetOption("printer-info", dest.num_options, dest.options);
    // The printer-info text is shown when it is set, otherwise the queue name.
    printer.name = info && *info ? QString::fromUtf8(info) : printer.id;
    printer.isDefault = dest.is_default != 0;
    const char* state = cupsGetOption("printer-state", dest.num_options, dest.options);
    printer.isAvailable = !(state && QByteArray(state) == "5");  // 5: stopped
    outcome.printers.append(printer);
  }
  cupsFreeDests(count, dests);
  return outcome;
}

std::optional<QString> sendPdf(const QString& printerId, const QString& jobName, const QByteArray& pdf) {
  const QByteArray name = printerId.toUtf8();
  const QByteArray title = jobName.toUtf8();
  // Sending goes in order: create the job, start the document as the last one, write the bytes,
  // finish. Each failure returns the CUPS message.
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), title.constData(), 0, nullptr);
  if (job <= 0) return lastCupsError("Could not create the print job.");
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, title.constData(), CUPS_FORMAT_PDF, 1) !=
      HTTP_STATUS_CONTINUE) {
    const QString error = lastCupsError("Could not send the document.");
    // The created job is cancelled so that no half-made job stays queued.
    cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
    return error;
  }
  if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), static_cast<size_t>(pdf.size())) !=
      HTTP_STATUS_CONTINUE) {
    const QString error = lastCupsError("Could not send the document.");
    // The started document is finished before the job is cancelled, which closes the request that
    // was opened.
    cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
    cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
    return error;
  }
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE)
    return lastCupsError("Could not send the document.");
  return std::nullopt;
}

// Kept out of the coroutine: the arguments are copied into the task before anything suspends.
QFuture<std::optional<QString>> startSend(QString printerId, QString jobName, QByteArray pdf) {
  return QtConcurrent::run([printerId = std::move(printerId), jobName = std::move(jobName), pdf = std::move(pdf)] {
    return sendPdf(printerId, jobName, pdf);
  });
}

}  // namespace

QCoro::Task<QList<Printer>> CupsPrintService::printers() {
  // listPrinters runs off the calling thread, and the coroutine resumes with its result.
  const Outcome outcome = co_await QtConcurrent::run(listPrinters);
  if (outcome.error) throw PrintServiceError(outcome.error->toStdString());
  co_return outcome.printers;
}

QCoro::Task<> CupsPrintService::printPdf(QString printerId, QString jobName, QByteArray pdf) {
  const std::optional<QString> error =
      co_await startSend(std::move(printerId), std::move(jobName), std::move(pdf));
  if (error) throw PrintServiceError(error->toStdString());
}

std::shared_ptr<PrintService> platformPrintService() { return std::make_shared<CupsPrintService>(); }

}  // namespace tovrin
