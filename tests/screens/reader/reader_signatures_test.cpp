/*
 * Tests how signatures are placed on a page. The pure geometry checks cover sizing a new box to
 * its page and moving or resizing a placed box by view-pixel drags. The reader runs open the
 * signature pad, place a signature with a tap, drag it, change its opacity, delete it and undo,
 * and check the picture drawn on a rotated page. The wiring tests start signing without awaiting
 * it and wait for the pad to show as a top-level widget. They drive the pad through its buttons,
 * then compare the document state, the app's store and grabbed pixels. Page rectangles are in
 * points with top numerically above bottom.
 */
#include "widgets/transient_bar.h"
#include "screens/reader/reader_signatures.h"

#include "reader_fixtures_support.h"
#include "widgets/run_detached.h"
#include "screens/tools/signature_pad.h"
#include "services/engine/program/page_placement.h"
#include "services/editing/signature_image.h"
#include "widgets/icon_button.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>

namespace tovrin {
namespace {

using test::waitUntil;

// Builds a signature with the fixed id "s1" and the given edges; callers pass top greater than
// bottom, as page points run upward.
PdfSignature signatureAt(double left, double top, double right, double bottom) {
  PdfSignature s;
  s.id = QStringLiteral("s1");
  s.left = left;
  s.top = top;
  s.right = right;
  s.bottom = bottom;
  return s;
}

TEST(SignaturePlacement, SizedToThePageCentredAndKeptOnIt) {
  struct Case {
    const char* name;
    double w, h, x, y, aspect;
    PageRect expected;
  };
  // The aspect a drawn or typed signature gets, about 2.857. On a 612-point page the box is 195.84
  // wide (0.32 of 612), so its height is 195.84 / 2.857.
  const double drawn = 2400.0 / 840.0;
  const double lh = 195.84 / drawn;  // 68.544
  // Each case gives the page size, the tap and the aspect. In the corner cases the box is shifted
  // until it touches the edges, e.g. a tap at (0, 0) yields left 0 and bottom 0. Out-of-range
  // aspects are clamped before use. On the tiny 100-point page both sides come from the page: 72
  // wide and 28 high.
  const std::vector<Case> cases{
      {"letter page, drawn", 612, 792, 306, 396, drawn, {306 - 97.92, 396 + lh / 2, 306 + 97.92, 396 - lh / 2}},
      {"narrow page: 0.72 W", 150, 200, 75, 100, drawn, {21, 100 + 108 / drawn / 2, 129, 100 - 108 / drawn / 2}},
      {"corner tap stays on the page", 612, 792, 0, 0, drawn, {0, lh, 195.84, 0}},
      {"far corner", 612, 792, 612, 792, drawn, {612 - 195.84, 792, 612, 792 - lh}},
      {"aspect 20 is 10", 612, 792, 306, 396, 20, {208.08, 396 + 18, 403.92, 396 - 18}},
      {"aspect 0.2 is 0.35: height capped at 0.28 H", 612, 792, 306, 396, 0.2,
       {208.08, 396 + 110.88, 403.92, 396 - 110.88}},
      {"tiny page: 0.28 H below 36", 100, 100, 50, 50, drawn, {14, 64, 86, 36}},
  };
  for (const Case& c : cases) {
    // The box is centred on the tap, then kept inside the w by h page.
    const PageRect r = placedSignatureBox(c.w, c.h, PagePoint{c.x, c.y}, c.aspect);
    EXPECT_NEAR(r.left, c.expected.left, 1e-6) << c.name;
    EXPECT_NEAR(r.top, c.expected.top, 1e-6) << c.name;
    EXPECT_NEAR(r.right, c.expected.right, 1e-6) << c.name;
    EXPECT_NEAR(r.bottom, c.expected.bottom, 1e-6) << c.name;
  }
}

TEST(SignaturePlacement, MovingAndResizing) {
  const PdfSignature s = signatureAt(100, 300, 250, 240);  // 150 x 60
  // 1.5 view pixels a point: a drag of (30, 30) moves right 20 and down (lower) 20.
  std::optional<PageRect> moved = nudgedSignatureBox(s, 612, 792, 1.5, 1.5, QPointF(30, 30));
  ASSERT_TRUE(moved);
  EXPECT_DOUBLE_EQ(moved->left, 120);
  EXPECT_DOUBLE_EQ(moved->bottom, 220);
  EXPECT_DOUBLE_EQ(moved->top, 280);
  // Dragged far off: it stays on the page.
  moved = nudgedSignatureBox(s, 612, 792, 1.5, 1.5, QPointF(-1000, 5000));
  EXPECT_DOUBLE_EQ(moved->left, 0);
  EXPECT_DOUBLE_EQ(moved->bottom, 0);
  // A zero view scale cannot convert pixels to points, so no box is returned.
  EXPECT_FALSE(nudgedSignatureBox(s, 612, 792, 0, 1.5, QPointF(1, 1)));

  // (30, 10) at 1.5: grows 20 points wide, the aspect 2.5 kept, the top and left stay.
  std::optional<PageRect> grown = resizedSignatureBox(s, 612, 1.5, 1.5, QPointF(30, 10));
  ASSERT_TRUE(grown);
  EXPECT_DOUBLE_EQ(grown->left, 100);
  EXPECT_DOUBLE_EQ(grown->top, 300);
  EXPECT_DOUBLE_EQ(grown->right, 270);
  EXPECT_DOUBLE_EQ(grown->bottom, 300 - 68);
  // Shrunk hard: 48 points wide and 24 high at least.
  grown = resizedSignatureBox(s, 612, 1.5, 1.5, QPointF(-900, -900));
  // The floors are independent of the aspect: 48 by 24 is 2:1, not the box's 2.5:1.
  EXPECT_DOUBLE_EQ(grown->right - grown->left, 48);
  EXPECT_DOUBLE_EQ(grown->top - grown->bottom, 24);
  // A box whose top is below 24 points keeps its bottom at 0.
  const PdfSignature low = signatureAt(10, 20, 70, 2);
  grown = resizedSignatureBox(low, 612, 1, 1, QPointF(-100, -100));
  EXPECT_DOUBLE_EQ(grown->bottom, 0);
  EXPECT_DOUBLE_EQ(grown->top, 20);
  // A negative scale is refused like a zero one.
  EXPECT_FALSE(resizedSignatureBox(s, 612, 1, -1, QPointF(1, 1)));
}

struct ReaderSignaturesWiring : test::ReaderFixture {
  // Polls the top-level widgets for a visible pad. If several are visible, the last one found
  // wins; if none shows before waitUntil gives up, this returns nullptr.
  SignatureDialog* pad() {
    SignatureDialog* found = nullptr;
    waitUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<SignatureDialog*>(w); d && d->isVisible()) found = d;
      }
      return found != nullptr;
    });
    return found;
  }
  // Only boxes that are children of the page view count, so this drops to zero once the reader
  // removes them.
  QList<SignatureBox*> boxes() { return reader->pageView()->findChildren<SignatureBox*>(); }
  // start() is not awaited, so the test can go on to find and drive the pad it opens.
  void startSign() { runDetached(reader.get(), reader->signatures()->start()); }
};

