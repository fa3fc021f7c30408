#pragma once
// UTF-16 to UTF-8 for the Windows program, in plain C++ so that the rules are tested on every
// platform.
#include <string>
#include <string_view>

namespace tovrin::host {

// The longest text taken from one argument: the system's limit for a command line.
inline constexpr std::size_t kMaxUtf16Units = 32767;

// Strict: no text gives empty text; otherwise at most the first 32767 units up to the first
// NUL, and text that is not valid UTF-16 (an unpaired surrogate) gives empty text.
std::string Utf16ToUtf8(const char16_t* text);

// Lenient: the text up to its first NUL, each unpaired surrogate becoming U+FFFD.
std::string Utf16ToUtf8Lenient(std::u16string_view text);

#ifdef _WIN32
inline std::string Utf16ToUtf8(const wchar_t* text) { return Utf16ToUtf8(reinterpret_cast<const char16_t*>(text)); }
#endif

}  // namespace tovrin::host
