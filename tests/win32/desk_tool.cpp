// Looks at and drives the program's window as a user would, from inside the Wine session:
//   desk_tool shot OUT.bmp         the window's pixels as a 24-bit BMP; prints "rect L T R B"
//   desk_tool title                prints the window's caption (UTF-8); exit code 3 while it is hidden
//   desk_tool close                asks the window to close, as its close box does
//   desk_tool drag X1 Y1 X2 Y2     presses the left button at one screen point, releases at the other
//   desk_tool click X Y
//   desk_tool keys ctrl+h | enter | select-line | TEXT   a chord, Enter, the field's line, or text
//                                  typed as Unicode keys (to whichever window has the focus)
//   desk_tool message [ok]         the program's shown message box: prints "caption ..." and its
//                                  text, one "text ..." line each; with ok, clicks its OK button
// Exit code 2: no window of the program (for message: no message box shown).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

HWND programWindow() { return FindWindowW(L"TOVRIN_PDF_READER", nullptr); }

void mouseAt(int x, int y, DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = MulDiv(x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = MulDiv(y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
  SendInput(1, &input, sizeof input);
  Sleep(60);
}

void key(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof input);
  Sleep(30);
}

void typeText(const std::wstring& text) {
  for (wchar_t c : text) {
    INPUT input[2]{};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wScan = input[1].ki.wScan = c;
    input[0].ki.dwFlags = KEYEVENTF_UNICODE;
    input[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof input[0]);
    Sleep(20);
  }
}

int shot(HWND window, const wchar_t* path) {
  RECT rect{};
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const int stride = (width * 3 + 3) & ~3;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4d42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + DWORD(stride) * height;
  int rc = 1;
  if (FILE* out = _wfopen(path, L"wb")) {
    fwrite(&file, sizeof file, 1, out);
    fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
    fwrite(bits, 1, size_t(stride) * height, out);
    rc = fclose(out) == 0 ? 0 : 1;
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  printf("rect %ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
  return rc;
}

std::string utf8(const wchar_t* text) {
  char buffer[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  return buffer;
}

int message(bool pressOk) {
  const HWND box = FindWindowW(L"#32770", L"Tovrin PDF Reader");
  if (!box || !IsWindowVisible(box)) return 2;
  printf("caption Tovrin PDF Reader\n");
  // The lines of text the box shows (its static controls; the icon has none). WM_GETTEXT reads
  // them across processes, where GetWindowText would not.
  EnumChildWindows(
      box,
      [](HWND child, LPARAM) -> BOOL {
        wchar_t className[64] = {};
        GetClassNameW(child, className, 64);
        wchar_t text[2048] = {};
        if (_wcsicmp(className, L"Static") == 0 && IsWindowVisible(child) &&
            SendMessageW(child, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text)) > 0) {
          std::string line = utf8(text);
          for (char& c : line)
            if (c == '\n') c = '|';
          printf("text %s\n", line.c_str());
        }
        return TRUE;
      },
      0);
  if (!pressOk) return 0;
  const HWND ok = GetDlgItem(box, IDOK);
  if (!ok) return 1;
  SetForegroundWindow(box);
  RECT rect{};
  GetWindowRect(ok, &rect);
  const int x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
  mouseAt(x, y, 0);
  mouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
  mouseAt(x, y, MOUSEEVENTF_LEFTUP);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"message") return message(argc > 2 && std::wstring(argv[2]) == L"ok");
  const HWND window = programWindow();
  if (!window) return 2;
  const std::wstring verb = argc > 1 ? argv[1] : L"";
  if (verb == L"shot" && argc > 2) return shot(window, argv[2]);
  if (verb == L"title") {
    wchar_t title[512] = {};
    GetWindowTextW(window, title, 512);
    char utf8[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof utf8, nullptr, nullptr);
    printf("%s\n", utf8);
    return IsWindowVisible(window) ? 0 : 3;
  }
  if (verb == L"close") return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  // Keys go wherever the focus is (a dialog of the program, say); the mouse to the program.
  if (verb != L"keys") SetForegroundWindow(window);
  if (verb == L"drag" && argc > 5) {
    const int x1 = _wtoi(argv[2]), y1 = _wtoi(argv[3]), x2 = _wtoi(argv[4]), y2 = _wtoi(argv[5]);
    mouseAt(x1, y1, 0);
    mouseAt(x1, y1, MOUSEEVENTF_LEFTDOWN);
    for (int step = 1; step <= 10; ++step) mouseAt(x1 + (x2 - x1) * step / 10, y1 + (y2 - y1) * step / 10, 0);
    mouseAt(x2, y2, MOUSEEVENTF_LEFTUP);
    return 0;
  }
  if (verb == L"click" && argc > 3) {
    const int x = _wtoi(argv[2]), y = _wtoi(argv[3]);
    mouseAt(x, y, 0);
    mouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
    mouseAt(x, y, MOUSEEVENTF_LEFTUP);
    return 0;
  }
  if (verb == L"keys" && argc > 2) {
    const std::wstring what = argv[2];
    if (what == L"enter") {
      key(VK_RETURN, false);
      key(VK_RETURN, true);
    } else if (what == L"select-line") {
      // Home, then Shift+End: the whole field's text, to be typed over.
      key(VK_HOME, false);
      key(VK_HOME, true);
      key(VK_SHIFT, false);
      key(VK_END, false);
      key(VK_END, true);
      key(VK_SHIFT, true);
    } else if (what.size() == 6 && what.rfind(L"ctrl+", 0) == 0) {
      const WORD letter = WORD(towupper(what[5]));
      key(VK_CONTROL, false);
      key(letter, false);
      key(letter, true);
      key(VK_CONTROL, true);
    } else {
      typeText(what);
    }
    return 0;
  }
  return 1;
}
