/*
 * Formats and parses dates with fixed English texts: month abbreviations from a table, a 12-hour
 * time, and ISO-8601 parsing into local time.
 */
#include "services/system/date_text.h"

#include <array>

namespace tovrin::DateText {

QString shortMonth(int month) {
  static const std::array<const char*, 12> names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 1 to 12 gives an empty text.
  if (month < 1 || month > 12) return {};
  return QString::fromLatin1(names[static_cast<size_t>(month - 1)]);
}

QString monthDayTime(const QDateTime& local) {
  if (!local.isValid()) return {};
  const QDate d = local.date();
  const QTime t = local.time();
  // Hour 0 becomes 12 AM and hour 15 becomes 3 PM; minutes are zero-padded, so 15:04 reads "3:04".
  const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
  return shortMonth(d.month()) + QLatin1Char(' ') + QString::number(d.day()) + QLatin1Char(' ') +
         QString::number(hour12) + QLatin1Char(':') + QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0')) +
         kNarrowNoBreakSpace + (t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QDateTime parseIso(const QString& text) {
  // The form with milliseconds is tried first, then plain ISO. A value in UTC or with an offset is
  // converted to local time.
  QDateTime dt = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (!dt.isValid()) dt = QDateTime::fromString(text.trimmed(), Qt::ISODate);
  if (!dt.isValid()) return {};
  return dt.timeSpec() == Qt::LocalTime ? dt : dt.toLocalTime();
}

}  // namespace tovrin::DateText
