/*
 * Lexical path rules in Windows and POSIX styles, with no file-system access. Each normaliser
 * splits a path into a root and segments, resolves the segments with one shared helper and joins
 * them again. The document form, the sameness tests and the URI and base-name conversions are
 * built on those normalisers. The native variants choose the style at compile time through
 * kNativeStyle.
 */
#include "state/path_rules.h"

#include <QStringList>
#include <QUrl>

namespace tovrin::pathrules {

namespace {

bool isWindowsSeparator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

bool isDriveLetter(QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')); }

// Resolves "." and ".." in the segments below a root. Above a root ".." is dropped; in a
// relative path it is kept.
QStringList resolveSegments(const QStringList& segments, bool rooted) {
  // Worked example: ["a","..","..","b"] gives ["b"] when rooted, because the second ".." finds
  // nothing left to cancel and is dropped. Unrooted, the same input gives ["..","b"].
  QStringList out;
  for (const QString& s : segments) {
    // Empty segments come from repeated, leading or trailing separators, so skipping them
    // collapses repeats and removes any trailing separator.
    if (s.isEmpty() || s == QLatin1String(".")) continue;
    if (s == QLatin1String("..")) {
      // A kept ".." is never cancelled by a later one, so a relative "../.." stays "../..".
      if (!out.isEmpty() && out.last() != QLatin1String("..")) {
        out.removeLast();
      } else if (!rooted) {
        out.append(s);
      }
      continue;
    }
    out.append(s);
  }
  return out;
}

}  // namespace

QString normalizeWindows(const QString& path) {
  QString p = path;
  p.replace(QLatin1Char('/'), QLatin1Char('\\'));
  QString root;
  qsizetype i = 0;
  // Example: "//srv/share/x/../y" becomes "\\srv\share\x\..\y". serverEnd=5, shareStart=6 and
  // shareEnd=11, so the root is "\\srv\share", the rest resolves to "y" and the result is
  // "\\srv\share\y". Without a share, the root is only "\\srv".
  if (p.startsWith(QLatin1String("\\\\"))) {
    // UNC: \\server\share is the root.
    qsizetype j = 2;
    while (j < p.size() && p[j] == QLatin1Char('\\')) ++j;
    qsizetype serverEnd = p.indexOf(QLatin1Char('\\'), j);
    if (serverEnd < 0) serverEnd = p.size();
    qsizetype shareStart = serverEnd;
    while (shareStart < p.size() && p[shareStart] == QLatin1Char('\\')) ++shareStart;
    qsizetype shareEnd = p.indexOf(QLatin1Char('\\'), shareStart);
    if (shareEnd < 0) shareEnd = p.size();
    root = QStringLiteral("\\\\") + p.mid(j, serverEnd - j);
    if (shareEnd > shareStart) root += QLatin1Char('\\') + p.mid(shareStart, shareEnd - shareStart);
    i = shareEnd;
  } else if (p.size() >= 2 && isDriveLetter(p[0]) && p[1] == QLatin1Char(':')) {
    root = p.left(2);
    i = 2;
    if (i < p.size() && p[i] == QLatin1Char('\\')) root += QLatin1Char('\\');
  } else if (p.startsWith(QLatin1Char('\\'))) {
    root = QStringLiteral("\\");
  }
  // "\" and "C:\" are rooted, a UNC root is rooted, and "C:" alone is not.
  const bool rooted = root.endsWith(QLatin1Char('\\')) || root.startsWith(QLatin1String("\\\\"));
  const QStringList segments = resolveSegments(p.mid(i).split(QLatin1Char('\\')), rooted);
  const QString rest = segments.join(QLatin1Char('\\'));
  if (root.isEmpty()) return rest.isEmpty() ? QStringLiteral(".") : rest;
  if (rest.isEmpty()) return root;
  if (root.endsWith(QLatin1Char('\\')) || root.size() == 2) return root + rest;  // "C:\x", "\x", "C:x"
  return root + QLatin1Char('\\') + rest;  // UNC
}

QString normalizePosix(const QString& path) {
  // Example: "/.." resolves to no segments and returns "/", while "" and "./" return ".".
  const bool rooted = path.startsWith(QLatin1Char('/'));
  const QString rest = resolveSegments(path.split(QLatin1Char('/')), rooted).join(QLatin1Char('/'));
  if (rooted) return QLatin1Char('/') + rest;
  return rest.isEmpty() ? QStringLiteral(".") : rest;
}

QString documentPathWindows(const QString& path) {
  QString form = normalizeWindows(path);
  // Only the drive letter changes case; "c:/Docs/a.pdf" becomes "C:\Docs\a.pdf".
  if (form.size() >= 2 && isDriveLetter(form[0]) && form[1] == QLatin1Char(':')) form[0] = form[0].toUpper();
  return form;
}

QString documentPath(const QString& path, PathStyle style) {
  // In POSIX style the path is not normalised at all.
  return style == PathStyle::windows ? documentPathWindows(path) : path;
}

bool samePathWindows(const QString& a, const QString& b) {
  // Example: "C:/Docs/a.pdf" and "c:\docs\A.pdf" both become "c:\docs\a.pdf" and therefore count
  // as the same path.
  return normalizeWindows(a).toLower() == normalizeWindows(b).toLower();
}

bool samePathPosix(const QString& a, const QString& b) { return normalizePosix(a) == normalizePosix(b); }

std::optional<QString> fileUriToWindowsPath(const QString& uri) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
  if (url.hasQuery() || url.hasFragment()) return std::nullopt;
  QString path = url.path(QUrl::FullyDecoded);
  const QString host = url.host(QUrl::FullyDecoded);
  if (path.size() >= 3 && path[0] == QLatin1Char('/') && isDriveLetter(path[1]) && path[2] == QLatin1Char(':'))
    path.remove(0, 1);
  path.replace(QLatin1Char('/'), QLatin1Char('\\'));
  if (!host.isEmpty()) return QStringLiteral("\\\\") + host + path;
  return path;
}

std::optional<QString> fileUriToPosixPath(const QString& uri) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
  if (url.hasQuery() || url.hasFragment()) return std::nullopt;
  const QString host = url.host(QUrl::FullyDecoded);
  // Only an empty host or "localhost" names a local file here.
  if (!host.isEmpty() && host != QLatin1String("localhost")) return std::nullopt;
  const QString path = url.path(QUrl::FullyDecoded);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

QString baseNameWindows(const QString& path) {
  qsizetype i = path.size();
  while (i > 0 && !isWindowsSeparator(path[i - 1])) --i;
  return path.mid(i);
}

// With no slash, lastIndexOf gives -1 and the whole path is returned.
QString baseNamePosix(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString extensionOf(const QString& segment) {
  if (segment == QLatin1String("..")) return {};
  const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
  // Examples: "a.tar.gz" gives ".gz", while ".bashrc" gives "" because its dot is at index 0. ".."
  // is handled above because its last dot is at index 1.
  return dot <= 0 ? QString() : segment.mid(dot);
}

QString normalize(const QString& path, PathStyle style) {
  return style == PathStyle::windows ? normalizeWindows(path) : normalizePosix(path);
}

std::optional<QString> fileUriToPath(const QString& uri, PathStyle style) {
  return style == PathStyle::windows ? fileUriToWindowsPath(uri) : fileUriToPosixPath(uri);
}

QString baseName(const QString& path, PathStyle style) {
  return style == PathStyle::windows ? baseNameWindows(path) : baseNamePosix(path);
}

QString normalizeNative(const QString& path) { return normalize(path, kNativeStyle); }
bool samePathNative(const QString& a, const QString& b) {
  return kNativeStyle == PathStyle::windows ? samePathWindows(a, b) : samePathPosix(a, b);
}
std::optional<QString> fileUriToNativePath(const QString& uri) { return fileUriToPath(uri, kNativeStyle); }
QString baseNameNative(const QString& path) { return baseName(path, kNativeStyle); }

}  // namespace tovrin::pathrules
