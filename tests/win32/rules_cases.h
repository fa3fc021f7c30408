/*
 * Table-driven cases for the UTF-16 to UTF-8 conversion and for making a forwarded argument whole
 * against a working folder. Each case pairs a name, the input and the expected output, so a
 * failure can be reported by name. An empty expected string is also the result for input the
 * strict conversion rejects, such as an unpaired surrogate.
 */
#pragma once
// Cases of the strict UTF-16 conversion and of the paths a later start forwards, shared by the
// Linux tests and the check run under Wine.
#include "forwarding_rules.h"

#include <optional>
#include <string>
#include <vector>

namespace tovrin::test {

struct Utf16Case {
  const char* name;
  // Feeds a null pointer to the conversion, a case distinct from the empty string.
  std::optional<std::u16string> text;  // nothing: no text at all
  std::string utf8;
};

inline std::vector<Utf16Case> utf16Cases() {
  // The cap cases turn on 32767 UTF-16 units: input past it is cut there, so one extra unit is
  // dropped. A pair whose second unit would fall past it gives empty output, as 32766 x's plus two
  // units do. 32765 x's plus the pair's two units fit exactly.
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

// A later start's argument made whole against its own working folder.
struct WholePathCase {
  const char* name;
  std::u16string argument;
  std::u16string folder;
  // Chooses Windows or POSIX syntax for reading the argument and folder.
  host::PathRules rules;
  std::u16string whole;
};

inline std::vector<WholePathCase> wholePathCases() {
  using host::PathRules;
  constexpr PathRules win = PathRules::windows;
  constexpr PathRules posix = PathRules::posix;
  // Absolute, UNC, URI, option-like and blank arguments pass through untouched. A rooted Windows
  // path takes the folder's drive or share root. A drive-relative one joins the folder only on the
  // same drive, else that drive's root. Dots, spaces and case are kept as given.
  return {
      {"relative", u"tables.pdf", u"C:\\Users\\ann\\Docs", win, u"C:\\Users\\ann\\Docs\\tables.pdf"},
      {"relative with a sub-folder and dots", u"..\\x\\a.pdf", u"C:\\Docs", win, u"C:\\Docs\\..\\x\\a.pdf"},
      {"folder with a trailing separator", u"a.pdf", u"D:\\", win, u"D:\\a.pdf"},
      {"drive and root", u"E:\\b.pdf", u"C:\\Docs", win, u"E:\\b.pdf"},
      {"drive and forward slash", u"e:/b.pdf", u"C:\\Docs", win, u"e:/b.pdf"},
      {"UNC", u"\\\\srv\\share\\c.pdf", u"C:\\Docs", win, u"\\\\srv\\share\\c.pdf"},
      {"rooted without a drive", u"\\top.pdf", u"C:\\Docs\\Sub", win, u"C:\\top.pdf"},
      {"rooted, on a share", u"\\top.pdf", u"\\\\srv\\share\\dir", win, u"\\\\srv\\share\\top.pdf"},
      {"drive, no root, this drive", u"c:rel.pdf", u"C:\\Docs", win, u"C:\\Docs\\rel.pdf"},
      {"drive, no root, another drive", u"D:rel.pdf", u"C:\\Docs", win, u"D:\\rel.pdf"},
      {"file URI", u"file:///C:/x.pdf", u"C:\\Docs", win, u"file:///C:/x.pdf"},
      {"blank", u"  ", u"C:\\Docs", win, u"  "},
      {"no working folder", u"a.pdf", u"", win, u"a.pdf"},
      {"a leading space is part of the name", u" c.Pdf", u"C:\\Docs", win, u"C:\\Docs\\ c.Pdf"},
      {"posix relative", u"sub/../b.pdf", u"/work/here", posix, u"/work/here/sub/../b.pdf"},
      {"posix absolute", u"/abs/c.pdf", u"/work/here", posix, u"/abs/c.pdf"},
      {"posix option", u"-x", u"/work/here", posix, u"-x"},
      {"posix backslash is a name", u"a\\b.pdf", u"/w", posix, u"/w/a\\b.pdf"},
      {"posix file URI", u"FILE:///d/e.pdf", u"/w", posix, u"FILE:///d/e.pdf"},
  };
}

}  // namespace tovrin::test
