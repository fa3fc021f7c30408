// Text matching on real pages: fixtures with known text, rendered and read back by PDFium.

#include "models/text_run.h"
#include "services/font_matcher.h"
#include "services/glyph_bank.h"
#include "services/look_sampler.h"
#include "services/text_hit_finder.h"
#include "test_support.h"
#include "textmatch_fixtures_support.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::await;
using test::FixtureLine;
using test::FixturePage;

// Paper and ink of the tinted page; sampled colours must come within a distance of 0.08 of them.
constexpr QRgb kSepia = 0xFFF4ECD8;
constexpr QRgb kNavy = 0xFF1A2A6C;

// Uses LookSampler's own colour measure, splitting a into its channels and passing b whole.
double distance(QRgb a, QRgb b) { return LookSampler::colorDistance(qRed(a), qGreen(a), qBlue(a), b); }

// One fixture line, with the bold flag and font class the matcher should report for it.
struct Line {
  FixtureLine line;
  bool bold;
  FontClass kind;
};

// Five lines of the same text in sans, serif and mono, regular and bold, with baselines 50 points
// apart, so a probe on one line finds only that line.
const QList<Line>& lines() {
  static const QList<Line> all = {
      {{"Total amount due", "Helvetica", 12, 72, 700, 0xFF000000}, false, FontClass::sans},
      {{"Total amount due", "Helvetica-Bold", 12, 72, 650, 0xFF000000}, true, FontClass::sans},
      {{"Total amount due", "Times-Roman", 14, 72, 600, 0xFF8B1A1A}, false, FontClass::serif},
      {{"Total amount due", "Times-Bold", 14, 72, 550, 0xFF8B1A1A}, true, FontClass::serif},
      {{"Total amount due", "Courier", 10, 72, 500, 0xFF1A3C8B}, false, FontClass::mono},
  };
  return all;
}

class TextMatchPdfTest : public ::testing::Test {
 protected:
  // Writes one three-page file shared by the whole suite. Page 1 holds the five lines plus "z"
  // text at 12 and 30 points, page 2 navy text on sepia paper, and page 3 is turned 90 degrees
  // with red bold text.
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    FixturePage plain;
    for (const Line& l : lines()) plain.lines << l.line;
    // Gives page 1 a "z" at the line size, which a bank may borrow, and a much larger one it must
    // pass over.
    plain.lines << FixtureLine{"Lazy zebra", "Helvetica", 12, 72, 450};
    plain.lines << FixtureLine{"zzz", "Helvetica", 30, 72, 400};
    FixturePage tinted;
    tinted.paper = kSepia;
    tinted.lines << FixtureLine{"Tinted paper here", "Helvetica", 12, 72, 700, kNavy};
    FixturePage turned;
    turned.rotation = 90;
    turned.lines << FixtureLine{"Hello Hello", "Helvetica-Bold", 20, 72, 700, 0xFFC00000};
    path_ = dir_->filePath("text.pdf");
    test::writeFixturePdf(path_, {plain, tinted, turned});
  }
  static void TearDownTestSuite() {
    // Deletes the temp folder and the fixture after the last test of the suite.
    delete dir_;
    dir_ = nullptr;
  }

  // Each test opens its own document from the shared file, so a test that closes its document
  // leaves the others unaffected.
  void SetUp() override { doc_ = test::openFixture(path_); }
  void TearDown() override {
    // Closes only if still open, because one test closes the document itself.
    if (doc_.isOpen()) await(doc_.close());
  }

  // The run under the middle of a written line, found the way a click finds it.
  TextRun runAt(const EnginePage& page, const PageText& text, const FixtureLine& line) {
    // Probes two ems right of the line's start and 0.3 em above its baseline, inside the first
    // word. Example: a 12 pt line at x 72 with baseline 700 is probed at (96, 703.6).
    const std::optional<LineHit> hit = TextHitFinder::cellAt(text, {line.x + 2 * line.size, line.baseline + 0.3 * line.size});
    EXPECT_TRUE(hit) << line.text.toStdString();
    // An empty run on a miss lets the caller's rect checks fail instead of dereferencing nothing.
    return hit ? TextHitFinder::runFromHit(*hit) : TextRun{};
  }

  static QTemporaryDir* dir_;
  static QString path_;
  EngineDocument doc_;
};

