#include "services/editing/text_hit_finder.h"

#include "models/text_run.h"
#include "textmatch_fixtures_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

using test::PageTextBuilder;

// 10-point text: boxes 5 wide and 10 high standing on y = 100.
constexpr double kBottom = 100;
constexpr double kHeight = 10;
constexpr double kWidth = 5;

double rightOf(const QString& text, double x) { return x + text.size() * kWidth; }

// Lays the fragments out left to right on one line, each gap after the fragment before it.
PageText line(const QList<std::pair<QString, double>>& fragmentsWithGapBefore) {
  PageTextBuilder b;
  double x = 50;
  for (const auto& [text, gap] : fragmentsWithGapBefore) {
    x += gap;
    b.add(text, x, kBottom, kWidth, kHeight);
    x = rightOf(text, x);
  }
  return b.pageText();
}

PagePoint centreOf(const PageText& text, int fragment) {
  const PageRect r = text.fragments.at(fragment).bounds;
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

TEST(TextHitFinderTest, ClickFarFromTextGivesNoneAndTheFirstContainingFragmentWins) {
  PageTextBuilder b;
  b.add("   ", 0, 0, 5, 10);  // blank fragments are never hits
  b.add("alpha", 100, 100, 5, 10);
  b.add("beta", 110, 100, 5, 10);  // overlaps alpha; comes later in the engine's order
  const PageText text = b.pageText();

  // Squared distance 2401 from alpha's box: none; 2304 (48 points): the nearest one.
  EXPECT_FALSE(TextHitFinder::cellAt(text, {100, 100 - 49}));
  const auto near = TextHitFinder::cellAt(text, {100, 100 - 48});
  ASSERT_TRUE(near);
  EXPECT_EQ(near->fragments.size(), 1);

  const auto hit = TextHitFinder::cellAt(text, {112, 105});
  ASSERT_TRUE(hit);
  ASSERT_EQ(hit->fragments.size(), 1);
  EXPECT_EQ(hit->fragments.first().start, text.fragments.at(1).start);
}

TEST(TextHitFinderTest, NeighboursJoinWhileTheGapStaysWithinTheLimit) {
  struct Case {
    double gap;
    QString expected;
  } cases[] = {{3, "Total due"}, {4.7, "Total due"}, {6, "due"}, {-0.3, "Totaldue"}, {-0.5, "due"}};
  for (const Case& c : cases) {
    const PageText text = line({{"Total", 0}, {"due", c.gap}});
    const auto hit = TextHitFinder::cellAt(text, centreOf(text, 1));
    ASSERT_TRUE(hit) << c.gap;
    EXPECT_EQ(hit->text, c.expected) << "gap " << c.gap;
    EXPECT_EQ(hit->charBoxes.size(), hit->text.size());
  }
}

TEST(TextHitFinderTest, SeparatorsAndSlashesEndThePhrase) {
  struct Case {
    QList<std::pair<QString, double>> fragments;
    int clicked;
    QString expected;
  } cases[] = {
      {{{"Name", 0}, {"/", 2}, {"Date", 2}}, 2, "Date"},
      {{{"Name", 0}, {"/", 2}, {"Date", 2}}, 0, "Name"},
      {{{"Name", 0}, {"|", 2}, {"Date", 2}}, 0, "Name"},
      {{{"Name", 0}, {"\u2022", 2}, {"Date", 2}}, 2, "Date"},
      {{{"Name", 0}, {"Date/", 2}, {"Time", 2}}, 2, "Time"},
  };
  for (const Case& c : cases) {
    const PageText text = line(c.fragments);
    const auto hit = TextHitFinder::cellAt(text, centreOf(text, c.clicked));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->text, c.expected) << c.expected.toStdString();
  }

  // One fragment "a/b": the part under the click.
  PageTextBuilder b;
  b.add("ab/cd", 50, kBottom, kWidth, kHeight);
  EXPECT_EQ(TextHitFinder::cellAt(b.pageText(), {72, 105})->text, "cd");
  EXPECT_EQ(TextHitFinder::cellAt(b.pageText(), {52, 105})->text, "ab");
  EXPECT_EQ(TextHitFinder::cellAt(b.pageText(), {61, 105})->text, "ab");  // on the slash, within 1.5 of "ab"
}

