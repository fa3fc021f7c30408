/*
 * Tests how a file path is encoded into a tagged forwarding record and decoded back, and which
 * command-line arguments are chosen for forwarding. The path travels as little-endian UTF-16 units
 * with a terminating unit. Decoding accepts only the exact tag and drops the final unit, whatever
 * it holds.
 */
#include <gtest/gtest.h>

#include "forwarding_record.h"

using namespace tovrin::host;

namespace {

// Builds the expected bytes without the code under test: for each unit, the low byte comes first
// and then the high byte, so "a.pdf" gives 10 bytes.
QByteArray utf16(std::u16string_view units) {
  QByteArray bytes;
  for (const char16_t unit : units) {
    bytes.append(char(unit & 0xFF));
    bytes.append(char(unit >> 8));
  }
  return bytes;
}

}  // namespace

TEST(ForwardingRecord, EncodesPathWithTerminatingNul) {
  const ForwardingRecord record = encodeForwardingRecord(QStringLiteral("a.pdf"));
  EXPECT_EQ(record.tag, 0x5456524Eu);
  EXPECT_EQ(record.data, utf16(u"a.pdf") + QByteArray(2, '\0'));
  // 5 units for "a.pdf" plus one NUL unit is 6 units of 2 bytes, which makes 12.
  EXPECT_EQ(record.data.size(), 12);
  // Units outside Latin-1 and surrogate pairs survive the round trip unchanged.
  const QString path = QStringLiteral("/home/ü/文書/") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(".PDF");
  // The character outside the basic plane is stored as two surrogate units, so the round trip
  // checks that both units are kept in order.
  EXPECT_EQ(decodeForwardingRecord(encodeForwardingRecord(path)), path);
}

TEST(ForwardingRecord, DecodesOnlyRecordsWithTheTagAndAUnit) {
  struct Case {
    const char* name;
    quint64 tag;
    QByteArray data;
    std::optional<QString> path;
  };
  const QByteArray nul(2, '\0');
  const Case cases[] = {
      {"plain", kForwardingTag, utf16(u"a.pdf") + nul, QStringLiteral("a.pdf")},
      {"other tag", 0x5456524F, utf16(u"a.pdf") + nul, std::nullopt},
      {"upper bits set", kForwardingTag | (quint64(1) << 32), utf16(u"a.pdf") + nul, std::nullopt},
      {"no data", kForwardingTag, {}, std::nullopt},
      {"one byte", kForwardingTag, QByteArray(1, 'a'), std::nullopt},
      {"only the NUL", kForwardingTag, nul, QString()},
      {"three bytes", kForwardingTag, nul + 'x', QString()},
      {"odd last byte ignored", kForwardingTag, utf16(u"b.pdf") + nul + 'x', QStringLiteral("b.pdf")},
      // The last unit is dropped whatever it holds.
      {"no terminator", kForwardingTag, utf16(u"c.pdfX"), QStringLiteral("c.pdf")},
      {"NUL in the middle", kForwardingTag, utf16(u"d.pdf") + nul + utf16(u"junk") + nul,
       QStringLiteral("d.pdf") + QChar(0) + QStringLiteral("junk")},
  };
  // Wrong tags, including one that matches only in its low 32 bits, give nullopt, as does data
  // shorter than one unit. A lone NUL gives an empty string. An odd trailing byte is ignored
  // before the last unit is dropped, so "three bytes" also gives an empty string. An embedded NUL
  // is kept.
  for (const Case& c : cases) {
    EXPECT_EQ(decodeForwardingRecord({c.tag, c.data}), c.path) << c.name;
  }
}

TEST(ForwardingRecord, ForwardsOnlyArgumentsEndingInPdf) {
  const QStringList arguments = {
      QStringLiteral("a.PDF"),       QStringLiteral("notes.txt"),         QStringLiteral("b.pdf"),
      QStringLiteral(".pdf"),        QStringLiteral("x.pd"),              QStringLiteral("pdf"),
      QStringLiteral("c.pdf "),      QStringLiteral("file:///C:/d.Pdf"),  QStringLiteral("C:\\e.pDF"),
      QStringLiteral("-x"),          QString(),                           QStringLiteral(" f.pdf"),
  };
  // Matching is a case-insensitive ".pdf" suffix on the raw argument. A leading space is kept but
  // a trailing one fails. URLs and backslash paths pass unchanged, and ".pdf" alone counts. "pdf",
  // "x.pd" and the empty string are dropped.
  EXPECT_EQ(forwardedArguments(arguments),
            (QStringList{QStringLiteral("a.PDF"), QStringLiteral("b.pdf"), QStringLiteral(".pdf"),
                         QStringLiteral("file:///C:/d.Pdf"), QStringLiteral("C:\\e.pDF"), QStringLiteral(" f.pdf")}));
}
