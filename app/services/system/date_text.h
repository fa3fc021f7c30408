#pragma once
#include <QDateTime>
#include <QString>

// Date texts in US English, made here rather than from the locale data Qt ships.
namespace tovrin::DateText {

inline constexpr QChar kNarrowNoBreakSpace = QChar(0x202F);

// "Dec 14 3:04 PM": abbreviated month, day, 12-hour clock, two-digit minutes, then a narrow
// no-break space before AM or PM.
QString monthDayTime(const QDateTime& local);
// "Dec" for 12.
QString shortMonth(int month);
// Reads an ISO-8601 date and time (with or without fraction and offset) as local time;
// invalid when it does not read.
QDateTime parseIso(const QString& text);

}  // namespace tovrin::DateText
