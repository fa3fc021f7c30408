#include "app_main.h"

#include <QFileInfo>
#include <QMainWindow>

#include "screens/tools/conversion_screen.h"
#include "widgets/error_view.h"
#include "screens/shell/find_pdf_screen.h"
#include "screens/reader/reader_screen.h"
#include "screens/reader/reader_tabs_screen.h"
#include "screens/shell/settings_screen.h"
#include "screens/shell/shell_screen.h"
#include "screens/tools/tools_screen.h"
#include "state/tovrin_scope.h"
#include "services/document/pdf_session.h"
#include "screens/shell/tovrin_app.h"
#include "services/document/open_files.h"
#include "services/engine/program/pdf_engine.h"
#include "services/system/windows_file_association.h"
#include "state/tovrin_controller.h"

namespace tovrin {

namespace {

// The screens that the shell and the tabbed view show once they are built.
void installScreens() {
  ShellScreen::registerSection(1, [](TovrinController* c, QWidget* parent) { return new FindPdfScreen(c, parent); });
  ShellScreen::registerSection(2, [](TovrinController* c, QWidget* parent) { return new ToolsScreen(c, parent); });
  ToolsScreen::setConversionPageFactory([] { return new ConversionScreen(); });
  ShellScreen::registerSection(3, [](TovrinController* c, QWidget* parent) { return new SettingsScreen(c, parent); });
  ReaderTabsScreen::setReaderFactory([](const QString& path, int initialPage, QWidget* parent) -> QWidget* {
    return new ReaderScreen(TovrinScope::of(parent), path, initialPage, true, parent);
  });
}

// The documents the arguments name, in order: the PDFs, and a folder or a device named by any
// argument too, which opens to say why it cannot be read rather than being passed over unsaid.
QStringList documentsFromArgs(const QStringList& arguments) {
  QStringList paths;
  for (const QString& argument : arguments) {
    const QStringList pdf = WindowsFileAssociation::pdfsFromArgs({argument});
    const QFileInfo info(argument);
    if (!pdf.isEmpty())
      paths += pdf;
    else if (!argument.startsWith(u'-') && info.exists() && !info.isFile())
      paths.append(info.absoluteFilePath());
  }
  return paths;
}

}  // namespace

QCoro::Task<AppStart> appMain(QMainWindow* window, QStringList arguments, QString appFolder) {
  // 1. The toolkit is bound: the host made the QApplication before calling here.
  std::unique_ptr<TovrinController> controller;
  try {
    // 2. From here on forwarded documents are accepted (queued until the router exists).
    OpenFiles::listen();
    // 3.
    ErrorView::install();
    installScreens();
    // 4. The engine is ready before anything can open a document.
    co_await PdfEngine::initialize();
    // 5.
    controller = std::make_unique<TovrinController>(appFolder);
    co_await controller->load();
    // 6. The window manager: the host's main window, whose caption follows the active tab.
    controller->attachWindow(window);
    // 7. The documents are recorded and open at once; the recent list is written while the
    // window and page 1 are drawn (the task goes on by itself).
    PdfSession::openPdfsInto(controller.get(), documentsFromArgs(arguments));
  } catch (const std::exception& e) {
    qWarning("Tovrin PDF Reader could not start: %s", e.what());
    co_return AppStart{false, QString::fromUtf8(e.what())};
  }
  // 8. The root view, which owns the controller from here on.
  auto* app = new TovrinApp(controller.release(), window);
  window->setCentralWidget(app);
  co_return AppStart{true, {}};
}

}  // namespace tovrin
