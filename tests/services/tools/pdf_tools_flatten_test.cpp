#include "services/tools/pdf_tools_flatten.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "engine_fixtures_support.h"
#include "hostile_fixtures_support.h"
#include "pdf_tools_support.h"
#include "services/engine/program/page_placement.h"
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_pages.h"
#include "test_support.h"

namespace tovrin {
namespace {

constexpr double kPageHeight = 792;

// Three pages of text; the second one landscape A4 so that sizes tell pages apart.
QList<test::FixturePage> threePages() {
  QList<test::FixturePage> pages(3);
  pages[0].texts = {{72, 720, 12, QStringLiteral("First page words")}};
  pages[1].width = 842;
  pages[1].height = 595;
  pages[1].texts = {{72, 520, 12, QStringLiteral("Second page words")}};
  pages[2].texts = {{72, 720, 12, QStringLiteral("Third page words")}};
  return pages;
}

// A solid red picture twice as wide as high, larger than the boxes it is put in.
QByteArray redPng() {
  QImage image(400, 200, QImage::Format_ARGB32);
  image.fill(QColor(255, 0, 0));
  return test::encodeImage(image, "png");
}

PdfSignature signatureOn(int pageNumber, double left, double top, double right, double bottom) {
  PdfSignature signature;
  signature.id = QStringLiteral("sig-%1-%2").arg(pageNumber).arg(left);
  signature.pageNumber = pageNumber;
  signature.left = left;
  signature.top = top;
  signature.right = right;
  signature.bottom = bottom;
  signature.png = redPng();
  signature.signer = QStringLiteral("Ada Byron");
  signature.signedAt = QDateTime(QDate(2026, 3, 5), QTime(12, 0));
  return signature;
}

TextEdit freeformEdit(int pageNumber, QString text, QString originalText) {
  TextEdit edit;
  edit.id = QStringLiteral("box");
  edit.pageNumber = pageNumber;
  edit.freeform = true;
  edit.left = 100;
  edit.top = 300;
  edit.right = 500;
  edit.bottom = 240;
  edit.fontSize = 36;
  edit.text = std::move(text);
  edit.originalText = std::move(originalText);
  return edit;
}

bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
bool isDark(QRgb c) { return qGray(c) < 100; }
// The label's ink, allowing for JPEG and antialiasing.
bool isLabelGreen(QRgb c) { return qGreen(c) < 200 && qGreen(c) > qRed(c) + 15 && qGreen(c) > qBlue(c) + 5; }
// The caption's ink: the blue the screen draws it in.
bool isCaptionBlue(QRgb c) { return qBlue(c) > qRed(c) + 60 && qBlue(c) > qGreen(c) + 20; }

// Counts the pixels of rect (page points, top-left origin at one pixel per point) that pass.
int countIn(const QImage& image, QRect rect, bool (*test)(QRgb)) {
  int count = 0;
  rect = rect.intersected(image.rect());
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) count += test(image.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

// The highest row of rect holding a pixel that passes, or -1.
int highestRow(const QImage& image, QRect rect, bool (*test)(QRgb)) {
  rect = rect.intersected(image.rect());
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if (test(image.pixel(x, y))) return y;
    }
  }
  return -1;
}

class PdfToolsFlatten : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }

  QString source(const QList<test::FixturePage>& pages = threePages()) {
    return test::writeFixture(dir.path(), QStringLiteral("source.pdf"), test::makeTextPdf(pages));
  }

  // A page of the result at one pixel per point.
  QImage rendered(const QByteArray& pdf, int pageNumber) {
    const QString path = test::writeFixture(dir.path(), QStringLiteral("result.pdf"), pdf);
    EngineDocument doc = test::await(EngineDocument::open(path));
    const EnginePage page = doc.page(pageNumber);
    QImage image = test::await(PdfTools::renderPageImage(page, qRound(page.width()), qRound(page.height())));
    test::await(doc.close());
    return image;
  }

  // Which pages of the result still have their text layer (copied, not rasterised).
  QList<bool> textKept(const QByteArray& pdf, int pageCount) {
    QList<bool> kept;
    for (int n = 1; n <= pageCount; ++n) kept.append(test::pageTextOf(pdf, n).contains(QStringLiteral("page words")));
    return kept;
  }

  QTemporaryDir dir;
};

