#include <QApplication>
#include <QCoro/QCoroTask>

#include "app_main.h"
#include "host_channels.h"
#include "host_window.h"
#include "linux/tesseract_ocr.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tovrin PDF Reader"));
  QApplication::setOrganizationName(QStringLiteral("Tovrin"));

  QStringList arguments = QApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();

  tovrin::host::HostWindow window;
  // The host's channel ends exist before the app starts; the OCR channel first.
  tovrin::host::TesseractOcr ocr;
  tovrin::host::registerOcrChannel(
      [&ocr](QByteArray png, std::function<void(tovrin::host::OcrOutcome)> done) { ocr.recognizePng(png, done); });
  tovrin::host::registerOpenFilesChannel();

  int exitCode = 0;
  // The window is shown only once the app has put its first view in place.
  QCoro::connect(tovrin::appMain(&window, arguments), &window, [&](bool ok) {
    if (ok) {
      window.show();
    } else {
      exitCode = 1;
      QApplication::exit(1);
    }
  });
  const int rc = application.exec();
  return exitCode ? exitCode : rc;
}
