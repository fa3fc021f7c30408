/*
 * Checks the three text writers byte for byte: plain text as UTF-8, HTML as a fixed head, style
 * and escaped text, and RTF as a font table, an escaped body and a closing brace. kHtmlHead,
 * kHtmlStyle and kRtfHead are the exact prefixes each expected output is built from.
 */
#include "services/tools/text_writers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const QByteArray kHtmlHead =
    "<!doctype html><meta charset=\"utf-8\"><title>";
const QByteArray kHtmlStyle =
    "</title><style>body{font:16px/1.6 system-ui;max-width:900px;margin:40px auto;padding:20px;"
    "white-space:pre-wrap}</style>";
const QByteArray kRtfHead = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\fs22 ";

TEST(TextWriters, PlainTextIsUtf8WithoutByteOrderMark) {
  const QByteArray bytes = TextWriters::plainText(QStringLiteral("caf\u00e9\n\u20ac"));
  // Each character above 127 comes out as its UTF-8 byte sequence, with no byte order mark before
  // the text.
  EXPECT_EQ(bytes, QByteArray("caf\xc3\xa9\n\xe2\x82\xac"));
  EXPECT_TRUE(TextWriters::plainText(QString()).isEmpty());
}

TEST(TextWriters, HtmlEscapesTheTextButNotTheTitle) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"a&b", "a&amp;b"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;&#47;script&gt;"},
      {"say \"hi\" it's", "say &quot;hi&quot; it&#39;s"},
      {"&amp;", "&amp;amp;"},  // already escaped text is text too
      {"line one\nline two\r\n", "line one\nline two\r\n"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The title a&b.pdf is written raw, while the same characters in the text are escaped.
    EXPECT_EQ(TextWriters::htmlPage(QStringLiteral("a&b.pdf"), QString::fromUtf8(c.text)),
              kHtmlHead + "a&b.pdf" + kHtmlStyle + c.escaped)
        << c.text;
  }
  // Nothing follows the text: no body or closing tags.
  EXPECT_TRUE(TextWriters::htmlPage(QStringLiteral("x.pdf"), QStringLiteral("end")).endsWith("</style>end"));
}

TEST(TextWriters, RtfEscapesControlCharactersAndWritesUnicodeAsEscapes) {
  struct Case {
    const char* text;
    const char* body;
  };
  const Case cases[] = {
      {"{braces}", "\\{braces\\}"},
      {"C:\\path", "C:\\\\path"},
      {"\\par", "\\\\par"},  // a control word in the text stays text
      {"one\ntwo\n", "one\\par two\\par "},
      {"cr\r\nlf", "cr\r\\par lf"},
      {"caf\xc3\xa9", "caf\\u233?"},
      {"\xe2\x82\xac""5", "\\u8364?5"},
      // Above the basic plane: two UTF-16 units, each a signed 16-bit number.
      {"\xf0\x9f\x98\x80", "\\u-10179?\\u-8704?"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextWriters::rtfDocument(QString::fromUtf8(c.text)), kRtfHead + c.body + "}") << c.text;
  }
}

}  // namespace
}  // namespace tovrin
