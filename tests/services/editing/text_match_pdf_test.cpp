// Text matching on real pages: fixtures with known text, rendered and read back by PDFium.

#include "models/text_run.h"
#include "services/engine/program/page_placement.h"
#include "services/editing/font_matcher.h"
#include "services/editing/glyph_bank.h"
#include "services/editing/look_sampler.h"
#include "services/editing/text_hit_finder.h"
#include "test_support.h"
#include "textmatch_fixtures_support.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::await;
using test::TextMatchLine;
using test::TextMatchPage;

constexpr QRgb kSepia = 0xFFF4ECD8;
constexpr QRgb kNavy = 0xFF1A2A6C;

double distance(QRgb a, QRgb b) { return LookSampler::colorDistance(qRed(a), qGreen(a), qBlue(a), b); }

struct Line {
  TextMatchLine line;
  bool bold;
  FontClass kind;
};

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

const QString kSerifRegular = QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf");
const QString kSerifBold = QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf");

const QList<Line>& typesetLines() {
  static const QList<Line> all = {
      {{"City", "Helvetica-Bold", 10, 72, 700}, true, FontClass::sans},
      {{"Paris", "Helvetica", 10, 72, 686}, false, FontClass::sans},
      {{"58728", "Helvetica", 10, 200, 686}, false, FontClass::sans},
      {{"Introduction", "ABCDEF+SFBX1440", 14.4, 72, 620, 0xFF000000, kSerifBold}, true, FontClass::serif},
      {{"written by the authors", "GHIJKL+SFRM1000", 10, 72, 600, 0xFF000000, kSerifRegular}, false,
       FontClass::serif},
      {{"set in Latin Modern", "MNOPQR+LMRoman10-Regular", 10, 72, 586, 0xFF000000, kSerifRegular}, false,
       FontClass::serif},
  };
  return all;
}

class TextMatchPdfTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    TextMatchPage plain;
    for (const Line& l : lines()) plain.lines << l.line;
    plain.lines << TextMatchLine{"Lazy zebra", "Helvetica", 12, 72, 450};
    plain.lines << TextMatchLine{"zzz", "Helvetica", 30, 72, 400};
    TextMatchPage tinted;
    tinted.paper = kSepia;
    tinted.lines << TextMatchLine{"Tinted paper here", "Helvetica", 12, 72, 700, kNavy};
    TextMatchPage turned;
    turned.rotation = 90;
    turned.lines << TextMatchLine{"Hello Hello", "Helvetica-Bold", 20, 72, 700, 0xFFC00000};
    TextMatchPage typeset;  // a table in Helvetica, and text in fonts named as TeX names them
    for (const Line& l : typesetLines()) typeset.lines << l.line;
    typeset.lines << TextMatchLine{"gypsy", "Helvetica", 10, 300, 686};
    path_ = dir_->filePath("text.pdf");
    test::writeFixturePdf(path_, {plain, tinted, turned, typeset});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override { doc_ = test::openFixture(path_); }
  void TearDown() override {
    if (doc_.isOpen()) await(doc_.close());
  }

  // The run under the middle of a written line, found the way a click finds it.
  TextRun runAt(const EnginePage& page, const PageText& text, const TextMatchLine& line) {
    const std::optional<LineHit> hit = TextHitFinder::cellAt(text, {line.x + 2 * line.size, line.baseline + 0.3 * line.size});
    EXPECT_TRUE(hit) << line.text.toStdString();
    return hit ? TextHitFinder::runFromHit(*hit) : TextRun{};
  }

  static QTemporaryDir* dir_;
  static QString path_;
  EngineDocument doc_;
};

QTemporaryDir* TextMatchPdfTest::dir_ = nullptr;
QString TextMatchPdfTest::path_;

