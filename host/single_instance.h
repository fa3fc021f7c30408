#pragma once
// How a later start talks to the running instance over a byte stream: each forwarding record
// as a frame (tag, byte count, data; both numbers 32-bit little-endian), then one frame that
// asks the running window to come to the front.
#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

#include "forwarding_record.h"

namespace tovrin::host {

// Asks the running window to come to the front; carries no data.
inline constexpr quint32 kActivationTag = 0x54565246;  // T, V, R, F
// A path of 32767 UTF-16 units and its terminating NUL.
inline constexpr quint32 kMaxForwardingDataBytes = 65536;

QByteArray encodeForwardingFrame(const ForwardingRecord& record);
QByteArray encodeActivationFrame();
// Everything a later start sends: a record for each forwarded argument, then the activation.
QByteArray forwardingPayload(const QStringList& arguments);

// Splits what arrives from one peer into frames. An unknown tag, an oversized record or an
// activation frame with data make the stream malformed: nothing after that is read.
class ForwardingFrameReader {
 public:
  enum class Kind { needMore, record, activation, malformed };
  struct Frame {
    Kind kind = Kind::needMore;
    ForwardingRecord record;
  };

  void append(const QByteArray& bytes);
  Frame next();

 private:
  QByteArray buffer_;
  bool malformed_ = false;
};

}  // namespace tovrin::host
