#pragma once
// Lexical path rules. The Windows forms are the product's documented rules and are tested on
// every platform; the native forms are what the running program uses (POSIX on Linux: slashes
// kept, case-sensitive comparison, since two files may differ only in case).
#include <QString>

#include <optional>

namespace tovrin::pathrules {

enum class PathStyle { windows, posix };
#ifdef Q_OS_WIN
inline constexpr PathStyle kNativeStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativeStyle = PathStyle::posix;
#endif

QString normalize(const QString& path, PathStyle style);
std::optional<QString> fileUriToPath(const QString& uri, PathStyle style);
QString baseName(const QString& path, PathStyle style);

// Separators unified to backslash, repeats collapsed, "." dropped, ".." resolved against the
// segment before it, no trailing separator; drive and UNC roots kept. No file-system access.
QString normalizeWindows(const QString& path);
// The same with slashes; a leading ".." of a relative path is kept.
QString normalizePosix(const QString& path);
QString normalizeNative(const QString& path);

// The one form a document's path is kept in on Windows, whichever way it arrived (a dialog's
// slashes, a typed lower-case drive): normalised as above, the drive letter in capitals as the
// file system reports it.
QString documentPathWindows(const QString& path);
// The Windows form with that style; elsewhere the path as given.
QString documentPath(const QString& path, PathStyle style);

// Both normalised and lower-cased, then compared.
bool samePathWindows(const QString& a, const QString& b);
// Both normalised, then compared exactly.
bool samePathPosix(const QString& a, const QString& b);
bool samePathNative(const QString& a, const QString& b);

// The file path of a "file:" URI; no value when the text names no file path (a query, a
// fragment, another scheme, or on POSIX a remote host).
std::optional<QString> fileUriToWindowsPath(const QString& uri);
std::optional<QString> fileUriToPosixPath(const QString& uri);
std::optional<QString> fileUriToNativePath(const QString& uri);

// The last segment after a slash or backslash (Windows) or a slash (POSIX).
QString baseNameWindows(const QString& path);
QString baseNamePosix(const QString& path);
QString baseNameNative(const QString& path);

// The part of a segment from its last dot, "" when it has none or its only dot leads it.
QString extensionOf(const QString& segment);

}  // namespace tovrin::pathrules
