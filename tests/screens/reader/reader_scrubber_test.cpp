/*
 * Exercises ReaderScrubber by calling its seek, wheel and chevron entry points directly and
 * recording every onSeek call as a value and a scrubbing flag. seekTo takes a release flag, an x
 * position and the track width. The value runs linearly from 1 at x = 0 to the page count at the
 * full width. While dragging, a seek goes out once per whole page with scrubbing set; release or
 * cancel sends the final value with it cleared. ReaderScrubberPainter is tested separately by
 * painting into an image and reading pixels.
 */
#include "screens/reader/reader_scrubber.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QMouseEvent>

#include <QWheelEvent>

#include <utility>
#include <vector>

namespace tovrin {
namespace {



// Collects each onSeek call in order; attach replaces any earlier handler on the scrubber.
struct Recorder {
  std::vector<std::pair<double, bool>> seeks;
  void attach(ReaderScrubber& s) {
    s.onSeek = [this](double v, bool scrubbing) { seeks.emplace_back(v, scrubbing); };
  }
};

TEST(Scrubber, DragAcrossTenPagesSendsEachPageOnceThenTheFinalValue) {
  ReaderScrubber s;
  s.setCount(10);
  s.setValue(1);
  Recorder r;
  r.attach(s);
  // 181 moves across a 900-wide track: each x maps to 1 + x / 900 * 9, but a seek is sent only
  // when the whole page changes, giving pages 1 to 10 once each, page 1 included.
  for (int x = 0; x <= 900; x += 5) s.seekTo(false, x, 900);
  ASSERT_TRUE(s.dragValue().has_value());
  EXPECT_EQ(s.shownPage(), 10);
  // Release sends page 10 with scrubbing off and clears both the drag value and the last sent
  // page.
  s.seekTo(true, 900, 900);
  ASSERT_EQ(r.seeks.size(), 11u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(r.seeks[i], std::make_pair(double(i + 1), true));
  }
  EXPECT_EQ(r.seeks.back(), std::make_pair(10.0, false));
  EXPECT_FALSE(s.dragValue().has_value());
  EXPECT_FALSE(s.lastSentPage().has_value());
}

TEST(Scrubber, EdgesClampAndFinalValueIsFractional) {
  ReaderScrubber s;
  s.setCount(5);
  Recorder r;
  r.attach(s);
  // Positions beyond either end clamp to pages 1 and 5.
  s.seekTo(true, -40, 400);
  s.seekTo(true, 0, 400);
  s.seekTo(true, 400, 400);
  s.seekTo(true, 999, 400);
  s.seekTo(true, 150, 400);  // 0.375 * 4 + 1
  ASSERT_EQ(r.seeks.size(), 5u);
  EXPECT_EQ(r.seeks[0].first, 1);
  EXPECT_EQ(r.seeks[1].first, 1);
  EXPECT_EQ(r.seeks[2].first, 5);
  EXPECT_EQ(r.seeks[3].first, 5);
  EXPECT_DOUBLE_EQ(r.seeks[4].first, 2.5);
  // A zero-width track does nothing.
  s.seekTo(false, 10, 0);
  EXPECT_EQ(r.seeks.size(), 5u);
}

TEST(Scrubber, OnePageIgnoresPressesAndDisablesChevrons) {
  ReaderScrubber s;
  s.setCount(1);
  Recorder r;
  r.attach(s);
  // With a single page nothing can move, so presses send nothing and progress stays at 0.
  s.seekTo(false, 390, 400);
  s.seekTo(true, 400, 400);
  EXPECT_TRUE(r.seeks.empty());
  EXPECT_FALSE(s.previousButton()->isEnabled());
  EXPECT_FALSE(s.nextButton()->isEnabled());
  EXPECT_EQ(s.progress(), 0);
  EXPECT_EQ(s.pageLabel()->text(), "1 / 1");
}

TEST(Scrubber, WheelDownMovesForwardAndStaysAtTheEnds) {
  ReaderScrubber s;
  s.setCount(3);
  s.setValue(1);
  Recorder r;
  r.attach(s);
  s.wheelStep(120);   // up at page 1: page 1 again
  s.wheelStep(-120);  // down: forward
  s.wheelStep(0);
  s.setValue(3);
  s.wheelStep(-120);  // down at the last page: the last page again
  s.wheelStep(120);
  ASSERT_EQ(r.seeks.size(), 4u);
  EXPECT_EQ(r.seeks[0], std::make_pair(1.0, false));
  EXPECT_EQ(r.seeks[1], std::make_pair(2.0, false));
  EXPECT_EQ(r.seeks[2], std::make_pair(3.0, false));
  EXPECT_EQ(r.seeks[3], std::make_pair(2.0, false));

  // A real downward wheel event on the track.
  s.resize(400, 40);
  s.show();
  s.setValue(2);
  r.seeks.clear();
  // A y delta of -120 is a downward turn, so from page 2 it sends page 3.
  QWheelEvent down(QPointF(10, 10), s.track()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(s.track(), &down);
  ASSERT_EQ(r.seeks.size(), 1u);
  EXPECT_EQ(r.seeks[0].first, 3);
}

TEST(Scrubber, ChevronsAndCancel) {
  ReaderScrubber s;
  s.setCount(4);
  // A fractional value shows its whole page in the label, so 2.4 shows as 2.
  s.setValue(2.4);
  Recorder r;
  r.attach(s);
  EXPECT_EQ(s.pageLabel()->text(), "2 / 4");
  s.resize(600, 40);
  // Saves a snapshot to the temp directory for viewing; nothing reads it back.
  s.grab().save(QDir::temp().filePath(QStringLiteral("tovrin_scrubber.png")));
  // Both chevrons step from page 2: previous sends 1 and next sends 3, so a seek alone does not
  // move the value.
  s.previous();
  s.next();
  s.setValue(4);
  EXPECT_FALSE(s.nextButton()->isEnabled());
  s.next();  // disabled: nothing
  // A press at the left edge starts a drag on page 1; cancelling ends it by resending that
  // position with scrubbing off.
  s.seekTo(false, 0, 300);
  s.cancelDrag();
  ASSERT_EQ(r.seeks.size(), 4u);
  EXPECT_EQ(r.seeks[0], std::make_pair(1.0, false));
  EXPECT_EQ(r.seeks[1], std::make_pair(3.0, false));
  EXPECT_EQ(r.seeks[2], std::make_pair(1.0, true));
  EXPECT_EQ(r.seeks[3], std::make_pair(1.0, false));  // the drag position at cancel
  EXPECT_FALSE(s.dragValue().has_value());
}

TEST(ScrubberPainter, TrackFillAndThumbColours) {
  // Paints onto a fresh 212 by 32 image filled grey, so any pixel the painter leaves alone keeps
  // the fill.
  auto render = [](ReaderScrubberPainter painter) {
    QImage img(212, 32, QImage::Format_ARGB32);
    img.fill(0xFF808080);
    QPainter p(&img);
    painter.paint(p, img.size());
    return img;
  };
  // Half way: thumb at x = 6 + 200 * 0.5 = 106.
  const QImage light = render({0.5, false, false});
  EXPECT_EQ(light.pixelColor(40, 16), QColor::fromRgba(0xFF1D1D1F));  // filled part
  EXPECT_EQ(light.pixelColor(106, 16), QColor(Qt::white));             // thumb
  EXPECT_GT(light.pixelColor(180, 16).red(), 0xC0);  // light grey track
  EXPECT_LT(light.pixelColor(180, 16).red(), 0xF0);
  const QImage dark = render({0.5, true, false});
  EXPECT_EQ(dark.pixelColor(40, 16), QColor(Qt::white));
  EXPECT_EQ(dark.pixelColor(106, 16), QColor::fromRgba(0xFF2C2C2E));
  EXPECT_EQ(dark.pixelColor(180, 16), QColor::fromRgba(0xFF3A3A3C));
  // Nothing filled at the start; the bigger thumb while dragging reaches 8 px from its centre.
  const QImage start = render({0, false, false});
  EXPECT_NE(start.pixelColor(40, 16), QColor::fromRgba(0xFF1D1D1F));
  const QImage drag = render({0.5, false, true});
  // Seven pixels right of the centre falls inside the dragging thumb but outside the normal one.
  EXPECT_GT(drag.pixelColor(106 + 7, 16).red(), 0xE8);
  EXPECT_LT(light.pixelColor(106 + 7, 16).red(), 0xE8);
}

}  // namespace
}  // namespace tovrin
