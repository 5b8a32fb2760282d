#include "extract/detail/parts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/utf8_samples.hpp"
#include "text/utf8.hpp"

namespace talmir::parts {
namespace {

// Pieces decoded one after another into growing room, with single code points between: the text
// is what the plain decoder makes of them, whatever room each piece found left.
TEST(Parts, WideTextGrowsAsItDecodes) {
  const auto& pieces = test::utf8_samples();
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
