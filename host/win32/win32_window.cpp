/*
 * Wraps one top-level Win32 window per Win32Window object. Create registers the window class on
 * first use, sizes the window by the DPI of the monitor nearest its origin and then calls the
 * subclass's OnCreate. WndProc stores the object pointer in the window's user data at WM_NCCREATE
 * and routes later messages to the virtual HandleMessage. HandleMessage keeps a single child
 * window filling the client area and holding the focus. A class-wide count of live objects decides
 * when Destroy may unregister the window class.
 */
#include "win32_window.h"

#include <dwmapi.h>

namespace tovrin::host {

namespace {

// Not in every SDK's headers; the value is fixed by the system.
constexpr DWORD kUseImmersiveDarkMode = 20;

double ScaleForMonitorAt(Point origin) {
  const HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
  UINT dpiX = 0, dpiY = 0;
  // Looked up at run time: older systems have no per-monitor DPI.
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    const auto getDpi = reinterpret_cast<GetDpiForMonitorFunction>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    // A failed call resets dpiX so that the screen fallback below runs whatever the call may have
    // written.
    if (!getDpi || FAILED(getDpi(monitor, 0 /* effective DPI */, &dpiX, &dpiY))) dpiX = 0;
    FreeLibrary(shcore);
  }
  if (dpiX == 0) {
    const HDC screen = GetDC(nullptr);
    dpiX = UINT(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return dpiX ? dpiX / 96.0 : 1.0;
}

// Called from WndProc while WM_NCCREATE is handled; the function is looked up by name so that a
// User32 without it is simply skipped.
void EnableNonClientScaling(HWND window) {
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (!user32) return;
  using EnableFunction = BOOL(WINAPI*)(HWND);
  if (const auto enable = reinterpret_cast<EnableFunction>(
          reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")))) {
    enable(window);
  }
  FreeLibrary(user32);
}

}  // namespace

// Shared by all instances: the class is registered by the first Create and unregistered by Destroy
// once no Win32Window object is left.
bool Win32Window::classRegistered = false;
int Win32Window::liveWindowCount = 0;

Win32Window::Win32Window() { ++liveWindowCount; }

// The count drops before Destroy so that the last object's destructor sees zero and unregisters
// the class.
Win32Window::~Win32Window() {
  --liveWindowCount;
  Destroy();
}

bool Win32Window::Create(const wchar_t* title, Point origin, Size size) {
  // Destroys any earlier window of this object first, which also runs OnDestroy, so a second
  // Create leaves one window.
  Destroy();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!classRegistered) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &Win32Window::WndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kWindowClassName;
    RegisterClassW(&windowClass);
    classRegistered = true;
  }
  const double scale = ScaleForMonitorAt(origin);
  // Passing this as the creation parameter lets WndProc bind the window to the object. Without
  // WS_VISIBLE the window stays hidden until Show. For example, origin (100, 50) at scale 1.5
  // becomes (150, 75).
  const HWND window = CreateWindowExW(0, kWindowClassName, title, WS_OVERLAPPEDWINDOW, int(origin.x * scale),
                                      int(origin.y * scale), int(size.width * scale), int(size.height * scale),
                                      nullptr, nullptr, instance, this);
  if (!window) return false;
  ApplySystemTheme(window);
  return OnCreate();
}

void Win32Window::Show() { ShowWindow(windowHandle, SW_SHOWNORMAL); }

// Runs OnDestroy on every call, even when no window exists, so an override must cope with being
// called more than once.
void Win32Window::Destroy() {
  OnDestroy();
  if (windowHandle) {
    DestroyWindow(windowHandle);
    windowHandle = nullptr;
  }
  if (liveWindowCount == 0 && classRegistered) {
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    classRegistered = false;
  }
}

void Win32Window::SetChildContent(HWND child) {
  childContent = child;
  SetParent(child, windowHandle);
  const RECT frame = GetClientArea();
  MoveWindow(child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
  SetFocus(child);
}

RECT Win32Window::GetClientArea() const {
  RECT frame{};
  GetClientRect(windowHandle, &frame);
  return frame;
}

LRESULT CALLBACK Win32Window::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE is the first message that carries the creation parameter; any message before it
  // finds no object and goes to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    EnableNonClientScaling(window);
    // Set here rather than after CreateWindowExW returns, because messages such as WM_CREATE reach
    // HandleMessage before that.
    static_cast<Win32Window*>(create->lpCreateParams)->windowHandle = window;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->HandleMessage(window, message, wParam, lParam);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      // The handle is cleared first so that Destroy skips DestroyWindow on a window already being
      // destroyed, while still running OnDestroy and possibly unregistering the class.
      windowHandle = nullptr;
      Destroy();
      if (quitOnClose) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      // lParam points to the rectangle the system suggests for the new DPI; the window is moved
      // and resized to it.
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // The child is stretched over the whole client area on every resize, matching
      // SetChildContent.
      if (childContent) {
        const RECT frame = GetClientArea();
        MoveWindow(childContent, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      if (childContent) SetFocus(childContent);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplySystemTheme(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void ApplySystemTheme(HWND window) {
  // Only a value actually read is used, and any value other than 0 counts as light.
  DWORD light = 1;
  DWORD size = sizeof light;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return;
  }
  const BOOL dark = light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);
}

}  // namespace tovrin::host
