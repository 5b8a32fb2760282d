/*
 * Tests the sequence matcher on code points, whole lines, byte strings and ints. The areas covered
 * are matching blocks, the bounded longest-match search, the junk and popular-element index,
 * opcodes and the three ratios, cache behaviour across set_seq calls, grouped hunks,
 * get_close_matches with its argument checks, and repr formatting. Each test builds a matcher over
 * named sequences, queries it, and sometimes swaps a sequence to see which cached results survive.
 * The last test checks the matcher against a plain reference matcher on random input.
 */
#include "compare/matcher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "differ_reference.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {
namespace {

using CharMatcher = SequenceMatcher<char32_t>;
// Only the blank counts as junk; the cases pick this or an empty IsJunk, which marks nothing as
// junk.
const CharMatcher::IsJunk kBlankJunk = [](const char32_t& c) { return c == U' '; };

// Renders blocks as "(a,b,size)" so a failed comparison shows the whole list.
std::string show(const std::vector<Match>& blocks) {
  std::string s;
  for (const auto& m : blocks)
    s += "(" + std::to_string(m.a) + "," + std::to_string(m.b) + "," + std::to_string(m.size) + ")";
  return s;
}

TEST(MatchingBlocks, KnownCases) {
  struct Case {
    std::u32string a, b;
    bool blank_junk;
    std::vector<Match> blocks;
  };
  // Every list ends with the sentinel (len a, len b, 0), even for two empty strings. With the
  // blank as junk, the split between the two blocks moves from 6/23 to 8/21, but 29 elements still
  // match in all.
  const Case cases[] = {
      {U"", U"", false, {{0, 0, 0}}},
      {U"", U"abc", false, {{0, 3, 0}}},
      {U"abc", U"", false, {{3, 0, 0}}},
      {U"abxcd", U"abcd", false, {{0, 0, 2}, {3, 2, 2}, {5, 4, 0}}},
      {U"private Thread currentThread;",
       U"private volatile Thread currentThread;",
       false,
       {{0, 0, 6}, {6, 15, 23}, {29, 38, 0}}},
      {U"private Thread currentThread;",
       U"private volatile Thread currentThread;",
       true,
       {{0, 0, 8}, {8, 17, 21}, {29, 38, 0}}},
      {U"a b", U"a b", true, {{0, 0, 3}, {3, 3, 0}}},
  };
  for (const auto& c : cases) {
    CharMatcher m(c.blank_junk ? kBlankJunk : CharMatcher::IsJunk{}, c.a, c.b);
    EXPECT_EQ(m.get_matching_blocks(), c.blocks)
        << utf8_encode(c.a) << " / " << utf8_encode(c.b) << ": " << show(m.get_matching_blocks());
  }
}

TEST(FindLongestMatch, KnownCases) {
  struct Case {
    std::u32string a, b;
    bool blank_junk;
    Match whole;
  };
  // Without junk, all of " abcd" matches at b[4]. With the blank as junk it cannot seed a match,
  // so "abcd" at a[1], b[0] wins. In the last case the core "abc" at (2,2) is widened over the
  // equal junk blanks to (1,1,4).
  const Case cases[] = {
      {U" abcd", U"abcd abcd", false, {0, 4, 5}},
      {U" abcd", U"abcd abcd", true, {1, 0, 4}},
      {U"ab", U"c", false, {0, 0, 0}},
      {U"xyab", U"abxy", false, {0, 2, 2}},  // earliest in a wins the tie
      {U"ab", U"abab", false, {0, 0, 2}},
      {U"x abc", U"y abc", true, {1, 1, 4}},  // junk blank taken in by the junk widening
  };
  for (const auto& c : cases) {
    CharMatcher m(c.blank_junk ? kBlankJunk : CharMatcher::IsJunk{}, c.a, c.b);
    EXPECT_EQ(m.find_longest_match(), c.whole) << utf8_encode(c.a) << " / " << utf8_encode(c.b);
    // Passing the full bounds explicitly must give the same result as the defaults.
    EXPECT_EQ(m.find_longest_match(0, c.a.size(), 0, c.b.size()), c.whole);
  }
  const std::u32string a = U"abcd", b = U"abcd";
  CharMatcher m({}, a, b);
  // Bounds are half-open, so only a[1..3) = "bc" is searched; it is found at b[1].
  EXPECT_EQ(m.find_longest_match(1, 3, 0, 4), (Match{1, 1, 2}));
  // An empty range in a yields size 0 at (alo, blo).
  EXPECT_EQ(m.find_longest_match(2, 2, 0, 4), (Match{2, 0, 0}));             // empty range
  // nullopt stands for the end of a, but the explicit bhi of 0 keeps b's range empty.
  EXPECT_EQ(m.find_longest_match(0, std::nullopt, 0, 0), (Match{0, 0, 0}));  // an explicit 0 stays 0
  // An ahi of 5 is past the length of a, which is 4.
  EXPECT_THROW(m.find_longest_match(0, 5, 0, 4), IndexError);
}

TEST(Index, PopularThresholdAndJunk) {
  // Builds n elements: `repeats` copies of 'x' followed by distinct code points, so only 'x' can
  // repeat.
  auto seq = [](std::size_t n, std::size_t repeats) {
    std::u32string s;
    for (std::size_t k = 0; k < repeats; ++k) s += U'x';
    for (char32_t c = 0x4E00; s.size() < n; ++c) s += c;
    return s;
  };
  struct Case {
    std::size_t n, repeats;
    bool autojunk, popular;
  };
  // These cases pin the popular rule. Below 200 elements nothing is popular. At 200 the threshold
  // is 200/100+1 = 3, so 4 copies are popular and 3 are not. At 300 the threshold is 4, so 5
  // copies are popular and 4 are not. With autojunk off nothing is popular.
  const Case cases[] = {{199, 4, true, false}, {200, 4, true, true}, {200, 3, true, false},
                        {300, 4, true, false}, {300, 5, true, true}, {300, 50, false, false}};
  for (const auto& c : cases) {
    const auto b = seq(c.n, c.repeats);
    const std::u32string a;
    CharMatcher m({}, a, b, c.autojunk);
    EXPECT_EQ(m.bpopular().size(), c.popular ? 1u : 0u) << c.n << " " << c.repeats;
    // A popular element is dropped from b2j; otherwise b2j lists one position per occurrence.
    EXPECT_EQ(m.b2j(U'x').size(), c.popular ? 0u : c.repeats);
  }
  // Junk is decided first, so a junk element is never popular as well.
  const auto b = seq(300, 40);
  const std::u32string a;
  CharMatcher m([](const char32_t& ch) { return ch == U'x'; }, a, b);
  EXPECT_EQ(m.bjunk(), std::vector<char32_t>{U'x'});
  EXPECT_TRUE(m.bpopular().empty());
}

TEST(Index, PopularElementsOnlyMatchAsNeighbours) {
  std::u32string b(5, U'x');
  for (char32_t c = 0x4E00; b.size() < 300; ++c) b += c;
  const std::u32string a1 = U"xxq", a2 = U"qxxq";
  CharMatcher m({}, a1, b);
  // Every x in b is popular and cannot seed a match. The empty best match at (0,0) is still
  // widened over equal popular elements, so "xx" is found only because both sequences begin with
  // x.
  EXPECT_EQ(m.find_longest_match(), (Match{0, 0, 2}));
  m.set_seq1(a2);
  // In "qxxq" the x's are not at the start, so only the sentinel remains.
  EXPECT_EQ(m.get_matching_blocks(), (std::vector<Match>{{4, 300, 0}}));
}

TEST(Opcodes, KnownCasesAndRatios) {
  struct Case {
    std::u32string a, b;
    std::vector<Opcode> ops;
    double ratio, quick, real_quick;
  };
  // ratio is 2*matches/total length; the first case has 4 matches ("ab", "cd") over 12 elements.
  // quick_ratio counts shared elements regardless of order, so "ab"/"ba" scores 1.0 there against
  // a ratio of 0.5. real_quick_ratio uses only the two lengths, so it stays an upper bound.
  const Case cases[] = {
      {U"qabxcd",
       U"abycdf",
       {{kDelete, 0, 1, 0, 0},
        {kEqual, 1, 3, 0, 2},
        {kReplace, 3, 4, 2, 3},
        {kEqual, 4, 6, 3, 5},
        {kInsert, 6, 6, 5, 6}},
       2.0 * 4 / 12,
       2.0 * 4 / 12,
       1.0},
      {U"abxcd",
       U"abcd",
       {{kEqual, 0, 2, 0, 2}, {kDelete, 2, 3, 2, 2}, {kEqual, 3, 5, 2, 4}},
       8.0 / 9,
       8.0 / 9,
       8.0 / 9},
      {U"ab", U"ba", {{kInsert, 0, 0, 0, 1}, {kEqual, 0, 1, 1, 2}, {kDelete, 1, 2, 2, 2}}, 0.5, 1.0, 1.0},
      {U"abcd", U"bcde", {{kDelete, 0, 1, 0, 0}, {kEqual, 1, 4, 0, 3}, {kInsert, 4, 4, 3, 4}}, 0.75, 0.75, 1.0},
      {U"abc", U"abc", {{kEqual, 0, 3, 0, 3}}, 1.0, 1.0, 1.0},
      {U"abc", U"xyz", {{kReplace, 0, 3, 0, 3}}, 0.0, 0.0, 1.0},
      {U"", U"", {}, 1.0, 1.0, 1.0},
      {U"", U"abc", {{kInsert, 0, 0, 0, 3}}, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    CharMatcher m({}, c.a, c.b);
    EXPECT_EQ(m.get_opcodes(), c.ops) << utf8_encode(c.a) << " / " << utf8_encode(c.b);
    EXPECT_EQ(m.ratio(), c.ratio);
    EXPECT_EQ(m.quick_ratio(), c.quick);
    EXPECT_EQ(m.real_quick_ratio(), c.real_quick);
    // Repeated calls must return the same cached object, not a fresh list.
    EXPECT_EQ(&m.get_opcodes(), &m.get_opcodes());  // the cached list itself
  }
  // The ratio is 2*3/4 = 1.5. With no elements at all the ratio is 1.0, not a division by zero.
  EXPECT_EQ(_calculate_ratio(3, 4), 1.5);
  EXPECT_EQ(_calculate_ratio(0, 0), 1.0);
}

TEST(Lifecycle, CachesFollowTheSequenceObjects) {
  const std::u32string a = U"abxcd", b = U"abcd";
  std::u32string a_copy = a;
  CharMatcher m({}, a, b);
  m.get_opcodes();
  m.quick_ratio();
  // Sequences are compared by identity, so passing the same object keeps every cache.
  m.set_seq1(a);  // the very same object: nothing changes
  EXPECT_TRUE(m.has_matching_blocks());
  EXPECT_TRUE(m.has_opcodes());
  // An equal copy is a different object, so the caches tied to a are dropped; the full count of b
  // belongs to b and stays.
  m.set_seq1(a_copy);  // an equal copy drops the caches, not the counts of b
  EXPECT_FALSE(m.has_matching_blocks());
  EXPECT_FALSE(m.has_opcodes());
  EXPECT_TRUE(m.has_fullbcount());
  const std::u32string b2 = U"abxd";
  m.set_seq2(b2);
  EXPECT_FALSE(m.has_fullbcount());
  // "abxcd" against "abxd" matches "abx" and "d": 2*4/9.
  EXPECT_EQ(m.ratio(), 2.0 * 4 / 9);
  // A changed first sequence is seen through the ids of the new second one.
  m.set_seqs(b2, a);
  EXPECT_EQ(m.get_matching_blocks(), (std::vector<Match>{{0, 0, 3}, {3, 4, 1}, {4, 5, 0}}));
  // A copy is whole on its own.
  auto original = std::make_unique<CharMatcher>(CharMatcher::IsJunk{}, b2, a);
  CharMatcher copy = *original;
  original.reset();
  copy.set_seq1(a);
  EXPECT_EQ(copy.ratio(), 2.0 * 5 / 10);
}

TEST(Generic, LinesAndByteStrings) {
  const std::vector<std::u32string> a = {U"one\n", U"two\n", U"three\n"}, b = {U"one\n", U"2\n", U"three\n"};
  SequenceMatcher<std::u32string> lm({}, a, b);
  EXPECT_EQ(lm.get_opcodes(),
            (std::vector<Opcode>{{kEqual, 0, 1, 0, 1}, {kReplace, 1, 2, 1, 2}, {kEqual, 2, 3, 2, 3}}));
  // Byte strings are compared as raw bytes, so an invalid UTF-8 byte is just another element.
  const std::vector<std::string> x = {"\x80\n", "a\n"}, y = {"a\n"};
  SequenceMatcher<std::string> bm({}, x, y);
  EXPECT_EQ(bm.get_opcodes(), (std::vector<Opcode>{{kDelete, 0, 1, 0, 0}, {kEqual, 1, 2, 0, 1}}));
  const std::vector<int> p = {1, 2, 3}, q = {3, 1, 2};
  SequenceMatcher<int> im({}, p, q);
  // The longest run is "1,2", so the ratio is 2*2/6.
  EXPECT_EQ(im.ratio(), 2.0 * 2 / 6);
}

TEST(GroupedOpcodes, HunksWithContext) {
  auto lines = [](int n) {
    std::vector<std::u32string> v;
    for (int k = 0; k < n; ++k) v.push_back(u32(std::to_string(k)));
    return v;
  };
  auto groups = [](SequenceMatcher<std::u32string>& m, std::size_t n) {
    std::vector<std::vector<Opcode>> out;
    // A generator: each next call fills one hunk and returns false once none is left.
    auto g = m.get_grouped_opcodes(n);
    std::vector<Opcode> group;
    while (g.next(group)) out.push_back(group);
    return out;
  };
  const auto a = lines(30);
  auto b = a;
  b[10] = U"x";
  // The equal run 11..16 is 6 lines, not more than 2*3, so it stays inside one hunk. The hunk's
  // outer context is trimmed to 3 lines: 7..10 and 18..21.
  b[17] = U"y";  // six unchanged lines between: one hunk
  SequenceMatcher<std::u32string> m({}, a, b);
  const auto whole = m.get_opcodes();
  auto g = groups(m, 3);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].front(), (Opcode{kEqual, 7, 10, 7, 10}));
  EXPECT_EQ(g[0].back(), (Opcode{kEqual, 18, 21, 18, 21}));
  EXPECT_EQ(m.get_opcodes(), whole);  // a copy is trimmed, not the cached list
  auto c = b;
  c[17] = U"17";
  // The equal run 11..17 is 7 lines, more than 2*3, so it is cut into a tail of 3 and a head of 3.
  c[18] = U"y";  // seven unchanged lines between: two hunks
  m.set_seq2(c);
  g = groups(m, 3);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].back(), (Opcode{kEqual, 11, 14, 11, 14}));
  EXPECT_EQ(g[1].front(), (Opcode{kEqual, 15, 18, 15, 18}));
  g = groups(m, 0);
  ASSERT_EQ(g.size(), 2u);
  // With zero context the hunk keeps empty equal opcodes at both edges.
  EXPECT_EQ(g[0], (std::vector<Opcode>{
                      {kEqual, 10, 10, 10, 10}, {kReplace, 10, 11, 10, 11}, {kEqual, 11, 11, 11, 11}}));
  m.set_seq2(a);
  EXPECT_TRUE(groups(m, 3).empty());  // identical: no hunk
  const std::vector<std::u32string> none;
  SequenceMatcher<std::u32string> e({}, none, none);
  EXPECT_TRUE(groups(e, 3).empty());
  EXPECT_EQ(groups(e, std::numeric_limits<std::size_t>::max()).size(), 0u);
}

