/*
 * Builds three 32 x 32 cursor bitmaps from letter grids and shows them through a host cursor
 * channel. Each grid is painted into an RGBA buffer, and a BitmapCursor holds the name, buffer and
 * hotspot. A session, made for one widget and device, first asks the channel to create the cursor
 * by name (once per channel), then to set it. If either step fails, it asks for the system cursor
 * of the same kind. The app's channel stores created cursors as QCursors by name and sets them, or
 * a Qt standard shape, on the target widget.
 */
#include "widgets/mac_cursors.h"

#include <QCursor>
#include <QHash>
#include <QImage>
#include <QPixmap>

#include <array>
#include <stdexcept>

namespace tovrin {

namespace {

using Rows = std::array<QByteArray, BitmapCursor::kSize>;

Rows emptyRows() {
  Rows rows;
  // Each row starts at full length and transparent, so the drawing code may write any column from
  // 0 to 31.
  for (auto& row : rows) row = QByteArray(BitmapCursor::kSize, '.');
  return rows;
}

// "A" is opaque white, "B" to "K" opaque black, anything else (and a missing letter at the end
// of a short row) transparent.
QByteArray paint(const Rows& rows) {
  // 32 x 32 x 4 = 4096 bytes, all zero, so every pixel is transparent black until a letter sets
  // it.
  QByteArray buffer(BitmapCursor::kSize * BitmapCursor::kSize * 4, '\0');
  for (int y = 0; y < BitmapCursor::kSize; ++y) {
    for (int x = 0; x < BitmapCursor::kSize; ++x) {
      // Rows may be shorter than 32, as the arrow's are; the missing columns read as transparent.
      const char letter = x < rows[y].size() ? rows[y][x] : '.';
      // Row-major with 4 bytes per pixel, so pixel (x, y) starts at byte (y x 32 + x) x 4.
      char* px = buffer.data() + (y * BitmapCursor::kSize + x) * 4;
      if (letter == 'A') {
        px[0] = px[1] = px[2] = px[3] = char(255);
      } else if (letter >= 'B' && letter <= 'K') {
        // Only alpha is set; red, green and blue stay zero from the initial fill, which gives
        // black.
        px[3] = char(255);
      }
    }
  }
  return buffer;
}

QByteArray arrowBitmap() {
  static const char* const shape[] = {
      "A",         "AB",         "ABC",         "ABCD",     "ABCDE",     "ABCDEF",
      "ABCDEFG",   "ABCDEFGH",   "ABCDEFGHI",   "ABCDEFGHIJ", "ABCDEFGKKKK", "ABCDE.K",
      "ABCD..K",   "ABC....K",   "AB.....K",    "A.......K", "........K",
  };
  Rows rows = emptyRows();
  // The shape rows replace the top rows of the grid; the rows below them stay transparent.
  for (int i = 0; i < int(std::size(shape)); ++i) rows[i] = QByteArray(shape[i]);
  return paint(rows);
}

QByteArray crossBitmap() {
  Rows rows = emptyRows();
  // Draws a vertical and a horizontal bar over positions 6 to 25, each black at 16 with white
  // edges at 15 and 17. They cross around (16, 16), the hotspot that precise() passes.
  for (int i = 6; i <= 25; ++i) {
    rows[i][15] = 'A';
    rows[i][16] = 'B';
    rows[i][17] = 'A';
    rows[15][i] = 'A';
    rows[16][i] = 'B';
    rows[17][i] = 'A';
  }
  return paint(rows);
}

QByteArray ibeamBitmap() {
  Rows rows = emptyRows();
  // Caps along rows 6 to 7 and 24 to 25, across columns 10 to 21, are white outside and black
  // inside. The next loop draws the stem through them.
  for (int i = 10; i <= 21; ++i) {
    rows[6][i] = 'A';
    rows[7][i] = 'B';
    rows[24][i] = 'B';
    rows[25][i] = 'A';
  }
  for (int i = 6; i <= 25; ++i) {
    rows[i][15] = 'A';
    rows[i][16] = 'B';
    rows[i][17] = 'A';
  }
  rows[6][10] = rows[6][21] = rows[25][10] = rows[25][21] = 'A';
  return paint(rows);
}

class QtCursorChannel final : public CursorChannel {
 public:
  QCoro::Task<> invoke(QString method, QVariantMap args, QPointer<QWidget> target) override {
    const QString name = args.value(QStringLiteral("name")).toString();
    if (method == QLatin1String("createCustomCursor/windows")) {
      const QByteArray buffer = args.value(QStringLiteral("buffer")).toByteArray();
      const int width = args.value(QStringLiteral("width")).toInt();
      const int height = args.value(QStringLiteral("height")).toInt();
      // Checks that the buffer holds exactly width x height RGBA pixels before QImage reads it; 32
      // x 32 needs 4096 bytes.
      if (width <= 0 || height <= 0 || buffer.size() != width * height * 4)
        throw std::runtime_error("cursor bitmap has the wrong size");
      const QImage image = QImage(reinterpret_cast<const uchar*>(buffer.constData()), width, height,
                                  width * 4, QImage::Format_RGBA8888)
                               .copy();
      // insert replaces any cursor with the same name. The hotspot arrives as doubles and is
      // truncated to whole pixels.
      cursors_.insert(name, QCursor(QPixmap::fromImage(image), int(args.value(QStringLiteral("hotX")).toDouble()),
                                    int(args.value(QStringLiteral("hotY")).toDouble())));
    } else if (method == QLatin1String("setCustomCursor/windows")) {
      const auto it = cursors_.constFind(name);
      // Setting a cursor requires an earlier create on this channel; the throw sends the session
      // to its fallback.
      if (it == cursors_.constEnd()) throw std::runtime_error("cursor not registered");
      // The QPointer is null once the widget is gone; in that case nothing is set and no error is
      // raised.
      if (target) target->setCursor(*it);
    } else if (method == QLatin1String("activateSystemCursor")) {
      const QString kind = args.value(QStringLiteral("kind")).toString();
      // Any other kind, such as "basic", gets the arrow.
      const Qt::CursorShape shape = kind == QLatin1String("text")      ? Qt::IBeamCursor
                                    : kind == QLatin1String("precise") ? Qt::CrossCursor
                                                                       : Qt::ArrowCursor;
      if (target) target->setCursor(shape);
    } else {
      throw std::runtime_error("unknown cursor method");
    }
    // Nothing here suspends; co_return makes this function a coroutine that matches the Task
    // interface.
    co_return;
  }

