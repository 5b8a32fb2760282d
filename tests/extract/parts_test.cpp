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

}  // namespace
}  // namespace talmir::parts