// Fitted as an in-place edit fits them: the look read from the pixels and the page's font.
TEST_F(TextMatchPdfTest, WrittenTextIsMatchedInClassSizeWeightAndColours) {
  for (int pageNumber : {1, 4}) {
    const EnginePage page = doc_.page(pageNumber);
    const PageText text = await(page.loadStructuredText());
    for (const Line& l : pageNumber == 1 ? lines() : typesetLines()) {
      SCOPED_TRACE(l.line.text.toStdString() + " in " + l.line.font.toStdString());
      const TextRun run = runAt(page, text, l.line);
      ASSERT_FALSE(run.rects.isEmpty());
      EXPECT_EQ(run.text.size(), run.rects.size());
      // The written characters in order, the spaces between words found from the boxes' gaps.
      EXPECT_EQ(run.text, l.line.text);
      const SampledLook look = await(FontMatcher::sampleLook(page, run.bounds()));
      EXPECT_LT(distance(look.ink, l.line.color), 0.08) << std::hex << look.ink;
      EXPECT_LT(distance(look.paper, 0xFFFFFFFF), 0.08) << std::hex << look.paper;
      // (The pixels may vote for a slant; the page's font says upright.)
      const MatchedType type = FontMatcher::fitRun(look, run.rects, run.text, &text);
      EXPECT_EQ(FontMatcher::classOfFamily(type.family), l.kind) << type.family.toStdString();
      EXPECT_NEAR(type.fontSize, l.line.size, 0.5);
      EXPECT_EQ(type.weight, l.bold ? 700 : 400);
      EXPECT_FALSE(type.italic);
      if (l.kind == FontClass::mono) {
        // Courier's even advances tell it apart without the page's font name.
        EXPECT_EQ(FontMatcher::fromRects(run.rects, false, 0, false, FontClass::unknown, run.text).family,
                  "Courier New");
      }
    }
  }
  // The figures of the table are as even as a fixed-pitch face, yet are Helvetica's.
  const EnginePage page = doc_.page(4);
  const PageText text = await(page.loadStructuredText());
  const TextRun figures = runAt(page, text, typesetLines().at(2).line);
  EXPECT_NE(FontMatcher::fromRects(figures.rects, false, 0, false, FontClass::unknown, figures.text).family,
            "Courier New");
  EXPECT_EQ(FontMatcher::fitRun({}, figures.rects, figures.text, &text).family, "Arial");
}

// The edit of a run, as the reader makes it.
TextEdit editOf(const TextRun& run, const MatchedType& type, const QString& newText) {
  const PageRect b = run.bounds();
  TextEdit edit;
  edit.id = "e";
  edit.left = b.left, edit.top = b.top, edit.right = b.right, edit.bottom = b.bottom;
  edit.originalText = run.text;
  edit.text = newText;
  edit.fontFamily = type.family;
  edit.fontSize = type.fontSize;
  edit.letterSpacing = type.letterSpacing;
  edit.fontWeight = type.weight;
  edit.color = type.color;
  edit.paperColor = 0xFFFFFFFF;
  edit.covers = FontMatcher::coverRects(run.rects);
  for (const PageRect& r : run.rects) edit.glyphs.append({r.left, r.top, r.right, r.bottom});
  return edit;
}

QImage renderPage(const EnginePage& page, double scale);

TEST_F(TextMatchPdfTest, NewLettersKeepTheirDescendersAndThePatchHidesTheOldOnes) {
  const EnginePage page = doc_.page(4);
  const PageText text = await(page.loadStructuredText());
  const double scale = 4;
  const double baseline = (page.height() - 686) * scale;  // both words stand on 686
  auto inkBelowBaseline = [&](const QImage& image, double left, double right) {
    int count = 0;
    for (int y = static_cast<int>(baseline) + 2; y < baseline + 4 * scale; ++y)
      for (int x = static_cast<int>(left * scale); x < right * scale; ++x) count += qGray(image.pixel(x, y)) < 128;
    return count;
  };

  // "Paris" has nothing below its baseline; the "y" of "Lyon" reaches down and is drawn whole.
  const TextRun paris = runAt(page, text, typesetLines().at(1).line);
  const TextEdit lyon = editOf(paris, FontMatcher::fitRun({}, paris.rects, paris.text, &text), "Lyon");
  QImage canvas = renderPage(page, scale);
  EXPECT_EQ(inkBelowBaseline(canvas, lyon.left, lyon.right), 0);
  {
    QPainter p(&canvas);
    await(GlyphBank::paintOnRenderedPage(p, lyon, page, scale, scale, text));
  }
  EXPECT_GT(inkBelowBaseline(canvas, lyon.left, lyon.right), 4 * scale);

  // The descenders of "gypsy" go under the patch with the rest of the word.
  const TextRun gypsy = runAt(page, text, {"gypsy", "Helvetica", 10, 300, 686});
  ASSERT_EQ(gypsy.text, "gypsy");
  EXPECT_GT(inkBelowBaseline(canvas, gypsy.bounds().left, gypsy.bounds().right), 10 * scale);
  const TextEdit plain = editOf(gypsy, FontMatcher::fitRun({}, gypsy.rects, gypsy.text, &text), "mane");
  {
    QPainter p(&canvas);
    await(GlyphBank::paintOnRenderedPage(p, plain, page, scale, scale, text));
  }
  canvas.save(dir_->filePath("descenders.png"));
  EXPECT_EQ(inkBelowBaseline(canvas, gypsy.bounds().left, gypsy.bounds().right), 0);
}

