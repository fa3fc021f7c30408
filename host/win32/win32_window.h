#pragma once
// A DPI-aware top-level window that follows the system's light or dark title bar.
#include <windows.h>

namespace tovrin::host {

inline constexpr wchar_t kWindowClassName[] = L"TOVRIN_PDF_READER";
inline constexpr int kIconResource = 101;

struct Point {
  int x;
  int y;
};
struct Size {
  int width;
  int height;
};

class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window hidden at origin and size in logical pixels, scaled by the DPI of the
  // monitor nearest to the origin; false when it could not be made or OnCreate refused.
  bool Create(const wchar_t* title, Point origin, Size size);
  void Show();
  void Destroy();
  void SetChildContent(HWND child);
  RECT GetClientArea() const;
  void SetQuitOnClose(bool quit) { quitOnClose = quit; }
  HWND GetHandle() const { return windowHandle; }

  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool OnCreate() { return true; }
  virtual void OnDestroy() {}

 private:
  bool quitOnClose = false;
  HWND windowHandle = nullptr;
  HWND childContent = nullptr;

  static bool classRegistered;
  static int liveWindowCount;
};

// Sets the window's dark title bar from the user's "AppsUseLightTheme" value; an unreadable
// value changes nothing.
void ApplySystemTheme(HWND window);

}  // namespace tovrin::host