QTemporaryDir* TextMatchPdfTest::dir_ = nullptr;
QString TextMatchPdfTest::path_;

TEST_F(TextMatchPdfTest, WrittenTextIsMatchedInFamilySizeWeightAndColours) {
  // Any family of the line's class is accepted.
  const QMap<FontClass, QStringList> families{
      {FontClass::sans, {"Arial", "Helvetica", "Calibri", "Segoe UI", "Inter"}},
      {FontClass::serif, {"Times New Roman", "Cambria", "Georgia"}},
      {FontClass::mono, {"Courier New", "Consolas"}}};
  const EnginePage page = doc_.page(1);
  const PageText text = await(page.loadStructuredText());
  for (const Line& l : lines()) {
    SCOPED_TRACE(l.line.font.toStdString());
    const TextRun run = runAt(page, text, l.line);
    ASSERT_FALSE(run.rects.isEmpty());
    // One rect per character, spaces included.
    EXPECT_EQ(run.text.size(), run.rects.size());
    // The written characters in order, the spaces between words found from the boxes' gaps.
    EXPECT_EQ(run.text, l.line.text);
    const SampledLook look = await(FontMatcher::sampleLook(page, run.bounds()));
    // Ink and paper are sampled from rendered pixels under the run's bounds.
    EXPECT_LT(distance(look.ink, l.line.color), 0.08) << std::hex << look.ink;
    EXPECT_LT(distance(look.paper, 0xFFFFFFFF), 0.08) << std::hex << look.paper;
    EXPECT_EQ(look.bold, l.bold);
    EXPECT_FALSE(look.italic);
    // The class comes from the page's font data in the region and is passed to fit separately.
    const FontClass kind = FontMatcher::pageFontClass(text, run.bounds());
    EXPECT_EQ(kind, l.kind);
    EXPECT_EQ(FontMatcher::pageFontItalic(text, run.bounds()), false);
    const MatchedType type = FontMatcher::fit(look.bold, run.rects, look.ink, look.italic, run.text, kind);
    // The fitted size must be within half a point of the written size.
    EXPECT_NEAR(type.fontSize, l.line.size, 0.5);
    EXPECT_TRUE(families[l.kind].contains(type.family)) << type.family.toStdString();
    // Courier's even advances tell it apart without the page's font name.
    if (l.kind == FontClass::mono) {
      // Given only the rects, with the other arguments left at false or zero, so the choice rests
      // on the characters' widths.
      EXPECT_EQ(FontMatcher::fromRects(run.rects, false, 0, false).family, "Courier New");
    }
    EXPECT_EQ(type.weight, l.bold ? 700 : 400);
  }
}

// Page 2's paper is not white, so both the look sampler and samplePaper must find the sepia.
TEST_F(TextMatchPdfTest, InkAndPaperOnTintedPaper) {
  const EnginePage page = doc_.page(2);
  const PageText text = await(page.loadStructuredText());
  // runAt uses only the line's position and size, so no colour is given.
  const TextRun run = runAt(page, text, {"Tinted paper here", "Helvetica", 12, 72, 700});
  ASSERT_FALSE(run.rects.isEmpty());
  const SampledLook look = await(FontMatcher::sampleLook(page, run.bounds()));
  EXPECT_LT(distance(look.paper, kSepia), 0.08) << std::hex << look.paper;
  EXPECT_LT(distance(look.ink, kNavy), 0.08) << std::hex << look.ink;
  EXPECT_LT(distance(await(GlyphBank::samplePaper(page, run.bounds())), kSepia), 0.08);
}