TEST_F(TextMatchPdfTest, InkAndPaperOnTintedPaper) {
  const EnginePage page = doc_.page(2);
  const PageText text = await(page.loadStructuredText());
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
  ASSERT_EQ(page.rotation(), 1);
  const TextRun run = runAt(page, text, {"Hello Hello", "Helvetica-Bold", 20, 72, 700});
  ASSERT_FALSE(run.rects.isEmpty());
  EXPECT_EQ(run.text, "Hello Hello");

  // Red ink only shows when the region rendered is the one the text stands in.
  const SampledLook look = await(FontMatcher::sampleLook(page, run.bounds()));
  EXPECT_LT(distance(look.ink, 0xFFC00000), 0.08) << std::hex << look.ink;
  EXPECT_FALSE(look.italic);

  TextEdit edit;
  edit.originalText = run.text;
  edit.text = run.text;
  for (const PageRect& r : run.rects) edit.glyphs.append({r.left, r.top, r.right, r.bottom});
  const std::shared_ptr<GlyphBank> bank = await(GlyphBank::forEdit(edit, page, text));
  ASSERT_TRUE(bank->stamps().contains('l'));
  // The stamp stands upright like the letter: taller than wide, with ink in it.
  const QImage l = bank->stamps().value('l').image;
  EXPECT_GT(l.height(), l.width());
  int inked = 0;
  for (int y = 0; y < l.height(); ++y)
    for (int x = 0; x < l.width(); ++x) inked += qAlpha(l.pixel(x, y)) > 128;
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
  const int oldChars = QString("Totalmunde").size();  // distinct, blanks left out
  EXPECT_EQ(bank->stamps().size(), oldChars);
  EXPECT_LT(distance(bank->paper(), 0xFFFFFFFF), 0.02) << std::hex << bank->paper();
  EXPECT_EQ(bank->ink(), 0xFF102030u);
  EXPECT_GT(bank->lineHeight(), 0.5 * 12);
  EXPECT_LT(bank->lineHeight(), 12);
  EXPECT_GE(bank->stamps().value('T').advance, run.rects.first().width());

  // "z" stands elsewhere on the page at the line's size (and much larger, which is passed over);
  // "x" is nowhere on it.
  await(bank->ensureChars(page, text, "Tzx", b.bottom, bank->lineHeight()));
  ASSERT_TRUE(bank->stamps().contains('z'));
  EXPECT_LT(bank->stamps().value('z').height, 12);
  EXPECT_FALSE(bank->stamps().contains('x'));
  // Without page text nothing is added.
  await(bank->ensureChars(page, std::nullopt, "Hy", b.bottom, bank->lineHeight()));
  EXPECT_EQ(bank->stamps().size(), oldChars + 1);
  bank->dispose();
  EXPECT_TRUE(bank->stamps().isEmpty());
}

// The old words set again as new text with the edit's bank over the page's own rendering of
// them, in darkness, on the page view's grid at 100 % (96 dpi, LCD text).
double screenInkRatio(const EnginePage& page, const TextEdit& edit) {
  const std::shared_ptr<GlyphBank> bank = await(GlyphBank::forEdit(edit, page, std::nullopt));
  const PageRect b{edit.left, edit.top, edit.right, edit.bottom};
  const double scale = 96.0 / 72.0;
  const double pad = 0.3 * b.height();
  const PageRect region{b.left - pad, b.top + pad, b.right + pad, b.bottom - pad};
  const std::optional<RegionPixels> pixels = await(LookSampler::renderRegion(page, region, scale, kRenderLcdText));
  EXPECT_TRUE(pixels);
  if (!pixels) return 0;
  QImage ours(pixels->width, pixels->height, QImage::Format_ARGB32);
  ours.fill(Qt::white);
  const GlyphBank::ToScreen toScreen = [&](const PageRect& r) {
    return QRectF(QPointF((r.left - region.left) * scale, (region.top - r.top) * scale),
                  QPointF((r.right - region.left) * scale, (region.top - r.bottom) * scale));
  };
  {
    QPainter p(&ours);
    p.setRenderHint(QPainter::Antialiasing);
    bank->paintNewText(p, edit, toScreen);
  }
  bank->dispose();
  const QRect all(0, 0, pixels->width, pixels->height);
  const double theirs = LookSampler::darknessIn(reinterpret_cast<const uchar*>(pixels->bgra.constData()),
                                                pixels->width, pixels->height, all, 0xFFFFFFFF);
  const double mine = LookSampler::darknessIn(ours.constBits(), ours.width(), ours.height(), all, 0xFFFFFFFF);
  return theirs > 0 ? mine / theirs : 0;
}