TEST(CloseMatches, KnownCases) {
  using V = std::vector<std::u32string>;
  EXPECT_EQ(get_close_matches(U"appel", {U"ape", U"apple", U"peach", U"puppy"}), (V{U"apple", U"ape"}));
  // All three candidates score 2/3. The tie goes to the greater string, so "xbc" comes before
  // "abe" and "abd" drops out at n = 2.
  EXPECT_EQ(get_close_matches(U"abc", {U"abd", U"abe", U"xbc"}, 2), (V{U"xbc", U"abe"}));
  // Duplicates are kept, and a cutoff of 0.0 lets even a ratio of 0 through.
  EXPECT_EQ(get_close_matches(U"abc", {U"abc", U"abc", U"xyz"}, 3, 0.0), (V{U"abc", U"abc", U"xyz"}));
  EXPECT_EQ(get_close_matches(U"abc", {}, 3), V{});
  EXPECT_EQ(get_close_matches(U"abc", {U"abc"}, 1, 1.0), V{U"abc"});
}

TEST(CloseMatches, Errors) {
  struct Case {
    long long n;
    double cutoff;
    std::string message;
  };
  // n is checked before cutoff. The cutoff is printed in repr form, so 2.0 keeps its ".0", 1e20
  // becomes "1e+20" and NaN shows as "nan".
  const Case cases[] = {
      {0, 0.6, "n must be > 0: 0"},
      {-1, 1.5, "n must be > 0: -1"},  // n is checked first
      {3, 1.5, "cutoff must be in [0.0, 1.0]: 1.5"},
      {3, -0.1, "cutoff must be in [0.0, 1.0]: -0.1"},
      {3, std::nan(""), "cutoff must be in [0.0, 1.0]: nan"},
      {3, 2.0, "cutoff must be in [0.0, 1.0]: 2.0"},
      {3, 1e20, "cutoff must be in [0.0, 1.0]: 1e+20"},
  };
  for (const auto& c : cases) {
    try {
      get_close_matches(U"a", {U"a"}, c.n, c.cutoff);
      ADD_FAILURE() << c.message;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(Repr, Values) {
  // Doubles print in their shortest round-trip form and always show a ".0" or an exponent.
  // Exponent form starts below 1e-4 and at 1e16, with at least two exponent digits.
  const std::pair<double, const char*> doubles[] = {
      {1.5, "1.5"},          {1.0, "1.0"},
      {0.1, "0.1"},          {-0.1, "-0.1"},
      {1e-05, "1e-05"},      {0.0001, "0.0001"},
      {1e16, "1e+16"},       {123456789012345.0, "123456789012345.0"},
      {1.25e-7, "1.25e-07"}, {std::numeric_limits<double>::infinity(), "inf"}};
  for (const auto& [v, text] : doubles) EXPECT_EQ(repr(v), text);
  EXPECT_EQ(repr(U"replace"), "'replace'");
  // Strings are single-quoted, with the quote and the newline escaped.
  EXPECT_EQ(repr(U"it's\n"), "'it\\'s\\n'");
  EXPECT_EQ(repr(-7LL), "-7");
}

// The fast matcher agrees with the plain one on random sequences: small alphabets for many
// repeats, lengths across the popular threshold, with and without junk.
TEST(MatchingBlocks, AgreesWithPlainImplementation) {
  // A fixed seed keeps every round reproducible.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const auto alpha = 2 + rng() % 6;
    auto make = [&](std::size_t n) {
      std::u32string s;
      for (std::size_t k = 0; k < n; ++k)
        s += rng() % 7 == 0 ? U' ' : static_cast<char32_t>(U'a' + rng() % alpha);
      return s;
    };
    // Every third round allows lengths up to 319, so b can cross the 200-element popular
    // threshold; the other rounds stay under 30.
    const std::size_t na = rng() % (round % 3 == 0 ? 320 : 30), nb = rng() % (round % 3 == 0 ? 320 : 30);
    const auto a = make(na), b = make(nb);
    const bool junk = rng() % 2;
    const bool autojunk = rng() % 4 != 0;
    CharMatcher::IsJunk j = junk ? kBlankJunk : CharMatcher::IsJunk{};
    CharMatcher fast(j, a, b, autojunk);
    reference::Matcher<std::u32string> plain(j, a, b, autojunk);
    std::vector<Match> expected;
    // The reference yields tuples, which are converted to Match for the comparison.
    for (auto [i, jj, k] : plain.matching_blocks()) expected.push_back({i, jj, k});
    ASSERT_EQ(fast.get_matching_blocks(), expected) << utf8_encode(a) << " / " << utf8_encode(b);
    EXPECT_EQ(fast.quick_ratio(), plain.quick_ratio());
    EXPECT_EQ(fast.ratio(), plain.ratio());
  }
}

}  // namespace
}  // namespace talmir::textdiff