TEST_F(TextMatchPdfTest, OnARotatedPageSamplesAndCapturesReadTheTextsPixels) {
  const EnginePage page = doc_.page(3);
  const PageText text = await(page.loadStructuredText());
  // rotation() counts quarter turns, so 1 is the 90 degrees the fixture set.
  ASSERT_EQ(page.rotation(), 1);
  const TextRun run = runAt(page, text, {"Hello Hello", "Helvetica-Bold", 20, 72, 700});
  ASSERT_FALSE(run.rects.isEmpty());
  EXPECT_EQ(run.text, "Hello Hello");

  // Red ink only shows when the region rendered is the one the text stands in.
  const SampledLook look = await(FontMatcher::sampleLook(page, run.bounds()));
  // The red ink is found only if the sampled region is mapped through the page rotation.
  EXPECT_LT(distance(look.ink, 0xFFC00000), 0.08) << std::hex << look.ink;
  EXPECT_FALSE(look.italic);

  TextEdit edit;
  edit.originalText = run.text;
  edit.text = run.text;
  for (const PageRect& r : run.rects) edit.glyphs.append({r.left, r.top, r.right, r.bottom});
  const std::shared_ptr<GlyphBank> bank = await(GlyphBank::forEdit(edit, page, text));
  // "Hello Hello" holds l's, so a stamp for 'l' must have been captured.
  ASSERT_TRUE(bank->stamps().contains('l'));
  // The stamp stands upright like the letter: taller than wide, with ink in it.
  const QImage l = bank->stamps().value('l').image;
  // On a turned page the capture must be turned back upright, otherwise an l would come out wider
  // than tall.
  EXPECT_GT(l.height(), l.width());
  int inked = 0;
  for (int y = 0; y < l.height(); ++y)
    for (int x = 0; x < l.width(); ++x) inked += qAlpha(l.pixel(x, y)) > 128;
  // More than a quarter of the stamp's pixels must be mostly opaque.
  EXPECT_GT(inked, l.width() * l.height() / 4);
  bank->dispose();
}

TEST_F(TextMatchPdfTest, ABankCapturesTheOldCharactersAndTheNewOnesFoundOnThePage) {
  const EnginePage page = doc_.page(1);
  const PageText text = await(page.loadStructuredText());
  const TextRun run = runAt(page, text, lines().first().line);  // "Total amount due"
  TextEdit edit;
  edit.originalText = run.text;
  edit.text = "Total";
  edit.color = 0xFF102030;
  const PageRect b = run.bounds();
  edit.left = b.left, edit.top = b.top, edit.right = b.right, edit.bottom = b.bottom;
  for (const PageRect& r : run.rects) edit.glyphs.append({r.left, r.top, r.right, r.bottom});

  const std::shared_ptr<GlyphBank> bank = await(GlyphBank::forEdit(edit, page, text));
  // The distinct letters of "Total amount due" without the blanks are T o t a l m u n d e, ten in
  // all, since T and t count separately.
  const int oldChars = QString("Totalmunde").size();  // distinct, blanks left out
  EXPECT_EQ(bank->stamps().size(), oldChars);
  EXPECT_LT(distance(bank->paper(), 0xFFFFFFFF), 0.02) << std::hex << bank->paper();
  // The bank's ink is the edit's colour, not a sampled one.
  EXPECT_EQ(bank->ink(), 0xFF102030u);
  // For a 12 pt line the line height lies between 6 and 12.
  EXPECT_GT(bank->lineHeight(), 0.5 * 12);
  EXPECT_LT(bank->lineHeight(), 12);
  // T's advance is at least as wide as its box.
  EXPECT_GE(bank->stamps().value('T').advance, run.rects.first().width());

  // "z" stands elsewhere on the page at the line's size (and much larger, which is passed over);
  // "x" is nowhere on it.
  await(bank->ensureChars(page, text, "Tzx", b.bottom, bank->lineHeight()));
  ASSERT_TRUE(bank->stamps().contains('z'));
  // The z kept is the small one, not the 30 pt one.
  EXPECT_LT(bank->stamps().value('z').height, 12);
  EXPECT_FALSE(bank->stamps().contains('x'));
  // Without page text nothing is added.
  await(bank->ensureChars(page, std::nullopt, "Hy", b.bottom, bank->lineHeight()));
  // Still ten plus z: with no page text, H and y are not looked for.
  EXPECT_EQ(bank->stamps().size(), oldChars + 1);
  bank->dispose();
  // dispose empties the stamps.
  EXPECT_TRUE(bank->stamps().isEmpty());
}

