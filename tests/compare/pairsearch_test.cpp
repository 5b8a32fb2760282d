// The close-pair search against a plain scan on blocks where the pairs are nearly tied: long lines
// whose ratios agree to four or five decimals, so that any bound the search keeps that is not
// truly an upper bound (a ratio rounded down, a bound from a coarser rule) sends it past the pair
// the scan picks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "compare/detail/pairsearch.hpp"
#include "compare/differ.hpp"
#include "compare/matcher.hpp"
#include "tests/compare/plain_pair_scan.hpp"
#include "tests/support/sanitizers.hpp"

namespace talmir::textdiff {
namespace {

// Every line is one long random text with a few characters deleted and a short tail of its own
// appended; each pair matches the text less its deletions, so ratios differ only in the fourth
// or fifth decimal and many pairs tie exactly.
std::pair<Lines, Lines> near_tie_block(unsigned seed, std::size_t length) {
  std::mt19937 rng(seed);
  std::u32string text;
  // Enough distinct characters that none is frequent enough to be left out of the matching.
  for (std::size_t k = 0; k < length; ++k)
    text += rng() % 2 ? U'\u0400' + static_cast<char32_t>(rng() % 256)
                      : U'\u4e00' + static_cast<char32_t>(rng() % 256);
  char32_t own = U'\ue000';  // tails never match anything
  auto line = [&] {
    std::u32string s = text;
    for (auto d = rng() % 7; d > 0; --d) s.erase(rng() % s.size(), 1);
    for (auto t = 1 + rng() % 6; t > 0; --t) s += own++;
    return s + U"\n";
  };
  Lines a, b;
  for (auto n = 150 + rng() % 100; n > 0; --n) a.push_back(line());
  for (auto n = 150 + rng() % 100; n > 0; --n) b.push_back(line());
  return {a, b};
}

// The plain scan in scan order: a pair wins when all three of its ratios beat the best so far.
// The ratios of a pair are worked out once, by a fresh matcher, as the scan first needs them.
struct PlainScan {
  const Lines& a;
  const Lines& b;
  static constexpr double kUnknown = -1;
  std::vector<std::array<double, 2>> ratios;  // quick, full

  PlainScan(const Lines& a_, const Lines& b_)
      : a(a_), b(b_), ratios(a_.size() * b_.size(), {kUnknown, kUnknown}) {}

  double ratio(std::size_t i, std::size_t j, int which) {
    double& r = ratios[i * b.size() + j][static_cast<std::size_t>(which)];
    if (r == kUnknown) {
      SequenceMatcher<char32_t> m([](const char32_t& c) { return IS_CHARACTER_JUNK(c); }, a[i], b[j]);
      r = which == 0 ? m.quick_ratio() : m.ratio();
    }
    return r;
  }

