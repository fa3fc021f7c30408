// A stand-in for the app library under Wine: it implements the hosting interface, writes what
// the program hands it to a log (one line per event, UTF-8) and plays a script of calls on
// the program's channels. TOVRIN_TEST_LOG names the log; TOVRIN_TEST_SCRIPT the script; the
// log's name with ".stop" appended, once it exists, closes the window. A script whose first line
// is "no-view" makes no view; one whose first line is "give-up TEXT" gives up its start with
// that text, as the app does when it cannot start.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "method_codec.h"
#include "tovrin_app_interface.h"
#include "wide_text.h"

using namespace tovrin::host;

// Per-view state shared by the window procedure, the script runner and the interface functions.
// CreateView makes it and ReleaseView frees it; the child window points back to it through
// GWLP_USERDATA.
struct TovrinAppView {
  HWND parent = nullptr;
  HWND child = nullptr;
  DWORD uiThread = 0;
  // Keyed by name; a later registration under the same name replaces the earlier one.
  std::map<std::string, TovrinHostChannel> channels;
  // Handed over once, when the posted frame message arrives, and then cleared.
  void (*frameCallback)(void*) = nullptr;
  void* frameContext = nullptr;
  std::vector<std::string> script;
  size_t nextStep = 0;
  // Calls sent on channels whose replies have not come back; script steps wait for zero.
  int pendingReplies = 0;
  // Set when the first frame callback has run, from the parent's visibility at that moment; no
  // step runs before it is true.
  bool shown = false;
  bool scriptDone = false;
  // Text after "give-up " on the script's first line; empty means the start did not fail.
  std::string startFailure;
};

namespace {

// Posted by ForceRedraw to stand for a drawn frame.
constexpr UINT kFrame = WM_APP + 7;
// Fires every 50 ms on the child; it checks the stop file and advances the script.
constexpr UINT_PTR kTimer = 1;
constexpr wchar_t kViewClass[] = L"TovrinTestAppView";

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
  // Empty when the variable is unset, empty or too long for the 4096-unit buffer.
  return length && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

std::string Utf8(const std::wstring& text) { return Utf16ToUtf8Lenient({reinterpret_cast<const char16_t*>(text.c_str()), text.size()}); }

void Log(const std::string& line) {
  // Read once, on first use.
  static const std::wstring path = Environment(L"TOVRIN_TEST_LOG");
  if (path.empty()) return;
  // Opened and closed for each line, so the line is flushed before Log returns.
  if (FILE* file = _wfopen(path.c_str(), L"ab")) {
    fwrite(line.data(), 1, line.size(), file);
    fputc('\n', file);
    fclose(file);
  }
}

// A string is logged whole; bytes and lists only by their size.
std::string Describe(const codec::Value& value) {
  if (value.isNull()) return "null";
  if (const auto* s = value.string()) return "string:" + *s;
  if (const auto* b = value.bytes()) return "bytes:" + std::to_string(b->size());
  if (std::holds_alternative<codec::List>(value.data)) return "list:" + std::to_string(std::get<codec::List>(value.data).size());
  return "other";
}

std::string Hex(unsigned long long value) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "0x%llx", value);
  return buffer;
}

