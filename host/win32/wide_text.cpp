/*
 * Converts UTF-16 code units to UTF-8 one code point at a time through one shared loop. The strict
 * and lenient entry points differ only in how an unpaired surrogate is treated and in how the
 * input's length is found.
 */
#include "wide_text.h"

#include <cstdint>

namespace tovrin::host {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Converts units up to the first NUL; an unpaired surrogate becomes U+FFFD, or ends the
// conversion with false when strict.
bool convert(std::u16string_view units, bool strict, std::string& out) {
  for (std::size_t i = 0; i < units.size() && units[i] != u'\0'; ++i) {
    const char16_t u = units[i];
    // A high unit pairs only with a low unit right after it; the i + 1 test keeps a high unit at
    // the very end from reading past the view.
    if (isHigh(u) && i + 1 < units.size() && isLow(units[i + 1])) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which appendUtf8
      // writes as the four bytes F0 9F 98 80.
      appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (isHigh(u) || isLow(u)) {
      if (strict) return false;
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, u);
    }
  }
  return true;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  std::size_t length = 0;
  while (length < kMaxUtf16Units && text[length] != u'\0') ++length;
  std::string out;
  if (!convert({text, length}, true, out)) return {};
  return out;
}

std::string Utf16ToUtf8Lenient(std::u16string_view text) {
  std::string out;
  // The result of convert is not checked because in lenient mode it never returns false.
  convert(text, false, out);
  return out;
}

}  // namespace tovrin::host