void mouse(QWidget* target, QEvent::Type type, QPointF at, QPointF global) {
  // A move carries no changed button but keeps the left button held, so it reads as a drag. A
  // release reports the left button with none held. sendEvent delivers the event at once, before
  // this returns.
  QMouseEvent event(type, at, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TEST_F(ReaderSignaturesWiring, TypedSignaturePlacedMovedAdjustedDeletedAndUndone) {
  open(1, 1);
  ASSERT_TRUE(ready());
  startSign();
  SignatureDialog* dialog = pad();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->signatureMode(), SignatureDialog::drawMode);  // no personal signature yet
  dialog->nameField()->setText(QStringLiteral("Ada"));
  // Turns the caption on, which the pending state reports as pendingShowCaption.
  dialog->captionBox()->click();
  dialog->useButton()->click();
  ASSERT_TRUE(waitUntil([&] { return reader->document().is(ReaderMode::sign); }));
  const ReaderScreenState& s = reader->state();
  const ReaderDocument& d = reader->document();
  ASSERT_TRUE(d.pendingSignaturePng().has_value());
  EXPECT_EQ(s.pendingSigner, "Ada");
  EXPECT_DOUBLE_EQ(s.pendingAspect, 2400.0 / 840.0);
  EXPECT_TRUE(s.pendingShowCaption);
  EXPECT_EQ(s.menuTab, ReaderMenuTab::edit);
  // Only a picture chosen through upload is kept as the personal signature (see the next test).
  EXPECT_FALSE(app->savedSignaturePng().has_value());  // a typed signature is never saved
  EXPECT_TRUE(reader->signatures()->signDock()->isVisibleTo(reader.get()));

  // The tap in sign mode places it.
  test::await(reader->onRasterTap(PageHit{1, PagePoint{306, 396}}));
  ASSERT_EQ(d.signatures().size(), 1);
  const PdfSignature placed = d.signatures()[0];
  EXPECT_NEAR(placed.right - placed.left, 195.84, 1e-6);
  EXPECT_EQ(placed.signer, "Ada");
  EXPECT_TRUE(placed.showCaption);
  // Placement fills in a default contrast; the dock later shows it rounded as "1.1".
  EXPECT_DOUBLE_EQ(placed.contrast, 1.12);
  EXPECT_FALSE(d.is(ReaderMode::sign));
  EXPECT_FALSE(d.pendingSignaturePng().has_value());
  EXPECT_EQ(d.activeSignatureId(), placed.id);
  EXPECT_EQ(test::await(app->signaturesFor(path)).size(), 1);
  EXPECT_FALSE(reader->signatures()->signDock()->isVisibleTo(reader.get()));
  EXPECT_TRUE(reader->signatures()->adjustDock()->isVisibleTo(reader.get()));
  EXPECT_TRUE(d.history().canUndo());
  // The bar that says what to do next leaves the dock's sliders free.
  TransientBarHost* bar = TransientBars::hostFor(reader.get());
  ASSERT_TRUE(waitUntil([&] { return bar->isShowing() && bar->isVisible(); }));
  for (QSlider* slider : {reader->signatures()->opacitySlider(), reader->signatures()->contrastSlider()}) {
    // Maps the slider into the bar's parent so both rectangles are in the same coordinates.
    const QRect area(slider->mapTo(bar->parentWidget(), QPoint(0, 0)), slider->size());
    EXPECT_FALSE(bar->geometry().intersects(area)) << area.y() << " under the bar at " << bar->geometry().y();
  }

  // Its box shows on the page; a drag on the picture moves it by points, one undo step more.
  ASSERT_TRUE(waitUntil([&] { return boxes().size() == 1 && boxes()[0]->isVisible(); }));
  SignatureBox* box = boxes()[0];
  EXPECT_TRUE(box->selected());
  {
    // The caption lies inside the signature's own box, in its lower part, as in an export: the
    // room below and beside it (the handle's) holds none of its blue.
    const QImage shown = box->grab().toImage().scaled(box->size());
    // The signature's own area excludes an 18-pixel strip at the right and bottom, where the
    // handle sits.
    const QRect record(0, 0, box->width() - 18, box->height() - 18);
    int inside = 0, outside = 0, high = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const QRgb c = shown.pixel(x, y);
        // Counts only clearly blue, mostly opaque pixels: the caption's ink.
        if (!(qBlue(c) > qRed(c) + 60 && qBlue(c) > qGreen(c) + 20 && qAlpha(c) > 128)) continue;
        if (!record.contains(x, y)) ++outside;
        else if (y < record.height() * 2 / 5) ++high;
        else ++inside;
      }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(high, 0);
  }
  // View pixels per point on each axis, used to turn the pixel drag back into points.
  const double sx = box->pageRect().width() / 612;
  const double sy = box->pageRect().height() / 792;
  const QPointF at = box->pictureRect().center();
  const QPointF g = box->mapToGlobal(at);
  mouse(box, QEvent::MouseButtonPress, at, g);
  mouse(box, QEvent::MouseMove, at + QPointF(20, 10), g + QPointF(20, 10));
  // Before release the drag is only an offset on the box; the document changes on release.
  EXPECT_EQ(box->moveOffset(), QPointF(20, 10));
  mouse(box, QEvent::MouseButtonRelease, at + QPointF(20, 10), g + QPointF(20, 10));
  ASSERT_TRUE(waitUntil([&] { return d.signatures()[0].left != placed.left; }));
  // 20 pixels right is 20 / sx points; 10 pixels down lowers the bottom by 10 / sy points.
  EXPECT_NEAR(d.signatures()[0].left, placed.left + 20 / sx, 1e-6);
  EXPECT_NEAR(d.signatures()[0].bottom, placed.bottom - 10 / sy, 1e-6);
  // The store is written asynchronously, so it is polled until it matches the document.
  EXPECT_TRUE(waitUntil([&] { return test::await(app->signaturesFor(path))[0].left == d.signatures()[0].left; }));

  // The opacity slider writes the store and takes no undo step.
  QSlider* opacity = reader->signatures()->opacitySlider();
  // The slider runs in percent: 100 is opacity 1.0, and 40 below becomes 0.4.
  EXPECT_EQ(opacity->value(), 100);
  opacity->setValue(40);
  EXPECT_DOUBLE_EQ(d.signatures()[0].opacity, 0.4);
  EXPECT_EQ(reader->signatures()->opacityValue()->text(), "40%");
  EXPECT_EQ(reader->signatures()->contrastValue()->text(), "1.1");
  ASSERT_TRUE(waitUntil([&] { return test::await(app->signaturesFor(path))[0].opacity == 0.4; }));

  // Delete, then undo twice: back at the placed spot.
  reader->signatures()->deleteButton()->click();
  ASSERT_TRUE(waitUntil([&] { return d.signatures().isEmpty(); }));
  EXPECT_FALSE(d.activeSignatureId().has_value());
  EXPECT_TRUE(waitUntil([&] { return boxes().isEmpty(); }));
  // The first undo brings back the deleted signature. Opacity added no step, so the second undo
  // reverts the drag and the signature returns to its placed left edge.
  test::await(reader->undo());
  ASSERT_EQ(d.signatures().size(), 1);
  EXPECT_TRUE(waitUntil([&] { return boxes().size() == 1; }));
  test::await(reader->undo());
  ASSERT_EQ(d.signatures().size(), 1);
  EXPECT_DOUBLE_EQ(d.signatures()[0].left, placed.left);
}

