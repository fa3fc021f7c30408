#include "services/editing/font_matcher.h"

#include "services/editing/text_hit_finder.h"
#include "services/editing/text_measure.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// count boxes of width w and height h side by side on y = 100.
QList<PageRect> boxes(int count, double w, double h, double x = 50) {
  QList<PageRect> out;
  for (int i = 0; i < count; ++i) out.append({x + i * w, 100 + h, x + (i + 1) * w, 100});
  return out;
}

TEST(FontMatcherTest, EmSizeTakesTheUpperMiddleOfTheTallHeightsAndClamps) {
  struct Case {
    QList<double> heights;
    double em;
  } cases[] = {{{6, 10, 10.2}, 10.2 / 0.72}, {{}, 11}, {{60, 60}, 72}, {{3, 3}, 7}, {{7.2}, 10}};
  for (const Case& c : cases) EXPECT_NEAR(FontMatcher::emSize(c.heights), c.em, 1e-9);

  // Heights of 0.4 and below are no letters at all.
  EXPECT_DOUBLE_EQ(FontMatcher::fromRects(boxes(5, 3, 0.3), false, 0xFF000000, false).fontSize, 11);
  EXPECT_NEAR(FontMatcher::fromRects({{0, 10, 5, 0}, {5, 10.2, 10, 0}, {10, 6, 15, 0}}, false, 0, false).fontSize,
              14.17, 0.01);
}

TEST(FontMatcherTest, FamilyClassFollowsTheWidthsOfTheBoxes) {
  // Heights 7.2 make an em of 10 points.
  QList<PageRect> times = boxes(3, 0.5, 7.2);
  times.append({60, 107.2, 65, 100});
  struct Case {
    QList<PageRect> rects;
    bool italic;
    QString family;
  } cases[] = {
      {boxes(6, 6.0, 7.2), false, "Courier New"},   // 0.6 em, cv 0
      {boxes(6, 6.5, 7.2), false, "Courier New"},   // 0.65 em is within 0.08 of 0.6
      {boxes(6, 7.0, 7.2), false, "Arial"},         // 0.7 em
      {boxes(6, 7.8, 7.2), true, "Courier New"},    // italic: 0.78 - 0.18 em
      {boxes(6, 7.8, 7.2), false, "Arial"},
      {boxes(1, 6.0, 7.2), false, "Arial"},         // a single width
      {boxes(6, 0.1, 7.2), false, "Arial"},         // widths of 0.12 and below do not count
      {times, false, "Times New Roman"},            // narrow on average, very uneven
  };
  for (const Case& c : cases) {
    const MatchedType m = FontMatcher::fromRects(c.rects, true, 0xFF123456, c.italic);
    EXPECT_EQ(m.family, c.family) << c.rects.first().width() << (c.italic ? " italic" : "");
    EXPECT_EQ(m.weight, 700);
    EXPECT_EQ(m.color, 0xFF123456u);
    EXPECT_EQ(m.italic, c.italic);
    EXPECT_EQ(m.letterSpacing, 0);
  }
}

