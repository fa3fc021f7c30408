// The Windows program: one running instance per logon session; a later start hands its PDF
// arguments to the running window and ends.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstring>
#include <io.h>
#include <iostream>
#include <string>
#include <vector>

#include "forwarding_rules.h"
#include "vexa_window.h"
#include "wide_text.h"

namespace {

using namespace tovrin::host;

constexpr wchar_t kSingletonMutex[] = L"Local\\TovrinPdfReader.Singleton";
constexpr wchar_t kAppUserModelId[] = L"Tovrin.PDFReader";
constexpr wchar_t kWindowTitle[] = L"Tovrin PDF Reader";
constexpr wchar_t kStartFailed[] = L"Tovrin PDF Reader could not start.";

bool ForwardToRunningInstance() {
  const HWND window = FindWindowW(kWindowClassName, nullptr);
  if (!window) return false;
  int count = 0;
  if (wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) {
      const std::u16string_view argument(reinterpret_cast<const char16_t*>(arguments[i]), wcslen(arguments[i]));
      if (!isForwardedArgument(argument)) continue;
      COPYDATASTRUCT record{};
      record.dwData = ULONG_PTR(kForwardingTag);
      record.cbData = DWORD((argument.size() + 1) * sizeof(wchar_t));
      record.lpData = arguments[i];
      // Returns once the running instance has taken the path.
      SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    }
    LocalFree(arguments);
  }
  ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

std::vector<std::string> GetCommandLineArgumentsUtf8() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return {};
  std::vector<std::string> result;
  for (int i = 1; i < count; ++i) result.push_back(Utf16ToUtf8(arguments[i]));
  LocalFree(arguments);
  return result;
}

void AttachDebugConsole() {
  if (!AllocConsole()) return;
  if (_wfreopen(L"CONOUT$", L"w", stdout) == nullptr) _dup2(_fileno(stdout), 1);
  if (_wfreopen(L"CONOUT$", L"w", stderr) == nullptr) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
}

std::wstring DataFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0) return L"data";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"data";
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  const HANDLE mutex = CreateMutexW(nullptr, TRUE, kSingletonMutex);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    ForwardToRunningInstance();
    if (mutex) CloseHandle(mutex);
    return 0;
  }
  SetCurrentProcessExplicitAppUserModelID(kAppUserModelId);
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) AttachDebugConsole();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  // Every argument after the program name goes to the app unfiltered: it picks the PDFs.
  const AppProject project{DataFolder(), GetCommandLineArgumentsUtf8()};
  std::wstring failure;
  {
    VexaWindow window(project);
    if (window.Create(kWindowTitle, {10, 10}, {1280, 720})) {
      window.SetQuitOnClose(true);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      failure = window.StartFailure();
    } else {
      failure = window.StartFailure().empty() ? L"The main window could not be created." : window.StartFailure();
    }
  }
  // Told once the window has gone, so that no later start forwards its files to a dead window.
  if (!failure.empty()) {
    const std::wstring text = std::wstring(kStartFailed) + L"\n\n" + failure;
    MessageBoxW(nullptr, text.c_str(), kWindowTitle, MB_OK | MB_ICONERROR);
  }
  CoUninitialize();
  return failure.empty() ? 0 : 1;
}
