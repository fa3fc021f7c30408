/*
 * Tests for the three bitmap cursors that MacCursors hands out and for how their sessions
 * activate. Each cursor's RGBA buffer is checked pixel by pixel against a rule for the expected
 * shape, and its name, hot spot and system kind are checked against a table. A RecordingChannel
 * stands in for the cursor channel: it logs every call and throws for the methods it is told to
 * fail. Through that log the tests show that each cursor is created once and then only set, and
 * that a failure falls back to the system cursor of the same kind. A last test uses activate()
 * with no channel and reads back the bitmap cursor put on the widget.
 */
#include "widgets/mac_cursors.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QWidget>

#include <stdexcept>

namespace tovrin {
namespace {

// How a pixel is classed: opaque white, opaque black or fully transparent.
enum class Px { clear, white, black };

// Reads four bytes at (row * 32 + col) * 4, so row 1, col 2 starts at byte 136. Any other colour
// or partial alpha fails the EXPECT and is then reported as clear.
Px pixel(const BitmapCursor& cursor, int row, int col) {
  const auto* p = reinterpret_cast<const uchar*>(cursor.buffer().constData()) + (row * 32 + col) * 4;
  if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) return Px::white;
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255) return Px::black;
  EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) << "row " << row << " col " << col;
  return Px::clear;
}

// Compares a whole bitmap with a function that says what each pixel should be.
template <typename Expect>
void expectBitmap(const BitmapCursor& cursor, Expect expect) {
  // 32 × 32 pixels × 4 bytes is 4096. Asserting this first keeps pixel() inside the buffer.
  ASSERT_EQ(cursor.buffer().size(), 4096);
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col)
      ASSERT_EQ(pixel(cursor, row, col), expect(row, col)) << cursor.name().toStdString() << " row " << row
                                                           << " col " << col;
}

TEST(MacCursors, ArrowBitmap) {
  // Each string is one row starting at column 0. 'A' is white, 'B' to 'K' are black and '.' is
  // clear. Columns past the string and rows past 16 are clear.
  const char* rows[] = {"A",          "AB",          "ABC",     "ABCD",     "ABCDE",    "ABCDEF",
                        "ABCDEFG",    "ABCDEFGH",    "ABCDEFGHI", "ABCDEFGHIJ", "ABCDEFGKKKK", "ABCDE.K",
                        "ABCD..K",    "ABC....K",    "AB.....K", "A.......K", "........K"};
  expectBitmap(MacCursors::arrow(), [&](int row, int col) {
    if (row > 16) return Px::clear;
    const QByteArray line(rows[row]);
    if (col >= line.size()) return Px::clear;
    const char c = line[col];
    return c == 'A' ? Px::white : (c >= 'B' && c <= 'K') ? Px::black : Px::clear;
  });
}

TEST(MacCursors, CrosshairBitmap) {
  // The row rules come first, so they decide the pixels where the two bars cross. The vertical
  // bar's rule only covers rows 6 to 25 outside rows 15 to 17.
  expectBitmap(MacCursors::precise(), [](int row, int col) {
    const bool span = col >= 6 && col <= 25;
    if (row == 15 && span) return Px::white;
    if (row == 16 && span) return col == 15 ? Px::white : Px::black;
    if (row == 17 && span) return col == 16 ? Px::black : Px::white;
    if (row >= 6 && row <= 25 && col >= 15 && col <= 17) return col == 16 ? Px::black : Px::white;
    return Px::clear;
  });
  // Centre black; white above and to the left of it, black below and to the right.
  const BitmapCursor& cross = MacCursors::precise();
  // Spot checks on the centre pixel (16, 16) and its four neighbours.
  EXPECT_EQ(pixel(cross, 16, 16), Px::black);
  EXPECT_EQ(pixel(cross, 15, 16), Px::white);
  EXPECT_EQ(pixel(cross, 16, 15), Px::white);
  EXPECT_EQ(pixel(cross, 17, 16), Px::black);
  EXPECT_EQ(pixel(cross, 16, 17), Px::black);
}

TEST(MacCursors, IbeamBitmap) {
  // Rows 6/25 and 7/24 are the serifs across columns 10 to 21. Rows 8 to 23 are the three-pixel
  // stem, black in column 16 between white edges.
  expectBitmap(MacCursors::ibeam(), [](int row, int col) {
    if (row == 6 || row == 25) {
      if (col >= 10 && col <= 15) return Px::white;
      if (col == 16) return Px::black;
      if (col >= 17 && col <= 21) return Px::white;
      return Px::clear;
    }
    if (row == 7 || row == 24) {
      if (col >= 10 && col <= 14) return Px::black;
      if (col == 15 || col == 17) return Px::white;
      if (col == 16) return Px::black;
      if (col >= 18 && col <= 21) return Px::black;
      return Px::clear;
    }
    if (row >= 8 && row <= 23 && col >= 15 && col <= 17) return col == 16 ? Px::black : Px::white;
    return Px::clear;
  });
}