const QList<QSizeF> kThreeSizes{{612, 792}, {842, 595}, {612, 792}};

TEST_F(PdfToolsFlatten, LockRasterisesEveryPageWithTheLabelAndTheSignatureOnlyOnItsPage) {
  PdfSignature signature = signatureOn(2, 100, 400, 300, 300);
  signature.showCaption = true;
  const QByteArray pdf = test::await(PdfTools::flattenLocked(
      {}, QStringLiteral("Signed and locked \u00B7 Ada Byron"), source(), {signature}));

  EXPECT_EQ(test::pageSizesOf(pdf), kThreeSizes);
  EXPECT_EQ(textKept(pdf, 3), (QList<bool>{false, false, false}));

  for (int n = 1; n <= 3; ++n) {
    const QImage page = rendered(pdf, n);
    const int h = page.height();
    // The pill at the bottom left holds the label's ink; nothing of it above the pill.
    EXPECT_GT(countIn(page, QRect(QPoint(8, h - 18), QPoint(200, h - 6)), isLabelGreen), 20) << n;
    EXPECT_EQ(countIn(page, QRect(QPoint(8, h - 60), QPoint(200, h - 30)), isLabelGreen), 0) << n;
    // The box is 200 x 100 points, the picture 2:1: it fills the part above the caption, whose
    // four lines take the bottom 46 points.
    const QRect box(QPoint(100, 595 - 400), QPoint(300, 595 - 300));
    const int red = countIn(page, box.adjusted(4, 4, -4, -4), isRed);
    if (n == 2) {
      EXPECT_GT(red, 2 * (box.height() - 46 - 4) * (box.height() - 46 - 4) * 9 / 10);
      EXPECT_EQ(countIn(page, box.adjusted(0, box.height() - 44, 0, 0), isRed), 0);
      EXPECT_EQ(countIn(page, QRect(QPoint(20, 200), QPoint(90, 280)), isRed), 0);
    } else {
      EXPECT_EQ(red, 0) << n;
    }
  }
}

TEST_F(PdfToolsFlatten, ExportCopyWithASignatureRasterisesOnlyItsPageAndTheCaptionHasNoLockedLine) {
  PdfSignature signature = signatureOn(1, 100, 500, 300, 400);
  signature.showCaption = true;
  const QString path = source();
  const QByteArray copy = test::await(PdfTools::flattenLocked({}, QString(), path, {signature}));
  const QByteArray locked = test::await(PdfTools::flattenLocked({}, QStringLiteral("Locked"), path, {signature}));

  EXPECT_EQ(test::pageSizesOf(copy), kThreeSizes);
  EXPECT_EQ(textKept(copy, 3), (QList<bool>{false, true, true}));

  // The caption lies inside the box, along its bottom, in the screen's blue; the picture keeps
  // above it. The locked one has one line more, so it starts higher.
  const QRect box(QPoint(100, qRound(kPageHeight - 500)), QPoint(300, qRound(kPageHeight - 400)));
  const QRect below(QPoint(90, box.bottom() + 2), QPoint(400, box.bottom() + 80));
  const QImage copyPage = rendered(copy, 1);
  const QImage lockedPage = rendered(locked, 1);
  EXPECT_EQ(countIn(copyPage, QRect(QPoint(8, 774), QPoint(200, 786)), isLabelGreen), 0);
  for (const QImage* page : {&copyPage, &lockedPage}) {
    EXPECT_EQ(countIn(*page, below, isCaptionBlue), 0);
    EXPECT_EQ(countIn(*page, QRect(QPoint(301, box.top()), QPoint(420, box.bottom())), isCaptionBlue), 0);
    EXPECT_GT(countIn(*page, box.adjusted(0, box.height() - 36, 0, 0), isCaptionBlue), 100);
    EXPECT_EQ(countIn(*page, box.adjusted(0, box.height() - 30, 0, 0), isRed), 0);
    EXPECT_GT(countIn(*page, box.adjusted(0, 0, 0, -50), isRed), 2000);
  }
  const int copyTop = highestRow(copyPage, box, isCaptionBlue);
  const int lockedTop = highestRow(lockedPage, box, isCaptionBlue);
  ASSERT_GT(copyTop, box.bottom() - 40);  // three lines and the bar: about 35 points at 9 points a line
  EXPECT_LT(lockedTop, copyTop - 6);
}

