#include "compare/differ.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "compare/detail/pairsearch.hpp"
#include "differ_reference.hpp"
#include "tests/compare/plain_pair_scan.hpp"
#include "tests/compare/stream_support.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {
namespace {

using test_support::drain;

std::string show(const std::vector<std::u32string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "[" + utf8_encode(l) + "]";
  return s;
}

const LineJunk kLineJunk = [](std::u32string_view l) { return IS_LINE_JUNK(l); };

TEST(Ndiff, KnownDeltas) {
  enum Mode { Default, WithLineJunk, NoPredicates };
  struct Case {
    Lines a, b;
    Mode mode;
    Lines delta;
  };
  const Case cases[] = {
      {{}, {}, Default, {}},
      {{U"same\n"}, {U"same\n"}, Default, {U"  same\n"}},
      {{U"alpha\n", U"beta\n"},
       {U"alpha\n", U"gamma\n", U"beta\n"},
       Default,
       {U"  alpha\n", U"+ gamma\n", U"  beta\n"}},
      {{U"a\n", U"b\n", U"c\n"}, {U"x\n"}, Default, {U"+ x\n", U"- a\n", U"- b\n", U"- c\n"}},
      {{U"a\n"}, {U"x\n", U"y\n"}, Default, {U"- a\n", U"+ x\n", U"+ y\n"}},
      {{U"a\n"}, {U"x\n"}, Default, {U"- a\n", U"+ x\n"}},
      {{U"abc\n"}, {U"abd\n"}, Default, {U"- abc\n", U"?   ^\n", U"+ abd\n", U"?   ^\n"}},
      {{U"abcd\n"}, {U"abxy\n"}, Default, {U"- abcd\n", U"+ abxy\n"}},
      {{U"cat\n", U"dog\n", U"bird\n"},
       {U"cot\n", U"bard\n", U"fish\n"},
       Default,
       {U"- cat\n", U"?  ^\n", U"+ cot\n", U"?  ^\n", U"- dog\n", U"- bird\n", U"?  ^\n", U"+ bard\n", U"?  ^\n",
        U"+ fish\n"}},
      {{U"xbcd\n", U"abcx\n"},
       {U"abcd\n"},
       Default,
       {U"- xbcd\n", U"? ^\n", U"+ abcd\n", U"? ^\n", U"- abcx\n"}},
      {{U"\tabcDef\n"},
       {U"\tabcdef\n"},
       Default,
       {U"- \tabcDef\n", U"? \t   ^\n", U"+ \tabcdef\n", U"? \t   ^\n"}},
      {{U"line one\n"}, {U"line one \n"}, Default, {U"- line one\n", U"+ line one \n", U"?         +\n"}},
      {{U"abcdefgh"}, {U"abcdefgX"}, Default, {U"- abcdefgh", U"?        ^\n", U"+ abcdefgX", U"?        ^\n"}},
      {{U"a\n", U"\n", U"b\n"},
       {U"c\n", U"\n", U"d\n"},
       WithLineJunk,
       {U"- a\n", U"+ c\n", U"  \n", U"- b\n", U"+ d\n"}},
      {{U"abcdefg\n", U"#\n"},
       {U"#\n", U"abcdefX\n"},
       WithLineJunk,
       {U"+ #\n", U"- abcdefg\n", U"?       ^\n", U"+ abcdefX\n", U"?       ^\n", U"- #\n"}},
      {{U"a b c\n"}, {U"a  b c\n"}, Default, {U"- a b c\n", U"+ a  b c\n", U"?   +\n"}},
      {{U"a b c\n"}, {U"a  b c\n"}, NoPredicates, {U"- a b c\n", U"+ a  b c\n", U"?  +\n"}},
      // A guide's marks sit under the right characters beyond the basic plane as well.
      {{U"\U0001F600x\u00e9\n"},
       {U"\U0001F600y\u00e9\n"},
       Default,
       {U"- \U0001F600x\u00e9\n", U"?  ^\n", U"+ \U0001F600y\u00e9\n", U"?  ^\n"}},
  };
  for (const auto& c : cases) {
    std::vector<std::u32string> got;
    if (c.mode == Default) got = drain(ndiff(c.a, c.b));
    if (c.mode == WithLineJunk) got = drain(ndiff(c.a, c.b, kLineJunk));
    if (c.mode == NoPredicates) got = drain(Differ().compare(c.a, c.b));
    EXPECT_EQ(got, c.delta) << show(c.a) << " vs " << show(c.b) << "\n got " << show(got);
  }
}

TEST(JunkPredicates, Tables) {
  const std::pair<std::u32string, bool> lines[] = {
      {U"", true},           {U"\n", true},       {U"#", true},     {U"  #   \n", true},
      {U"\t\u3000\n", true}, {U"hello\n", false}, {U"##\n", false}, {U"# x\n", false},
      {U"\n\n", true},       {U"x", false},       {U" # #", false}};
  for (const auto& [line, junk] : lines) EXPECT_EQ(IS_LINE_JUNK(line), junk) << utf8_encode(line);
  EXPECT_TRUE(IS_LINE_JUNK(U"abc", [](std::u32string_view l) { return l.size() == 3; }));
  const std::pair<char32_t, bool> chars[] = {
      {U' ', true}, {U'\t', true}, {U'\n', false}, {U'x', false}, {U'\u00a0', false}};
  for (const auto& [ch, junk] : chars) EXPECT_EQ(IS_CHARACTER_JUNK(ch), junk);
  EXPECT_TRUE(IS_CHARACTER_JUNK(U'x', U"xyz"));
}

TEST(Pieces, KeepOriginalWsQformatAndReplacements) {
  EXPECT_EQ(_keep_original_ws(U"\ta b\n", U"  ^ -  "), U"\t ^ -");
  EXPECT_EQ(_keep_original_ws(U"ab \n", U"^   "), U"^  \n");
  EXPECT_EQ(_keep_original_ws(U"ab", U"^^^^"), U"^^");  // up to the shorter one
  Differ d;
  EXPECT_EQ(drain(d._qformat(U"abc\n", U"abd\n", U"  ^ ", U"  ^ ")),
            (Lines{U"- abc\n", U"?   ^\n", U"+ abd\n", U"?   ^\n"}));
  EXPECT_EQ(drain(d._qformat(U"ab", U"abc", U"  ", U"  +")), (Lines{U"- ab", U"+ abc", U"?   +\n"}));
  const Lines a = {U"a\n", U"b\n", U"c\n"}, b = {U"x\n", U"y\n"};
  EXPECT_EQ(drain(d._dump(U'-', a, 1, 3)), (Lines{U"- b\n", U"- c\n"}));
  EXPECT_EQ(drain(d._plain_replace(a, 0, 3, b, 0, 2)),
            (Lines{U"+ x\n", U"+ y\n", U"- a\n", U"- b\n", U"- c\n"}));
  EXPECT_EQ(drain(d._plain_replace(a, 0, 1, b, 0, 1)), (Lines{U"- a\n", U"+ x\n"}));
  EXPECT_EQ(drain(d._fancy_helper(a, 1, 1, b, 0, 1)), (Lines{U"+ x\n"}));
  EXPECT_EQ(drain(d._fancy_helper(a, 1, 1, b, 1, 1)), Lines{});
  EXPECT_EQ(drain(d._fancy_replace(a, 0, 2, b, 0, 2)), (Lines{U"- a\n", U"- b\n", U"+ x\n", U"+ y\n"}));
  auto bad = d._plain_replace(a, 1, 1, b, 0, 1);  // nothing happens until the first pull
  std::u32string line;
  EXPECT_THROW(bad.next(line), AssertionError);
  EXPECT_FALSE(bad.next(line));
  auto empty = d._fancy_replace(a, 1, 1, b, 0, 1);  // no pair to find: the plain replacement asserts
  EXPECT_THROW(empty.next(line), AssertionError);
  // Past the end of a list: the lines before it come out, then the index error.
  auto past = d._dump(U'+', b, 1, 3);
  ASSERT_TRUE(past.next(line));
  EXPECT_EQ(line, U"+ y\n");
  EXPECT_THROW(past.next(line), IndexError);
  auto beyond = d._fancy_replace(a, 0, 3, b, 0, 5);
  EXPECT_THROW(beyond.next(line), IndexError);
}

TEST(Stream, LazyAndEndsAfterAnError) {
  const Lines a = {U"one\n", U"two\n", U"three\n", U"abcdef\n"}, b = {U"one\n", U"2\n", U"three\n", U"abcdeX\n"};
  int line_calls = 0;
  auto d = ndiff(a, b, [&](std::u32string_view) { return ++line_calls, false; });
  EXPECT_EQ(line_calls, 0);
  std::u32string line;
  ASSERT_TRUE(d.next(line));
  EXPECT_EQ(line, U"  one\n");
  EXPECT_GT(line_calls, 0);

  // The character predicate first meets 'X' in the second replaced block: the lines before it
  // come out, the error surfaces at the pull that needs that block, and the stream then ends.
  auto e = ndiff(a, b, {}, [](char32_t c) {
    if (c == U'X') throw std::runtime_error("boom");
    return c == U' ';
  });
  Lines got;
  try {
    while (e.next(line)) got.push_back(line);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "boom");
  }
  EXPECT_EQ(got, (Lines{U"  one\n", U"- two\n", U"+ 2\n", U"  three\n"}));
  EXPECT_FALSE(e.next(line));
}