TEST_F(ReaderSignaturesWiring, UploadBecomesThePersonalSignatureAndSelectingUnlocks) {
  open(1, 1);
  ASSERT_TRUE(ready());
  // A saved personal signature opens the pad in upload mode; using it saves it again with the name.
  QImage scan(300, 100, QImage::Format_RGB32);
  scan.fill(Qt::white);
  {
    QPainter p(&scan);
    p.setPen(QPen(Qt::black, 6));
    p.drawLine(30, 70, 270, 30);
  }
  test::await(app->savePersonalSignature(test::pngOf(scan), QStringLiteral("Grace")));

  startSign();
  SignatureDialog* dialog = pad();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->signatureMode(), SignatureDialog::uploadMode);
  EXPECT_EQ(dialog->nameField()->text(), "Grace");
  // The picture the pad prepared from the upload. It must equal what gets saved and give the
  // pending aspect.
  const QByteArray prepared = dialog->uploadedPicture().value();
  dialog->useButton()->click();
  ASSERT_TRUE(waitUntil([&] { return reader->document().is(ReaderMode::sign); }));
  EXPECT_EQ(app->savedSignaturePng(), prepared);
  EXPECT_DOUBLE_EQ(reader->state().pendingAspect, SignatureImage::aspectOf(prepared));

  test::await(reader->onRasterTap(PageHit{1, PagePoint{100, 100}}));
  ASSERT_EQ(reader->document().signatures().size(), 1);
  // Clears the selection and rebuilds so the box shows unselected before the lock test.
  reader->document().setActiveSignature(std::nullopt);
  reader->rebuild();

  // Selecting a placed signature in a locked document clears the flag.
  test::await(app->markLocked(path));
  // The lock is set in the store, and the document reads it again before the box is pressed.
  reader->document().rereadLock();
  ASSERT_TRUE(waitUntil([&] { return boxes().size() == 1; }));
  SignatureBox* box = boxes()[0];
  EXPECT_FALSE(box->selected());
  const QPointF at = box->pictureRect().center();
  // A press alone, with no release, is enough to select the box.
  mouse(box, QEvent::MouseButtonPress, at, box->mapToGlobal(at));
  EXPECT_EQ(reader->document().activeSignatureId(), reader->document().signatures()[0].id);
  EXPECT_FALSE(reader->document().locked());
  EXPECT_TRUE(box->selected());
  // The store's lock flag is cleared asynchronously.
  EXPECT_TRUE(waitUntil([&] { return !app->isLocked(path); }));

  // Cancelled pad: nothing changes.
  startSign();
  dialog = pad();
  ASSERT_NE(dialog, nullptr);
  dialog->cancelButton()->click();
  // Lets the cancelled start() finish before checking that the mode and signatures are unchanged.
  test::settle();
  EXPECT_FALSE(reader->document().is(ReaderMode::sign));
  EXPECT_EQ(reader->document().signatures().size(), 1);
}

