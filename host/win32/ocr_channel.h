#pragma once
// The program's side of "tovrin/ocr": each page image is recognised by the system's OCR engine
// on a thread of its own; the answer reaches the app on the UI thread.
#include <memory>
#include <string>

#include "app_host.h"

namespace tovrin::host {

inline constexpr const char* kOcrUnavailableMessage =
    "Windows OCR is not available. Install an English language pack that includes OCR.";
inline constexpr const char* kOcrFailedMessage = "Windows OCR failed.";

void RegisterOcrChannel(const std::weak_ptr<AppMessenger>& messenger);
void HandleOcrMethodCall(const codec::MethodCall& call, const ReplyFunction& result);
// The recognised text as UTF-8; throws on failure (see ocr_channel.cpp).
std::string RecognizeImageText(const codec::Bytes& bytes);

}  // namespace tovrin::host