// Random line lists built to contain every kind of block: equal runs, deletions, insertions,
// near-identical lines (close pairs), identical junk lines inside replaced blocks, white space.
struct RandomLists {
  std::mt19937 rng;
  explicit RandomLists(unsigned seed) : rng(seed) {}
  std::u32string word() {
    static const char32_t* words[] = {
        U"alpha", U"beta",       U"gamma", U"d", U"ee", U"\t", U" ", U"#", U"\u0436\u0443\u043a",
        U"xy",    U"\U0001F600", U"zz z",  U"q"};
    return words[rng() % 13];
  }
  std::u32string line() {
    if (rng() % 10 == 0) return rng() % 2 ? U"\n" : U" # \n";
    std::u32string s;
    // Now and then a line long enough for the popular-character rule of the character matcher.
    const int n = rng() % 30 == 0 ? 60 + static_cast<int>(rng() % 40) : 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) s += word();
    if (rng() % 15 != 0) s += U'\n';
    return s;
  }
  std::u32string mutate(std::u32string s) {
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits && !s.empty(); ++k) {
      const std::size_t p = rng() % s.size();
      switch (rng() % 3) {
        case 0:
          s[p] = U'a' + static_cast<char32_t>(rng() % 26);
          break;
        case 1:
          s.erase(p, 1);
          break;
        default:
          s.insert(p, 1, U'a' + static_cast<char32_t>(rng() % 26));
      }
    }
    return s;
  }
  // n distinct lines of 28 letters over "ab", against the same lines shuffled with one to three
  // letters flipped in each: one replaced block of close pairs everywhere, and more distinct lines
  // on each side than a byte can number.
  std::pair<Lines, Lines> two_letters(std::size_t n) {
    std::set<std::u32string> seen;
    Lines a;
    while (a.size() < n) {
      std::u32string s;
      for (int k = 0; k < 28; ++k) s += rng() % 2 ? U'a' : U'b';
      if (seen.insert(s).second) a.push_back(s + U"\n");
    }
    Lines b = a;
    std::shuffle(b.begin(), b.end(), rng);
    for (auto& l : b)
      for (auto flips = 1 + rng() % 3; flips > 0; --flips) {
        const std::size_t p = rng() % 28;
        l[p] = l[p] == U'a' ? U'b' : U'a';
      }
    return {a, b};
  }
  std::pair<Lines, Lines> pair(std::size_t n) {
    Lines a, b;
    for (std::size_t k = 0; k < n; ++k) a.push_back(line());
    for (const auto& l : a) {
      switch (rng() % 6) {
        case 0:
          break;  // deleted
        case 1:
          b.push_back(line());
          b.push_back(l);
          break;
        case 2:
        case 3:
          b.push_back(mutate(l));
          break;
        default:
          b.push_back(l);
      }
    }
    return {a, b};
  }
};

