/*
 * Checks how PDF paths are picked from command-line arguments under Windows and POSIX path rules,
 * and how the argument of the open channel's "open" call is coerced into trimmed paths. It also
 * checks how those paths are deduplicated by each platform's case rules, and how calls that arrive
 * before a router exists are queued. The last test drives the named host channel from the app end
 * and reads the queue back through OpenFiles::queued.
 */
#include <gtest/gtest.h>

#include "services/system/host_channel.h"
#include "services/document/open_files.h"
#include "services/system/windows_file_association.h"
#include "test_support.h"

using namespace tovrin;
using tovrin::pathrules::PathStyle;
using tovrin::test::await;

// Flags, other extensions, a bare ".pdf" and file URLs with a query or fragment are dropped. URLs
// are percent-decoded into backslash paths, whitespace is trimmed, ".." is collapsed and the
// extension matches in any case. The repeated report.PDF is kept twice.
TEST(PdfsFromArgs, PicksPdfPathsByTheWindowsRules) {
  const QStringList args = {QStringLiteral("--verbose"), QStringLiteral("report.PDF"), QStringLiteral("notes.txt"),
                            QStringLiteral("file:///C:/My%20Docs/x.pdf"), QStringLiteral(".pdf"),
                            QStringLiteral("  C:\\Docs\\..\\a.pdf "), QStringLiteral("file:///C:/q.pdf?page=2"),
                            QStringLiteral("file:///C:/f.pdf#top"), QStringLiteral("report.PDF")};
  EXPECT_EQ(WindowsFileAssociation::pdfsFromArgs(args, PathStyle::windows),
            (QStringList{QStringLiteral("report.PDF"), QStringLiteral("C:\\My Docs\\x.pdf"), QStringLiteral("C:\\a.pdf"),
                         QStringLiteral("report.PDF")}));
}

// Under the POSIX rules a file URL with a host is dropped, and so is a path ending in a slash,
// even when it is named like a PDF.
TEST(PdfsFromArgs, NativeRulesOnThisPlatform) {
  const QStringList args = {QStringLiteral("-x"), QStringLiteral("/home/u/docs/../a.PDF"),
                            QStringLiteral("file:///home/u/My%20Docs/b.pdf"), QStringLiteral("file://server/s/c.pdf"),
                            QStringLiteral("/home/u/dir.pdf/")};
  EXPECT_EQ(WindowsFileAssociation::pdfsFromArgs(args, PathStyle::posix),
            (QStringList{QStringLiteral("/home/u/a.PDF"), QStringLiteral("/home/u/My Docs/b.pdf")}));
}

TEST(OpenFiles, CoercesTheOpenArgument) {
  struct Case {
    QVariant argument;
    QStringList paths;
  };
  // A list keeps only non-blank strings, and coercion removes no repeats: both spellings of a.pdf
  // survive until unique is applied.
  const std::vector<Case> cases = {
      {QStringLiteral("  C:\\Docs\\a.pdf \t"), {QStringLiteral("C:\\Docs\\a.pdf")}},
      {QVariantList{QStringLiteral("C:\\A.pdf"), 7, QString(), QStringLiteral("  "), QStringLiteral("c:\\a.pdf")},
       {QStringLiteral("C:\\A.pdf"), QStringLiteral("c:\\a.pdf")}},
      {QStringLiteral("   "), {}},
      {42, {}},
      {QVariant(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenFiles::coercePaths(c.argument), c.paths) << c.argument.toString().toStdString();
  // Windows rules compare without case and keep the first spelling seen.
  EXPECT_EQ(OpenFiles::unique({QStringLiteral("C:\\A.pdf"), QStringLiteral("b.pdf"), QStringLiteral("c:\\a.PDF")},
                              PathStyle::windows),
            (QStringList{QStringLiteral("C:\\A.pdf"), QStringLiteral("b.pdf")}));
  // On this platform two paths that differ only in case are two files.
  EXPECT_EQ(OpenFiles::unique({QStringLiteral("/d/a.pdf"), QStringLiteral("/d/A.pdf"), QStringLiteral("/d/a.pdf")}),
            (QStringList{QStringLiteral("/d/a.pdf"), QStringLiteral("/d/A.pdf")}));
}

TEST(OpenFiles, QueuesWhileThereIsNoRouterAndAnswersEveryCallWithSuccess) {
  OpenFiles::listen();
  // A null root view leaves no router, so every opened path has to wait in the queue.
  OpenFiles::attachRootView(nullptr);
  HostChannel& channel = HostChannel::named(QString::fromLatin1(kOpenFilesChannel));
  const MethodResult first = await(channel.send(ChannelEnd::app, QStringLiteral("open"), QStringLiteral(" /d/a.pdf ")));
  EXPECT_EQ(first.kind, MethodResult::Kind::success);
  EXPECT_FALSE(first.value.isValid());
  await(channel.send(ChannelEnd::app, QStringLiteral("open"),
                     QVariantList{QStringLiteral("/d/A.PDF"), 3, QStringLiteral("/d/b.pdf")}));
  // A method other than "open" is also answered with success, and adds nothing to the queue.
  const MethodResult other = await(channel.send(ChannelEnd::app, QStringLiteral("close"), QStringLiteral("/d/c.pdf")));
  EXPECT_EQ(other.kind, MethodResult::Kind::success);
  // Repeats are removed within each call; the batch drops them across calls when it opens.
  EXPECT_EQ(OpenFiles::queued(),
            (QStringList{QStringLiteral("/d/a.pdf"), QStringLiteral("/d/A.PDF"), QStringLiteral("/d/b.pdf")}));
  // Without a router the flush leaves the queue for later.
  await(OpenFiles::flushQueue());
  EXPECT_EQ(OpenFiles::queued().size(), 3);
}
