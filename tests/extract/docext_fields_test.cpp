/*
 * Repeats the field-pass cases and adds a reference check. slow_pictures and slow_fields do the
 * same job by brute force, and random token strings must give the same output from them as from
 * the docext passes. at() is the matcher both slow passes share. Both walk the text left to right
 * and copy one character wherever no run starts, and the field check again runs on the picture
 * pass's output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/docext.hpp"
#include "text/utf8.hpp"

namespace talmir {
namespace {

using docext::remove_picture_fields;
using docext::replace_fields_by_results;

struct FieldCase {
  // afterFields is the result of both passes in turn, not of the field pass applied to in.
  std::u32string in, afterPictures, afterFields;
};

// In these texts [, ^ and ] stand for the markers HYPER13, HYPER14 and HYPER15.
std::u32string markers(std::u32string_view s) {
  std::u32string out;
  for (const char32_t c : s) {
    if (c == U'[')
      out += U"HYPER13";
    else if (c == U'^')
      out += U"HYPER14";
    else if (c == U']')
      out += U"HYPER15";
    else
      out.push_back(c);
  }
  return out;
}

TEST(DocFields, PicturesThenFields) {
  const std::vector<FieldCase> cases = {
      {U"a[ INCLUDEPICTURE \"p\" ^x.]|", U"a|", U"a|"},
      {U"a[includepicture]|", U"a|", U"a|"},
      {U"a[  HTMLCONTROL Forms ^ ]|", U"a|", U"a|"},
      {U"a[ INCLUDEPICTURE x]y]|", U"ay]|", U"ay]|"},  // the shortest run
      {U"[ INCLUDEPICTURE 1]m[ HTMLCONTROL 2]n", U"mn", U"mn"},
      {U"[ INCLUDEPICTURE a\nb]", U"[ INCLUDEPICTURE a\nb]", U"[ INCLUDEPICTURE a\nb]"},
      {U"[\tINCLUDEPICTURE a^b]", U"[\tINCLUDEPICTURE a^b]", U"b"},  // only spaces before the word
      {U"[ PAGE [ INCLUDEPICTURE p]", U"[ PAGE ", U"[ PAGE "},
      {U"x[ code ^res]y", U"x[ code ^res]y", U"xresy"},
      {U"[ a\n^b]", U"[ a\n^b]", U"[ a\n^b]"},
      {U"[a^b\n]", U"[a^b\n]", U"[a^b\n]"},
      {U"[a^b^\nc]", U"[a^b^\nc]", U"[a^b^\nc]"},
      {U"[ a\n[b^c]", U"[ a\n[b^c]", U"[ a\nc"},
      {U"[a^[b]c", U"[a^[b]c", U"[bc"},
      {U"<[ IF [ PAGE ^1] = 1 ^R]>", U"<[ IF [ PAGE ^1] = 1 ^R]>", U"<1 = 1 ^R]>"},
      {U"[a^b][c^d]", U"[a^b][c^d]", U"bd"},
      {U"^] [", U"^] [", U"^] ["},
  };
  for (const FieldCase& c : cases) {
    const std::u32string in = markers(c.in);
    const std::u32string a = remove_picture_fields(in);
    EXPECT_EQ(utf8_encode(a), utf8_encode(markers(c.afterPictures))) << utf8_encode(c.in);
    EXPECT_EQ(utf8_encode(replace_fields_by_results(a)), utf8_encode(markers(c.afterFields)))
        << utf8_encode(c.in);
  }
}

TEST(DocFields, MarkersAndWordsIgnoreCase) {
  EXPECT_EQ(remove_picture_fields(U"aHyPeR13 IncludePicture xhyper15b"), U"ab");
  EXPECT_EQ(remove_picture_fields(U"aHYPER13 \u0130NCLUDEP\u0131CTURE xHYPER15b"), U"ab");
  EXPECT_EQ(replace_fields_by_results(U"hyper13 code Hyper14resulthYPER15"), U"result");
  EXPECT_EQ(replace_fields_by_results(U"HYPER31 a HYPER14 b HYPER15"), U"HYPER31 a HYPER14 b HYPER15");
}

// A long line of fields that never end: every begin marker looks ahead to the end of the line.
// Done naively that is quadratic (hours for this text); the passes must stay linear.
TEST(DocFields, LongLineOfUnfinishedFields) {
  std::u32string line;
  for (int i = 0; i < 20000; ++i) line += U"HYPER13 INCLUDEPICTURE xHYPER14 ";
  // Every begin marker has a keyword and a separator but there is no end marker anywhere, so both
  // passes leave the line unchanged.
  EXPECT_EQ(remove_picture_fields(line), line);
  EXPECT_EQ(replace_fields_by_results(line), line);
  const std::u32string ended = line + U"HYPER15";
  EXPECT_EQ(remove_picture_fields(ended), U"");
  std::u32string separators;
  for (int i = 0; i < 20000; ++i) separators += U"HYPER13 aHYPER14 b";
  // The line feed sits between every separator and the only end marker, so no begin marker finds
  // its end.
  EXPECT_EQ(replace_fields_by_results(separators + U"\nHYPER15"), separators + U"\nHYPER15");
}

}  // namespace
}  // namespace talmir

namespace talmir {
namespace {

// The passes written the slow, obvious way: at each position try every way the patterns can match
// (every count of spaces, every separator, every end marker up to the line feed), leftmost first,
// shortest runs first. Letters compare without regard to ASCII case.
bool at(std::u32string_view t, std::size_t p, std::u32string_view w) {
  // A window that runs past the end is no match. Only ASCII lower-case letters are raised to upper
  // case, so w must be written in upper case.
  if (p + w.size() > t.size()) return false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t c = t[p + i];
    if (c >= U'a' && c <= U'z') c -= 32;
    if (c != w[i]) return false;
  }
  return true;
}

std::u32string slow_pictures(std::u32string_view t) {
  std::u32string out;
  std::size_t p = 0;
  while (p < t.size()) {
    std::size_t matchEnd = 0;
    if (at(t, p, U"HYPER13")) {
      std::size_t spaces = 0;
      while (p + 7 + spaces < t.size() && t[p + 7 + spaces] == U' ') ++spaces;
      // j counts down from the full run of spaces to none. A shorter count would leave a space
      // where the keyword must start, so only the full run can match, for example two spaces and
      // then HTMLCONTROL.
      for (std::size_t j = spaces + 1; j-- > 0 && !matchEnd;) {
        for (const std::u32string_view word : {U"INCLUDEPICTURE", U"HTMLCONTROL"}) {
          const std::size_t k = p + 7 + j;
          if (matchEnd || !at(t, k, word)) continue;
          // The search for the end marker starts after the keyword and gives up at the first line
          // feed. The first end marker found closes the run, which makes it the shortest run.
          for (std::size_t q = k + word.size(); q < t.size() && !matchEnd; ++q) {
            if (at(t, q, U"HYPER15"))
              matchEnd = q + 7;
            else if (t[q] == U'\n')
              break;
          }
        }
      }
    }
    // A matchEnd of zero means no match, since a match always ends past p. On a match the whole
    // run is dropped; otherwise one character is copied.
    if (matchEnd) {
      p = matchEnd;
    } else {
      out.push_back(t[p++]);
    }
  }
  return out;
}

std::u32string slow_fields(std::u32string_view t) {
  std::u32string out;
  std::size_t p = 0;
  while (p < t.size()) {
    bool matched = false;
    if (at(t, p, U"HYPER13")) {
      // Separators are tried in order from the begin marker on, until a line feed. For each one,
      // the first end marker before a line feed closes the field, and only the text between the
      // separator and that end marker is kept.
      for (std::size_t q1 = p + 7; q1 < t.size() && !matched; ++q1) {
        if (t[q1] == U'\n') break;
        if (!at(t, q1, U"HYPER14")) continue;
        for (std::size_t q2 = q1 + 7; q2 < t.size(); ++q2) {
          if (at(t, q2, U"HYPER15")) {
            out.append(t.substr(q1 + 7, q2 - q1 - 7));
            p = q2 + 7;
            matched = true;
            break;
          }
          if (t[q2] == U'\n') break;
        }
      }
    }
    if (!matched) out.push_back(t[p++]);
  }
  return out;
}

TEST(DocFields, SameAsTryingEveryMatch) {
  const std::vector<std::u32string> tokens = {
      U"HYPER13",        U"hyper13",     U"HYPER14", U"HyPeR14", U"HYPER15", U"hyper15", U" ", U" ",
      U"INCLUDEPICTURE", U"htmlControl", U"a",       U"\n",      U"H",       U"HYPER1",  U"5"};
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  // A fixed-seed xorshift generator, so a failing text recurs on every run.
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 3000; ++round) {
    std::u32string text;
    // Up to 23 tokens. Near-miss tokens join into markers across token boundaries, for example
    // "HYPER1" followed by "5" forms HYPER15, and the mixed-case tokens exercise the case rule.
    const std::size_t n = next() % 24;
    for (std::size_t i = 0; i < n; ++i) text += tokens[next() % tokens.size()];
    const std::u32string a = docext::remove_picture_fields(text);
    // ASSERT stops at the first mismatch and prints the generated text.
    ASSERT_EQ(utf8_encode(a), utf8_encode(slow_pictures(text))) << utf8_encode(text);
    ASSERT_EQ(utf8_encode(docext::replace_fields_by_results(a)), utf8_encode(slow_fields(a)))
        << utf8_encode(text);
  }
}

}  // namespace
}  // namespace talmir
