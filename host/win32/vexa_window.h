#pragma once
// The program's main window: hosts the app's view, hands it the two channels and shows itself
// once the app has drawn its first frame.
#include <memory>

#include "app_host.h"
#include "win32_window.h"

namespace tovrin::host {

class VexaWindow : public Win32Window {
 public:
  explicit VexaWindow(AppProject project);
  ~VexaWindow() override;
  // Why the app could not be started or gave up its start; empty while it starts or runs.
  const std::wstring& StartFailure() const { return startFailure; }

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool OnCreate() override;
  void OnDestroy() override;

 private:
  AppProject project;
  std::unique_ptr<AppViewController> viewController;
  std::wstring startFailure;
};

}  // namespace tovrin::host