// The delta gives back both lists, and every guide line has the documented shape.
void check_delta_shape(const Lines& a, const Lines& b, const Lines& delta) {
  Lines ra, rb;
  for (std::size_t k = 0; k < delta.size(); ++k) {
    const auto& l = delta[k];
    ASSERT_GE(l.size(), 2u);
    const std::u32string code = l.substr(0, 2), text = l.substr(2);
    if (code == U"- " || code == U"  ") ra.push_back(text);
    if (code == U"+ " || code == U"  ") rb.push_back(text);
    if (code != U"? ") {
      ASSERT_TRUE(code == U"- " || code == U"+ " || code == U"  ") << utf8_encode(l);
      continue;
    }
    ASSERT_GT(k, 0u);
    const auto& prev = delta[k - 1];
    const std::u32string pcode = prev.substr(0, 2), ptext = prev.substr(2);
    ASSERT_TRUE(pcode == U"- " || pcode == U"+ ") << "guide after " << utf8_encode(prev);
    if (pcode == U"- ") {  // the close pair goes on with its "+ " line
      ASSERT_LT(k + 1, delta.size());
      ASSERT_EQ(delta[k + 1].substr(0, 2), U"+ ");
    } else {  // a guide under a "+ " line follows the pair's "- " line and maybe its guide
      ASSERT_GE(k, 2u);
      const bool after_guide = delta[k - 2].substr(0, 2) == U"? ";
      ASSERT_EQ(delta[k - (after_guide ? 3 : 2)].substr(0, 2), U"- ");
    }
    ASSERT_EQ(text.back(), U'\n');
    const std::u32string guide = text.substr(0, text.size() - 1);
    ASSERT_FALSE(guide.empty());
    ASSERT_FALSE(is_space(guide.back()));
    ASSERT_LE(guide.size(), ptext.size());
    for (std::size_t p = 0; p < guide.size(); ++p) {
      const char32_t g = guide[p];
      if (g == U'^') continue;
      if (g == U'-' && pcode == U"- ") continue;
      if (g == U'+' && pcode == U"+ ") continue;
      ASSERT_EQ(g, is_space(ptext[p]) ? ptext[p] : U' ') << utf8_encode(l);
    }
  }
  EXPECT_EQ(ra, a);
  EXPECT_EQ(rb, b);
}

