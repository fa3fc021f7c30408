/*
 * Holds one method channel in a file-scope pointer that RegisterOpenFilesChannel creates; it takes
 * the app's calls and carries "open" calls back. A forwarded path is read from a WM_COPYDATA
 * record by forwardedPath, converted to UTF-8 leniently and sent. Before registration has run, the
 * path is dropped.
 */
#include "open_files_channel.h"

#include <shlobj.h>

#include "channel_texts.h"
#include "forwarding_rules.h"
#include "wide_text.h"

namespace tovrin::host {

namespace {

std::unique_ptr<MethodChannel> OpenFilesChannel;

}  // namespace

void RegisterOpenFilesChannel(const std::weak_ptr<AppMessenger>& messenger) {
  OpenFilesChannel = std::make_unique<MethodChannel>(messenger, kOpenFilesChannelName, &HandleOpenFilesMethodCall);
}

void HandleOpenFilesMethodCall(const codec::MethodCall& call, const ReplyFunction& result) {
  if (call.method == "refreshAssociations") {
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    result(codec::Reply::success());
    return;
  }
  result(codec::Reply::notImplemented());
}

void SendOpenFileToApp(std::u16string_view path) {
  const std::string text = Utf16ToUtf8Lenient(path);
  // A path that converts to nothing, such as one starting with NUL, is dropped as well.
  if (!OpenFilesChannel || text.empty()) return;
  OpenFilesChannel->invokeMethod("open", text);
}

bool HandleForwardingRecord(const COPYDATASTRUCT* record) {
  if (!record) return false;
  const auto path = forwardedPath(record->dwData, record->lpData, record->cbData);
  if (!path) return false;
  SendOpenFileToApp(*path);
  return true;
}

}  // namespace tovrin::host
