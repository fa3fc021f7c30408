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

// How long a later start looks for the running instance's window: one that is still starting
// makes it at once; one that has outlived its window never does.
constexpr ULONGLONG kOwnerWindowWaitMs = 3000;
// How long a running window may take over one message before it counts as ending or hung.
constexpr UINT kAnswerTimeoutMs = 10000;

// The running instance's window once it answers, or none: a window that does not answer belongs
// to an instance that is ending or hung, and a lock without one to a program that outlived its
// window. Either way this start is the first instance.
HWND FindRunningWindow() {
  const ULONGLONG deadline = GetTickCount64() + kOwnerWindowWaitMs;
  for (;;) {
    if (const HWND window = FindWindowW(kWindowClassName, nullptr)) {
      DWORD_PTR answer = 0;
      return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &answer) ? window : nullptr;
    }
    if (GetTickCount64() >= deadline) return nullptr;
    Sleep(100);
  }
}

bool ForwardToRunningInstance() {
  const HWND window = FindRunningWindow();
  if (!window) return false;
  // The running window has a working folder of its own: relative paths go whole.
  std::u16string folder;
  if (const DWORD size = GetCurrentDirectoryW(0, nullptr)) {
    std::wstring buffer(size, L'\0');
    const DWORD got = GetCurrentDirectoryW(size, buffer.data());
    if (got > 0 && got < size) folder.assign(reinterpret_cast<const char16_t*>(buffer.data()), got);
  }
  int count = 0;
  if (wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) {
      const std::u16string_view argument(reinterpret_cast<const char16_t*>(arguments[i]), wcslen(arguments[i]));
      if (!isForwardedArgument(argument)) continue;
      std::u16string whole = wholeArgument(argument, folder, PathRules::windows);
      COPYDATASTRUCT record{};
      record.dwData = ULONG_PTR(kForwardingTag);
      record.cbData = DWORD((whole.size() + 1) * sizeof(wchar_t));
      record.lpData = whole.data();
      // Returns once the running instance has taken the path; one that no longer takes it leaves
      // this start to open the documents itself.
      DWORD_PTR taken = 0;
      if (!SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record), SMTO_ABORTIFHUNG,
                               kAnswerTimeoutMs, &taken)) {
        LocalFree(arguments);
        return false;
      }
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
  // A lock whose owner shows no window belongs to a program that outlived its window: this start
  // is the first instance then.
  if (GetLastError() == ERROR_ALREADY_EXISTS && ForwardToRunningInstance()) {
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
  // Ended here rather than through the run-time's exit, which first stops every other thread and
  // then runs the libraries' teardown: that can wait for ever on what a stopped thread held.
  const UINT code = failure.empty() ? 0 : 1;
  TerminateProcess(GetCurrentProcess(), code);
  return int(code);
}
