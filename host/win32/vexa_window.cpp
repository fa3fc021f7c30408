#include "vexa_window.h"

#include "ocr_channel.h"
#include "open_files_channel.h"

namespace tovrin::host {

VexaWindow::VexaWindow(AppProject project) : project(std::move(project)) {}

VexaWindow::~VexaWindow() { viewController.reset(); }

bool VexaWindow::OnCreate() {
  if (!Win32Window::OnCreate()) return false;
  const RECT frame = GetClientArea();
  viewController.reset();
  viewController = AppViewController::create(GetHandle(), frame.right - frame.left, frame.bottom - frame.top, project,
                                             &startFailure);
  if (!viewController) return false;
  if (!viewController->view()) {
    startFailure = L"The app has no view to show.";
    return false;
  }
  // The app's platform facilities (drag and drop, printing, screens, sharing, links, window
  // states) live inside the app library itself: there are no plug-in libraries to register.
  RegisterOcrChannel(viewController->messenger());
  RegisterOpenFilesChannel(viewController->messenger());
  SetChildContent(viewController->view());
  viewController->setNextFrameCallback([this] { Show(); });
  // A frame is pending even when the first one was ready before the callback was set.
  viewController->forceRedraw();
  return true;
}

void VexaWindow::OnDestroy() {
  if (!viewController) return;
  // Asked before the app goes: an app that gave up its start closed the window itself.
  if (startFailure.empty()) startFailure = viewController->startFailure();
  std::exchange(viewController, nullptr).reset();
}

LRESULT VexaWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA && HandleForwardingRecord(reinterpret_cast<const COPYDATASTRUCT*>(lParam))) {
    return TRUE;
  }
  if (viewController) {
    if (const auto result = viewController->handleTopLevelMessage(window, message, wParam, lParam)) return *result;
  }
  if (message == WM_FONTCHANGE && viewController) viewController->reloadSystemFonts();
  return Win32Window::HandleMessage(window, message, wParam, lParam);
}

}  // namespace tovrin::host