TEST(FontMatcherTest, TheFontsNameAndDescriptorGiveClassWeightAndSlant) {
  using C = FontClass;
  constexpr std::optional<bool> no = false, yes = true, open = std::nullopt;
  struct Case {
    QString name;
    int flags, weight, angle;
    C kind;
    std::optional<bool> bold, italic;
  } cases[] = {
      // TeX, subset-tagged as pdfTeX writes them
      {"KDCYIM+CMR10", 4, 345, 0, C::serif, no, no},       {"LFQPPH+CMBX12", 4, 570, 0, C::serif, yes, no},
      {"RAEACH+CMB10", 4, 0, 0, C::serif, yes, no},         {"VNFIXT+CMTI10", 4, 0, -14, C::serif, no, yes},
      {"OWRDNG+CMSL10", 4, 0, -9, C::serif, no, yes},       {"WHKTDL+CMTT10", 4, 345, 0, C::mono, no, no},
      {"WIALEZ+CMSLTT10", 4, 0, 0, C::mono, no, yes},       {"FFYKXD+CMSS10", 4, 0, 0, C::sans, no, no},
      {"ASWEQK+CMMI10", 4, 360, 0, C::serif, no, yes},      {"ABCDEF+SFRM1000", 4, 0, 0, C::serif, no, no},
      {"ABCDEF+SFBX1440", 4, 0, 0, C::serif, yes, no},      {"SFTI1000", 4, 0, 0, C::serif, no, yes},
      {"SFSS1000", 4, 0, 0, C::sans, no, no},               {"SFTT1000", 4, 0, 0, C::mono, no, no},
      {"ABCDEF+LMRoman10-Regular", 4, 0, 0, C::serif, no, no}, {"LMRoman10-Bold", 4, 0, 0, C::serif, yes, no},
      {"LMRomanSlant10-Regular", 4, 0, 0, C::serif, no, yes},  {"LMMono10-Regular", 4, 0, 0, C::mono, no, no},
      {"LMSans10-Oblique", 4, 0, 0, C::sans, no, yes},     {"CMUSerif-Bold", 0, 0, 0, C::serif, yes, no},
      // URW
      {"XDVKOU+NimbusRomNo9L-Regu", 4, 425, 0, C::serif, no, no}, {"NimbusRomNo9L-Medi", 4, 700, 0, C::serif, yes, no},
      {"NimbusRomNo9L-ReguItal", 68, 390, -15, C::serif, no, yes}, {"NimbusSanL-Bold", 4, 0, 0, C::sans, yes, no},
      {"ATSHFT+NimbusMonL-Regu", 4, 205, 0, C::mono, no, no},   {"URWPalladioL-Ital", 0, 0, 0, C::serif, no, yes},
      {"URWBookmanL-DemiBold", 0, 0, 0, C::serif, yes, no},
      // office and base-14
      {"Helvetica", 32, 0, 0, C::sans, no, no},             {"Helvetica-BoldOblique", 32, 0, 0, C::sans, yes, yes},
      {"ABCDEF+ArialMT", 32, 0, 0, C::sans, no, no},        {"Arial-BoldMT", 32, 0, 0, C::sans, yes, no},
      {"Times-Roman", 32, 0, 0, C::serif, no, no},          {"QRSTUV+TimesNewRomanPS-BoldItalicMT", 0, 0, 0, C::serif, yes, yes},
      {"Courier-BoldOblique", 32, 0, 0, C::mono, yes, yes}, {"CourierNewPSMT", 32, 0, 0, C::mono, no, no},
      {"Calibri,Bold", 32, 0, 0, C::sans, yes, no},         {"ABCDEF+Cambria-Italic", 32, 0, 0, C::serif, no, yes},
      {"Georgia", 0, 0, 0, C::serif, no, no},               {"Verdana-Bold", 0, 0, 0, C::sans, yes, no},
      {"Minion-It", 0, 0, 0, C::serif, no, yes},            {"HelveticaNeue-Roman", 32, 0, 0, C::sans, no, no},
      {"MicrosoftSansSerif", 0, 0, 0, C::sans, no, no},     {"Palatino-Roman", 0, 0, 0, C::serif, no, no},
      // Liberation, DejaVu, Noto
      {"LiberationSerif-BoldItalic", 0, 0, 0, C::serif, yes, yes}, {"LiberationMono", 0, 0, 0, C::mono, no, no},
      {"DejaVuSans-Bold", 0, 0, 0, C::sans, yes, no},       {"DejaVuSansMono", 0, 0, 0, C::mono, no, no},
      {"DejaVuSerif-Italic", 0, 0, 0, C::serif, no, yes},   {"NotoSans-SemiBold", 0, 0, 0, C::sans, yes, no},
      {"NotoSerif-Black", 0, 0, 0, C::serif, yes, no},      {"NotoSansMono-Regular", 0, 0, 0, C::mono, no, no},
      {"Inter-Black", 0, 0, 0, C::sans, yes, no},
      // names that say nothing: the descriptor, else nothing at all
      {"F12", 2, 0, 0, C::serif, open, open},               {"F13", 1, 0, 0, C::mono, open, open},
      {"T3", 0, 700, 0, C::unknown, yes, no},               {"T4", 0, 400, 0, C::unknown, no, no},
      {"F9", 64, 0, 0, C::unknown, no, yes},                {"F10", 0, 0, -12, C::unknown, no, yes},
      {"F11", 0x40000, 0, 0, C::unknown, yes, no},          {"F14", 32, 0, 0, C::unknown, open, open},
      {"", 0, 0, 0, C::unknown, open, open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const FontTraits t = FontMatcher::traitsOf(c.name, c.flags, c.weight, c.angle);
    EXPECT_EQ(t.fontClass, c.kind);
    EXPECT_EQ(t.bold, c.bold);
    EXPECT_EQ(t.italic, c.italic);
    EXPECT_NE(t.family, "Inter");
    if (!t.family.isEmpty()) EXPECT_EQ(FontMatcher::classOfFamily(t.family), c.kind) << t.family.toStdString();
  }
  EXPECT_EQ(FontMatcher::traitsOf("Helvetica").family, "Arial");
  EXPECT_EQ(FontMatcher::traitsOf("NimbusRomNo9L-Regu").family, "Times New Roman");
  EXPECT_EQ(FontMatcher::traitsOf("CMR10").family, "LM Roman 10");
  EXPECT_EQ(FontMatcher::traitsOf("CMSL10").family, "LM Roman Slanted 10");
  // The cut nearest the design size, of those made in that style.
  EXPECT_EQ(FontMatcher::traitsOf("CMR8").family, "LM Roman 8");
  EXPECT_EQ(FontMatcher::traitsOf("ABCDEF+SFBX1440").family, "LM Roman 12");
  EXPECT_EQ(FontMatcher::traitsOf("CMR17").family, "LM Roman 17");
  EXPECT_EQ(FontMatcher::traitsOf("CMBX17").family, "LM Roman 12");
  EXPECT_EQ(FontMatcher::traitsOf("LMRoman9-Regular").family, "LM Roman 9");
  // A text matrix that leans the letters makes an oblique of an upright face.
  EXPECT_EQ(FontMatcher::traitsOf(PageFont{"Helvetica", 32, 0, 0, 10, 0.3}).italic, true);
}

TEST(FontMatcherTest, ThePageFontComesBeforeTheStatistics) {
  // Even 0.6 em boxes: fixed pitch by the statistics, unless the page names the face.
  const QList<PageRect> even = boxes(8, 6.0, 7.2);
  EXPECT_EQ(FontMatcher::fromRects(even, false, 0, false).family, "Courier New");
  EXPECT_EQ(FontMatcher::fromRects(even, false, 0, false, FontClass::serif).family, "Times New Roman");
  EXPECT_EQ(FontMatcher::fromRects(even, false, 0, false, FontClass::sans).family, "Arial");

  // Figures, capitals and short words are one width in proportional faces too.
  for (const QString& text : {"58728", "TOTAL DUE", "Paris", "12.50 EUR"})
    EXPECT_EQ(FontMatcher::fromRects(even, false, 0, false, FontClass::unknown, text).family, "Arial") << text.toStdString();
  EXPECT_EQ(FontMatcher::fromRects(even, false, 0, false, FontClass::unknown, "invoices").family, "Courier New");

  // The page's font gives weight and slant over the pixels' votes, and its size.
  const PageFont helvetica{"Helvetica", 32, 0, 0, 10.5, 0};
  const MatchedType figures = FontMatcher::fit(true, boxes(5, 6.0, 7.2), 0, true, "58728", helvetica);
  EXPECT_EQ(figures.family, "Arial");
  EXPECT_EQ(figures.weight, 400);
  EXPECT_FALSE(figures.italic);
  EXPECT_DOUBLE_EQ(figures.fontSize, 10.5);
  const MatchedType heading =
      FontMatcher::fit(false, boxes(8, 7.0, 10), 0, false, "Overview", PageFont{"LFQPPH+CMBX12", 4, 570, 0, 14.35, 0});
  EXPECT_EQ(FontMatcher::classOfFamily(heading.family), FontClass::serif);
  EXPECT_EQ(heading.weight, 700);
  EXPECT_DOUBLE_EQ(heading.fontSize, 14.35);
  // A size that the boxes belie (a font scaled by its own matrix) gives way to the boxes' em.
  EXPECT_NEAR(FontMatcher::fit(false, boxes(5, 6.0, 7.2), 0, false, "abcde", PageFont{"T3", 0, 0, 0, 1, 0}).fontSize,
              10, 1e-9);
  // The interface font is never a run's family.
  for (const QString& text : {"Hello world", "ii", "WWWWWW"})
    EXPECT_NE(FontMatcher::fit(false, boxes(text.size(), 9, 7.2), 0, false, text, PageFont{"Inter-Regular"}).family,
              "Inter");

  // The font most characters inside the bounds are set in, with its size.
  PageText text;
  auto fragment = [&](const QString& font, int count, double x, double size) {
    PageTextFragment f;
    f.start = static_cast<int>(text.text.size());
    f.length = count;
    f.fontName = font;
    f.fontSize = size;
    f.boxes = boxes(count, 5, 7.2, x);
    f.bounds = TextHitFinder::boundsOf(f.boxes);
    text.text += QString(count, u'x');
    text.boxes += f.boxes;
    text.fragments.append(f);
  };
  fragment("Times-Roman", 6, 50, 10);
  fragment("Helvetica", 2, 80, 9);
  EXPECT_EQ(FontMatcher::pageFontAt(text, {50, 108, 90, 100})->name, "Times-Roman");
  EXPECT_EQ(FontMatcher::pageFontAt(text, {80, 108, 90, 100})->size, 9);
  EXPECT_FALSE(FontMatcher::pageFontAt(text, {200, 108, 290, 100}));
}

TEST(FontMatcherTest, FitFindsTheFamilyThatFillsTheWidth) {
  // Boxes exactly as wide as "Hello world" set in Arial (Liberation Sans) at the em size.
  const QString text = "Hello world";
  const double em = 12;
  EditTextStyle arial{"Arial", FontMatcher::fallbacksFor("Arial"), em};
  const double width = TextMeasure::measureLine(arial, text).width;
  QList<PageRect> rects = boxes(text.size(), width / text.size(), 0.72 * em);
  // Uneven widths keep it from looking like a fixed-pitch face.
  rects[0].right -= 0.5;
  rects[1].left -= 0.5;
  const MatchedType m = FontMatcher::fit(false, rects, 0xFF000000, false, text);
  EXPECT_EQ(m.family, "Arial");
  EXPECT_NEAR(m.fontSize, em, 1e-9);
  EXPECT_NEAR(m.letterSpacing, 0, 0.01);

  // Fixed-pitch boxes of 0.6 em stay with the fixed-pitch candidates.
  const QString mono = "abcdefgh";
  EditTextStyle courier{"Courier New", FontMatcher::fallbacksFor("Courier New"), em};
  const double monoWidth = TextMeasure::measureLine(courier, mono).width;
  const MatchedType m2 = FontMatcher::fit(false, boxes(8, 0.61 * em, 0.72 * em), 0, false, mono);
  EXPECT_EQ(m2.family, "Courier New");
  EXPECT_NEAR(m2.letterSpacing, (8 * 0.61 * em - monoWidth) / 7, 1e-6);
}

TEST(FontMatcherTest, FitSpacingEdges) {
  struct Case {
    QList<PageRect> rects;
    QString text;
    double spacing;
  } cases[] = {
      {boxes(5, 20, 7.2), "I", 0},           // one character
      {boxes(5, 20, 7.2), "   ", 0},         // blank, measured as "Ag"
      {boxes(5, 20, 7.2), "abcde", 0.35},    // far too wide: clamped
      {boxes(5, 0.5, 7.2), "abcde", -0.25},  // far too narrow: clamped
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(FontMatcher::fit(false, c.rects, 0, false, c.text).letterSpacing, c.spacing) << c.text.toStdString();

  const MatchedType none = FontMatcher::fit(true, {}, 0xFF00FF00, true, "abc");
  EXPECT_EQ(none.family, "Arial");
  EXPECT_EQ(none.fontSize, 11);
  EXPECT_EQ(none.letterSpacing, 0);
  EXPECT_EQ(none.weight, 700);
  EXPECT_TRUE(none.italic);
}

TEST(FontMatcherTest, CoverRectsMergeAlongALine) {
  struct Case {
    QList<PageRect> boxes;
    QList<QList<double>> covers;
  } cases[] = {
      // 1 point apart: one cover, padded by 0.06 x 10 and 0.04 x 10.
      {{{61, 110, 70, 100}, {50, 110, 60, 100}}, {{49.4, 110.4, 70.6, 99.6}}},
      // 1.3 points lower: a cover of its own.
      {{{50, 110, 60, 100}, {61, 108.7, 70, 98.7}}, {{49.4, 110.4, 60.6, 99.6}, {60.4, 109.1, 70.6, 98.3}}},
      // A gap of 3 merges when 0.9 x the height reaches 3 (height 3.4), not below (3.2).
      {{{50, 103.4, 51, 100}, {54, 103.4, 55, 100}}, {{49.65, 103.55, 55.35, 99.85}}},
      {{{50, 103.2, 51, 100}, {54, 103.2, 55, 100}}, {{49.65, 103.35, 51.35, 99.85}, {53.65, 103.35, 55.35, 99.85}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const QList<QList<double>> covers = FontMatcher::coverRects(c.boxes);
    ASSERT_EQ(covers.size(), c.covers.size());
    for (qsizetype i = 0; i < covers.size(); ++i)
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(covers[i][k], c.covers[i][k], 1e-9) << i << " " << k;
  }
}

TEST(FontMatcherTest, FallbacksByFamily) {
  const QStringList serif{"Times New Roman", "Times", "Georgia", "serif"};
  const QStringList sans{"Arial", "Helvetica", "Calibri", "Segoe UI", "sans-serif"};
  EXPECT_EQ(FontMatcher::fallbacksFor("Cambria"), serif);
  EXPECT_EQ(FontMatcher::fallbacksFor("Georgia"), serif);
  EXPECT_EQ(FontMatcher::fallbacksFor("Courier New"), (QStringList{"Courier", "Consolas", "monospace"}));
  EXPECT_EQ(FontMatcher::fallbacksFor("Comic Sans MS"), (QStringList{"Comic Sans MS", "Segoe Print", "cursive"}));
  EXPECT_EQ(FontMatcher::fallbacksFor("Times"), sans);
  EXPECT_EQ(FontMatcher::fallbacksFor("Calibri"), sans);
}

TEST(TextMeasureTest, WindowsFamiliesMeasureWithTheirInstalledStandIns) {
  auto width = [](const QString& family, double size, const QString& text, double spacing = 0) {
    EditTextStyle style{family, {}, size};
    style.letterSpacing = spacing;
    return TextMeasure::measureLine(style, text).width;
  };
  EXPECT_NEAR(width("Courier New", 10, "abcde"), 30, 0.01);  // 0.6 em per character
  EXPECT_NEAR(width("Arial", 10, "Hello"), width("Helvetica", 10, "Hello"), 0.01);
  EXPECT_NEAR(width("Arial", 20, "Hello"), 2 * width("Arial", 10, "Hello"), 0.02);
  EXPECT_NEAR(width("Arial", 10, "Hello", 1), width("Arial", 10, "Hello") + 5, 0.01);
  EXPECT_EQ(TextMeasure::resolvedFamilies({"Calibri", {"Verdana", "Cambria", "serif"}}),
            (QStringList{"Carlito", "Caladea", "serif"}));
}

}  // namespace
}  // namespace tovrin
