#pragma once
// The forwarding rules in plain C++, shared by the Linux program and the Windows program (which
// has no Qt): which arguments a later start hands on, and which records the running one takes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin::host {

// The letters T, V, R, N from the most significant byte of the low 32 bits down.
inline constexpr std::uint64_t kForwardingTag = 0x5456524E;

// Whether a later start hands the argument on: its last four UTF-16 units, lower-cased, read
// ".pdf". The argument itself is sent unchanged.
bool isForwardedArgument(std::u16string_view argument);

// How paths are read when they are made whole.
enum class PathRules { windows, posix };

// A forwarded argument made whole against the sending start's own working folder, since the
// running instance has another one. Absolute paths, "file:" URIs and blank arguments are kept
// as they are, and so, by POSIX rules, are options ("-x"). By Windows rules a path rooted
// without a drive ("\x.pdf") takes the working folder's drive (or UNC share), and one with a
// drive but no root ("D:x.pdf") is placed in that drive's working folder when it is this one's,
// else at that drive's root. The result is not normalised: the receiver does that.
std::u16string wholeArgument(std::u16string_view argument, std::u16string_view workingFolder, PathRules rules);

// The path a record carries, or nothing when it is not accepted: another tag, no data, or fewer
// than two bytes. Data are little-endian UTF-16 units; the last unit is dropped as the
// terminating NUL and an odd last byte is ignored. An accepted record may carry an empty path.
std::optional<std::u16string> forwardedPath(std::uint64_t tag, const void* data, std::size_t byteCount);

}  // namespace tovrin::host
