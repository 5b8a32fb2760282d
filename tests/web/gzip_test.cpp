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

}  // namespace
}  // namespace talmir::wsgitest