 private:
  QHash<QString, QCursor> cursors_;
};

}  // namespace

CursorChannel& CursorChannel::shared() {
  static QtCursorChannel channel;
  return channel;
}

BitmapCursorSession::BitmapCursorSession(const BitmapCursor* cursor, QWidget* target, int device)
    : cursor_(cursor), target_(target), device_(device) {}

QCoro::Task<> BitmapCursorSession::activate(CursorChannel& channel) const {
  // Copied before the first suspension: the session may be a temporary.
  const BitmapCursor* cursor = cursor_;
  const QPointer<QWidget> target = target_;
  const int device = device_;
  // Built outside the awaits: GCC mishandles string literals inside co_await expressions.
  const QString createMethod = QStringLiteral("createCustomCursor/windows");
  const QString setMethod = QStringLiteral("setCustomCursor/windows");
  const QString systemMethod = QStringLiteral("activateSystemCursor");
  QVariantMap create;
  create.insert(QStringLiteral("name"), cursor->name());
  create.insert(QStringLiteral("buffer"), cursor->buffer());
  create.insert(QStringLiteral("width"), BitmapCursor::kSize);
  create.insert(QStringLiteral("height"), BitmapCursor::kSize);
  create.insert(QStringLiteral("hotX"), cursor->hotX());
  create.insert(QStringLiteral("hotY"), cursor->hotY());
  QVariantMap set;
  set.insert(QStringLiteral("name"), cursor->name());
  QVariantMap system;
  system.insert(QStringLiteral("device"), device);
  system.insert(QStringLiteral("kind"), cursor->systemKind());

  bool failed = false;
  try {
    // Create is sent only the first time a name is seen on this channel; later sessions go
    // straight to set.
    if (!channel.ready().contains(cursor->name())) {
      channel.ready().insert(cursor->name());
      co_await channel.invoke(createMethod, create, target);
    }
    co_await channel.invoke(setMethod, set, target);
  } catch (...) {
    failed = true;
  }
  // If both calls succeeded, the custom cursor is shown; otherwise the system cursor kind stands
  // in.
  if (!failed) co_return;
  try {
    co_await channel.invoke(systemMethod, system, target);
  } catch (...) {
    // Nothing more to fall back to: the cursor stays as it was.
  }
}

BitmapCursor::BitmapCursor(QString name, QByteArray buffer, double hotX, double hotY)
    : name_(std::move(name)), buffer_(std::move(buffer)), hotX_(hotX), hotY_(hotY) {}

QString BitmapCursor::systemKind() const {
  // The kind is chosen from the name: this file's ibeam cursor gives "text", its cross cursor
  // gives "precise", and the arrow gives "basic".
  if (name_.contains(QLatin1String("ibeam"))) return QStringLiteral("text");
  if (name_.contains(QLatin1String("cross"))) return QStringLiteral("precise");
  return QStringLiteral("basic");
}

BitmapCursorSession BitmapCursor::createSession(QWidget* target, int device) const {
  // The session stores this pointer, so the cursor must outlive the session; the cursors from
  // MacCursors are function-local statics.
  return BitmapCursorSession(this, target, device);
}

const BitmapCursor& MacCursors::arrow() {
  // Built once, on the first call, with its hotspot at (4, 2) in the arrow bitmap.
  static const BitmapCursor cursor(QStringLiteral("tovrin.mac.arrow"), arrowBitmap(), 4, 2);
  return cursor;
}

const BitmapCursor& MacCursors::ibeam() {
  static const BitmapCursor cursor(QStringLiteral("tovrin.mac.ibeam"), ibeamBitmap(), 16, 16);
  return cursor;
}

const BitmapCursor& MacCursors::precise() {
  static const BitmapCursor cursor(QStringLiteral("tovrin.mac.cross"), crossBitmap(), 16, 16);
  return cursor;
}

}  // namespace tovrin
