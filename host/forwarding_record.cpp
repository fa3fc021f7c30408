#include "forwarding_record.h"

namespace tovrin::host {

ForwardingRecord encodeForwardingRecord(const QString& path) {
  ForwardingRecord record;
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
  if (record.tag != kForwardingTag || record.data.size() < 2) return std::nullopt;
  const qsizetype units = record.data.size() / 2 - 1;
  QString path(units, Qt::Uninitialized);
  for (qsizetype i = 0; i < units; ++i) {
    const auto low = uchar(record.data[2 * i]);
    const auto high = uchar(record.data[2 * i + 1]);
    path[i] = QChar(char16_t(low | (high << 8)));
  }
  return path;
}

QStringList forwardedArguments(const QStringList& arguments) {
  static const QString suffix = QStringLiteral(".pdf");
  QStringList result;
  for (const QString& argument : arguments) {
    if (argument.size() < suffix.size()) continue;
    bool matches = true;
    for (qsizetype i = 0; i < suffix.size() && matches; ++i) {
      matches = argument[argument.size() - suffix.size() + i].toLower() == suffix[i];
    }
    if (matches) result.append(argument);
  }
  return result;
}

}  // namespace tovrin::host
