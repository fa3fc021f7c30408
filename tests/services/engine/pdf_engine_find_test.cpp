// Finding text on a page as a person reads it: case, line breaks, hyphens that end a line and
// ligatures do not count; each place comes with a box per line it runs over.
#include "services/engine/program/pdf_engine.h"
#include "services/engine/process/pdf_engine_find.h"

#include <gtest/gtest.h>

#include <QFile>

#include <map>
#include <QTemporaryDir>

#include "engine_fixtures_support.h"
#include "test_support.h"

namespace tovrin {
namespace {

class EngineFind : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }
  QTemporaryDir dir;
};

TEST_F(EngineFind, FindsWhatTheReaderSeesOnAPage) {
  const QString path = test::writeFixture(dir.path(), QStringLiteral("find.pdf"),
                                          test::makeLinesPdf({{QStringLiteral("The Quick brown fox jumps over the"),
                                                               QStringLiteral("lazy dog, a well-"),
                                                               QStringLiteral("known trick and a hyphen-"),
                                                               QStringLiteral("ated word - not one.")}}));
  EngineDocument doc = test::await(EngineDocument::open(path));
  const EnginePage page = doc.page(1);
  struct Case {
    const char* query;
    int places;
    int linesOfFirst;
  };
  for (const Case& c : {Case{"quick", 1, 1}, Case{"THE", 2, 1}, Case{"over the lazy", 1, 2},
                        Case{"  over   the\tlazy ", 1, 2}, Case{"hyphenated", 1, 2}, Case{"hyphen-ated", 1, 2},
                        Case{"well-known", 1, 2}, Case{"a hyphen", 1, 1}, Case{"word - not", 1, 1},
                        Case{"zebra", 0, 0}, Case{"   ", 0, 0}}) {
    const QList<PageTextMatch> found = test::await(page.findText(QString::fromLatin1(c.query)));
    ASSERT_EQ(found.size(), c.places) << c.query;
    if (c.places) EXPECT_EQ(found.first().boxes.size(), c.linesOfFirst) << c.query;
  }
  // The box stands where the word is drawn: on the first baseline, right of "The ".
  const QList<PageTextMatch> quick = test::await(page.findText(QStringLiteral("quick")));
  const PageRect box = quick.first().boxes.first();
  EXPECT_GT(box.left, test::kLineX + 15);
  EXPECT_LT(box.right, test::kLineX + 80);
  EXPECT_LT(box.bottom, test::kFirstBaseline);
  EXPECT_GT(box.top, test::kFirstBaseline + 6);
  // A place over two lines has one box on each, the second below the first.
  const QList<PageTextMatch> split = test::await(page.findText(QStringLiteral("hyphenated")));
  EXPECT_GT(split.first().boxes[0].bottom, split.first().boxes[1].top - 1);
  test::await(doc.close());
}

// Built from characters as PDFium gives them: ligature glyphs, the mark it puts for a hyphen at
// a line's end, a soft hyphen, and lines that no blank separates.
TEST(FindInChars, FoldsLigaturesAndJoinsLines) {
  std::vector<engine_detail::RawChar> chars;
  double x = 0, y = 700;
  const auto put = [&](char32_t u) {
    engine_detail::RawChar c;
    c.unicode = u;
    if (u == '\n') {
      x = 0;
      y -= 14;
      c.generated = true;
    } else {
      c.box = PageRect{x, y + 10, x + 6, y - 2};
      x += 6;
    }
    chars.push_back(c);
  };
  for (char32_t u : U"\uFB01nal \uFB02ow, e\u0002\nffect; co\u00ADop. End") put(u);
  // A line that PDFium did not break: the next character simply starts lower, at the left.
  x = 0;
  y -= 14;
  for (char32_t u : U"Next") put(u);
  chars.erase(std::remove_if(chars.begin(), chars.end(), [](const auto& c) { return c.unicode == 0; }), chars.end());

  struct Case {
    const char* query;
    int places;
  };
  for (const Case& c : {Case{"final", 1}, Case{"FLOW", 1}, Case{"effect", 1}, Case{"e-ffect", 1}, Case{"coop", 1},
                        Case{"end next", 1}, Case{"endnext", 0}, Case{"fi", 1}}) {
    EXPECT_EQ(engine_detail::findInChars(chars, QString::fromLatin1(c.query)).size(), c.places) << c.query;
  }
  // A ligature's box is the word's own; the place over a line end has a box on each line.
  EXPECT_EQ(engine_detail::findInChars(chars, QStringLiteral("final")).first().boxes,
            (QList<PageRect>{PageRect{0, 710, 24, 698}}));
  EXPECT_EQ(engine_detail::findInChars(chars, QStringLiteral("effect")).first().boxes.size(), 2);
  EXPECT_EQ(engine_detail::foldForFind(QStringLiteral("  Ca\u00ADse \uFB01 ")), QStringLiteral("case fi"));
}

// A typeset manual: the words it breaks at a line's end ("allo-" "cated", "argu-" "ment" on its
// first pages) are found whole, with a box on each of the two lines.
TEST_F(EngineFind, RealManualLigaturesAndHyphenation) {
  const QString path = QStringLiteral("/usr/share/doc/texlive-doc/latex/base/docstrip.pdf");
  if (!QFile::exists(path)) GTEST_SKIP() << "no typeset manual on this machine";
  EngineDocument doc = test::await(EngineDocument::open(path));
  std::map<QString, std::pair<int, int>> found;  // places, and places over two lines
  for (int n = 1; n <= 20; ++n) {
    for (const char* word : {"allocated", "argument", "file"}) {
      for (const PageTextMatch& m : test::await(doc.page(n).findText(QString::fromLatin1(word)))) {
        ++found[QString::fromLatin1(word)].first;
        found[QString::fromLatin1(word)].second += m.boxes.size() > 1;
      }
    }
  }
  EXPECT_GE(found[QStringLiteral("allocated")].second, 1);
  EXPECT_GE(found[QStringLiteral("argument")].second, 1);
  EXPECT_GT(found[QStringLiteral("argument")].first, found[QStringLiteral("argument")].second);
  EXPECT_GT(found[QStringLiteral("file")].first, 100);
  test::await(doc.close());
}

}  // namespace
}  // namespace tovrin
