#include "text/lines.hpp"

#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace talmir {
namespace {

struct SplitCase {
  std::u32string text;
  std::vector<std::u32string> lines;
};

TEST(ListOfLines, SplitsAtEveryBreakAndAppendsLineFeed) {
  const SplitCase cases[] = {
      {U"", {}},
      {U"a\r\nb\rc\n", {U"a\n", U"b\n", U"c\n"}},
      {U"a\n\nb", {U"a\n", U"\n", U"b\n"}},
      {U"\n", {U"\n"}},
      {U"\n\r", {U"\n", U"\n"}},  // LF then CR is two breaks
      {U"x", {U"x\n"}},
      {U"1\v2\f3\x1c"
       U"4\x1d"
       U"5\x1e"
       U"6\x85"
       U"7\u2028"
       U"8\u2029"
       U"9",
       {U"1\n", U"2\n", U"3\n", U"4\n", U"5\n", U"6\n", U"7\n", U"8\n", U"9\n"}},
      {U"a\x1f"
       U"b\tc",
       {U"a\x1f"
        U"b\tc\n"}},  // US and TAB are white space, not breaks
      {U"a\r", {U"a\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(list_of_lines(c.text), c.lines) << utf8_encode(c.text);
}

// Straight from bytes the lines are those of the strictly decoded text, or nothing at all. The
// cases put breaks and multi-byte characters at every offset of the eight-byte steps the ASCII
// runs are read in, and lines longer than the first scratch buffer.
TEST(ListOfLines, FromUtf8IsTheStrictlyDecodedTextSplit) {
  std::vector<std::string> cases = {
      "",
      "\n",
      "a",
      "a\r\nb\rc\n",
      "\n\r",
      "a\r",
      "x\r\r\n\ny",
      "1\v2\f3\x1c"
      "4\x1d"
      "5\x1e"
      "6\xC2\x85"
      "7\xE2\x80\xA8"
      "8\xE2\x80\xA9"
      "9",
      "a\x1f"
      "b\tc\x7f\x01",
      "\xD0\x9F\xD1\x80\xD0\xB8\xF0\x9F\x98\x80 z\n",
      std::string(1000, 'q') + "\n" + std::string(700, 'r'),
      // ill-formed: overlong, surrogate, above U+10FFFF, truncated, stray continuation, 0xFF
      "abc\xC0\xAF",
      "\xED\xA0\x80\n",
      "ok\n\xF4\x90\x80\x80",
      "\xE2\x82",
      "abcdefgh\x80",
      "\xFF",
  };
  for (std::size_t at = 0; at < 17; ++at) {
    for (const char* piece : {"\n", "\r\n", "\xC2\x85", "\xD0\xAF", "\xE2\x80\xA8", "\x80"}) {
      std::string text(24, 'a');
      text.insert(at, piece);
      cases.push_back(text);
    }
  }
  for (const auto& bytes : cases) {
    const auto text = utf8_decode_strict(bytes);
    const auto lines = list_of_lines_utf8(bytes);
    ASSERT_EQ(lines.has_value(), text.has_value()) << bytes;
    if (text) {
      EXPECT_EQ(*lines, list_of_lines(*text)) << bytes;
    }
  }
}

TEST(WhiteSpace, IsExactlyTheUnicodeList) {
  for (char32_t c : U"\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000")
    if (c) {
      EXPECT_TRUE(is_space(c)) << int(c);
    }
  for (char32_t c :
       {char32_t(0x08), char32_t(0x200B), char32_t(0x200E), char32_t(0xFEFF), char32_t('a'), char32_t(0x180E)})
    EXPECT_FALSE(is_space(c)) << int(c);
}

}  // namespace
}  // namespace talmir
