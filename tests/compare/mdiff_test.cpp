// Line pairing on hand-written line deltas: dispatch rows, filler placement, guided pairs,
// context windows.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare/mdiff.hpp"
#include "tests/compare/report_support.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {
namespace {

// Drains every pair from a stream built over a hand-written delta. nullopt means no context
// window, so every pair is reported.
std::vector<MarkedPair> pairs_of(std::vector<std::u32string> delta,
                                 std::optional<std::int64_t> context = std::nullopt) {
  MarkedPairs stream = report_test::pairs_from(std::move(delta), context);
  std::vector<MarkedPair> out;
  MarkedPair p;
  while (stream.next(p)) out.push_back(p);
  return out;
}

// Wraps text in the open mark, a kind ('-', '+' or '^') and the close mark, as the pairing writes
// changed text.
std::u32string span(char32_t kind, std::u32string_view t) {
  std::u32string s;
  s += MARK_OPEN;
  s += kind;
  s += t;
  s += MARK_CLOSE;
  return s;
}

// A numbered side, counted from 1 on its own list; F is the filler side that stands opposite a
// line with no partner.
Side side(std::size_t n, std::u32string t) { return {n, std::move(t)}; }
const Side F = Side::filler();

// A data pair that is never a separator.
MarkedPair row(Side from, Side to, bool changed) { return {std::move(from), std::move(to), changed, false}; }

struct DeltaCase {
  const char* name;
  std::vector<std::u32string> delta;
  std::vector<MarkedPair> expected;
};

TEST(ReportPairing, DispatchRowsAndFillers) {
  // Deltas use "- " for from-only lines, "+ " for to-only, two blanks for common lines and "? "
  // for guides. In "two guides", the guide text " ^^ -" lines up with "abcdef" after both
  // prefixes: b and c are marked '^' and e is marked '-'.
  const std::vector<DeltaCase> cases = {
      {"nothing", {}, {}},
      {"fillers before the added line",
       {U"- a", U"- b", U"- c", U"+ d", U"  e"},
       {row(side(1, span('-', U"a")), F, true), row(side(2, span('-', U"b")), F, true),
        row(side(3, span('-', U"c")), side(1, span('+', U"d")), true),
        row(side(4, U"e"), side(2, U"e"), false)}},
      {"two against two",
       {U"- a", U"- b", U"+ c", U"+ d"},
       {row(side(1, span('-', U"a")), side(1, span('+', U"c")), true),
        row(side(2, span('-', U"b")), side(2, span('+', U"d")), true)}},
      {"added before deleted",
       {U"+ p", U"- r", U"- s", U"  u"},
       {row(side(1, span('-', U"r")), side(1, span('+', U"p")), true), row(side(2, span('-', U"s")), F, true),
        row(side(3, U"u"), side(2, U"u"), false)}},
      {"one against two",
       {U"- r", U"+ p", U"+ q"},
       {row(side(1, span('-', U"r")), side(1, span('+', U"p")), true), row(F, side(2, span('+', U"q")), true)}},
      {"lone added before lone deleted is not paired",
       {U"+ p", U"- r", U"  u"},
       {row(F, side(1, span('+', U"p")), true), row(side(1, span('-', U"r")), F, true),
        row(side(2, U"u"), side(2, U"u"), false)}},
      {"two guides",
       {U"- abcdef", U"?  ^^ -\n", U"+ aXYdf", U"?  ^^\n"},
       {row(side(1, U"a" + span('^', U"bc") + U"d" + span('-', U"e") + U"f"),
            side(1, U"a" + span('^', U"XY") + U"df"), true)}},
      {"guide on the from side only",
       {U"- a", U"? ^\n", U"+ b"},
       {row(side(1, span('^', U"a")), side(1, U"b"), true)}},
      {"guide on the to side only",
       {U"- a b", U"+ a  b", U"?   +\n"},
       {row(side(1, U"a b"), side(1, U"a " + span('+', U" ") + U"b"), true)}},
      {"deleted line before a guided pair",
       {U"- a", U"- b", U"? ^\n", U"+ c", U"? ^\n"},
       {row(side(1, span('-', U"a")), F, true), row(side(2, span('^', U"b")), side(1, span('^', U"c")), true)}},
      {"adjacent runs of different kinds",
       {U"- abcd", U"? ^^--\n", U"+ xy", U"? ^^\n"},
       {row(side(1, span('^', U"ab") + span('-', U"cd")), side(1, span('^', U"xy")), true)}},
      {"empty lines",
       {U"- ", U"+ ", U"  "},
       {row(side(1, span('-', U" ")), side(1, span('+', U" ")), true), row(side(2, U""), side(2, U""), false)}},
      {"ends with a deleted line",
       {U"  a", U"- x"},
       {row(side(1, U"a"), side(1, U"a"), false), row(side(2, span('-', U"x")), F, true)}},
      {"ends with an added line",
       {U"  a", U"+ x"},
       {row(side(1, U"a"), side(1, U"a"), false), row(F, side(2, span('+', U"x")), true)}},
      {"line ends stay in the text",
       {U"  a\n", U"- b\n"},
       {row(side(1, U"a\n"), side(1, U"a\n"), false), row(side(2, span('-', U"b\n")), F, true)}},
      {"a long block settles once at its end",
       {U"- 1", U"- 2", U"- 3", U"- 4", U"- 5", U"+ 6", U"  7"},
       {row(side(1, span('-', U"1")), F, true), row(side(2, span('-', U"2")), F, true),
        row(side(3, span('-', U"3")), F, true), row(side(4, span('-', U"4")), F, true),
        row(side(5, span('-', U"5")), side(1, span('+', U"6")), true),
        row(side(6, U"7"), side(2, U"7"), false)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairs_of(c.delta), c.expected) << c.name;
    // Context mode with a window wider than the input passes every pair on.
    if (!c.expected.empty()) {
      EXPECT_EQ(pairs_of(c.delta, 100), c.expected) << c.name;
    }
  }
}

TEST(ReportPairing, IdenticalListsNumberEveryLine) {
  std::vector<std::u32string> delta;
  for (int i = 1; i <= 50; ++i) delta.push_back(U"  line " + u32(std::to_string(i)));
  const auto pairs = pairs_of(delta);
  ASSERT_EQ(pairs.size(), 50u);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Common lines lose their two-character prefix, and both sides carry the same number.
    EXPECT_EQ(pairs[i].from, side(i + 1, delta[i].substr(2)));
    EXPECT_EQ(pairs[i].to, pairs[i].from);
    EXPECT_FALSE(pairs[i].changed);
  }
}

// Context windows over a run of unchanged (u) and changed (C) pairs, written as a pattern; each
// output pair is shown by its from line number and u or C, a separator by "|".
std::string windows(std::string_view pattern, std::int64_t n) {
  const std::vector<std::u32string> delta = report_test::delta_for(pattern);
  std::string shown;
  for (const auto& p : pairs_of(delta, n)) {
    if (!shown.empty()) shown += ' ';
    // A separator stands for skipped pairs and carries no line number of its own.
    shown += p.separator ? "|" : std::to_string(p.from.number) + (p.changed ? "C" : "u");
  }
  return shown;
}

TEST(ReportPairing, ContextWindows) {
  struct Case {
    const char* pattern;
    std::int64_t n;
    const char* expected;
  };
  // Each changed pair keeps n unchanged pairs on either side. In "uuuCuuuuCu" with n=1 the windows
  // 3..5 and 8..10 leave gaps, shown as "|" before each. In "uCuuCu" the windows 1..3 and 4..6
  // touch, so no separator appears. Without changes nothing is output, and a huge n must not
  // overflow the window bounds.
  const Case cases[] = {
      {"uuuCuuuuCu", 1, "| 3u 4C 5u | 8u 9C 10u"},
      {"uCuuCu", 1, "1u 2C 3u 4u 5C 6u"},
      {"uuuuuuuC", 5, "| 3u 4u 5u 6u 7u 8C"},
      {"CuC", 0, "1C | 3C"},
      {"uuuC", 0, "| 4C"},
      {"CCuCC", 0, "1C 2C | 4C 5C"},
      {"uuuuu", 2, ""},
      {"", 3, ""},
      {"Cuuuuu", 2, "1C 2u 3u"},
      {"uCu", 1000000000000, "1u 2C 3u"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows(c.pattern, c.n), c.expected) << c.pattern << " N=" << c.n;
}

TEST(ReportPairing, NegativeContextFailsAtTheFirstPair) {
  // With no input the bad window is never used, so no error is raised.
  EXPECT_TRUE(pairs_of({}, -1).empty());
  for (std::int64_t n : {-1, -2}) {
    MarkedPairs stream = report_test::pairs_from({U"  a"}, n);
    MarkedPair p;
    // The error comes on the first pull, not when the stream is built.
    EXPECT_THROW(stream.next(p), ValueError);
  }
}

TEST(ReportPairing, MalformedDeltaIsAnError) {
  for (const std::vector<std::u32string>& delta :
       {std::vector<std::u32string>{U"? ^\n"}, {U"  a", U""}, {U"* a"}, {U"X"}}) {
    MarkedPairs stream = report_test::pairs_from(delta);
    MarkedPair p;
    // Every pair is pulled because the error may only come on a later pull.
    EXPECT_THROW(while (stream.next(p)){}, ValueError) << utf8_encode(delta.back());
  }
}

TEST(ReportPairing, NothingRunsBeforeTheFirstPull) {
  struct Throwing final : DeltaSource {
    bool next(std::u32string&) override { throw std::runtime_error("pulled"); }
  };
  // Building the stream must not touch the source; the source's exception only appears on the
  // first next.
  MarkedPairs stream(std::make_unique<Throwing>(), std::nullopt);
  MarkedPair p;
  EXPECT_THROW(stream.next(p), std::runtime_error);
}

}  // namespace
}  // namespace talmir::textdiff
