// What a client's Accept-Encoding allows, and the packer's output as zlib unpacks it. How the
// server then compresses its answers is shown over real sockets in serve_attack_test.cpp.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/web/test_support.hpp"
#include "web/detail/gzip.hpp"

namespace talmir::wsgitest {
namespace {

TEST(Gzip, WhatTheClientAccepts) {
  struct Case {
    const char* header;
    bool accepted;
  } cases[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"GZIP;Q=0.5", true},
      {"x-gzip", true},
      {"*", true},
      {"deflate, *;q=0.1", true},
      {"", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"*, gzip;q=0", false},
      {"gzip;q=0, *", false},
      {"identity", false},
      {"gzip;q=0.001", true},
      {"gzip;q=nonsense", false},
      {"*;q=0", false},
      {"br;q=1.0, gzip;q=0.8", true},
      // q-values at their edges: at most three decimals, nothing above 1, nothing but digits.
      {"gzip;q=0.0001", false},
      {"gzip;q=0.0010", false},
      {"gzip;q=0.999", true},
      {"gzip;q=0.010", true},
      {"gzip;q=1.000", true},
      {"gzip;q=1.", true},
      {"gzip;q=1.0001", false},
      {"gzip;q=1.5", false},
      {"gzip;q=0.", false},
      {"gzip;q=2", false},
      {"gzip;q=.5", false},
      {"gzip;q=00.5", false},
      {"gzip;q=0.5x", false},
      {"gzip;q=0,5", false},
      {"gzip;q=-1", false},
      {"gzip;q=", false},
      {"gzip;q", true},  // no value given: the parameter is no weight
      {"gzip;q=0.0001, *", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_gzip(c.header), c.accepted) << c.header;
}

TEST(Gzip, PackedBytesUnpackAsTheyWereAtEveryLevel) {
  std::string prose, noise;
  for (int i = 0; i < 40000; ++i) prose += "строка " + std::to_string(i * 7919 % 1000) + "\n";
  std::uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
  for (const std::string& in : {std::string(), std::string("a"), prose, noise}) {
    for (int level : {-1, 0, 1, 6, 9, 12}) {
      SCOPED_TRACE("size " + std::to_string(in.size()) + ", level " + std::to_string(level));
      const std::string gz = gzip(in, level);
      EXPECT_TRUE(webtest::inflate_all(gz, 15 + 16) == in);
      EXPECT_TRUE(gzip(in, level) == gz);  // the same bytes each time
      EXPECT_TRUE(webtest::inflate_all(deflate_raw(in, level), -15) == in);
      if (level >= 1 && in.size() > 1000) {
        EXPECT_LT(gz.size(), in == prose ? in.size() / 4 : in.size() + in.size() / 100);
      }
    }
    EXPECT_EQ(crc32_of(in), crc32(0L, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size())));
  }
}

}  // namespace
}  // namespace talmir::wsgitest
