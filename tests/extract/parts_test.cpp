#include "extract/detail/parts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/utf8.hpp"

namespace talmir::parts {
namespace {

// Pieces decoded one after another into growing room, with single code points between: the text
// is what the plain decoder makes of them, whatever room each piece found left.
TEST(Parts, WideTextGrowsAsItDecodes) {
  const std::string pieces[] = {
      "",
      "plain ASCII longer than eight bytes",
      "\xD0\xB4\xD0\xBE\xD0\xB3\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x80 \xD0\xB2 \xD1\x81\xD0\xB8\xD0\xBB\xD0\xB5",
      "mixed: abcdefgh\xE2\x80\x8E"
      "abcdefghij\xF0\x9F\x98\x80z",
      "ill-formed \xC3 here \x80\x80 and \xED\xA0\x80 and at the end \xE2\x80",
      "\xD0\xB4\xD0\xB4\xC1\x81\xD0\xB4\xD0\xB4\xD0\xB4\xD0\xB4\xC0\x80\xD0\xB4",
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
  WideText wide;
  std::u32string expected;
  for (int round = 0; round < 100; ++round)
    for (const std::string& bytes : pieces) {
      utf8_decode_append(expected, bytes);
      expected += U'\n';
      wide.append(bytes);
      wide.push(U'\n');
    }
  EXPECT_EQ(wide.view(0, wide.size()), expected);
}

}  // namespace
}  // namespace talmir::parts
