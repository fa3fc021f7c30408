#pragma once
// The record a later start uses to hand one PDF path to the running instance, and the filter
// that picks which of its arguments are handed on.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

#include "forwarding_rules.h"

namespace tovrin::host {

struct ForwardingRecord {
  quint64 tag = kForwardingTag;
  // The path as little-endian UTF-16 units followed by one terminating NUL unit.
  QByteArray data;
};

ForwardingRecord encodeForwardingRecord(const QString& path);

// The path a record carries, or nothing when the record is not accepted (another tag, or fewer
// than two bytes). The last unit is dropped as the terminating NUL; an odd last byte is ignored.
// An accepted record may still carry an empty path, which the caller drops.
std::optional<QString> decodeForwardingRecord(const ForwardingRecord& record);

// The arguments a later start forwards: each one whose last four units, lower-cased, read
// ".pdf", unchanged and in order.
QStringList forwardedArguments(const QStringList& arguments);

}  // namespace tovrin::host
