// The Windows program's rules in plain C++, run here as well as under Wine.
#include <gtest/gtest.h>

#include "../win32/rules_cases.h"
#include "win32/method_codec.h"
#include "win32/wide_text.h"

using namespace tovrin::host;

// A case without text passes a null pointer, so the strict converter's null handling is checked
// from the same table as its other inputs; each mismatch prints the case name.
TEST(WindowsUtf16, StrictConversionTable) {
  for (const auto& c : tovrin::test::utf16Cases()) {
    EXPECT_EQ(Utf16ToUtf8(c.text ? c.text->c_str() : nullptr), c.utf8) << c.name;
  }
}

// A later start makes its paths whole against its own working folder before it forwards them.
TEST(ForwardedPaths, MadeWholeAgainstTheSendingStartsFolder) {
  // Each case gives an argument, plus the folder and rules of the start that sends it, and the
  // whole path expected back.
  for (const auto& c : tovrin::test::wholePathCases()) {
    EXPECT_EQ(wholeArgument(c.argument, c.folder, c.rules), c.whole) << c.name;
  }
}

TEST(WindowsUtf16, LenientConversionReplacesUnpairedSurrogatesAndEndsAtNul) {
  // A high surrogate with no low surrogate after it becomes the replacement character's three
  // UTF-8 bytes, and the text around it is kept.
  EXPECT_EQ(Utf16ToUtf8Lenient(u"x\xD800.pdf"), "x\xef\xbf\xbd.pdf");
  // A lone low surrogate is replaced the same way, while the valid pair after it still becomes one
  // four-byte character.
  EXPECT_EQ(Utf16ToUtf8Lenient(u"\xDC00\U0001F4C4"), "\xef\xbf\xbd\xf0\x9f\x93\x84");
  // The view is given a length of 10 so that it holds the NUL and what follows; the result ends at
  // the NUL.
  EXPECT_EQ(Utf16ToUtf8Lenient(std::u16string_view(u"d.pdf\0junk", 10)), "d.pdf");
  // 40000 ASCII units give exactly 40000 bytes, so long input is not cut short.
  EXPECT_EQ(Utf16ToUtf8Lenient(std::u16string(40000, u'x')).size(), 40000u);
}

TEST(WindowsMethodCodec, CallsAndRepliesRoundTrip) {
  // Covers null, both booleans, a small integer, one past 32 bits, a negative double, non-ASCII
  // text, bytes with 0 and 255, a nested map, and sizes past 255 and 65535.
  const codec::Value nested = codec::List{
      codec::Value(), true, false, 7, std::int64_t(1) << 40, -2.5, "C:\\Ünï.pdf", codec::Bytes{0, 255, 137},
      codec::Map{{"key", codec::List{1, 2}}}, std::string(300, 's'), codec::Bytes(70000, 1)};
  const codec::Bytes call = codec::encodeMethodCall({"recognize", nested});
  const auto decoded = codec::decodeMethodCall(call.data(), call.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->method, "recognize");
  EXPECT_EQ(decoded->argument, nested);

  for (const codec::Reply& reply : {codec::Reply::success(), codec::Reply::success("text"),
                                    codec::Reply::error("bad_args", "PNG image bytes are required.")}) {
    const codec::Bytes bytes = codec::encodeReply(reply);
    const auto back = codec::decodeReply(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, reply.kind);
    EXPECT_EQ(back->value, reply.value);
    EXPECT_EQ(back->code, reply.code);
    EXPECT_EQ(back->message, reply.message);
  }
  // A not-implemented reply encodes to no bytes, and empty input decodes back to that kind,
  // whereas an empty method call is malformed.
  EXPECT_TRUE(codec::encodeReply(codec::Reply::notImplemented()).empty());
  EXPECT_EQ(codec::decodeReply(nullptr, 0)->kind, codec::Reply::Kind::notImplemented);
}

TEST(WindowsMethodCodec, FixedBytesAndMalformedInput) {
  // "open" with the string "a.pdf".
  const codec::Bytes open = {7, 4, 'o', 'p', 'e', 'n', 7, 5, 'a', '.', 'p', 'd', 'f'};
  EXPECT_EQ(codec::encodeMethodCall({"open", "a.pdf"}), open);
  const struct {
    const char* name;
    codec::Bytes bytes;
  } malformed[] = {
      {"empty", {}},
      {"method not a string", {3, 1, 0, 0, 0, 0}},
      {"no argument", {7, 1, 'x'}},
      {"string longer than the data", {7, 9, 'x', 0}},
      {"list claiming more elements than bytes", {7, 1, 'x', 12, 255, 0xff, 0xff, 0xff, 0x7f}},
      {"unknown type", {7, 1, 'x', 99}},
      {"trailing bytes", {7, 1, 'x', 0, 0}},
  };
  for (const auto& m : malformed) {
    EXPECT_FALSE(codec::decodeMethodCall(m.bytes.data(), m.bytes.size())) << m.name;
  }
  // Deep nesting is refused, not followed down the stack.
  codec::Bytes deep = {7, 1, 'x'};
  deep.insert(deep.end(), 100000, 12);
  deep.back() = 0;
  EXPECT_FALSE(codec::decodeMethodCall(deep.data(), deep.size()));
  const codec::Bytes badReply = {2, 0};
  EXPECT_FALSE(codec::decodeReply(badReply.data(), badReply.size()));
}