TEST(Ndiff, RandomListsRoundTripAndMatchPlainImplementation) {
  RandomLists gen(2024);
  const struct {
    const char* what;
    std::size_t rounds;
    std::function<std::pair<Lines, Lines>(std::size_t round)> lists;
  } rows[] = {
      {"every kind of block", 250,
       [&](std::size_t round) {
         auto lists = gen.pair(1 + round % 25);
         if (round % 3 == 1) std::shuffle(lists.second.begin(), lists.second.end(), gen.rng);  // deeper nesting
         return lists;
       }},
      // Line ids and pair keys past what a byte holds.
      {"640 distinct lines over two letters", 2, [&](std::size_t) { return gen.two_letters(640); }},
  };
  for (const auto& row : rows)
    for (std::size_t round = 0; round < row.rounds; ++round) {
      const auto [a, b] = row.lists(round);
      const bool linejunk = round % 3 == 0;
      const bool charjunk = round % 4 != 0;
      const auto delta =
          drain(Differ(linejunk ? kLineJunk : LineJunk{},
                       charjunk ? CharJunk([](char32_t c) { return IS_CHARACTER_JUNK(c); }) : CharJunk{})
                    .compare(a, b));
      check_delta_shape(a, b, delta);
      reference::Ndiff ref;
      if (linejunk) ref.linejunk = [](const std::u32string& l) { return IS_LINE_JUNK(l); };
      if (charjunk) ref.charjunk = [](const char32_t& c) { return IS_CHARACTER_JUNK(c); };
      ref.compare(a, b);
      ASSERT_EQ(delta, ref.out) << row.what << ", round " << round << "\n" << show(a) << "\n" << show(b);
    }
}

