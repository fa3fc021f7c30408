#pragma once
// The program's side of "tovrin/open_files": paths forwarded by later starts go to the app as
// "open"; the app's "refreshAssociations" tells the shell that file associations changed.
#include <windows.h>

#include <memory>
#include <string>

#include "app_host.h"

namespace tovrin::host {

void RegisterOpenFilesChannel(const std::weak_ptr<AppMessenger>& messenger);
void HandleOpenFilesMethodCall(const codec::MethodCall& call, const ReplyFunction& result);
// Sends one path to the app, up to its first NUL; nothing when the channel does not exist yet
// or the path is empty.
void SendOpenFileToApp(std::u16string_view path);
// The WM_COPYDATA step of the main window: true when the record is a forwarding record, which
// is then taken whether or not its path can be sent.
bool HandleForwardingRecord(const COPYDATASTRUCT* record);

}  // namespace tovrin::host
