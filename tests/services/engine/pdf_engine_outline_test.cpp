// The document's outline as the engine reads it: nesting, pages, and walks that must end.
#include "services/engine/program/pdf_engine.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "engine_fixtures_support.h"
#include "test_support.h"

namespace tovrin {
namespace {

// Each test writes its PDF into the temporary folder and reads the outline back through a full
// open, outline and close.
class EngineOutline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }
  // Every call writes to the same file name, so each fixture replaces the last; the returned list
  // is used after its document has been closed.
  QList<OutlineEntry> outlineOf(const QByteArray& pdf) {
    const QString path = test::writeFixture(dir.path(), QStringLiteral("outline.pdf"), pdf);
    EngineDocument doc = test::await(EngineDocument::open(path));
    QList<OutlineEntry> entries = test::await(doc.outline());
    test::await(doc.close());
    return entries;
  }
  QTemporaryDir dir;
};

TEST_F(EngineOutline, ReadsTitlesPagesAndNestingInFileOrder) {
  const QList<test::FixtureBookmark> outline = {
      {QStringLiteral("Part one"), 1,
       {{QStringLiteral("Chapter 1"), 2, {{QStringLiteral("Section 1.1"), 3, {}}}, false},
        {QStringLiteral("Chapter 2 — “quoted”"), 4, {}}}},
      {QStringLiteral("Nowhere"), 0, {}},
  };
  // Entries come back flat in file order, each parent before its children, with depth 0 at the
  // top; Part one, whose flag the fixture leaves out, comes back true, Chapter 1 set false comes
  // back false, and a bookmark given page 0 keeps page 0.
  const QList<OutlineEntry> expected = {
      {QStringLiteral("Part one"), 1, 0, true},       {QStringLiteral("Chapter 1"), 2, 1, false},
      {QStringLiteral("Section 1.1"), 3, 2, false},   {QStringLiteral("Chapter 2 — “quoted”"), 4, 1, false},
      {QStringLiteral("Nowhere"), 0, 0, false},
  };
  EXPECT_EQ(outlineOf(test::makeOutlinedPdf(4, outline)), expected);
  // A file with pages but no bookmarks, and one with no /Outlines in its catalog, both give an
  // empty list rather than an error.
  EXPECT_TRUE(outlineOf(test::makeOutlinedPdf(2, {})).isEmpty());
  EXPECT_TRUE(outlineOf(test::makeTextPdf({test::FixturePage{}})).isEmpty()) << "no /Outlines at all";
}

// Only an entry that goes to a place of this document leads to a page: one that opens another
// file (its page 0 is that file's first), a link or a named command leads to none.
TEST_F(EngineOutline, EntriesThatLeaveTheDocumentLeadToNoPage) {
  test::PdfBuilder b;
  b.addPage(test::FixturePage{});
  const int second = b.addPage(test::FixturePage{});
  // Object numbers are reserved first so that the entries can name one another in /First, /Next
  // and /Prev before their text is set.
  const int root = b.reserve(), local = b.reserve(), remote = b.reserve(), web = b.reserve(), named = b.reserve();
  const auto ref = [](int n) { return QByteArray::number(n) + " 0 R"; };
  b.set(root, "<< /Type /Outlines /First " + ref(local) + " /Last " + ref(named) + " /Count 4 >>");
  b.set(local, "<< /Title (Here) /Parent " + ref(root) + " /A << /S /GoTo /D [" + ref(second) + " /Fit] >> /Next " +
                   ref(remote) + " >>");
  // Read as a local destination, this /D [0 /Fit] would look like a page of this file; it must
  // come back as page 0.
  b.set(remote, "<< /Title (There) /Parent " + ref(root) + " /Prev " + ref(local) +
                    " /A << /S /GoToR /F (other.pdf) /D [0 /Fit] >> /Next " + ref(web) + " >>");
  b.set(web, "<< /Title (Web) /Parent " + ref(root) + " /Prev " + ref(remote) +
                 " /A << /S /URI /URI (https://example.org/) >> /Next " + ref(named) + " >>");
  b.set(named, "<< /Title (Named) /Parent " + ref(root) + " /Prev " + ref(web) + " /A << /S /Named /N /NextPage >> >>");
  b.setCatalogEntries("/Outlines " + ref(root));
  // Only the /GoTo entry, aimed at the second page object, gets a page number (2).
  const QList<OutlineEntry> expected = {{QStringLiteral("Here"), 2, 0, false},
                                        {QStringLiteral("There"), 0, 0, false},
                                        {QStringLiteral("Web"), 0, 0, false},
                                        {QStringLiteral("Named"), 0, 0, false}};
  EXPECT_EQ(outlineOf(b.build()), expected);
}

TEST_F(EngineOutline, LoopsAndHugeOutlinesEnd) {
  // A sibling chain that leads back to its start, and an entry that is its own first child.
  test::PdfBuilder looped;
  const int page = looped.addPage(test::FixturePage{});
  const int root = looped.reserve(), a = looped.reserve(), b = looped.reserve(), c = looped.reserve();
  const QByteArray dest = " /Dest [" + QByteArray::number(page) + " 0 R /Fit]";
  const auto ref = [](int n) { return QByteArray::number(n) + " 0 R"; };
  // A and B point at each other through /Next, and C names itself as its own first child; titles
  // A, B, C each once show that the walk visits every entry once and ends.
  looped.set(root, "<< /Type /Outlines /First " + ref(a) + " /Last " + ref(b) + " /Count 2 >>");
  looped.set(a, "<< /Title (A) /Parent " + ref(root) + dest + " /Next " + ref(b) + " >>");
  looped.set(b, "<< /Title (B) /Parent " + ref(root) + dest + " /Next " + ref(a) + " /First " + ref(c) + " /Last " +
                    ref(c) + " /Count 1 >>");
  looped.set(c, "<< /Title (C) /Parent " + ref(b) + dest + " /First " + ref(c) + " /Last " + ref(c) + " /Count 1 >>");
  looped.setCatalogEntries("/Outlines " + ref(root));
  const QList<OutlineEntry> entries = outlineOf(looped.build());
  QStringList titles;
  for (const auto& e : entries) titles << e.title;
  EXPECT_EQ(titles, (QStringList{"A", "B", "C"}));

  // Far more entries than any pane shows, and nesting far deeper than any reader follows.
  QList<test::FixtureBookmark> many(30000, test::FixtureBookmark{QStringLiteral("Entry"), 1, {}});
  test::FixtureBookmark deep{QStringLiteral("Level"), 1, {}};
  // Wrapping one entry 200 times gives a chain 201 levels deep; it is prepended so its levels are
  // read before the 30000 flat entries.
  for (int i = 0; i < 200; ++i) deep = test::FixtureBookmark{QStringLiteral("Level"), 1, {deep}};
  many.prepend(deep);
  const QList<OutlineEntry> bounded = outlineOf(test::makeOutlinedPdf(1, many));
  // The count stops at 10000 entries and the depth at 31, so 32 levels of the chain are kept and
  // the flat entries fill the rest.
  EXPECT_EQ(bounded.size(), 10000);
  int deepest = 0;
  for (const auto& e : bounded) deepest = std::max(deepest, e.depth);
  EXPECT_EQ(deepest, 31);
}

}  // namespace
}  // namespace tovrin