  detail::PairChoice choose(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    return test_support::plain_pair_scan(
        a, b, alo, ahi, blo, bhi, [&](std::size_t i, std::size_t j, double best) {
          const std::size_t la = a[i].size(), lb = b[j].size();
          const bool beats = _calculate_ratio(std::min(la, lb), la + lb) > best && ratio(i, j, 0) > best &&
                             ratio(i, j, 1) > best;
          return beats ? ratio(i, j, 1) : -1.0;
        });
  }
};

// Runs the nested searches of a whole block in the order the delta does, each against the plain
// scan, and returns the ratios of the close pairs chosen.
std::multiset<double> nested_choices(detail::PairSearch& s, PlainScan& plain, const std::string& label) {
  struct Block {
    std::size_t l1, h1, l2, h2;
  };
  std::vector<Block> work{{0, plain.a.size(), 0, plain.b.size()}};
  std::multiset<double> winners;
  while (!work.empty()) {
    const Block it = work.back();
    work.pop_back();
    if (it.l1 >= it.h1 || it.l2 >= it.h2) continue;
    const auto got = s.search(it.l1, it.h1, it.l2, it.h2);
    const auto want = plain.choose(it.l1, it.h1, it.l2, it.h2);
    EXPECT_EQ(std::tie(got.kind, got.i, got.j), std::tie(want.kind, want.i, want.j))
        << label << " block " << it.l1 << ":" << it.h1 << " " << it.l2 << ":" << it.h2;
    if (std::tie(got.kind, got.i, got.j) != std::tie(want.kind, want.i, want.j)) break;
    if (got.kind == detail::PairChoice::None) continue;
    winners.insert(plain.ratio(got.i, got.j, 1));
    work.push_back({got.i + 1, it.h1, got.j + 1, it.h2});
    work.push_back({it.l1, got.i, it.l2, got.j});
  }
  return winners;
}

const CharJunk kCharJunk = [](char32_t c) { return IS_CHARACTER_JUNK(c); };

// The sanitizer build checks every access without optimising, and the plain scan's matcher then
// takes minutes over these blocks; there a few of the cases run, one of each kind of tree.
constexpr bool kCheckedBuild = test::kAddressSanitizer;

TEST(PairSearch, NearTiesChooseThePlainScanPair) {
  struct Case {
    unsigned seed;
    std::size_t length;
    double trees_after;  // 0: trees from the first search on
    std::size_t leaves;  // tree leaves per column (0: the usual budget)
  };
  const Case cases[] = {{1, 1000, 0, 0}, {2, 1600, 2, 0}, {3, 1200, 0, 8}, {4, 900, 0, 64}};
  for (const Case& t : cases) {
    if (kCheckedBuild && t.seed % 2 == 0) continue;
    const auto [a, b] = near_tie_block(t.seed, t.length);
    detail::PairSearch s(a, b, {}, {}, kCharJunk, t.trees_after,
                         t.leaves ? 2 * b.size() * t.leaves : detail::PairSearch::kTreeSlots);
    PlainScan plain(a, b);
    const std::set<double> winners = [&] {
      const auto all = nested_choices(s, plain, "seed " + std::to_string(t.seed));
      return std::set<double>(all.begin(), all.end());
    }();
    EXPECT_EQ(s.stats().caches, 1u) << "seed " << t.seed;
    // The blocks are what they claim to be: many searches, and winners closer together than one
    // part in 16,383 (a step of a 14-bit fraction).
    EXPECT_GT(winners.size(), 20u) << "seed " << t.seed;
    // (A search that went astray ends the nesting early and may leave no winners at all.)
    double closest = 1;
    for (auto x = winners.begin(); x != winners.end() && std::next(x) != winners.end(); ++x)
      closest = std::min(closest, *std::next(x) - *x);
    EXPECT_LT(closest, 1.0 / 16383) << "seed " << t.seed;
  }
}

// Distinct lines with every pair exactly as close as every other: no bound tells the pairs apart,
// so every search scores far more pairs than the table of scores holds.
TEST(PairSearch, EveryPairTiedChoosesThePlainScanPair) {
  const std::u32string body_a = U"the quick brown fox jumps over the lazy dog and keeps running\n";
  const std::u32string body_b = U"the quick brown cat leaps over the lazy dog and keeps running\n";
  Lines a, b;
  for (char32_t k = 0; k < 120; ++k) {
    a.push_back(std::u32string{U'\u4e00' + k / 20, U'\u5e00' + k % 20} + body_a);
    b.push_back(std::u32string{U'\u6e00' + k / 20, U'\u7e00' + k % 20} + body_b);
  }
  for (const double trees_after : {-1.0, 0.0, 2.0}) {
    if (kCheckedBuild && trees_after != 0.0) continue;
    detail::PairSearch s(a, b, {}, {}, kCharJunk, trees_after);
    PlainScan plain(a, b);
    const auto winners = nested_choices(s, plain, "trees after " + std::to_string(trees_after));
    EXPECT_EQ(winners.size(), a.size());
  }
}

// Two pairs of long lines whose ratios differ by less than 2^-30, the later one in scan order the
// closer. Ratios with totals T and T' differ by at least 2 / (T * T'), so such a gap takes
// T * T' > 2^31: here one pair of at most 32,768 characters in all and one of more than 65,536, in
// either order. A pair's lines are one prefix of a text of distinct-enough characters, each followed
// by a tail the other side lacks, so the pair matches exactly its prefix: 2 * prefix / total.
// The first nested search scores both pairs and picks a closer short pair after them; the search
// inside then meets the first pair, and a tree that stored the later pair's ratio any lower than
// rounded up (or that took the first pair's as higher than it is) passes the later pair by.
TEST(PairSearch, RatiosWithinOneTreeStepChooseThePlainScanPair) {
  struct Pair {
    std::size_t prefix, total;
  };
  struct Case {
    const char* name;
    Pair first, later;  // later.prefix * first.total - first.prefix * later.total = 1
  };
  const Case cases[] = {{"short pair first", {14424, 32765}, {31109, 70666}},
                        {"long pair first", {31473, 68725}, {15004, 32763}}};
  std::size_t longest = 0;
  for (const Case& t : cases) longest = std::max({longest, t.first.prefix, t.later.prefix});
  std::mt19937 rng(7);
  std::u32string text;
  for (std::size_t k = 0; k < longest; ++k)
    text += rng() % 2 ? U'\u0400' + static_cast<char32_t>(rng() % 256)
                      : U'\u4e00' + static_cast<char32_t>(rng() % 256);
  for (const Case& t : cases) {
    Lines a, b;
    for (const Pair& p : {t.first, t.later}) {
      const std::size_t tails = p.total - 2 * p.prefix;
      a.push_back(text.substr(0, p.prefix) + std::u32string(tails / 2, U'\ue000'));
      b.push_back(text.substr(0, p.prefix) + std::u32string(tails - tails / 2, U'\ue001'));
    }
    for (char32_t k = 0; k < 5; ++k) {  // lines that match nothing, to make the block large enough for trees
      a.push_back(std::u32string(1, U'\u3000' + k));
      b.push_back(std::u32string(1, U'\u3100' + k));
    }
    std::u32string closest;
    for (int k = 0; k < 10; ++k) closest += U"abcdefghij";
    a.push_back(closest);
    b.push_back(closest.substr(0, 99) + U"Z");
    detail::PairSearch s(a, b, {}, {}, kCharJunk, 0);
    PlainScan plain(a, b);
    EXPECT_EQ(plain.ratio(0, 0, 1), _calculate_ratio(t.first.prefix, t.first.total)) << t.name;
    EXPECT_EQ(plain.ratio(1, 1, 1), _calculate_ratio(t.later.prefix, t.later.total)) << t.name;
    const double gap = plain.ratio(1, 1, 1) - plain.ratio(0, 0, 1);
    EXPECT_GT(gap, 0) << t.name;
    EXPECT_LT(gap, std::ldexp(1.0, -30)) << t.name;
    EXPECT_EQ(nested_choices(s, plain, t.name).size(), 3u) << t.name;
  }
}

}  // namespace
}  // namespace talmir::textdiff