TEST_F(PdfToolsFlatten, OverlappingSignaturesPaintInListOrder) {
  PdfSignature first = signatureOn(1, 100, 500, 300, 400);
  first.showCaption = true;
  // Black, covering the bottom of the first one, where its caption goes.
  PdfSignature second = signatureOn(1, 100, 430, 300, 330);
  QImage black(400, 200, QImage::Format_ARGB32);
  black.fill(QColor(0, 0, 0));
  second.png = test::encodeImage(black, "png");
  const QByteArray pdf = test::await(PdfTools::flattenLocked({}, QString(), source(), {first, second}));
  const QImage page = rendered(pdf, 1);
  const QRect covered(QPoint(104, qRound(kPageHeight - 428)), QPoint(296, qRound(kPageHeight - 402)));
  EXPECT_EQ(countIn(page, covered, isCaptionBlue), 0);
  EXPECT_GT(countIn(page, covered, isDark), covered.width() * covered.height() * 9 / 10);
}

TEST_F(PdfToolsFlatten, OnlyChangedEditsRasteriseTheirPages) {
  TextEdit unchangedInPlace;
  unchangedInPlace.pageNumber = 1;
  unchangedInPlace.text = unchangedInPlace.originalText = QStringLiteral("First page words");
  unchangedInPlace.covers = {{72, 732, 170, 716}};
  const TextEdit unchangedBox = freeformEdit(3, QStringLiteral("Same"), QStringLiteral("Same"));
  const QString path = source();

  const QByteArray untouched = test::await(PdfTools::applyTextEdits(path, {unchangedInPlace, unchangedBox}));
  EXPECT_EQ(test::pageSizesOf(untouched), kThreeSizes);
  EXPECT_EQ(textKept(untouched, 3), (QList<bool>{true, true, true}));
  const QByteArray lockless =
      test::await(PdfTools::flattenLocked({unchangedInPlace, unchangedBox}, QString(), path, {}));
  EXPECT_EQ(textKept(lockless, 3), (QList<bool>{true, true, true}));

  const QByteArray edited =
      test::await(PdfTools::applyTextEdits(path, {unchangedInPlace, freeformEdit(3, QStringLiteral("NEW TEXT"), {})}));
  EXPECT_EQ(test::pageSizesOf(edited), kThreeSizes);
  EXPECT_EQ(textKept(edited, 3), (QList<bool>{true, true, false}));
  const QImage page = rendered(edited, 3);
  EXPECT_GT(countIn(page, QRect(QPoint(100, qRound(kPageHeight - 300)), QPoint(500, qRound(kPageHeight - 240))),
                    isDark),
            200);
  // The old text is burnt in too, as pixels.
  EXPECT_GT(countIn(page, QRect(QPoint(72, 60), QPoint(170, 76)), isDark), 20);
}

TEST_F(PdfToolsFlatten, PagesAroundAnEditedOneShareTheirResourcesOnce) {
  // Pages 1 and 3 use the same font object; an edit of page 2 must not copy it twice.
  const QString path = source();
  const auto fonts = [](const QByteArray& pdf) { return test::storageOf(pdf).fonts; };
  const QByteArray untouched = test::await(PdfTools::applyTextEdits(path, {}));
  const QByteArray edited =
      test::await(PdfTools::applyTextEdits(path, {freeformEdit(2, QStringLiteral("NEW TEXT"), {})}));
  ASSERT_GT(fonts(untouched), 0);
  EXPECT_LE(fonts(edited), fonts(untouched));
  EXPECT_EQ(textKept(edited, 3), (QList<bool>{true, false, true}));
  EXPECT_EQ(test::pageSizesOf(edited), kThreeSizes) << "in page order";
}