TEST(TextHitFinderTest, AMuchWiderFaceEndsTheCellOnlyWithFourSampleLetters) {
  // "name" has four sample letters at width 5 / height 10; the wide fragment's are 7.5 wide
  // (ratio 1.5 above 1.28). With only three sample letters ("nao") no break happens.
  struct Case {
    QString wide;
    QString expected;
  } cases[] = {{"more", "name"}, {"nao", "name nao"}};
  for (const Case& c : cases) {
    PageTextBuilder b;
    b.add("name", 50, kBottom, kWidth, kHeight);
    b.add(c.wide, 50 + 4 * kWidth + 3, kBottom, 7.5, kHeight);
    const auto hit = TextHitFinder::cellAt(b.pageText(), {60, 105});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->text, c.expected) << c.wide.toStdString();
  }
}

TEST(TextHitFinderTest, CharactersOffTheClickedLineAreDropped) {
  // One fragment holding "ab" on the line and "x" 4 points lower: kept when it overlaps the
  // clicked character by more than 45 % of the lesser height, dropped otherwise.
  struct Case {
    double xBottom;
    double xHeight;
    QString expected;
  } cases[] = {{96, 10, "abx"}, {96, 7, "ab"}, {102.2, 5, "abx"}, {85, 10, "ab"}};
  for (const Case& c : cases) {
    PageTextBuilder b;
    b.addBoxes("abx", {{50, 110, 55, 100}, {55, 110, 60, 100}, {60, c.xBottom + c.xHeight, 65, c.xBottom}});
    const auto hit = TextHitFinder::cellAt(b.pageText(), {52, 105});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->text, c.expected) << c.xBottom << " " << c.xHeight;
  }
}

TEST(TextHitFinderTest, WordGapsGetOneSpaceEntry) {
  auto entry = [](double left, double right, QChar ch, double height = 9) {
    return CharEntry{{left, 100 + height, right, 100}, ch};
  };
  struct Case {
    QList<CharEntry> chars;
    QString expected;
  } cases[] = {
      {{entry(0, 5, 'a'), entry(7, 12, 'b')}, "a b"},                    // gap 2 above 1.8
      {{entry(0, 5, 'a'), entry(6.7, 12, 'b')}, "ab"},                   // gap 1.7
      {{entry(0, 5, 'a', 4), entry(6.2, 12, 'b', 4)}, "a b"},            // 1.2 above the 1.05 floor
      {{entry(0, 5, 'a'), entry(7, 9, ' '), entry(11, 15, 'b')}, "a b"}, // a space is already there
  };
  for (const Case& c : cases) {
    const QList<CharEntry> spaced = TextHitFinder::withWordGaps(c.chars);
    QString text;
    for (const CharEntry& e : spaced) text += e.ch;
    EXPECT_EQ(text, c.expected);
  }
  const QList<CharEntry> spaced = TextHitFinder::withWordGaps({entry(0, 5, 'a'), entry(7.5, 12, 'b', 11)});
  ASSERT_EQ(spaced.size(), 3);
  EXPECT_EQ(spaced[1].box, (PageRect{5, 111, 7.5, 100}));
}

TEST(TextHitFinderTest, AFragmentWithoutBoxesIsCutIntoEqualSlices) {
  PageTextBuilder b;
  b.addUnboxed("abcd", {40, 110, 60, 100});
  const auto hit = TextHitFinder::cellAt(b.pageText(), {50, 105});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->text, "abcd");
  ASSERT_EQ(hit->charBoxes.size(), 4);
  EXPECT_EQ(hit->charBoxes[1], (PageRect{45, 110, 50, 100}));
  EXPECT_EQ(hit->bounds, (PageRect{40, 110, 60, 100}));
}

TEST(TextHitFinderTest, CharactersOnAJitteryBaselineKeepTheirLeftToRightOrder) {
  // Bottoms step 0, 1.3, 2.6, 0, ...: every neighbour pair lies within 2.4 but the ends do not,
  // which no single comparator can order consistently.
  QString letters;
  QList<PageRect> boxes;
  for (int i = 0; i < 90; ++i) {
    letters += QChar('a' + i % 26);
    const double bottom = 100 + 1.3 * (i % 3);
    boxes.append({50.0 + 5 * i, bottom + 10, 55.0 + 5 * i, bottom});
  }
  PageTextBuilder b;
  b.addBoxes(letters, boxes);
  const auto hit = TextHitFinder::cellAt(b.pageText(), {60, 105});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->text, letters);
}