// Two hex digits per byte, and a trailing odd digit is ignored: "0a1" gives one byte 0x0a.
codec::Bytes FromHex(const std::string& hex) {
  codec::Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Logs how the program's top-level window and process look from inside: caption, position, window
// class and its registration, icon sizes, version strings, manifest checks, the singleton mutex,
// the app ID and the calling thread's COM apartment.
void LogIdentity(HWND parent) {
  wchar_t title[256] = {};
  GetWindowTextW(parent, title, 256);
  Log("title " + Utf8(title));
  RECT rect{};
  GetWindowRect(parent, &rect);
  Log("rect " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) + " " +
      std::to_string(rect.bottom));
  wchar_t className[256] = {};
  GetClassNameW(parent, className, 256);
  Log("class-name " + Utf8(className));

  HINSTANCE program = GetModuleHandleW(nullptr);
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  if (GetClassInfoExW(program, className, &info)) {
    // Handles are reduced to kinds, so the log does not depend on their values.
    Log("class style=" + Hex(info.style) + " cursor=" + (info.hCursor == LoadCursorW(nullptr, IDC_ARROW) ? "arrow" : "other") +
        " icon=" + (info.hIcon ? "set" : "none") + " brush=" + std::to_string(reinterpret_cast<uintptr_t>(info.hbrBackground)) +
        " menu=" + (info.lpszMenuName ? "set" : "none") + " extra=" + std::to_string(info.cbClsExtra) + "," +
        std::to_string(info.cbWndExtra) + " proc=" + (info.lpfnWndProc ? "set" : "none"));
  }

  // The icon group's images, as the directory in the program lists them.
  if (HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */)) {
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(program, found)));
    const int count = bytes[4] | (bytes[5] << 8);
    std::string line = "icons";
    for (int i = 0; i < count; ++i) {
      // Entries follow the 6-byte header, 14 bytes each; a width byte of 0 reads as 256, so a 0
      // width with 32 bits logs "256x32".
      const uint8_t* entry = bytes + 6 + 14 * i;
      const int size = entry[0] ? entry[0] : 256;
      const int bits = entry[6] | (entry[7] << 8);
      line += " " + std::to_string(size) + "x" + std::to_string(bits);
    }
    Log(line);
  }

  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  std::vector<uint8_t> version(size);
  if (size && GetFileVersionInfoW(path, 0, size, version.data())) {
    for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"OriginalFilename",
                               L"ProductName", L"ProductVersion"}) {
      // Only the one language and code-page block named in the query is searched; a program
      // without it logs no version lines.
      const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
      wchar_t* value = nullptr;
      UINT length = 0;
      if (VerQueryValueW(version.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value) {
        Log("version " + Utf8(key) + "=" + Utf8(value));
      }
    }
  }

  if (HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */)) {
    const auto* text = static_cast<const char*>(LockResource(LoadResource(program, found)));
    const std::string manifest(text, SizeofResource(program, found));
    // Each check is a plain substring search that logs 1 or 0.
    auto has = [&](const char* s) { return manifest.find(s) != std::string::npos ? "1" : "0"; };
    Log(std::string("manifest asInvoker=") + has("level=\"asInvoker\"") + " permonitorv2=" + has(">PerMonitorV2<") +
        " windows10=" + has("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"));
  }

  // Seen from another thread, the singleton mutex is held (by the UI thread).
  const HANDLE probe = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        // Runs on a new thread because the thread that owns a mutex would acquire it again instead
        // of timing out; a zero wait that times out shows that another thread holds it.
        const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\TovrinPdfReader.Singleton");
        const bool held = mutex && WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT;
        Log(std::string("mutex exists=") + (mutex ? "1" : "0") + " held-elsewhere=" + (held ? "1" : "0"));
        if (mutex) CloseHandle(mutex);
        return 0;
      },
      nullptr, 0, nullptr);
  // Waiting keeps the probe's line ahead of the lines logged after it.
  WaitForSingleObject(probe, INFINITE);
  CloseHandle(probe);

  wchar_t* appId = nullptr;
  if (SUCCEEDED(GetCurrentProcessExplicitAppUserModelID(&appId)) && appId) {
    Log("appid " + Utf8(appId));
    CoTaskMemFree(appId);
  }
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (SUCCEEDED(CoGetApartmentType(&type, &qualifier))) {
    // Both single-threaded kinds log as sta.
    Log(std::string("apartment ") + (type == APTTYPE_STA || type == APTTYPE_MAINSTA ? "sta" : type == APTTYPE_MTA ? "mta" : "other"));
  } else {
    Log("apartment none");
  }
}

// Owned by the reply callback; it carries the view and the label that names the call in the log.
struct PendingCall {
  TovrinAppView* view;
  std::string label;
};

