/*
 * Table-driven tests of the pathrules functions. They cover Windows and POSIX normalisation, the
 * Windows document form, path comparison, file URI parsing, and extensions and base names; each
 * failure message carries the input that failed.
 */
#include <gtest/gtest.h>

#include "state/path_rules.h"

using namespace tovrin::pathrules;

TEST(PathRules, WindowsNormalisation) {
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("C:\\Docs\\..\\a.pdf"), QStringLiteral("C:\\a.pdf")},
      {QStringLiteral("C:/Docs//sub/./x.pdf"), QStringLiteral("C:\\Docs\\sub\\x.pdf")},
      {QStringLiteral("C:\\Docs\\"), QStringLiteral("C:\\Docs")},
      {QStringLiteral("C:\\..\\a.pdf"), QStringLiteral("C:\\a.pdf")},
      {QStringLiteral("C:\\"), QStringLiteral("C:\\")},
      {QStringLiteral("\\\\server\\share\\dir\\..\\a.pdf"), QStringLiteral("\\\\server\\share\\a.pdf")},
      {QStringLiteral("..\\x\\..\\a.pdf"), QStringLiteral("..\\a.pdf")},
      {QStringLiteral("report.PDF"), QStringLiteral("report.PDF")},
  };
  // ".." at a drive root is dropped, a trailing separator goes except on "C:\", and a UNC
  // "\\server\share" acts as the root. A leading ".." on a relative path stays while "x\.."
  // cancels, and case is kept.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalizeWindows(in), out) << in.toStdString();
}

TEST(PathRules, DocumentFormOnWindowsIsNativeWithACapitalDrive) {
  const std::vector<std::pair<QString, QString>> cases = {
      // The open dialog's form, a typed one and the command line's all meet in one.
      {QStringLiteral("C:/Users/Ann/tables.pdf"), QStringLiteral("C:\\Users\\Ann\\tables.pdf")},
      {QStringLiteral("c:\\Users\\Ann\\.\\tables.pdf"), QStringLiteral("C:\\Users\\Ann\\tables.pdf")},
      {QStringLiteral("z:/tmp//x.pdf"), QStringLiteral("Z:\\tmp\\x.pdf")},
      {QStringLiteral("//server/share/a.pdf"), QStringLiteral("\\\\server\\share\\a.pdf")},
  };
  // The Windows style of documentPath must equal documentPathWindows: native separators, a capital
  // drive letter, and "//server" turned into a UNC path.
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(documentPathWindows(in), out) << in.toStdString();
    EXPECT_EQ(documentPath(in, PathStyle::windows), out) << in.toStdString();
  }
  // Elsewhere a path is kept as it came.
  EXPECT_EQ(documentPath(QStringLiteral("/home/u/./A.pdf"), PathStyle::posix), QStringLiteral("/home/u/./A.pdf"));
}

TEST(PathRules, SamePathFoldsCaseOnlyOnWindows) {
  // Windows comparison normalises both sides and folds case.
  EXPECT_TRUE(samePathWindows(QStringLiteral("C:\\Docs\\A.pdf"), QStringLiteral("c:/docs/./a.pdf")));
  EXPECT_FALSE(samePathWindows(QStringLiteral("C:\\Docs\\A.pdf"), QStringLiteral("C:\\Docs\\B.pdf")));
  // POSIX comparison resolves ".." and "//" but keeps case, as the next check shows.
  EXPECT_TRUE(samePathPosix(QStringLiteral("/home/u/../u/a.pdf"), QStringLiteral("/home//u/a.pdf")));
  EXPECT_FALSE(samePathPosix(QStringLiteral("/home/u/A.pdf"), QStringLiteral("/home/u/a.pdf")));
  EXPECT_EQ(normalizePosix(QStringLiteral("/a/b/")), QStringLiteral("/a/b"));
  // ".." above the root is dropped, not kept.
  EXPECT_EQ(normalizePosix(QStringLiteral("/../a")), QStringLiteral("/a"));
}

TEST(PathRules, FileUris) {
  // Percent escapes are decoded, so "%20" becomes a space, and slashes become backslashes.
  EXPECT_EQ(fileUriToWindowsPath(QStringLiteral("file:///C:/My%20Docs/x.pdf")), QStringLiteral("C:\\My Docs\\x.pdf"));
  // A host in the URI becomes a UNC server under Windows rules.
  EXPECT_EQ(fileUriToWindowsPath(QStringLiteral("file://server/share/x.pdf")), QStringLiteral("\\\\server\\share\\x.pdf"));
  EXPECT_EQ(fileUriToPosixPath(QStringLiteral("file:///home/u/My%20Docs/x.pdf")), QStringLiteral("/home/u/My Docs/x.pdf"));
  // A "localhost" host counts as local and is dropped.
  EXPECT_EQ(fileUriToPosixPath(QStringLiteral("file://localhost/tmp/x.pdf")), QStringLiteral("/tmp/x.pdf"));
  // No file path: a query, a fragment, a remote host on POSIX, another scheme.
  for (const char* uri : {"file:///C:/x.pdf?page=2", "file:///tmp/x.pdf#p2", "https://example.org/x.pdf"}) {
    // Each URI here fails under both styles.
    EXPECT_FALSE(fileUriToWindowsPath(QString::fromLatin1(uri))) << uri;
    EXPECT_FALSE(fileUriToPosixPath(QString::fromLatin1(uri))) << uri;
  }
  // A remote host has no POSIX path.
  EXPECT_FALSE(fileUriToPosixPath(QStringLiteral("file://server/share/x.pdf")));
}

TEST(PathRules, ExtensionsAndBaseNames) {
  // The extension keeps its dot and its case.
  EXPECT_EQ(extensionOf(QStringLiteral("report.PDF")), QStringLiteral(".PDF"));
  // A name that starts with its only dot has no extension.
  EXPECT_EQ(extensionOf(QStringLiteral(".pdf")), QString());
  EXPECT_EQ(extensionOf(QStringLiteral("a.tar.pdf")), QStringLiteral(".pdf"));
  EXPECT_EQ(extensionOf(QStringLiteral("noext")), QString());
  // Windows base names split on either separator, while POSIX ones split only on "/", leaving
  // "a\b.pdf" whole.
  EXPECT_EQ(baseNameWindows(QStringLiteral("C:\\Docs/a.pdf")), QStringLiteral("a.pdf"));
  EXPECT_EQ(baseNamePosix(QStringLiteral("/home/u/a\\b.pdf")), QStringLiteral("a\\b.pdf"));
}