TEST_F(PdfToolsFlatten, AnInPlaceEditCoversTheOldWords) {
  TextEdit edit;
  edit.pageNumber = 1;
  edit.left = 72;
  edit.top = 732;
  edit.right = 170;
  edit.bottom = 716;
  edit.fontFamily = QStringLiteral("Helvetica");
  edit.originalText = QStringLiteral("First page words");
  edit.text = QStringLiteral("Hi");
  edit.covers = {{72, 732, 170, 716}};
  const QByteArray pdf = test::await(PdfTools::applyTextEdits(source(), {edit}));
  EXPECT_EQ(textKept(pdf, 3), (QList<bool>{false, true, true}));
  const QImage page = rendered(pdf, 1);
  // "Hi" is short: where "words" stood is paper now.
  EXPECT_EQ(countIn(page, QRect(QPoint(130, 62), QPoint(165, 74)), isDark), 0);
  EXPECT_GT(countIn(page, QRect(QPoint(72, 60), QPoint(100, 76)), isDark), 5);
}

TEST_F(PdfToolsFlatten, FailuresEndTheWholeOperation) {
  EXPECT_THROW(test::await(PdfTools::applyTextEdits(dir.filePath(QStringLiteral("missing.pdf")), {})),
               PdfEngineError);
  EXPECT_THROW(test::await(PdfTools::flattenLocked({}, QString(), dir.filePath(QStringLiteral("missing.pdf")), {})),
               PdfEngineError);
  PdfSignature broken = signatureOn(2, 100, 400, 300, 300);
  broken.png = QByteArray("not a picture");
  EXPECT_THROW(test::await(PdfTools::flattenLocked({}, QString(), source(), {broken})), PdfTools::FlattenError);
}

// A page that cannot be drawn, also in a fresh process, is never passed off as finished: a lock
// fails and names it; an export copies it as it was and names it.
TEST_F(PdfToolsFlatten, APageThatCannotBeDrawnFailsALockAndIsNamedByAnExport) {
  // Page 1 takes far longer to draw than the bound; page 2, drawn at 280 dpi, well within it
  // even with every core busy.
  const QString path = test::writeFixture(dir.path(), QStringLiteral("slow.pdf"), test::slowPagePdf(3, true));
  PdfTools::NotFlattened notFlattened;
  QByteArray copy;
  {
    PdfEngine::setRenderWorkBound(std::chrono::milliseconds(300));
    struct Restore {
      ~Restore() { PdfEngine::setRenderWorkBound(std::chrono::seconds(10)); }
    } restore;
    try {
      test::await(PdfTools::flattenLocked({}, QStringLiteral("Signed and locked \u00B7 Ada Byron"), path,
                                          {signatureOn(2, 100, 400, 300, 300)}));
      ADD_FAILURE() << "a lock with a page left live passed";
    } catch (const PdfTools::FlattenError& e) {
      EXPECT_STREQ(e.what(), "Page 1 could not be drawn.");
    }
    copy = test::await(PdfTools::flattenLocked(
        {}, QString(), path, {signatureOn(1, 100, 400, 300, 300), signatureOn(2, 100, 400, 300, 300)}, &notFlattened));
  }
  EXPECT_EQ(notFlattened.asked, 2);
  EXPECT_EQ(notFlattened.pages, QList<int>{1});
  EXPECT_EQ(test::pageSizesOf(copy).size(), 2);
  EXPECT_GT(countIn(rendered(copy, 2), QRect(QPoint(110, 400), QPoint(290, 480)), isRed), 1000);
}

bool isGreen(QRgb c) { return qGreen(c) > 120 && qGreen(c) > qRed(c) + 60 && qGreen(c) > qBlue(c) + 60; }

