#pragma once
// Names and fixed texts of the two channels the program shares with the app, in plain C++ so
// that the Windows program (which has no Qt) uses the same ones.

namespace tovrin::host {

// The app names it tovrin::kOpenFilesChannel; this is the same channel for code without Qt.
inline constexpr const char* kOpenFilesChannelName = "tovrin/open_files";
inline constexpr const char* kOcrChannel = "tovrin/ocr";
inline constexpr const char* kOcrBadArgsMessage = "PNG image bytes are required.";
inline constexpr const char* kOcrBadPixelsMessage = "A whole picture of 32-bit pixels is required.";

}  // namespace tovrin::host