// Renders the whole page at the given scale, converts it to the canvas format and releases the
// engine bitmap.
QImage renderPage(const EnginePage& page, double scale) {
  PageRenderArgs args;
  args.fullWidth = static_cast<int>(page.width() * scale);
  args.fullHeight = static_cast<int>(page.height() * scale);
  PageBitmap bitmap = await(page.render(args));
  QImage image = bitmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  bitmap.release();
  return image;
}

TEST_F(TextMatchPdfTest, PaintingIntoARenderedPage) {
  const EnginePage page = doc_.page(2);
  const PageText text = await(page.loadStructuredText());
  const TextRun run = runAt(page, text, {"Tinted paper here", "Helvetica", 12, 72, 700});
  const PageRect b = run.bounds();
  // Called without a font class.
  const MatchedType type = FontMatcher::fit(false, run.rects, kNavy, false, run.text);
  TextEdit edit;
  edit.id = "e";
  edit.pageNumber = 2;
  edit.left = b.left, edit.top = b.top, edit.right = b.right, edit.bottom = b.bottom;
  edit.originalText = run.text;
  edit.text = run.text;
  edit.fontFamily = type.family;
  edit.fontSize = type.fontSize;
  edit.color = kNavy;
  edit.covers = FontMatcher::coverRects(run.rects);
  for (const PageRect& r : run.rects) edit.glyphs.append({r.left, r.top, r.right, r.bottom});

  const double scale = 3;
  const QImage original = renderPage(page, scale);
  QImage canvas = original;
  {
    QPainter p(&canvas);
    // With text equal to originalText nothing is painted, so the canvas must match the render
    // exactly.
    await(GlyphBank::paintOnRenderedPage(p, edit, page, scale, scale));  // unchanged
  }
  EXPECT_EQ(canvas, original);

  edit.text = "Fresh";
  {
    QPainter p(&canvas);
    // Passing the page text lets the bank find letters that are not in the old run.
    await(GlyphBank::paintOnRenderedPage(p, edit, page, scale, scale, text));
  }
  canvas.save(dir_->filePath("painted.png"));
  // Maps the edit's PDF rect, whose y grows upwards, into canvas pixels, whose y grows downwards.
  const QRectF patch = GlyphBank::mapOnPage(b, page.height(), scale, scale);
  // Right of the new word, inside the patch: the sampled paper, opaque.
  const QRgb paper = canvas.pixel(patch.right() - 2, patch.center().y());
  EXPECT_EQ(qAlpha(paper), 255);
  EXPECT_LT(distance(paper, kSepia), 0.02) << std::hex << paper;
  // The new word's ink: dark navy, standing on the old baseline (700).
  QRect ink;
  for (int y = patch.top(); y < patch.bottom(); ++y)
    for (int x = patch.left(); x < patch.right(); ++x)
      if (distance(canvas.pixel(x, y), kNavy) < 0.1) ink = ink.united(QRect(x, y, 1, 1));
  ASSERT_FALSE(ink.isEmpty());
  // Baseline 700 lands at (height − 700) × 3 canvas pixels; QRect::bottom is inclusive, hence the
  // +1.
  EXPECT_NEAR(ink.bottom() + 1, (page.height() - 700) * scale, 2);
  // The new word starts within 0.15 em of the old left edge.
  EXPECT_NEAR(ink.left(), b.left * scale, 0.15 * 12 * scale);
  // Nothing was painted far away from the edit.
  EXPECT_EQ(canvas.copy(0, 0, canvas.width(), static_cast<int>(patch.top()) - 10),
            original.copy(0, 0, canvas.width(), static_cast<int>(patch.top()) - 10));
}

