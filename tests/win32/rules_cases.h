#pragma once
// Cases of the strict UTF-16 conversion, shared by the Linux test and the check run under Wine.
#include <optional>
#include <string>
#include <vector>

namespace tovrin::test {

struct Utf16Case {
  const char* name;
  std::optional<std::u16string> text;  // nothing: no text at all
  std::string utf8;
};

inline std::vector<Utf16Case> utf16Cases() {
  const std::u16string cap(32767, u'x');
  const std::string capUtf8(32767, 'x');
  return {
      {"no text", std::nullopt, ""},
      {"empty", u"", ""},
      {"ascii", u"C:\\Docs\\a.pdf", "C:\\Docs\\a.pdf"},
      {"latin and cjk", u"\u00dcn\u00efc\u00f8d\u00e9 \u6587\u66f8.pdf", "\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \xe6\x96\x87\xe6\x9b\xb8.pdf"},
      {"surrogate pair", u"\U0001F4C4.pdf", "\xf0\x9f\x93\x84.pdf"},
      {"unpaired high", u"a\xD800" u"b.pdf", ""},
      {"unpaired low at the end", u"ab\xDC00", ""},
      {"pair in the wrong order", u"\xDC00\xD800", ""},
      {"ends at the first NUL", std::u16string(u"ab\0cd", 5), "ab"},
      {"unpaired after the NUL is not read", std::u16string(u"ab\0\xD800", 4), "ab"},
      {"exactly the cap", cap, capUtf8},
      {"one over the cap", cap + u"y", capUtf8},
      {"a pair cut by the cap", std::u16string(32766, u'x') + u"\U0001F4C4", ""},
      {"a pair just inside the cap", std::u16string(32765, u'x') + u"\U0001F4C4",
       std::string(32765, 'x') + "\xf0\x9f\x93\x84"},
  };
}

}  // namespace tovrin::test
