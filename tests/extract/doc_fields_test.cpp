/*
 * Checks the two field passes of docext on short texts written in a bracket shorthand that
 * markers() widens into the HYPER13, HYPER14 and HYPER15 markers. Each case runs
 * remove_picture_fields and then feeds its output, not the raw input, to
 * replace_fields_by_results, so every expected final string already has the picture pass applied.
 * Further tests pin case-insensitive matching and a long line of unfinished fields that must still
 * be handled quickly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/unicode.hpp"
#include "extract/docext.hpp"

namespace talmir {
namespace {

using docext::remove_picture_fields;
using docext::replace_fields_by_results;

struct FieldCase {
  std::u32string in, afterPictures, afterFields;
};

// In these texts [, ^ and ] stand for the markers HYPER13, HYPER14 and HYPER15.
std::u32string markers(std::u32string_view s) {
  std::u32string out;
  // Each shorthand character widens to its seven-character marker, so "a[b" becomes "aHYPER13b";
  // every other character passes through unchanged.
  for (const char32_t c : s) {
    if (c == U'[') out += U"HYPER13";
    else if (c == U'^') out += U"HYPER14";
    else if (c == U']') out += U"HYPER15";
    else out.push_back(c);
  }
  return out;
}

TEST(DocFields, PicturesThenFields) {
  // In the nested IF case the leftmost begin marker pairs with the first separator and the first
  // end marker after it, which belong to the inner field. Its result "1" therefore replaces
  // everything up to that end, and the outer separator and end marker stay as text.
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
    // The field pass takes a, the picture pass's output, so each expected final string assumes the
    // pictures are already gone.
    EXPECT_EQ(utf8_encode(replace_fields_by_results(a)), utf8_encode(markers(c.afterFields))) << utf8_encode(c.in);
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
  EXPECT_EQ(remove_picture_fields(line), line);
  EXPECT_EQ(replace_fields_by_results(line), line);
  const std::u32string ended = line + U"HYPER15";
  // With one end marker at the very end and no line feed before it, the first begin marker's run
  // reaches that marker and swallows the whole line.
  EXPECT_EQ(remove_picture_fields(ended), U"");
  std::u32string separators;
  for (int i = 0; i < 20000; ++i) separators += U"HYPER13 aHYPER14 b";
  EXPECT_EQ(replace_fields_by_results(separators + U"\nHYPER15"), separators + U"\nHYPER15");
}

}  // namespace
}  // namespace talmir
