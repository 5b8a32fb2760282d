// The ZIP writer: members stored with DEFLATE, the caller's timestamp, the empty archive.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "tests/web/test_support.hpp"
#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

TEST(ZipWriter, EmptyAndLargeMembersRoundTrip) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "строка " + std::to_string(i * 7919 % 1000) + "\n";
  std::tm stamp{};  // 2026-12-17 04:59:48
  stamp.tm_year = 126, stamp.tm_mon = 11, stamp.tm_mday = 17;
  stamp.tm_hour = 4, stamp.tm_min = 59, stamp.tm_sec = 48;
  ZipWriter z(stamp);
  z.add("empty.html", "");
  z.add("big.html", big);
  const std::string archive = z.finish();
  EXPECT_LT(archive.size(), big.size() / 4);  // DEFLATE really packs it
  // The first member's time and date as the format packs them: 04:59:48 and 2026-12-17.
  EXPECT_EQ(archive.substr(10, 4), std::string("\x78\x27\x91\x5D", 4));
  const auto members = webtest::read_zip(archive);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].data, "");
  EXPECT_EQ((*members)[1].data, big);
  EXPECT_TRUE(ZipWriter(stamp).finish().size() == 22);  // an empty archive is its end record alone
}

}  // namespace
}  // namespace talmir::wsgitest