void OnReply(void* context, const uint8_t* bytes, size_t size) {
  // Taking ownership first frees the call even when the reply cannot be decoded.
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(context));
  const bool onUiThread = GetCurrentThreadId() == call->view->uiThread;
  const auto reply = codec::decodeReply(bytes, size);
  std::string text;
  if (!reply) {
    text = "undecodable";
  } else if (reply->kind == codec::Reply::Kind::success) {
    text = "success " + Describe(reply->value);
  } else if (reply->kind == codec::Reply::Kind::error) {
    text = "error " + reply->code + " | " + reply->message + " | " + Describe(reply->details);
  } else {
    text = "notimplemented";
  }
  Log("reply " + call->label + " thread=" + (onUiThread ? "ui" : "other") + " " + text);
  // Once this reaches zero, the timer may run the next step.
  --call->view->pendingReplies;
}

// One script line: call CHANNEL METHOD KIND [DATA] | together N CHANNEL METHOD KIND [DATA] | theme 0|1 | fontchange | minimize | mark TEXT
void RunStep(TovrinAppView* view, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "call") {
    std::string channel, method, kind, data;
    in >> channel >> method >> kind >> data;
    codec::Value argument;
    // Other kinds leave the argument null. DATA is read as one word, so a string argument has no
    // spaces.
    if (kind == "bytes") argument = FromHex(data);
    if (kind == "emptybytes") argument = codec::Bytes();
    if (kind == "list") argument = codec::List{1, 2, 3};
    if (kind == "string") argument = data;
    const auto found = view->channels.find(channel);
    if (found == view->channels.end()) {
      // Logged in place of a reply and never counted, so the script does not stall.
      Log("reply " + channel + " " + method + " nochannel");
      return;
    }
    const codec::Bytes bytes = codec::encodeMethodCall({method, argument});
    // Counted before invoke, since the reply may come back before invoke returns.
    ++view->pendingReplies;
    found->second.invoke(found->second.context, bytes.data(), bytes.size(), &OnReply,
                         new PendingCall{view, channel + " " + method + " " + kind});
  } else if (verb == "together") {
    // Several copies of one call at once, without waiting between them.
    int copies = 0;
    in >> copies;
    std::string rest;
    // The rest keeps its leading space, so "together 3 app ping string x" runs "call app ping
    // string x" three times without waiting, each adding to the pending count.
    std::getline(in, rest);
    for (int i = 0; i < copies; ++i) RunStep(view, "call" + rest);
  } else if (verb == "theme") {
    DWORD light = 0;
    in >> light;
    // The value is written before the message is sent, so whoever handles the message already
    // finds the new setting.
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                    L"AppsUseLightTheme", REG_DWORD, &light, sizeof light);
    SendMessageW(view->parent, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    Log("theme-changed " + std::to_string(light));
  } else if (verb == "geometry") {
    // A DPI change moves the window to the suggested rectangle; a resize keeps the view filling
    // the client area; activation gives the view the keyboard focus.
    RECT suggested{100, 120, 900, 720};
    SendMessageW(view->parent, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT rect{};
    GetWindowRect(view->parent, &rect);
    Log("after-dpi-change " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) +
        " " + std::to_string(rect.bottom));
    SetWindowPos(view->parent, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{}, child{};
    GetClientRect(view->parent, &client);
    GetWindowRect(view->child, &child);
    // The client rectangle's left and top are always zero, so its right and bottom are its size.
    Log(std::string("after-resize child-fills-client ") +
        (client.right == child.right - child.left && client.bottom == child.bottom - child.top ? "1" : "0"));
    // Clearing focus first means the check below shows what the activation itself did.
    SetFocus(nullptr);
    SendMessageW(view->parent, WM_ACTIVATE, WA_ACTIVE, 0);
    Log(std::string("after-activate focus-on-view ") + (GetFocus() == view->child ? "1" : "0"));
  } else if (verb == "fontchange") {
    SendMessageW(view->parent, WM_FONTCHANGE, 0, 0);
  } else if (verb == "minimize") {
    ShowWindow(view->parent, SW_MINIMIZE);
    Log(std::string("minimized iconic=") + (IsIconic(view->parent) ? "1" : "0"));
  } else if (verb == "mark") {
    std::string rest;
    std::getline(in, rest);
    // The rest keeps its leading space, so "mark start" logs "mark start".
    Log("mark" + rest);
  }
}

LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until CreateView stores it, so messages sent while the window is being made go to the
  // default procedure.
  auto* view = reinterpret_cast<TovrinAppView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kFrame && view) {
    // The frame is drawn; whoever waits for it hears now.
    if (auto callback = std::exchange(view->frameCallback, nullptr)) {
      Log(std::string("frame parent-visible=") + (IsWindowVisible(view->parent) ? "1" : "0"));
      callback(view->frameContext);
      // Read after the callback, so the two lines show whether the callback made the parent
      // visible; the script only starts if it did.
      view->shown = IsWindowVisible(view->parent);
      Log(std::string("after-frame parent-visible=") + (view->shown ? "1" : "0"));
    }
    return 0;
  }
  if (message == WM_TIMER && view) {
    static const std::wstring stop = Environment(L"TOVRIN_TEST_LOG") + L".stop";
    if (GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) {
      // Killing the timer first means the close is posted once.
      KillTimer(window, kTimer);
      Log(std::string("final iconic=") + (IsIconic(view->parent) ? "1" : "0") + " visible=" +
          (IsWindowVisible(view->parent) ? "1" : "0"));
      PostMessageW(view->parent, WM_CLOSE, 0, 0);
    } else if (view->shown && view->pendingReplies == 0) {
      // Each step waits for the answers of the one before.
      if (view->nextStep < view->script.size()) {
        // At most one step per tick, and the index moves past it even when the step only logs.
        RunStep(view, view->script[view->nextStep++]);
      } else if (!view->scriptDone) {
        // The timer keeps firing, so this flag keeps script-done to one line.
        view->scriptDone = true;
        Log("script-done");
      }
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Logs what the program passed, reads the script and acts on its first line. It then makes a
// visible child of the given size inside the parent and starts the timer.
TovrinAppView* CreateView(void* parent, int32_t width, int32_t height, const uint16_t* dataFolder,
                          const char* const* arguments, int32_t argumentCount) {
  auto* view = new TovrinAppView;
  view->parent = static_cast<HWND>(parent);
  view->uiThread = GetCurrentThreadId();
  Log("create width=" + std::to_string(width) + " height=" + std::to_string(height));
  char thread[16];
  snprintf(thread, sizeof thread, "%04lx", GetCurrentThreadId());
  Log(std::string("ui-thread ") + thread);
  Log("data " + Utf16ToUtf8(reinterpret_cast<const char16_t*>(dataFolder)));
  for (int i = 0; i < argumentCount; ++i) Log(std::string("arg ") + arguments[i]);
  Log(std::string("parent-visible ") + (IsWindowVisible(view->parent) ? "1" : "0"));
  LogIdentity(view->parent);

  const std::wstring scriptPath = Environment(L"TOVRIN_TEST_SCRIPT");
  if (!scriptPath.empty()) {
    std::ifstream in(scriptPath.c_str());
    for (std::string line; std::getline(in, line);) {
      // Blank lines are skipped, so a blank line is never a step or the first line.
      if (!line.empty()) view->script.push_back(line);
    }
  }
  const std::string first = view->script.empty() ? std::string() : view->script.front();
  // No window is made; the view is freed here because it is never returned.
  if (first == "no-view") {
    Log("no-view");
    delete view;
    return nullptr;
  }
  // The view is still made and returned, with no steps, so StartFailure can give the text while
  // the close waits in the parent's queue.
  if (first.rfind("give-up ", 0) == 0) {
    view->startFailure = first.substr(8);
    view->script.clear();
    Log("give-up");
    PostMessageW(view->parent, WM_CLOSE, 0, 0);
  }

  HINSTANCE module = nullptr;
  // Looked up from this function's address so the class belongs to this DLL rather than the
  // program; the reference count is left unchanged.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&CreateView), &module);
  WNDCLASSW viewClass{};
  viewClass.lpfnWndProc = &ViewProc;
  viewClass.hInstance = module;
  viewClass.lpszClassName = kViewClass;
  RegisterClassW(&viewClass);
  view->child = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, view->parent, nullptr,
                                module, nullptr);
  SetWindowLongPtrW(view->child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  SetTimer(view->child, kTimer, 50, nullptr);
  return view;
}

void* ViewWindow(TovrinAppView* view) { return view->child; }

// The struct is copied, so the program's copy need not outlive the call.
void SetHostChannel(TovrinAppView* view, const TovrinHostChannel* channel) {
  Log(std::string("channel ") + channel->name);
  view->channels[channel->name] = *channel;
}

void SendToApp(TovrinAppView* view, const char* channel, const uint8_t* bytes, size_t size, TovrinReplyCallback reply,
               void* replyContext) {
  const auto call = codec::decodeMethodCall(bytes, size);
  if (!call) {
    Log(std::string("app-call ") + channel + " undecodable");
  } else if (call->method == "open" && call->argument.string()) {
    Log("open " + *call->argument.string());
  } else {
    Log(std::string("app-call ") + channel + " " + call->method + " " + Describe(call->argument));
  }
  // Each call that brings a callback gets a success reply at once, on the calling thread, whatever
  // its method.
  if (reply) {
    const codec::Bytes answer = codec::encodeReply(codec::Reply::success());
    reply(replyContext, answer.data(), answer.size());
  }
}

// Logs the layout at the moment a frame is asked for; the stored callback runs only once
// ForceRedraw's posted message arrives.
void SetNextFrameCallback(TovrinAppView* view, void (*callback)(void*), void* context) {
  Log(std::string("frame-callback parent-visible=") + (IsWindowVisible(view->parent) ? "1" : "0") +
      " child-parent=" + (GetParent(view->child) == view->parent ? "1" : "0"));
  RECT client{}, child{};
  GetClientRect(view->parent, &client);
  GetWindowRect(view->child, &child);
  Log(std::string("child-fills-client ") +
      (client.right - client.left == child.right - child.left && client.bottom - client.top == child.bottom - child.top ? "1" : "0"));
  view->frameCallback = callback;
  view->frameContext = context;
}

void ForceRedraw(TovrinAppView* view) {
  Log("redraw");
  // Posted, not handled here, so the callback never runs inside ForceRedraw.
  PostMessageW(view->child, kFrame, 0, 0);
}

// Only logs which top-level messages reach it, and returns 0 for each.
int32_t HandleTopLevelMessage(TovrinAppView*, void*, uint32_t message, uintptr_t, intptr_t, intptr_t*) {
  if (message == WM_COPYDATA) Log("hook copydata");
  if (message == WM_FONTCHANGE) Log("hook fontchange");
  if (message == WM_DWMCOLORIZATIONCOLORCHANGED) Log("hook colorization");
  return 0;
}

void ReloadSystemFonts(TovrinAppView*) { Log("fonts-reloaded"); }

void ReleaseView(TovrinAppView* view) {
  Log("release");
  // The child goes first, so its procedure can no longer reach the view freed below.
  DestroyWindow(view->child);
  delete view;
}

// Null means the start did not fail.
const char* StartFailure(TovrinAppView* view) { return view->startFailure.empty() ? nullptr : view->startFailure.c_str(); }

// Fields are filled by position, so the function order must match the interface struct's.
const TovrinAppInterface kInterface = {
    TOVRIN_APP_INTERFACE_VERSION, &CreateView,  &ViewWindow,           &SetHostChannel, &SendToApp,
    &SetNextFrameCallback,        &ForceRedraw, &HandleTopLevelMessage, &ReloadSystemFonts, &ReleaseView,
    &StartFailure,
};

}  // namespace

extern "C" __declspec(dllexport) const TovrinAppInterface* TovrinAppGetInterface(uint32_t version) {
  // A caller built for any other version gets null.
  return version == TOVRIN_APP_INTERFACE_VERSION ? &kInterface : nullptr;
}