TEST(TextHitFinderTest, DescendersOfLargeTypeStayOnTheirLine) {
  // "Chapter" at 28 pt with ink-tight boxes: the p hangs 6 points below the baseline at 700.
  const QString word = QStringLiteral("Chapter");
  QList<PageRect> boxes;
  for (int i = 0; i < word.size(); ++i) {
    const bool descender = word.at(i) == u'p';
    boxes.append({72.0 + 15 * i, descender ? 712.6 : 719.0, 86.0 + 15 * i, descender ? 693.9 : 700.0});
  }
  PageTextBuilder b;
  b.addBoxes(word, boxes);
  const PageText text = b.pageText();
  const auto hit = TextHitFinder::cellAt(text, {120, 708});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->text, word);
  const QList<TextRun> runs = TextHitFinder::runsFromRange(text, PageTextRange::of(text, 0, 7));
  ASSERT_EQ(runs.size(), 1);
  EXPECT_EQ(runs[0].text, word);
}

TEST(TextHitFinderTest, RunFromHitFallsBackToFragmentBoxesAndBounds) {
  LineHit hit;
  hit.text = "ab";
  PageTextFragment boxed;
  boxed.boxes = {{0, 10, 5, 0}, {5, 10, 10, 0}};
  PageTextFragment unboxed;
  unboxed.bounds = {20, 10, 30, 0};
  hit.fragments = {boxed, unboxed};
  hit.bounds = {0, 10, 30, 0};
  EXPECT_EQ(TextHitFinder::runFromHit(hit).rects, (QList<PageRect>{{0, 10, 5, 0}, {5, 10, 10, 0}, {20, 10, 30, 0}}));
  hit.fragments.clear();
  EXPECT_EQ(TextHitFinder::runFromHit(hit).rects, QList<PageRect>{hit.bounds});
}

QStringList runTexts(const PageText& text, int start, int end) {
  QStringList out;
  for (const TextRun& run : TextHitFinder::runsFromRange(text, PageTextRange{start, end, {}, {}})) {
    EXPECT_EQ(run.rects.size(), run.text.size()) << run.text.toStdString();
    out << run.text;
  }
  return out;
}

TEST(TextHitFinderTest, RunsFromRangeSplitAtSeparatorsLinesAndWideGaps) {
  {  // "Total: 12 | 15" as one line of 10-point characters.
    PageTextBuilder b;
    b.add("Total: 12 | 15", 50, kBottom, kWidth, kHeight);
    const PageText& text = b.pageText();
    EXPECT_EQ(runTexts(text, 0, text.text.size()), (QStringList{"Total: 12", "15"}));
    EXPECT_EQ(runTexts(text, 2, 9), (QStringList{"tal: 12"}));
  }
  {  // Two lines joined by a line break.
    PageTextBuilder b;
    b.add("first", 50, 120, kWidth, kHeight);
    b.addLoose("\n", {{75, 130, 75, 120}});
    b.add("second", 50, kBottom, kWidth, kHeight);
    const PageText& text = b.pageText();
    EXPECT_EQ(runTexts(text, 0, text.text.size()), (QStringList{"first", "second"}));
  }
  {  // A space box 9 wide (above 0.75 x max(10, 8) = 7.5) splits without joining either run;
     // a 2.5-point gap without a space character gets one.
    PageTextBuilder b;
    b.addBoxes("ab cd", {{50, 110, 55, 100}, {55, 110, 60, 100}, {60, 110, 69, 100}, {69, 110, 74, 100},
                         {76.5, 110, 81.5, 100}});
    const QList<TextRun> runs = TextHitFinder::runsFromRange(b.pageText(), PageTextRange{0, 5, {}, {}});
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].text, "ab");
    EXPECT_EQ(runs[1].text, "c d");
    EXPECT_EQ(runs[1].rects[1], (PageRect{74, 110, 76.5, 100}));
  }
  {  // Only blanks and separators.
    PageTextBuilder b;
    b.add("  | / \uFF0F  ", 50, kBottom, kWidth, kHeight);
    EXPECT_TRUE(runTexts(b.pageText(), 0, b.pageText().text.size()).isEmpty());
  }
}

TEST(TextHitFinderTest, BoundsOfAnEmptyListFails) {
  EXPECT_THROW(TextHitFinder::boundsOf({}), std::invalid_argument);
  EXPECT_EQ(TextHitFinder::boundsOf({{0, 5, 2, 1}, {-1, 4, 1, 0}}), (PageRect{-1, 5, 2, 0}));
}

}  // namespace
}  // namespace tovrin
