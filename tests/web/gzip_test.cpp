// What a client's Accept-Encoding allows. How the server then compresses its answers is shown over
// real sockets in serve_attack_test.cpp.
#include <gtest/gtest.h>

#include "web/gzip.hpp"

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
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_gzip(c.header), c.accepted) << c.header;
}

}  // namespace
}  // namespace talmir::wsgitest
