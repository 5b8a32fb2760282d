#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace talmir {
namespace {

TEST(Utf8, StrictRejectsIllFormedInput) {
  const std::string bad[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFF"};
  for (const auto& b : bad) EXPECT_FALSE(utf8_decode_strict(b)) << b;
  EXPECT_EQ(utf8_decode_strict("\xD0\x9F\xF0\x9F\x98\x80z"), std::u32string(U"\u041F\U0001F600z"));
}

TEST(Utf8, LenientReplacesAndEncodeRoundTrips) {
  EXPECT_EQ(utf8_decode("a\xE2\x82z"), std::u32string(U"a\uFFFDz"));
  const std::u32string text = U"Привет \u200E\U0001F600";
  EXPECT_EQ(utf8_decode(utf8_encode(text)), text);
  EXPECT_EQ(utf8_encode(std::u32string(1, char32_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_encode(std::u32string{U'a', char32_t(0x110000), U'\u00E9'}), "a\xEF\xBF\xBD\xC3\xA9");
  // Longer than the pieces the text is encoded in.
  const std::u32string long_text(3000, U'\u0416');
  std::string out = "x";
  utf8_append(out, long_text);
  EXPECT_EQ(out, "x" + utf8_encode(long_text));
  EXPECT_EQ(utf8_decode(out.substr(1)), long_text);
}

// Lenient decoding onto a text replaces each maximal ill-formed subpart by one U+FFFD and keeps
// what the text held.
TEST(Utf8, DecodeAppendReplacesEachIllFormedSubpart) {
  const struct {
    std::string in;
    std::u32string out;
  } cases[] = {
      {"abc", U"abc"},
      {"\xD0\xB4\xE2\x80\x8E\xF0\x9F\x98\x80", U"\u0434\u200E\U0001F600"},
      {"a\x80z", U"a\uFFFDz"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},            // overlong: neither byte can start a form
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xE2\x80", U"\uFFFD"},                  // truncated: one subpart
      {"\xE2\x80z\xF0\x9F", U"\uFFFDz\uFFFD"},
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {std::string(700, 'a') + "\xFF", std::u32string(700, U'a') + U"\uFFFD"},
  };
  for (const auto& c : cases) {
    std::u32string out = U">";
    utf8_decode_append(out, c.in);
    EXPECT_EQ(out, U">" + c.out) << c.in;
    EXPECT_EQ(utf8_decode(c.in), c.out) << c.in;
  }
}

// The report's raw writer: what it writes (surrogates included, as three bytes) is counted and
// read back exactly, in runs long enough for the eight-byte ASCII steps.
TEST(Utf8, RawWriterRoundTripsThroughCountAndWiden) {
  std::u32string text;
  for (char32_t c : {U'a', char32_t(0x7F), char32_t(0x80), char32_t(0x7FF), char32_t(0x800), char32_t(0xD800),
                     char32_t(0xDFFF), char32_t(0xFFFF), char32_t(0x10000), char32_t(0x10FFFF)}) {
    text += c;
    text += U"0123456789";
  }
  std::string bytes(4 * text.size(), '\0');
  char* end = bytes.data();
  std::size_t size = 0;
  for (char32_t c : text) {
    end = utf8_put(end, c);
    size += utf8_size(c);
  }
  bytes.resize(static_cast<std::size_t>(end - bytes.data()));
  ASSERT_EQ(bytes.size(), size);
  ASSERT_EQ(count_code_points(bytes), text.size());
  std::u32string back(text.size(), U'\0');
  EXPECT_EQ(utf8_widen_unchecked(bytes, back.data()), back.data() + back.size());
  EXPECT_EQ(back, text);
  // Without the surrogates, the writer's output is the encoder's.
  std::u32string valid;
  for (char32_t c : text) valid += utf8_encodable(c);
  std::string written(4 * valid.size(), '\0');
  char* e = written.data();
  for (char32_t c : valid) e = utf8_put(e, c);
  written.resize(static_cast<std::size_t>(e - written.data()));
  EXPECT_EQ(written, utf8_encode(text));
}

// A head never ends inside a character: a cut that would split one keeps the text before it.
TEST(Utf8, HeadCutsAtACharacterBoundary) {
  const std::string text = "aж€😀";  // 1 + 2 + 3 + 4 bytes
  struct Case {
    std::size_t bytes;
    std::string_view head;
  } cases[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "aж"}, {5, "aж"}, {6, "aж€"}, {9, "aж€"}, {10, text}, {11, text},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_head(text, c.bytes), c.head) << c.bytes;
}

}  // namespace
}  // namespace talmir
