/*
 * Tests the Unicode helpers: splitting text into lines, strict and lenient UTF-8 decoding,
 * encoding, and which characters count as white space.
 */
#include "compare/unicode.hpp"

#include <gtest/gtest.h>

namespace talmir {
namespace {

struct SplitCase {
  std::u32string text;
  std::vector<std::u32string> lines;
};

// Per the cases, CR LF is one break, lone CR and the other break characters become LF, every line
// ends in LF even without a final break, and empty text yields no lines.
TEST(ListOfLines, SplitsAtEveryBreakAndAppendsLineFeed) {
  const SplitCase cases[] = {
      {U"", {}},
      {U"a\r\nb\rc\n", {U"a\n", U"b\n", U"c\n"}},
      {U"a\n\nb", {U"a\n", U"\n", U"b\n"}},
      {U"\n", {U"\n"}},
      {U"\n\r", {U"\n", U"\n"}},  // LF then CR is two breaks
      {U"x", {U"x\n"}},
      {U"1\v2\f3\x1c" U"4\x1d" U"5\x1e" U"6\x85" U"7\u2028" U"8\u2029" U"9",
       {U"1\n", U"2\n", U"3\n", U"4\n", U"5\n", U"6\n", U"7\n", U"8\n", U"9\n"}},
      {U"a\x1f" U"b\tc", {U"a\x1f" U"b\tc\n"}},  // US and TAB are white space, not breaks
      {U"a\r", {U"a\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(list_of_lines(c.text), c.lines) << utf8_encode(c.text);
}

TEST(Utf8, StrictRejectsIllFormedInput) {
  const std::string bad[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFF"};
  // Strict decoding reports ill-formed input as an empty result instead of replacing it.
  for (const auto& b : bad) EXPECT_FALSE(utf8_decode_strict(b)) << b;
  EXPECT_EQ(utf8_decode_strict("\xD0\x9F\xF0\x9F\x98\x80z"), std::u32string(U"\u041F\U0001F600z"));
}

TEST(Utf8, LenientReplacesAndEncodeRoundTrips) {
  // The truncated sequence becomes one U+FFFD, and decoding resumes at the following byte.
  EXPECT_EQ(utf8_decode("a\xE2\x82z"), std::u32string(U"a\uFFFDz"));
  const std::u32string text = U"Привет \u200E\U0001F600";
  EXPECT_EQ(utf8_decode(utf8_encode(text)), text);
  // A lone surrogate encodes as the replacement character's bytes rather than failing.
  EXPECT_EQ(utf8_encode(std::u32string(1, char32_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(WhiteSpace, IsExactlyTheUnicodeList) {
  // Iterating the literal also yields its terminating NUL, which the if below skips.
  for (char32_t c : U"\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000")
    if (c) {
      EXPECT_TRUE(is_space(c)) << int(c);
    }
  for (char32_t c : {char32_t(0x08), char32_t(0x200B), char32_t(0x200E), char32_t(0xFEFF), char32_t('a'), char32_t(0x180E)})
    EXPECT_FALSE(is_space(c)) << int(c);
}

}  // namespace
}  // namespace talmir
