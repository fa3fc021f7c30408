/*
 * Writes and reads the frames a later start sends to the running instance. frame builds the 8-byte
 * header before the data, and forwardingPayload chains one frame per forwarded argument and ends
 * with the activation frame. ForwardingFrameReader buffers arriving bytes and peels complete
 * frames off the front.
 */
#include "single_instance.h"

#include <QtEndian>

namespace tovrin::host {

namespace {

constexpr qsizetype kHeaderBytes = 8;

QByteArray frame(quint32 tag, const QByteArray& data) {
  QByteArray bytes(kHeaderBytes, Qt::Uninitialized);
  qToLittleEndian<quint32>(tag, bytes.data());
  qToLittleEndian<quint32>(quint32(data.size()), bytes.data() + 4);
  return bytes + data;
}

}  // namespace

QByteArray encodeForwardingFrame(const ForwardingRecord& record) {
  return frame(quint32(record.tag), record.data);
}

QByteArray encodeActivationFrame() { return frame(kActivationTag, {}); }

QByteArray forwardingPayload(const QStringList& arguments) {
  QByteArray payload;
  for (const QString& argument : forwardedArguments(arguments)) {
    payload += encodeForwardingFrame(encodeForwardingRecord(argument));
  }
  return payload + encodeActivationFrame();
}

void ForwardingFrameReader::append(const QByteArray& bytes) {
  // Once the stream is malformed, further bytes are discarded, so the buffer stops growing.
  if (!malformed_) buffer_ += bytes;
}

ForwardingFrameReader::Frame ForwardingFrameReader::next() {
  if (malformed_) return {Kind::malformed, {}};
  // The header is judged as soon as it is in, before the data arrives, so an oversized count is
  // refused without waiting for its bytes.
  if (buffer_.size() < kHeaderBytes) return {};
  const auto tag = qFromLittleEndian<quint32>(buffer_.constData());
  const auto size = qFromLittleEndian<quint32>(buffer_.constData() + 4);
  const bool known = (tag == kForwardingTag && size <= kMaxForwardingDataBytes) || (tag == kActivationTag && size == 0);
  if (!known) {
    malformed_ = true;
    buffer_.clear();
    return {Kind::malformed, {}};
  }
  if (buffer_.size() < kHeaderBytes + qsizetype(size)) return {};
  Frame result;
  result.kind = tag == kActivationTag ? Kind::activation : Kind::record;
  result.record.tag = tag;
  result.record.data = buffer_.mid(kHeaderBytes, size);
  // Drops the consumed frame, so the next call starts at the following header.
  buffer_.remove(0, kHeaderBytes + size);
  return result;
}

}  // namespace tovrin::host