TEST(MacCursors, NamesAndHotSpots) {
  struct Case {
    const BitmapCursor& cursor;
    const char* name;
    double hotX, hotY;
    const char* kind;
  } cases[] = {
      {MacCursors::arrow(), "tovrin.mac.arrow", 4, 2, "basic"},
      {MacCursors::ibeam(), "tovrin.mac.ibeam", 16, 16, "text"},
      {MacCursors::precise(), "tovrin.mac.cross", 16, 16, "precise"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cursor.name(), QString::fromLatin1(c.name));
    EXPECT_EQ(c.cursor.hotX(), c.hotX) << c.name;
    EXPECT_EQ(c.cursor.hotY(), c.hotY) << c.name;
    EXPECT_EQ(c.cursor.systemKind(), QString::fromLatin1(c.kind));
  }
  // Equal addresses show that arrow() returns one shared object on each call.
  EXPECT_EQ(&MacCursors::arrow(), &MacCursors::arrow());
}

// Records every call; fails the methods it is told to fail.
class RecordingChannel : public CursorChannel {
 public:
  struct Call {
    QString method;
    QVariantMap args;
  };
  QList<Call> calls;
  QSet<QString> failing;

  // The call is logged before the throw, so refused calls also appear in calls.
  QCoro::Task<> invoke(QString method, QVariantMap args, QPointer<QWidget>) override {
    calls.append({method, args});
    if (failing.contains(method)) throw std::runtime_error("refused");
    co_return;
  }
  QStringList methods() const {
    QStringList out;
    for (const Call& c : calls) out << c.method;
    return out;
  }
};

// Two sessions of the same cursor register it only on the first activation. A different name
// registers again.
TEST(MacCursors, RegistersOncePerNameThenOnlyActivates) {
  RecordingChannel channel;
  QWidget widget;
  test::await(MacCursors::arrow().createSession(&widget).activate(channel));
  test::await(MacCursors::arrow().createSession(&widget).activate(channel));
  test::await(MacCursors::ibeam().createSession(&widget).activate(channel));
  EXPECT_EQ(channel.methods(), (QStringList{"createCustomCursor/windows", "setCustomCursor/windows",
                                            "setCustomCursor/windows", "createCustomCursor/windows",
                                            "setCustomCursor/windows"}));
  // Only the create call carries the bitmap, its size and its hot spot. The set call carries just
  // the name.
  const QVariantMap& create = channel.calls[0].args;
  EXPECT_EQ(create.value("name").toString(), "tovrin.mac.arrow");
  EXPECT_EQ(create.value("buffer").toByteArray(), MacCursors::arrow().buffer());
  EXPECT_EQ(create.value("width").toInt(), 32);
  EXPECT_EQ(create.value("height").toInt(), 32);
  EXPECT_EQ(create.value("hotX").toDouble(), 4.0);
  EXPECT_EQ(create.value("hotY").toDouble(), 2.0);
  EXPECT_EQ(channel.calls[1].args, (QVariantMap{{"name", "tovrin.mac.arrow"}}));
}

TEST(MacCursors, FailuresFallBackToTheSystemCursorOfTheSameKind) {
  RecordingChannel channel;
  channel.failing = {"createCustomCursor/windows"};
  QWidget widget;
  // The failed create is followed by activateSystemCursor, passing the session's device number and
  // the cursor's system kind.
  test::await(MacCursors::ibeam().createSession(&widget, 7).activate(channel));
  EXPECT_EQ(channel.methods(), (QStringList{"createCustomCursor/windows", "activateSystemCursor"}));
  EXPECT_EQ(channel.calls[1].args, (QVariantMap{{"device", 7}, {"kind", "text"}}));

  // The failed name stays registered: later shows only activate, and fall back while that fails.
  channel.calls.clear();
  // Even with both the set and the fallback refused, the awaited activate still returns.
  channel.failing = {"setCustomCursor/windows", "activateSystemCursor"};
  test::await(MacCursors::ibeam().createSession(&widget, 7).activate(channel));
  EXPECT_EQ(channel.methods(), (QStringList{"setCustomCursor/windows", "activateSystemCursor"}));

  channel.calls.clear();
  // No device is given here; only the kind of the fallback is checked.
  test::await(MacCursors::precise().createSession(&widget).activate(channel));
  EXPECT_EQ(channel.calls.last().args.value("kind").toString(), "precise");
}

TEST(MacCursors, AppChannelSetsTheBitmapCursorOnTheWidget) {
  QWidget widget;
  // With no channel argument, the cursor goes onto the widget itself. Pixel (0, 0) is the arrow's
  // white 'A' and (1, 1) is its black 'B'.
  test::await(MacCursors::arrow().createSession(&widget).activate());
  EXPECT_EQ(widget.cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(widget.cursor().hotSpot(), QPoint(4, 2));
  const QImage image = widget.cursor().pixmap().toImage().convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(image.size(), QSize(32, 32));
  EXPECT_EQ(image.pixel(0, 0), qRgba(255, 255, 255, 255));
  EXPECT_EQ(image.pixel(1, 1), qRgba(0, 0, 0, 255));
  EXPECT_EQ(qAlpha(image.pixel(31, 31)), 0);
}

}  // namespace
}  // namespace tovrin