TEST_F(TextMatchPdfTest, OnARotatedPageTheEditIsPaintedTurnedOverTheOldWords) {
  const EnginePage page = doc_.page(3);  // turned a quarter clockwise
  const PageText text = await(page.loadStructuredText());
  const TextRun run = runAt(page, text, {"Hello Hello", "Helvetica-Bold", 20, 72, 700});
  ASSERT_FALSE(run.rects.isEmpty());
  TextEdit edit;
  const PageRect b = run.bounds();
  edit.left = b.left, edit.top = b.top, edit.right = b.right, edit.bottom = b.bottom;
  edit.originalText = run.text;
  edit.text = "Hi";
  edit.fontFamily = "Arial";
  edit.fontSize = 20;
  edit.color = 0xFF0000C0;
  for (const PageRect& r : run.rects) edit.glyphs.append({r.left, r.top, r.right, r.bottom});

  const double scale = 2;
  const QImage original = renderPage(page, scale);
  QImage canvas = original;
  {
    QPainter p(&canvas);
    await(GlyphBank::paintOnRenderedPage(p, edit, page, scale, scale, text));
  }
  canvas.save(dir_->filePath("painted-turned.png"));
  // Maps the run's PDF rect through the page rotation into canvas pixels.
  const QRect shown = b.toViewRect(page, canvas.size()).toAlignedRect();
  // The old red words are gone under white paper; the new blue text runs down the page as the
  // old one did.
  QRect ink;
  // Any pixel close to the old red is a failure; pixels close to the new blue grow the ink box.
  for (int y = shown.top(); y <= shown.bottom(); ++y)
    for (int x = shown.left(); x <= shown.right(); ++x)
      if (distance(canvas.pixel(x, y), 0xFFC00000) < 0.25) ADD_FAILURE() << "old ink at " << x << "," << y;
      else if (distance(canvas.pixel(x, y), 0xFF0000C0) < 0.25) ink = ink.united(QRect(x, y, 1, 1));
  ASSERT_FALSE(ink.isEmpty());
  // Taller than wide, because the new text runs down the turned page.
  EXPECT_GT(ink.height(), ink.width());
  EXPECT_LT(ink.height(), shown.height() / 2);  // "Hi" is far shorter than "Hello Hello"
  // Starts within 0.15 em of the old text's top.
  EXPECT_NEAR(ink.top(), shown.top(), 0.15 * 20 * scale);
  // Below the short new word lies only the white paper painted over the old text.
  EXPECT_EQ(canvas.pixel(shown.center().x(), shown.bottom() - 4), 0xFFFFFFFFu);  // the paper itself
  // Outside the patch (with its margins) the page is untouched.
  const QRect patch = shown.adjusted(-0.2 * 20 * scale, -0.2 * 20 * scale, 0.2 * 20 * scale, 0.2 * 20 * scale);
  // Checks every third pixel in each direction.
  for (int y = 0; y < canvas.height(); y += 3)
    for (int x = 0; x < canvas.width(); x += 3)
      if (!patch.contains(x, y)) ASSERT_EQ(canvas.pixel(x, y), original.pixel(x, y)) << x << "," << y;
}

// A page kept after its document has closed must still paint and sample without throwing, falling
// back to white paper.
TEST_F(TextMatchPdfTest, APageOfAClosedDocumentStillPaintsWithWhitePaper) {
  const EnginePage page = doc_.page(2);
  await(doc_.close());
  TextEdit edit;
  // top 30 lies above bottom 20, because PDF y grows upwards.
  edit.left = 10, edit.top = 30, edit.right = 40, edit.bottom = 20;
  edit.originalText = "old";
  edit.text = "new";
  QImage canvas(static_cast<int>(page.width()), static_cast<int>(page.height()), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(0xFF000000);
  {
    QPainter p(&canvas);
    EXPECT_NO_THROW(await(GlyphBank::paintOnRenderedPage(p, edit, page, 1, 1)));
  }
  // Pixel (11, height − 29) falls inside the patch once y is flipped: x 11 lies within 10 to 40,
  // and PDF y 29 within 20 to 30.
  EXPECT_EQ(canvas.pixel(static_cast<int>(11), static_cast<int>(page.height() - 29)), 0xFFFFFFFFu);
  EXPECT_EQ(await(FontMatcher::sampleLook(page, {10, 30, 40, 20})).paper, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tovrin
