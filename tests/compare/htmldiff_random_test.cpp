// Random small documents through the whole report: whatever the lines hold, every line shows up
// once, in order, with its text intact, and the markup stays balanced.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compare/htmldiff.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {
namespace {

using namespace std::string_literals;

// A 64-bit linear congruential generator that returns its upper bits. The fixed seed in the test
// makes every round repeat exactly. below(n) needs n > 0.
struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33);
  }
  std::size_t below(std::size_t n) { return next() % n; }
};

// Lines drawn from a few stems with small edits, so that the differencer finds close pairs,
// with the characters the renderer treats specially mixed in.
Lines random_lines(Rng& r, const std::vector<std::u32string>& stems) {
  // The s suffix keeps the embedded NUL, where a plain literal would end. The set mixes blanks,
  // markup characters, the two marker characters, Cyrillic letters and an ideographic space.
  static const std::u32string extra = U"ab <>&\t\"\0\x01ЖЁ\u3000x"s;
  // Zero to eight lines, so empty documents occur too.
  Lines out(r.below(9));
  for (auto& line : out) {
    line = stems[r.below(stems.size())];
    // Zero to three edits per line. About a third of them delete the character at `at` when there
    // is one; the rest insert from `extra` at any position up to the end.
    for (std::size_t k = r.below(4); k > 0; --k) {
      const std::size_t at = line.empty() ? 0 : r.below(line.size() + 1);
      if (r.below(3) == 0 && !line.empty() && at < line.size())
        line.erase(at, 1);
      else
        line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), extra[r.below(extra.size())]);
    }
    // The newline is appended after the edits, so no edit ever lands after it.
    line += U"\n";
  }
  return out;
}

// Both sides are stripped by the same rule, so the comparison ignores the trailing blanks the
// renderer drops.
std::u32string rstrip(std::u32string s) {
  while (!s.empty() && is_space(s.back())) s.pop_back();
  return s;
}

// The text a cell shows, with spans removed and escapes undone; fails on unbalanced spans.
std::u32string shown_text(std::u32string_view cell, bool& balanced) {
  std::u32string out;
  bool open = false;
  for (std::size_t i = 0; i < cell.size();) {
    auto at = [&](std::u32string_view s) { return cell.substr(i, s.size()) == s; };
    if (at(U"<span class=\"")) {
      balanced = balanced && !open;
      open = true;
      // Skips the class name up to the closing quote and bracket of the opening tag.
      i = cell.find(U"\">", i) + 2;
    } else if (at(U"</span>")) {
      balanced = balanced && open;
      open = false;
      i += 7;
    } else if (at(U"&nbsp;")) {
      out += U'\t';
      i += 6;
    } else if (at(U"&lt;")) {
      out += U'<';
      i += 4;
    } else if (at(U"&gt;")) {
      out += U'>';
      i += 4;
    } else if (at(U"&amp;")) {
      out += U'&';
      i += 5;
    } else {
      out += cell[i++];
    }
  }
  balanced = balanced && !open;
  return out;
}

TEST(ReportRandom, EveryLineShowsOnceInOrderWithItsText) {
  const std::vector<std::u32string> stems = {U"",
                                             U"alpha beta",
                                             U"alpha beta gamma",
                                             U"x",
                                             U"\tindented line",
                                             U"the quick brown fox",
                                             U"the quick brown dog"};
  Rng r{12345};
  for (int round = 0; round < 400; ++round) {
    const Lines a = random_lines(r, stems), b = random_lines(r, stems);
    HtmlDiff hd(1 + static_cast<int>(r.below(8)));
    const std::u32string table = hd.make_table(a, b);
    // The stems and extras put tabs and \x01 into the input, and neither may reach the table raw.
    ASSERT_EQ(table.find_first_of(U"\t\x01"), table.npos) << round;
    ASSERT_EQ(table.find(U'\0'), table.npos) << round;

    for (int side = 0; side < 2; ++side) {
      const Lines& lines = side == 0 ? a : b;
      const std::u32string id = u32(" id=\"" + (side == 0 ? hd.from_prefix() : hd.to_prefix()));
      // Line numbers must run 1, 2, 3 and so on with no gap or repeat. Rows without an id, such as
      // filler sides, are not counted.
      std::size_t expected = 1, pos = 0;
      while ((pos = table.find(id, pos)) != table.npos) {
        const std::size_t num_end = table.find(U'"', pos + id.size());
        EXPECT_EQ(table.substr(pos + id.size(), num_end - pos - id.size()), u32(std::to_string(expected)))
            << round;
        // 25 is the length of the text cell's opening tag, which follows the numbered header cell.
        const std::size_t text_begin = table.find(U"<td class=\"formatedtext\">", num_end) + 25;
        const std::u32string cell = table.substr(text_begin, table.find(U"</td>", text_begin) - text_begin);
        bool balanced = true;
        const std::u32string shown = rstrip(shown_text(cell, balanced));
        EXPECT_TRUE(balanced) << round << " " << utf8_encode(cell);
        // A numbered row past the last line is not compared here; the count check after the loop
        // reports it.
        if (expected <= lines.size()) {
          EXPECT_EQ(shown, rstrip(hd.expand_tabs(lines[expected - 1]))) << round << " " << utf8_encode(cell);
        }
        ++expected;
        pos = num_end;
      }
      EXPECT_EQ(expected - 1, lines.size()) << round << " side " << side;
    }
  }
}

}  // namespace
}  // namespace talmir::textdiff
