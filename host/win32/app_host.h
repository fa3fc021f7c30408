#pragma once
// The program's side of hosting the app: loading "data\app.dll", the view controller and the
// messenger that carries the channels between the two.
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "method_codec.h"
#include "tovrin_app_interface.h"

namespace tovrin::host {

// What the app is started with: the folder "data" beside the program and the command-line
// arguments after the program name (UTF-8, unfiltered).
struct AppProject {
  std::wstring dataFolder;
  std::vector<std::string> arguments;
};

// Answers one call, once; callable from any thread. The answer reaches the app on the UI
// thread; an answer after the app has shut down is dropped.
using ReplyFunction = std::function<void(codec::Reply)>;
using ChannelHandler = std::function<void(const codec::MethodCall&, ReplyFunction)>;

// The channels between the program and one running app.
class AppMessenger {
 public:
  AppMessenger(const TovrinAppInterface* api, TovrinAppView* view);
  ~AppMessenger();
  AppMessenger(const AppMessenger&) = delete;
  AppMessenger& operator=(const AppMessenger&) = delete;

  // Installs the handler of the calls the app sends on the channel, and hands the channel to
  // the app; a second handler for the same name replaces the first.
  void setHandler(const std::string& channel, ChannelHandler handler);
  // Sends a call to the app without waiting; any answer is dropped.
  void send(const std::string& channel, const codec::MethodCall& call);

 private:
  struct Entry {
    AppMessenger* owner = nullptr;
    std::string name;
    ChannelHandler handler;
  };
  static void invoke(void* context, const uint8_t* call, size_t size, TovrinReplyCallback reply, void* replyContext);
  static LRESULT CALLBACK replyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  const TovrinAppInterface* api_;
  TovrinAppView* view_;
  HWND replyWindow_ = nullptr;
  std::map<std::string, std::unique_ptr<Entry>> entries_;
};

// A named channel for the life of the process, bound to the messenger of the app that runs;
// calls after that app has shut down go nowhere.
class MethodChannel {
 public:
  MethodChannel(std::weak_ptr<AppMessenger> messenger, std::string name, ChannelHandler handler);
  void invokeMethod(const std::string& method, codec::Value argument);

 private:
  std::weak_ptr<AppMessenger> messenger_;
  std::string name_;
};

// The app library with its running view.
class AppViewController {
 public:
  // Loads the library from the project's data folder and starts the app in a child of parent;
  // nothing when the library, its interface or the app's start fails, with *failure saying why.
  static std::unique_ptr<AppViewController> create(HWND parent, int width, int height, const AppProject& project,
                                                   std::wstring* failure);
  ~AppViewController();
  AppViewController(const AppViewController&) = delete;
  AppViewController& operator=(const AppViewController&) = delete;

  HWND view() const;
  const std::shared_ptr<AppMessenger>& messenger() const { return messenger_; }
  void setNextFrameCallback(std::function<void()> callback);
  void forceRedraw();
  std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void reloadSystemFonts();
  // Why the app gave up its start; empty while it starts or runs.
  std::wstring startFailure() const;

 private:
  AppViewController(const TovrinAppInterface* api, TovrinAppView* view);

  const TovrinAppInterface* api_;
  TovrinAppView* view_;
  std::shared_ptr<AppMessenger> messenger_;
  std::function<void()> nextFrame_;
};

}  // namespace tovrin::host
