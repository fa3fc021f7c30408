#pragma once
// The page view's own mouse cursors: an arrow, a text I-beam and a crosshair, 32 x 32 bitmaps in
// white and black. A cursor is registered with the host by name the first time it is shown and
// then activated by name; when that fails the host's system cursor of the same kind stands in.

#include <QByteArray>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace tovrin {

// The host's mouse-cursor channel. invoke throws when the host refuses a call.
class CursorChannel {
 public:
  virtual ~CursorChannel() = default;
  virtual QCoro::Task<> invoke(QString method, QVariantMap args, QPointer<QWidget> target) = 0;

  // Names already sent for registration on this channel.
  QSet<QString>& ready() { return ready_; }

  // The channel of this app: custom cursors become QCursors set on the target widget.
  static CursorChannel& shared();

 private:
  QSet<QString> ready_;
};

class BitmapCursor;

// A cursor shown for one pointer device over one widget.
class BitmapCursorSession {
 public:
  BitmapCursorSession(const BitmapCursor* cursor, QWidget* target, int device);
  const BitmapCursor& cursor() const { return *cursor_; }
  int device() const { return device_; }
  // Registers the cursor's bitmap once per channel, then activates it by name; falls back to
  // the system cursor of the same kind when either call fails.
  QCoro::Task<> activate(CursorChannel& channel = CursorChannel::shared()) const;

 private:
  const BitmapCursor* cursor_;
  QPointer<QWidget> target_;
  int device_;
};

class BitmapCursor {
 public:
  static constexpr int kSize = 32;

  BitmapCursor(QString name, QByteArray buffer, double hotX, double hotY);
  const QString& name() const { return name_; }
  // 32 x 32 pixels, rows from the top, each pixel red, green, blue, alpha.
  const QByteArray& buffer() const { return buffer_; }
  double hotX() const { return hotX_; }
  double hotY() const { return hotY_; }
  // The system cursor kind that stands in: "text", "precise" or "basic".
  QString systemKind() const;
  BitmapCursorSession createSession(QWidget* target, int device = 0) const;

 private:
  QString name_;
  QByteArray buffer_;
  double hotX_;
  double hotY_;
};

class MacCursors {
 public:
  static const BitmapCursor& arrow();
  static const BitmapCursor& ibeam();
  static const BitmapCursor& precise();
};

}  // namespace tovrin
