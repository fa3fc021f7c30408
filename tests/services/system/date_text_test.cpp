/*
 * Checks DateText's short month, day and time text, and its parsing of stored ISO date texts,
 * including invalid and empty input.
 */
#include <gtest/gtest.h>

#include "services/system/date_text.h"

namespace tovrin {
namespace {

TEST(DateTextTest, MonthDayTime) {
  // U+202F, the narrow no-break space expected between the time and AM or PM.
  const QString nnbsp(QChar(0x202F));
  struct Row {
    QDateTime when;
    QString text;
  };
  // Hour 15 reads as 3 PM, hour 0 as 12 AM and hour 12 as 12 PM; the day and the hour carry no
  // leading zero.
  const Row rows[] = {
      {QDateTime(QDate(2026, 12, 14), QTime(15, 4)), QStringLiteral("Dec 14 3:04") + nnbsp + QStringLiteral("PM")},
      {QDateTime(QDate(2026, 1, 5), QTime(0, 30)), QStringLiteral("Jan 5 12:30") + nnbsp + QStringLiteral("AM")},
      {QDateTime(QDate(2026, 7, 31), QTime(12, 0)), QStringLiteral("Jul 31 12:00") + nnbsp + QStringLiteral("PM")},
      {QDateTime(QDate(2026, 3, 9), QTime(11, 59)), QStringLiteral("Mar 9 11:59") + nnbsp + QStringLiteral("AM")},
  };
  for (const Row& row : rows) EXPECT_EQ(DateText::monthDayTime(row.when), row.text);
  // An invalid QDateTime yields an empty string.
  EXPECT_TRUE(DateText::monthDayTime(QDateTime()).isEmpty());
}

TEST(DateTextTest, ParsesStoredIsoTexts) {
  // Six fraction digits after the seconds are accepted, and so is text with no fraction, as the
  // next check shows.
  const QDateTime a = DateText::parseIso(QStringLiteral("2026-12-14T15:04:05.123456"));
  ASSERT_TRUE(a.isValid());
  EXPECT_EQ(a.time().hour(), 15);
  EXPECT_EQ(a.time().minute(), 4);
  EXPECT_TRUE(DateText::parseIso(QStringLiteral("2026-12-14T15:04:05")).isValid());
  EXPECT_FALSE(DateText::parseIso(QStringLiteral("yesterday")).isValid());
  EXPECT_FALSE(DateText::parseIso(QString()).isValid());
}

}  // namespace
}  // namespace tovrin