// Long runs of one line (as many empty paragraphs give) become junk for the line matcher and land
// in one replaced block; its nested searches must still choose exactly as a plain search does.
TEST(Ndiff, RunsOfIdenticalLinesMatchPlainImplementation) {
  std::mt19937 rng(77);
  const std::u32string mark = U"\u200e \u200e \u200e\n";
  for (int round = 0; round < 12; ++round) {
    Lines a(220 + rng() % 80, mark), b(220 + rng() % 80, mark);
    for (Lines* side : {&a, &b})
      for (auto k = rng() % 6; k > 0; --k) {
        std::u32string line = U"paragraph " + std::u32string(1, U'a' + static_cast<char32_t>(rng() % 3)) + U"\n";
        (*side)[rng() % side->size()] = rng() % 2 ? line : mark.substr(0, 4) + U"x\n";
      }
    const auto delta = drain(ndiff(a, b));
    check_delta_shape(a, b, delta);
    reference::Ndiff ref;
    ref.charjunk = [](const char32_t& c) { return IS_CHARACTER_JUNK(c); };
    ref.compare(a, b);
    ASSERT_EQ(delta, ref.out) << "round " << round;
  }
}

// Blocks where each search picks the last pair of its block: each line pair shares a longer stem
// than the one before, so the nesting goes as deep as the block is long.
std::pair<Lines, Lines> deepening_block(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Lines a, b;
  for (std::size_t k = 0; k < n; ++k) {
    std::u32string stem;
    for (std::size_t c = 0; c < 20 + k / 4; ++c) stem += U'a' + static_cast<char32_t>(rng() % 26);
    a.push_back(stem + U"1\n");
    b.push_back(stem + U"2\n");
  }
  return {a, b};
}

// Runs the nested searches in the order the delta does, marks each close pair when its turn comes,
// and records every choice and every marking (checked against a fresh character matcher).
using Choices = std::vector<std::tuple<int, std::size_t, std::size_t, std::size_t>>;
void record_choices(detail::PairSearch& s, const Lines& a, const Lines& b, const CharJunk& cj, Choices& out) {
  struct Item {
    std::size_t l1, h1, l2, h2;
    bool pair;
  };
  std::vector<Item> work{{0, a.size(), 0, b.size(), false}};
  const SequenceMatcher<char32_t>::IsJunk junk = [&](const char32_t& c) { return cj(c); };
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    if (it.pair) {
      const auto& ops = s.char_opcodes(it.l1, it.l2);
      SequenceMatcher<char32_t> m(junk, a[it.l1], b[it.l2]);
      EXPECT_EQ(ops, m.get_opcodes()) << it.l1 << " " << it.l2;
      out.emplace_back(3, it.l1, it.l2, ops.size());
      continue;
    }
    if (it.l1 >= it.h1 || it.l2 >= it.h2) continue;
    const auto c = s.search(it.l1, it.h1, it.l2, it.h2);
    out.emplace_back(c.kind, c.i, c.j, 0);
    if (c.kind == detail::PairChoice::None) continue;
    work.push_back({c.i + 1, it.h1, c.j + 1, it.h2, false});
    if (c.kind == detail::PairChoice::Close) work.push_back({c.i, 0, c.j, 0, true});
    work.push_back({it.l1, c.i, it.l2, c.j, false});
  }
}

TEST(PairSearch, ReusedScoresChooseTheSamePairs) {
  RandomLists gen(77);
  for (std::size_t round = 0; round < 40; ++round) {
    Lines a, b;
    if (round % 4 == 0) {
      std::tie(a, b) = deepening_block(60 + round, static_cast<unsigned>(round));
    } else {
      for (std::size_t k = 0; k < 40 + round; ++k) a.push_back(gen.line());
      for (std::size_t k = 0; k < 35 + round; ++k)
        b.push_back(k % 4 == 0 ? a[(k * 7) % a.size()] : gen.mutate(a[(k * 3) % a.size()]));
      if (round % 2) std::shuffle(b.begin(), b.end(), gen.rng);
    }
    const CharJunk cj = [](char32_t c) { return IS_CHARACTER_JUNK(c); };
    detail::PairSearch fresh(a, b, {}, {}, cj, -1), reused(a, b, {}, {}, cj, 0), later(a, b, {}, {}, cj);
    Choices x, y, z;
    record_choices(fresh, a, b, cj, x);
    record_choices(reused, a, b, cj, y);
    record_choices(later, a, b, cj, z);
    ASSERT_EQ(x, y) << "round " << round;
    ASSERT_EQ(x, z) << "round " << round;
    EXPECT_EQ(fresh.stats().caches, 0u);
    EXPECT_EQ(reused.stats().caches, 1u);
    EXPECT_LE(reused.stats().exact, fresh.stats().exact);
  }
}

