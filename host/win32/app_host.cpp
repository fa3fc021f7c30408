/*
 * Hosts the app library. AppViewController::create loads it, checks its interface version, makes
 * the view and owns an AppMessenger that carries channel calls both ways. Calls from the app
 * arrive through invoke, which decodes them and hands them to the channel's handler with a
 * once-only answer. Answers may come from any thread and are posted to a message-only window,
 * whose procedure runs the app's reply callback on the UI thread. Outgoing calls are encoded and
 * sent with no reply callback.
 */
#include "app_host.h"

#include <atomic>
#include <cwctype>

namespace tovrin::host {

namespace {

constexpr UINT kDeliverReply = WM_APP + 1;
constexpr wchar_t kReplyWindowClass[] = L"TovrinAppReplies";

// The system's words for an error code, without the line end it comes with.
std::wstring SystemText(DWORD error) {
  wchar_t* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, hence the
  // pointer-to-pointer cast and the LocalFree below. A code the system has no words for becomes
  // "error N".
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result = length && text ? std::wstring(text, length) : L"error " + std::to_wstring(error);
  if (text) LocalFree(text);
  while (!result.empty() && iswspace(result.back())) result.pop_back();
  return result;
}

std::wstring FromUtf8(const char* text) {
  // The first pass only measures. With -1 the count includes the terminating NUL, so 1 means an
  // empty string and 0 a failed conversion.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 1) return {};
  std::wstring result(size_t(length - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
  return result;
}

// An answer on its way to the UI thread.
struct Delivery {
  TovrinReplyCallback callback;
  void* context;
  codec::Bytes reply;
};

}  // namespace

AppMessenger::AppMessenger(const TovrinAppInterface* api, TovrinAppView* view) : api_(api), view_(view) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &AppMessenger::replyWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kReplyWindowClass;
  RegisterClassExW(&windowClass);  // fails harmlessly when a previous messenger registered it
  // A message-only window: workers post answers to it and the UI thread hands them on.
  replyWindow_ = CreateWindowExW(0, kReplyWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}

AppMessenger::~AppMessenger() {
  if (!replyWindow_) return;
  // Answers still queued are dropped with the app.
  MSG message;
  // Each queued message owns a heap Delivery. Removing the messages here frees them without
  // running any callback.
  while (PeekMessageW(&message, replyWindow_, kDeliverReply, kDeliverReply, PM_REMOVE)) {
    delete reinterpret_cast<Delivery*>(message.lParam);
  }
  DestroyWindow(replyWindow_);
}

LRESULT CALLBACK AppMessenger::replyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDeliverReply) {
    // Taking ownership frees the Delivery once the callback returns.
    std::unique_ptr<Delivery> delivery(reinterpret_cast<Delivery*>(lParam));
    delivery->callback(delivery->context, delivery->reply.data(), delivery->reply.size());
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void AppMessenger::setHandler(const std::string& channel, ChannelHandler handler) {
  // Entries sit behind unique_ptr, so the Entry pointer and the name string handed to the app keep
  // their addresses while other channels are added.
  auto& entry = entries_[channel];
  if (!entry) {
    entry = std::make_unique<Entry>();
    entry->owner = this;
    entry->name = channel;
  }
  entry->handler = std::move(handler);
  // The table is a local; the app copies it and passes entry back as the context of each invoke.
  const TovrinHostChannel table{entry->name.c_str(), entry.get(), &AppMessenger::invoke};
  api_->setHostChannel(view_, &table);
}

void AppMessenger::send(const std::string& channel, const codec::MethodCall& call) {
  const codec::Bytes bytes = codec::encodeMethodCall(call);
  // With a null reply callback, the app's side drops the answer.
  api_->sendToApp(view_, channel.c_str(), bytes.data(), bytes.size(), nullptr, nullptr);
}

void AppMessenger::invoke(void* context, const uint8_t* call, size_t size, TovrinReplyCallback reply,
                          void* replyContext) {
  auto* entry = static_cast<Entry*>(context);
  const HWND window = entry->owner->replyWindow_;
  // Every copy of answer shares this flag, so only the first call delivers. Later calls do
  // nothing, and so does any call when the app gave no reply callback.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  ReplyFunction answer = [window, reply, replyContext, answered](codec::Reply result) {
    if (answered->exchange(true) || !reply) return;
    auto* delivery = new Delivery{reply, replyContext, codec::encodeReply(result)};
    // A message that can't be posted never reaches replyWindowProc, so its Delivery is freed here.
    if (!window || !PostMessageW(window, kDeliverReply, 0, reinterpret_cast<LPARAM>(delivery))) delete delivery;
  };
  const auto decoded = codec::decodeMethodCall(call, size);
  if (!decoded) {
    answer(codec::Reply::error("bad_call", "The message is not a method call."));
    return;
  }
  if (!entry->handler) {
    answer(codec::Reply::notImplemented());
    return;
  }
  // The handler owns answer from here and may call it later, from any thread.
  entry->handler(*decoded, std::move(answer));
}

MethodChannel::MethodChannel(std::weak_ptr<AppMessenger> messenger, std::string name, ChannelHandler handler)
    : messenger_(std::move(messenger)), name_(std::move(name)) {
  // When the messenger is already gone, the channel gets no handler.
  if (auto m = messenger_.lock()) m->setHandler(name_, std::move(handler));
}

void MethodChannel::invokeMethod(const std::string& method, codec::Value argument) {
  if (auto m = messenger_.lock()) m->send(name_, {method, std::move(argument)});
}

std::unique_ptr<AppViewController> AppViewController::create(HWND parent, int width, int height,
                                                              const AppProject& project, std::wstring* failure) {
  // By full path beside the program: never a library found through the current folder.
  const std::wstring path = project.dataFolder + L"\\app.dll";
  // LOAD_WITH_ALTERED_SEARCH_PATH makes the library's own dependencies resolve from its folder
  // first.
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library) {
    *failure = L"The app library " + path + L" could not be loaded: " + SystemText(GetLastError());
    return nullptr;
  }
  const auto entry = reinterpret_cast<TovrinAppInterfaceFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, TOVRIN_APP_INTERFACE_ENTRY)));
  if (!entry) {
    *failure = path + L" is not the app library: it has no entry " TOVRIN_APP_INTERFACE_ENTRY L".";
    // No view exists yet, so the library can still be unloaded.
    FreeLibrary(library);
    return nullptr;
  }
  const TovrinAppInterface* api = entry(TOVRIN_APP_INTERFACE_VERSION);
  if (!api || api->version != TOVRIN_APP_INTERFACE_VERSION) {
    *failure = L"The app library " + path + L" belongs to another version of the program.";
    FreeLibrary(library);
    return nullptr;
  }
  // The pointers borrow project.arguments, which outlive the createView call.
  std::vector<const char*> arguments;
  for (const std::string& argument : project.arguments) arguments.push_back(argument.c_str());
  TovrinAppView* view = api->createView(parent, width, height,
                                        reinterpret_cast<const uint16_t*>(project.dataFolder.c_str()),
                                        arguments.data(), int32_t(arguments.size()));
  // From here on the library stays loaded until the process ends: the toolkit it starts keeps
  // its application and its libraries' data for the life of the process, and unloading them
  // under it crashes.
  if (!view) {
    *failure = L"The app could not make its view.";
    return nullptr;
  }
  return std::unique_ptr<AppViewController>(new AppViewController(api, view));
}