TEST_F(PdfToolsFlatten, TurnedPagesKeepTheirSizeAndRotationAndRecordsSitWhereTheyAreShown) {
  // A green picture that fills its box (4:1, larger than the box), a red typed box.
  QImage green(480, 120, QImage::Format_ARGB32);
  green.fill(QColor(0, 160, 0));
  for (int q : {0, 1, 2, 3}) {
    SCOPED_TRACE(q);
    test::FixturePage page;
    page.rotate = 90 * q;
    page.texts = {{72, 720, 24, QStringLiteral("Kept words here")}};
    const QString path = source({page});
    EngineDocument doc = test::await(EngineDocument::open(path));
    const EnginePage original = doc.page(1);
    test::await(original.ensureLoaded());  // the rotation is known once the page is loaded
    // Two pixels a point on the page as shown.
    const QSize shown(qRound(original.width() * 2), qRound(original.height() * 2));
    const PagePlacement placement = PagePlacement::onRaster(original, shown);
    const QImage before = test::await(PdfTools::renderPageImage(original, shown.width(), shown.height()));
    const PageRect words = test::await(original.loadStructuredText()).fragments.value(0).bounds;
    test::await(doc.close());

    // Laid out on the page as shown: the box 160 x 40 points near its top left, the typed box below.
    const double w = placement.width(), h = placement.height();
    PdfSignature signature = signatureOn(1, 0, 0, 0, 0);
    const PageRect signatureBox = placement.unturned(PageRect{60, h - 150, 220, h - 190});
    signature.left = signatureBox.left, signature.top = signatureBox.top;
    signature.right = signatureBox.right, signature.bottom = signatureBox.bottom;
    signature.png = test::encodeImage(green, "png");
    TextEdit box = freeformEdit(1, QStringLiteral("ROT NOTE"), {});
    box.color = 0xFFD00000;
    box.fontSize = 20;
    const PageRect typed = placement.unturned(PageRect{60, h - 240, std::min(w, 200.0), h - 264});
    box.left = typed.left, box.top = typed.top, box.right = typed.right, box.bottom = typed.bottom;

    const QByteArray locked = test::await(PdfTools::flattenLocked({box}, QStringLiteral("Locked"), path, {signature}));
    const QString out = test::writeFixture(dir.path(), QStringLiteral("locked.pdf"), locked);
    EngineDocument result = test::await(EngineDocument::open(out));
    const EnginePage page1 = result.page(1);
    EXPECT_DOUBLE_EQ(page1.width(), original.width());
    EXPECT_DOUBLE_EQ(page1.height(), original.height());
    test::await(page1.ensureLoaded());
    EXPECT_EQ(page1.rotation(), q);
    const QImage after = test::await(PdfTools::renderPageImage(page1, shown.width(), shown.height()));
    test::await(result.close());

    const QRect expectedSignature = placement.rect(signatureBox).toAlignedRect();
    const QRect inkedSignature = test::inkBox(after, expectedSignature.adjusted(-30, -30, 30, 30), isGreen);
    EXPECT_LE((inkedSignature.topLeft() - expectedSignature.topLeft()).manhattanLength(), 4);
    EXPECT_LE((inkedSignature.bottomRight() - expectedSignature.bottomRight()).manhattanLength(), 4);
    // The typed text reads along the page as shown, from its box's top left, and is not cut.
    const QRect expectedTyped = placement.rect(typed).toAlignedRect();
    const QRect inkedTyped = test::inkBox(after, expectedTyped.adjusted(-30, -30, 200, 30), isRed);
    ASSERT_FALSE(inkedTyped.isEmpty());
    EXPECT_NEAR(inkedTyped.left(), expectedTyped.left(), 6);
    EXPECT_GT(inkedTyped.width(), 2.5 * inkedTyped.height()) << "one line of eight letters";
    EXPECT_LT(inkedTyped.top() - expectedTyped.top(), 20);

    // The words kept under a stored highlight are the same pixels before and after.
    const QRect under = placement.rect(words).toAlignedRect();
    int both = 0, either = 0;
    for (int y = under.top(); y <= under.bottom(); ++y) {
      for (int x = under.left(); x <= under.right(); ++x) {
        const bool a = isDark(before.pixel(x, y)), b = isDark(after.pixel(x, y));
        both += a && b;
        either += a || b;
      }
    }
    ASSERT_GT(either, 100);
    EXPECT_GT(double(both) / either, 0.75);
  }
}

}  // namespace
}  // namespace tovrin
