/*
 * Turns a path into the byte record a later start sends and reads it back, leaving the reading
 * rules to forwardedPath. It also keeps only the ".pdf" arguments for forwarding.
 */
#include "forwarding_record.h"

namespace tovrin::host {

ForwardingRecord encodeForwardingRecord(const QString& path) {
  ForwardingRecord record;
  // Each unit takes two bytes and the NUL takes two more, so "a.pdf" fills 12 bytes in one
  // allocation.
  record.data.reserve((path.size() + 1) * 2);
  for (const QChar unit : path) {
    const char16_t value = unit.unicode();
    record.data.append(char(value & 0xFF));
    record.data.append(char(value >> 8));
  }
  record.data.append(2, '\0');
  return record;
}

std::optional<QString> decodeForwardingRecord(const ForwardingRecord& record) {
  const auto path = forwardedPath(record.tag, record.data.constData(), std::size_t(record.data.size()));
  if (!path) return std::nullopt;
  return QString::fromUtf16(path->data(), qsizetype(path->size()));
}

QStringList forwardedArguments(const QStringList& arguments) {
  QStringList result;
  for (const QString& argument : arguments) {
    if (isForwardedArgument({reinterpret_cast<const char16_t*>(argument.utf16()), std::size_t(argument.size())})) {
      result.append(argument);
    }
  }
  return result;
}

}  // namespace tovrin::host