AppViewController::AppViewController(const TovrinAppInterface* api, TovrinAppView* view)
    : api_(api), view_(view), messenger_(std::make_shared<AppMessenger>(api, view)) {}

AppViewController::~AppViewController() {
  // The app may still call its channels while it shuts down; answers after that are dropped.
  api_->releaseView(view_);
  // releaseView runs first, so the app's last channel calls still find the messenger. If this was
  // the last reference, the messenger's destructor then drops the answers still queued.
  messenger_.reset();
}

HWND AppViewController::view() const { return static_cast<HWND>(api_->viewWindow(view_)); }

void AppViewController::setNextFrameCallback(std::function<void()> callback) {
  nextFrame_ = std::move(callback);
  api_->setNextFrameCallback(
      view_,
      [](void* context) {
        auto* self = static_cast<AppViewController*>(context);
        // exchange empties nextFrame_ before the call, so each callback runs once and a callback
        // installed from inside it is kept.
        if (auto callback = std::exchange(self->nextFrame_, nullptr)) callback();
      },
      this);
}

void AppViewController::forceRedraw() { api_->forceRedraw(view_); }

std::optional<LRESULT> AppViewController::handleTopLevelMessage(HWND window, UINT message, WPARAM wParam,
                                                                LPARAM lParam) {
  intptr_t result = 0;
  // The app returns nonzero when it handled the message, and only then is its result used.
  if (api_->handleTopLevelMessage(view_, window, message, wParam, lParam, &result)) return LRESULT(result);
  return std::nullopt;
}

void AppViewController::reloadSystemFonts() { api_->reloadSystemFonts(view_); }

std::wstring AppViewController::startFailure() const {
  const char* text = api_->startFailure(view_);
  return text ? FromUtf8(text) : std::wstring();
}

}  // namespace tovrin::host