// A block of equally long lines where line k of the second side is line k of the first with one
// term renamed: every such pair is exactly as close as every other, so each search picks the
// first pair of its block and the nesting peels one line at a time. Now and then a line comes
// back unchanged, elsewhere in the block, to give identical pairs. With `varied` terms of
// different lengths, the pairs differ in closeness and the searches split their blocks anywhere.
std::pair<Lines, Lines> renamed_block(std::size_t n, unsigned seed, bool varied = false) {
  std::mt19937 rng(seed);
  static const char32_t* words[] = {U"shall",
                                    U"mean",
                                    U"the",
                                    U"terms",
                                    U"and",
                                    U"conditions",
                                    U"for",
                                    U"use",
                                    U"of",
                                    U"work",
                                    U"\u0441\u0440\u043e\u043a",
                                    U"licence"};
  Lines a, b;
  for (std::size_t k = 0; k < n; ++k) {
    std::u32string line;
    while (line.size() < 40) line += std::u32string(words[rng() % 12]) + U" ";
    line.resize(40);
    a.push_back(line + U"\n");
    const std::size_t term = varied ? 1 + rng() % 8 : 4;
    b.push_back(line.substr(0, 12) + std::u32string(U"TERMINAL").substr(0, term) + line.substr(12 + term) +
                U"\n");
  }
  for (std::size_t k = 0; k < n / 10; ++k) b[rng() % n] = a[rng() % n];
  return {a, b};
}

// The pairs the plain search chooses in sub-blocks of a against b, scored by the reference
// matcher; a pair's three ratios depend on its two lines alone, so each pair is scored once.
struct ReferenceSearch {
  const Lines& a;
  const Lines& b;
  std::map<std::pair<std::size_t, std::size_t>, std::array<double, 3>> ratios;

  detail::PairChoice choose(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    const std::function<bool(const char32_t&)> junk = [](const char32_t& c) { return IS_CHARACTER_JUNK(c); };
    return test_support::plain_pair_scan(
        a, b, alo, ahi, blo, bhi, [&](std::size_t i, std::size_t j, double best) {
          auto [it, fresh] = ratios.try_emplace({i, j});
          if (fresh) {
            reference::Matcher<std::u32string> m(junk, a[i], b[j]);
            it->second = {m.real_quick_ratio(), m.quick_ratio(), m.ratio()};
          }
          const auto& [real_quick, quick, ratio] = it->second;
          return real_quick > best && quick > best && ratio > best ? ratio : -1.0;
        });
  }
};