TEST_F(ReaderSignaturesWiring, OnATurnedPageTheSignatureIsPlacedAndFittedAsShown) {
  // A single letter page rotated 90 degrees, opened in place of the default fixture.
  path = test::writeFixturePdf(dir.path(), QStringLiteral("turned.pdf"), {test::ViewPage{612, 792, 90, {}}});
  openFile(path);
  ASSERT_TRUE(ready());
  QWidget* frame = nullptr;
  // Shown: drawn, and so its turn is known.
  ASSERT_TRUE(waitUntil([&] {
    return (frame = reader->rasterKey()->pageFrame(1)) != nullptr && !reader->rasterKey()->pageImage(1).isNull();
  }));
  const EnginePage page = *reader->rasterKey()->pageAt(1);
  ASSERT_TRUE(page.rotationKnown());
  // Maps between the frame's pixels and page points, taking the page's rotation into account.
  const PagePlacement shown = PagePlacement::inFrame(page, QRectF(QPointF(0, 0), frame->size()));

  // A small uploaded picture, 3:1: 120 x 40 pixels are 90 x 30 points at its own size.
  QImage small(120, 40, QImage::Format_ARGB32);
  small.fill(QColor(0, 150, 40));
  ReaderScreenState& s = reader->state();
  ReaderDocument& d = reader->document();
  // The pending aspect and picture are set directly, bypassing the pad.
  s.pendingAspect = 3;
  d.startSigning(test::pngOf(small));
  const QPointF tap(400, 300);
  // The tap is given in frame pixels and converted to page points.
  test::await(reader->onRasterTap(PageHit{1, shown.pagePoint(tap)}));
  ASSERT_EQ(d.signatures().size(), 1);
  const PdfSignature placed = d.signatures()[0];
  // Sized to the page as shown (792 points wide), with the picture's shape, centred on the tap.
  const PageRect turned = shown.turned(PageRect{placed.left, placed.top, placed.right, placed.bottom});
  const PagePoint tapped = shown.turned(shown.pagePoint(tap));
  EXPECT_NEAR(turned.width(), 0.32 * 792, 1e-6);
  EXPECT_NEAR(turned.width() / turned.height(), 3, 1e-6);
  EXPECT_NEAR((turned.left + turned.right) / 2, tapped.x, 1e-6);
  EXPECT_NEAR((turned.top + turned.bottom) / 2, tapped.y, 1e-6);

  // The picture keeps its own size in the box, as export and print draw it.
  d.setActiveSignature(std::nullopt);
  reader->rebuild();
  test::settle(100);
  const PagePlacement now = PagePlacement::inFrame(page, QRectF(QPointF(0, 0), frame->size()));
  const QRectF box = now.rect({placed.left, placed.top, placed.right, placed.bottom});
  const QImage page1 = frame->grab().toImage();
  // The rectangle the picture fills at its own size inside the box; export and print use the same
  // fit.
  const QRectF expected = SignatureImage::fitInBox(small.size(), box, now.scaleY());
  QRect inked;
  for (int y = 0; y < page1.height(); ++y)
    for (int x = 0; x < page1.width(); ++x) {
      const QRgb c = page1.pixel(x, y);
      // Matches the picture's fill colour (0, 150, 40) and grows the bounding rectangle of all
      // matches.
      if (qGreen(c) > 100 && qGreen(c) - qRed(c) > 50 && qGreen(c) - qBlue(c) > 50) inked |= QRect(x, y, 1, 1);
    }
  EXPECT_NEAR(inked.left(), expected.left(), 2);
  EXPECT_NEAR(inked.top(), expected.top(), 2);
  // QRect's right and bottom are inclusive, hence + 1 to compare with the QRectF edges.
  EXPECT_NEAR(inked.right() + 1, expected.right(), 2);
  EXPECT_NEAR(inked.bottom() + 1, expected.bottom(), 2);
  EXPECT_LT(expected.width(), 0.5 * box.width());

  // Dragging right and pulling the corner follow the screen.
  const QRectF pageRect(QPointF(0, 0), frame->size());
  // Moves by 30 view pixels to the right. On screen the box shifts right and keeps its top, even
  // though the page is rotated underneath.
  test::await(reader->signatures()->moveSignature(placed.id, page, pageRect, {30, 0}));
  PdfSignature moved = d.signatures()[0];
  const QRectF after = now.rect({moved.left, moved.top, moved.right, moved.bottom});
  EXPECT_NEAR(after.left(), box.left() + 30, 0.5);
  EXPECT_NEAR(after.top(), box.top(), 1e-6);
  // Pulls the corner 60 view pixels right: the top-left stays and the shape is kept.
  test::await(reader->signatures()->resizeSignature(placed.id, page, pageRect, {60, 0}));
  moved = d.signatures()[0];
  const QRectF grown = now.rect({moved.left, moved.top, moved.right, moved.bottom});
  EXPECT_NEAR(grown.left(), after.left(), 1e-6);
  EXPECT_NEAR(grown.top(), after.top(), 1e-6);
  EXPECT_NEAR(grown.width(), after.width() + 60, 1);
  EXPECT_NEAR(grown.width() / grown.height(), after.width() / after.height(), 1e-6);
}

}  // namespace
}  // namespace tovrin
