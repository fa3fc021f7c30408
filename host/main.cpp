#include <QApplication>
#include <QCoro/QCoroTask>
#include <QIcon>
#include <QPixmap>

#include "app_main.h"
#include "host_channels.h"
#include "host_window.h"
#include "linux/desktop_database.h"
#include "linux/local_instance.h"
#include "linux/tesseract_ocr.h"
#include "services/engine/program/pdf_engine.h"
#include "theme/app_assets.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tovrin PDF Reader"));
  QApplication::setOrganizationName(QStringLiteral("Tovrin"));

  QStringList arguments = QApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();

  // The window matches its desktop entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("tovrin-pdf-reader"));

  // One instance per user: a later start hands its PDF arguments to the running one and ends.
  // A lock that can't be had for any other reason is no running instance: this start runs.
  const auto location = tovrin::host::defaultInstanceLocation();
  std::optional<tovrin::host::InstanceLock> instanceLock;
  if (!location) {
    qWarning("Starting without the single-instance lock: no private runtime folder could be prepared.");
  } else {
    instanceLock.emplace(location->lockPath);
    if (instanceLock->heldElsewhere()) {
      tovrin::host::forwardToRunningInstance(location->socketPath, arguments);
      return 0;
    }
    if (!instanceLock->acquired())
      qWarning("Starting without the single-instance lock: %s.", qPrintable(instanceLock->failure()));
  }

  // The engine process and the logo get going while the window is built.
  tovrin::PdfEngine::startEarly();
  tovrin::AppAssets::decodeLogoSoon();
  tovrin::host::HostWindow window;
  tovrin::host::LocalInstanceServer instanceServer(&tovrin::host::sendOpenFileToApp,
                                                   [&window] { window.bringToFront(); });
  // Only the lock's holder may replace the socket: another instance may be serving on it.
  if (instanceLock && instanceLock->acquired() && !instanceServer.listen(location->socketPath)) {
    qWarning("Later starts can't reach this instance: its socket could not be opened.");
  }
  // The host's channel ends exist before the app starts; the OCR channel first.
  tovrin::host::TesseractOcr ocr;
  tovrin::host::registerOcrChannel(
      [&ocr](QByteArray png, std::function<void(tovrin::host::OcrOutcome)> done) { ocr.recognizePng(png, done); },
      [&ocr](QImage pixels, int dpi, std::function<void(tovrin::host::OcrOutcome)> done) {
        ocr.recognizePixels(std::move(pixels), dpi, done);
      });
  tovrin::host::registerOpenFilesChannel([] { return tovrin::host::refreshDesktopDatabase(); });

  int exitCode = 0;
  // The window is shown only once the app has put its first view in place.
  QCoro::connect(tovrin::appMain(&window, arguments), &window, [&](const tovrin::AppStart& start) {
    // The window, and a failure's message, show the app's logo.
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(tovrin::AppAssets::logo())));
    if (start) {
      window.show();
      // The engine's answers already in (the document's open, as a rule) are taken now that the
      // page view has its size, so that its first pages are asked for before the window's first
      // paint takes its time, and drawn while it paints.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::FutureCallOut);
      return;
    }
    tovrin::host::showStartFailure(start.failure);
    exitCode = 1;
    QApplication::exit(1);
  });
  const int rc = application.exec();
  return exitCode ? exitCode : rc;
}
