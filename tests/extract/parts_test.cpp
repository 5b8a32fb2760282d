#include "extract/detail/parts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/utf8.hpp"

namespace talmir::parts {
namespace {

TEST(Parts, AppendUtf8DecodesAsTheTextLibraryDoes) {
  const std::string cases[] = {
      "",
      "plain ASCII longer than eight bytes",
      "\xD0\xB4\xD0\xBE\xD0\xB3\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x80 \xD0\xB2 \xD1\x81\xD0\xB8\xD0\xBB\xD0\xB5",
      "mixed: abcdefgh\xE2\x80\x8E"
      "abcdefghij\xF0\x9F\x98\x80z",
      "ill-formed \xC3 here \x80\x80 and \xED\xA0\x80 and at the end \xE2\x80",
      // An overlong pair amid a run of two-byte characters.
      "\xD0\xB4\xD0\xB4\xC1\x81\xD0\xB4\xD0\xB4\xD0\xB4\xD0\xB4\xC0\x80\xD0\xB4",
      // Sixteen-byte blocks: letters and spaces mixed, a character split by the block's end, and
      // each kind of fault inside a block.
      "\xCE\xB7 \xCE\xBA\xCF\x8C\xCF\x81\xCE\xB7, \xCF\x84\xCE\xBF\xCF\x85 \xCE\x9F\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xAD\xCF\x89\xCF\x82.",
      "abcdefghijklmno\xD0\xB4"
      "abcdefghijklmnopq",
      "abcdefghijklmn\xD0\xB4\xD0\xB4"
      "abcdefghijklmnopq",
      "abcdefgh\xD0ijklmnopqrstuvwxyz",
      "abcdefgh\x80ijklmnopqrstuvwxyz",
      "abcdefgh\xC1\xBFijklmnopqrstuvwxyz",
      "abcdefgh\xD0\xB4\xB4ijklmnopqrstuvwxyz",
      "abc \xE2\x80\x9C\xD0\xB4\xD0\xB4\xE2\x80\x9D \xF0\x9F\x98\x80 \xED\xA0\x80 \xF4\x90\x80\x80 qrstuvwxyz",
      "abcdefghijklmnop\xD0",
  };
  for (const std::string& bytes : cases) {
    std::u32string expected = U"kept:";
    utf8_decode_append(expected, bytes);
    std::u32string got = U"kept:";
    append_utf8(got, bytes);
    EXPECT_EQ(got, expected) << bytes;
  }
  // The same pieces decoded one after another into growing room, with single code points between.
  WideText wide;
  std::u32string expected;
  for (int round = 0; round < 100; ++round)
    for (const std::string& bytes : cases) {
      utf8_decode_append(expected, bytes);
      expected += U'\n';
      wide.append(bytes);
      wide.push(U'\n');
    }
  EXPECT_EQ(wide.view(0, wide.size()), expected);
}

TEST(Parts, AppendUtf8DecodesAnyMixAsTheTextLibraryDoes) {
  // Random strings of whole characters of every length, with a broken byte now and then, so that
  // every arrangement of them within sixteen-byte blocks comes up. Mostly ASCII and two-byte
  // letters, as prose is.
  const struct {
    const char* bytes;
    unsigned weight;
  } pieces[] = {{"a", 40},       {" ", 10},       {"\xD0\xB4", 20},    {"\xCF\x89", 10},
                {"\xDF\xBF", 4}, {"\xC2\x80", 4}, {"\xE2\x80\x9C", 4}, {"\xF0\x9F\x98\x80", 3},
                {"\x80", 1},     {"\xC0", 1},     {"\xFF", 1},         {"\xE2\x80", 1}};
  unsigned total = 0;
  for (const auto& piece : pieces) total += piece.weight;
  unsigned long long state = 7;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (int i = 0; i < round % 60; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      unsigned pick = static_cast<unsigned>(state >> 33) % total;
      const auto* piece = std::begin(pieces);
      while (pick >= piece->weight) pick -= piece++->weight;
      bytes += piece->bytes;
    }
    std::u32string expected;
    utf8_decode_append(expected, bytes);
    std::u32string got, got_without_shuffle;
    append_utf8(got, bytes);
    append_utf8_without_shuffle(got_without_shuffle, bytes);
    ASSERT_EQ(got, expected) << bytes;
    ASSERT_EQ(got_without_shuffle, expected) << bytes;
  }
}

}  // namespace
}  // namespace talmir::parts