// New words carry as much ink as the page's type on screen, in every class and weight; the
// weight taken from the old words makes up for a face that is lighter or heavier.
TEST_F(TextMatchPdfTest, NewTextCarriesThePagesInkOnScreen) {
  for (int pageNumber : {1, 4}) {
    const EnginePage page = doc_.page(pageNumber);
    const PageText text = await(page.loadStructuredText());
    for (const Line& l : pageNumber == 1 ? lines() : typesetLines()) {
      SCOPED_TRACE(l.line.text.toStdString() + " in " + l.line.font.toStdString());
      const TextRun run = runAt(page, text, l.line);
      const SampledLook look = await(FontMatcher::sampleLook(page, run.bounds()));
      const TextEdit edit = editOf(run, FontMatcher::fitRun(look, run.rects, run.text, &text), run.text);
      const double ratio = screenInkRatio(page, edit);
      EXPECT_GT(ratio, 0.85);
      EXPECT_LT(ratio, 1.15);
    }
  }
}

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
    await(GlyphBank::paintOnRenderedPage(p, edit, page, scale, scale));  // unchanged
  }
  EXPECT_EQ(canvas, original);

  edit.text = "Fresh";
  {
    QPainter p(&canvas);
    await(GlyphBank::paintOnRenderedPage(p, edit, page, scale, scale, text));
  }
  canvas.save(dir_->filePath("painted.png"));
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
  EXPECT_NEAR(ink.bottom() + 1, (page.height() - 700) * scale, 2);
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
  const QRect shown = toViewRect(b, page, canvas.size()).toAlignedRect();
  // The old red words are gone under white paper; the new blue text runs down the page as the
  // old one did.
  QRect ink;
  for (int y = shown.top(); y <= shown.bottom(); ++y)
    for (int x = shown.left(); x <= shown.right(); ++x)
      if (distance(canvas.pixel(x, y), 0xFFC00000) < 0.25) ADD_FAILURE() << "old ink at " << x << "," << y;
      else if (distance(canvas.pixel(x, y), 0xFF0000C0) < 0.25) ink = ink.united(QRect(x, y, 1, 1));
  ASSERT_FALSE(ink.isEmpty());
  EXPECT_GT(ink.height(), ink.width());
  EXPECT_LT(ink.height(), shown.height() / 2);  // "Hi" is far shorter than "Hello Hello"
  EXPECT_NEAR(ink.top(), shown.top(), 0.15 * 20 * scale);
  EXPECT_EQ(canvas.pixel(shown.center().x(), shown.bottom() - 4), 0xFFFFFFFFu);  // the paper itself
  // Outside the patch (with its margins) the page is untouched.
  const QRect patch = shown.adjusted(-0.2 * 20 * scale, -0.2 * 20 * scale, 0.2 * 20 * scale, 0.2 * 20 * scale);
  for (int y = 0; y < canvas.height(); y += 3)
    for (int x = 0; x < canvas.width(); x += 3)
      if (!patch.contains(x, y)) ASSERT_EQ(canvas.pixel(x, y), original.pixel(x, y)) << x << "," << y;
}

TEST_F(TextMatchPdfTest, APageOfAClosedDocumentStillPaintsWithWhitePaper) {
  const EnginePage page = doc_.page(2);
  await(doc_.close());
  TextEdit edit;
  edit.left = 10, edit.top = 30, edit.right = 40, edit.bottom = 20;
  edit.originalText = "old";
  edit.text = "new";
  QImage canvas(static_cast<int>(page.width()), static_cast<int>(page.height()), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(0xFF000000);
  {
    QPainter p(&canvas);
    EXPECT_NO_THROW(await(GlyphBank::paintOnRenderedPage(p, edit, page, 1, 1)));
  }
  EXPECT_EQ(canvas.pixel(static_cast<int>(11), static_cast<int>(page.height() - 29)), 0xFFFFFFFFu);
  EXPECT_EQ(await(FontMatcher::sampleLook(page, {10, 30, 40, 20})).paper, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tovrin