// Blocks too large for one tree leaf per line (a small budget stands in for a large block): the
// leaves shared by several lines must lead every nested search to the reference's pair, with
// trees from the first search on and after the usual plain scans.
TEST(PairSearch, SharedLeavesChooseThePlainSearchPairs) {
  struct Case {
    const char* shape;
    std::size_t leaves;  // tree leaves per column the budget allows
    double trees_after;
  };
  const Case cases[] = {{"renamed", 16, 0}, {"renamed", 4, 2},   {"renamed", 1, 0},  {"varied", 16, 0},
                        {"varied", 4, 2},   {"deepening", 8, 0}, {"mixed", 16, 0},   {"mixed", 2, 0},
                        {"shuffled", 8, 0}, {"shuffled", 32, 0}, {"doubled", 16, 0}, {"doubled", 4, 0}};
  RandomLists gen(14);
  const CharJunk cj = [](char32_t c) { return IS_CHARACTER_JUNK(c); };
  for (const Case& t : cases) {
    const auto seed = static_cast<unsigned>(&t - cases);
    Lines a, b;
    const std::string shape = t.shape;
    if (shape == "renamed" || shape == "varied") {
      std::tie(a, b) = renamed_block(40 + 5 * seed, seed, shape == "varied");
    } else if (shape == "deepening") {
      std::tie(a, b) = deepening_block(36 + 5 * seed, seed);
    } else if (shape == "doubled") {
      // Each line of the first side twice in a row: a leaf holds both copies, and a search that
      // starts between them has the earlier copy in its leaf but before its first row.
      const auto [x, y] = renamed_block(30 + seed, seed, true);
      for (const auto& line : x) a.insert(a.end(), 2, line);
      b = y;
    } else {
      for (std::size_t k = 0; k < 48; ++k) a.push_back(gen.line());
      for (std::size_t k = 0; k < 45; ++k)
        b.push_back(k % 4 == 0 ? a[(k * 7) % a.size()] : gen.mutate(a[(k * 3) % a.size()]));
      if (shape == "shuffled") std::shuffle(b.begin(), b.end(), gen.rng);
    }
    detail::PairSearch s(a, b, {}, {}, cj, t.trees_after, 2 * b.size() * t.leaves);
    ReferenceSearch ref{a, b, {}};
    struct Block {
      std::size_t l1, h1, l2, h2;
    };
    std::vector<Block> work{{0, a.size(), 0, b.size()}}, loose;
    // Then sub-blocks in no nested order: what the trees hold stays true for the rows and
    // columns that the searches so far left out.
    for (int k = 0; k < 12; ++k) {
      const std::size_t l1 = gen.rng() % a.size(), l2 = gen.rng() % b.size();
      loose.push_back({l1, l1 + 1 + gen.rng() % (a.size() - l1), l2, l2 + 1 + gen.rng() % (b.size() - l2)});
    }
    std::size_t searches = 0;
    while (!work.empty() || !loose.empty()) {
      const bool nested = !work.empty();
      const Block it = nested ? work.back() : loose.back();
      (nested ? work : loose).pop_back();
      if (it.l1 >= it.h1 || it.l2 >= it.h2) continue;
      const auto c = s.search(it.l1, it.h1, it.l2, it.h2);
      const auto want = ref.choose(it.l1, it.h1, it.l2, it.h2);
      ASSERT_EQ(std::tie(c.kind, c.i, c.j), std::tie(want.kind, want.i, want.j))
          << t.shape << " " << t.leaves << " seed " << seed << " block " << it.l1 << ":" << it.h1 << " " << it.l2
          << ":" << it.h2;
      searches += nested;
      if (!nested || c.kind == detail::PairChoice::None) continue;
      work.push_back({c.i + 1, it.h1, c.j + 1, it.h2});
      work.push_back({it.l1, c.i, it.l2, c.j});
    }
    EXPECT_EQ(s.stats().caches, 1u) << t.shape;
    EXPECT_EQ(s.stats().lines_per_leaf, (a.size() + t.leaves - 1) / t.leaves) << t.shape;
    EXPECT_GT(searches, 5u) << t.shape;
  }
}

TEST(Ndiff, DeepNestingRunsOnAnExplicitStack) {
  // Every search picks the block's last pair: 600 nested levels before anything comes out.
  const auto [a, b] = deepening_block(600, 5);
  const auto delta = drain(ndiff(a, b));
  ASSERT_EQ(delta.size(), 4 * a.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(delta[4 * k], U"- " + a[k]);
    EXPECT_EQ(delta[4 * k + 2], U"+ " + b[k]);
  }
  // Identical junk lines make a chain of identical synch pairs, one level per line.
  const std::size_t n = 2000;
  Lines x{U"x\n"}, y{U"y\n"};
  x.resize(n + 1, U"\n");
  y.resize(n + 1, U"\n");
  const auto chain = drain(ndiff(x, y, kLineJunk));
  ASSERT_EQ(chain.size(), n + 2);
  EXPECT_EQ(chain[0], U"- x\n");
  EXPECT_EQ(chain[1], U"+ y\n");
  EXPECT_EQ(chain.back(), U"  \n");
  check_delta_shape(x, y, chain);
}

}  // namespace
}  // namespace talmir::textdiff
