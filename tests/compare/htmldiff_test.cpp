// The report renderer: templates, rows, anchors and links, cell text, wrapping, prefixes,
// charsets.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "compare/htmldiff.hpp"
#include "tests/compare/report_support.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {
namespace {

using report_test::delta_for;
using report_test::pairs_from;
using namespace std::string_literals;

std::string u8(std::u32string_view s) { return utf8_encode(s); }

// Pages of different tables differ only in their prefix numbers.
std::string without_prefixes(std::string page) {
  for (const std::string word : {"from", "to"}) {
    for (std::size_t p = 0; (p = page.find(word, p)) != std::string::npos;) {
      p += word.size();
      std::size_t e = p;
      while (e < page.size() && page[e] >= '0' && page[e] <= '9') ++e;
      // Only a run of at least one digit followed by '_' is replaced, so words such as "top" or
      // "total" are left alone.
      if (e > p && e < page.size() && page[e] == '_') page.replace(p, e - p, "#");
    }
  }
  return page;
}

// The data rows of a table, one string per row.
std::vector<std::string> rows_of(const std::string& table) {
  std::vector<std::string> rows;
  std::size_t pos = 0;
  // Data rows are the lines indented by twelve spaces; the header row sits at eight spaces and is
  // not taken.
  while ((pos = table.find("            <tr>", pos)) != std::string::npos) {
    const std::size_t end = table.find("</tr>\n", pos);
    // Drops the indent and keeps "</tr>", but not the newline after it.
    rows.push_back(table.substr(pos + 12, end + 5 - pos - 12));
    pos = end;
  }
  return rows;
}

// The text between `open` and the next "</td>", for every `open` in the row.
std::vector<std::string> cells_after(const std::string& row, const std::string& open) {
  std::vector<std::string> found;
  for (std::size_t p = 0; (p = row.find(open, p)) != std::string::npos;) {
    p += open.size();
    found.push_back(row.substr(p, row.find("</td>", p) - p));
  }
  return found;
}

// The text cells (from, to) of one row.
std::pair<std::string, std::string> texts_of(const std::string& row) {
  const auto t = cells_after(row, "<td class=\"formatedtext\">");
  // at() throws when a row holds fewer than two text cells, which fails the test.
  return {t.at(0), t.at(1)};
}

// "anchor/link" of one row: the anchor number or "-", then the link letter and its target
// ("П0", "С2", "Нtop") or "-". Both link cells must hold the same link.
std::string marks_of(const std::string& row, const std::string& to) {
  // A row whose first cell has id "chg_<to>_2" and links to "#chg_<to>_0" with the letter П gives
  // "2/П0". `to` is the whole to_prefix, trailing underscore included.
  const std::string start = "<tr><td class=\"next1\"";
  EXPECT_EQ(row.rfind(start, 0), 0u) << row;
  std::string out = "-";
  std::size_t p = start.size();
  const std::string id = " id=\"chg_" + to + "_";
  if (row.compare(p, id.size(), id) == 0) {
    const std::size_t e = row.find('"', p + id.size());
    out = row.substr(p + id.size(), e - p - id.size());
    p = e + 1;
  }
  EXPECT_EQ(row[p], '>') << row;
  const std::string link = row.substr(p + 1, row.find("</td>", p) - p - 1);
  // The to side's link cell must hold the same link as the first cell.
  EXPECT_EQ(cells_after(row, "<td class=\"next\">").at(0), link) << row;
  out += "/";
  if (link.empty()) return out + "-";
  const std::string href = "<a href=\"#chg_" + to + "_";
  EXPECT_EQ(link.rfind(href, 0), 0u) << link;
  const std::size_t q = link.find("\">", href.size());
  const std::string target = link.substr(href.size(), q - href.size());
  // The letter is what lies between the tag's closing `">` and the four characters of "</a>".
  const std::string letter = link.substr(q + 2, link.size() - q - 2 - 4);
  EXPECT_EQ(link.substr(link.size() - 4), "</a>") << link;
  return out + letter + target;
}

Lines lines(std::initializer_list<const char32_t*> l) {
  Lines out;
  for (auto* s : l) out.push_back(std::u32string(s) + U"\n");
  return out;
}

// Sizes and line counts pin each template exactly. Each template starts with a newline and has no
// final newline, no tab, no carriage return and no space before a newline. Each names only the
// listed %(key)s placeholders.
TEST(ReportTemplates, ExactShape) {
  struct T {
    std::u32string_view text;
    std::size_t size, lines;
    std::set<std::u32string> keys;
  };
  const T templates[] = {
      {_file_template, 366, 19, {U"charset", U"styles", U"legend", U"table"}},
      {_styles, 1046, 37, {}},
      {_table_template, 338, 9, {U"prefix", U"header_row", U"data_rows"}},
      {_legend, 885, 16, {}},
  };
  for (const auto& t : templates) {
    EXPECT_EQ(t.text.size(), t.size);
    EXPECT_EQ(std::count(t.text.begin(), t.text.end(), U'\n') + 1, static_cast<long>(t.lines));
    EXPECT_EQ(t.text.front(), U'\n');
    EXPECT_NE(t.text.back(), U'\n');
    EXPECT_EQ(t.text.find_first_of(U"\t\r"), t.text.npos);
    EXPECT_EQ(t.text.find(U" \n"), t.text.npos);
    std::set<std::u32string> keys;
    // Each key is read from just after "%(" up to the next ")s".
    for (std::size_t p = 0; (p = t.text.find(U"%(", p)) != t.text.npos; p += 2)
      keys.insert(std::u32string(t.text.substr(p + 2, t.text.find(U")s", p) - p - 2)));
    EXPECT_EQ(keys, t.keys);
  }
  EXPECT_NE(_file_template.find(U"\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"),
            _file_template.npos);
  // The link letters are Cyrillic, not the Latin look-alikes.
  for (const char32_t* s : {U"(\u041F)ервое", U"(\u0421)ледующее", U"(\u041D)аверх"})
    EXPECT_NE(_legend.find(s), _legend.npos);
}

// The delta gives the pairs p/p, a/b and xy/xz. Each "?" line marks with ^ the changed column of
// the line above it, counted after the two-character prefix, so only y and z get chg spans.
TEST(ReportRows, WorkedRow) {
  HtmlDiff hd;
  const auto table = u8(hd.make_table_from(
      pairs_from({U"  p", U"- a", U"? ^\n", U"+ b", U"? ^\n", U"- xy", U"?  ^\n", U"+ xz", U"?  ^\n"}),
      {.numlines = 0}));
  // to_prefix() is "to<N>_"; this keeps N.
  const std::string n = hd.to_prefix().substr(2, hd.to_prefix().size() - 3);
  const auto rows = rows_of(table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], "<tr><td class=\"next1\"></td><td class=\"header\" id=\"from" + n +
                         "_3\">3</td><td class=\"formatedtext\">x<span class=\"chg\">y</span></td>"
                         "<td class=\"next\"></td><td class=\"header\" id=\"to" +
                         n + "_3\">3</td><td class=\"formatedtext\">x<span class=\"chg\">z</span></td></tr>");
  // The row sits in the table on its own line, with the twelve-space indent.
  EXPECT_NE(table.find("            " + rows[2] + "\n"), std::string::npos);
}

// Each pattern letter is one pair: u unchanged, C changed. In "uCuuCuC" with numlines 1, changes
// start at rows 1, 4 and 6, so anchors 0, 1 and 2 sit one row earlier, at rows 0, 3 and 5. Each
// change row links to the next anchor (С1, С2), the last one links to top (Нtop), and row 0 gets
// П0. Anchors stop at row 0, and when two land on one row the later number stays, as "uuCuCu"
// shows. A change on row 0 puts its own link there instead of П0, as in "CCuCC".
TEST(ReportRows, AnchorsAndLinks) {
  struct Case {
    const char* pattern;
    int numlines;
    std::vector<std::string> marks;
  };
  const Case cases[] = {
      {"uuuuuuuCu", 5, {"-/П0", "-/-", "0/-", "-/-", "-/-", "-/-", "-/-", "-/Нtop", "-/-"}},
      {"Cuu", 5, {"0/Нtop", "-/-", "-/-"}},
      {"uuCuCu", 5, {"1/П0", "-/-", "-/С1", "-/-", "-/Нtop", "-/-"}},
      {"uuu", 5, {"-/Нtop", "-/-", "-/-"}},
      {"uCuuCuC", 1, {"0/П0", "-/С1", "-/-", "1/-", "-/С2", "2/-", "-/Нtop"}},
      {"uCCu", 0, {"-/П0", "0/Нtop", "-/-", "-/-"}},
      {"CCuCC", 2, {"0/С1", "1/-", "-/-", "-/Нtop", "-/-"}},
  };
  for (const auto& c : cases) {
    HtmlDiff hd;
    const auto rows =
        rows_of(u8(hd.make_table_from(pairs_from(delta_for(c.pattern)), {.numlines = c.numlines})));
    std::vector<std::string> marks;
    for (const auto& r : rows) marks.push_back(marks_of(r, hd.to_prefix()));
    EXPECT_EQ(marks, c.marks) << c.pattern << " numlines " << c.numlines;
  }
}

TEST(ReportRows, SeparatorsInContextMode) {
  // Pairs u1 u2 u3 C4 u5 u6 u7 u8 C9 u10 with one line of context: a separator first (no break
  // for it), then one body break between the two blocks; the "П" link falls on the first
  // separator and does not appear.
  HtmlDiff hd;
  const auto table =
      u8(hd.make_table_from(pairs_from(delta_for("uuuCuuuuCu"), 1), {.context = true, .numlines = 1}));
  const auto rows = rows_of(table);
  std::vector<std::string> marks;
  for (const auto& r : rows) marks.push_back(marks_of(r, hd.to_prefix()));
  EXPECT_EQ(marks, (std::vector<std::string>{"0/-", "-/С1", "-/-", "1/-", "-/Нtop", "-/-"}));
  // This is the line that closes one tbody and opens the next between two blocks. It must occur
  // once, between u5 and u8, because the rows in between are left out.
  const std::string brk = "        </tbody>        \n        <tbody>\n";
  const auto first_break = table.find(brk);
  ASSERT_NE(first_break, std::string::npos);
  EXPECT_EQ(table.find(brk, first_break + 1), std::string::npos);
  EXPECT_LT(table.find("u5</td></tr>"), first_break);
  EXPECT_GT(table.find(">u8</td>"), first_break);
  EXPECT_EQ(table.find("П"), std::string::npos);
  EXPECT_NE(table.find("        <tbody>\n            <tr>"), std::string::npos);
}

// Two empty lists show "Empty File" without context and "No Differences Found" with it, and
// identical lists in context mode show the latter. Each case is a single row that links to top
// from both link cells.
TEST(ReportTable, EmptyAndIdenticalInputs) {
  const std::string empty = "<td></td><td>&nbsp;Empty File&nbsp;</td>";
  const std::string none = "<td></td><td>&nbsp;No Differences Found&nbsp;</td>";
  struct Case {
    Lines from, to;
    bool context;
    std::string cells;
  };
  const Case cases[] = {
      {{}, {}, false, empty},
      {{}, {}, true, none},
      {lines({U"a", U"b"}), lines({U"a", U"b"}), true, none},
  };
  for (const auto& c : cases) {
    HtmlDiff hd;
    const auto rows = rows_of(u8(hd.make_table(c.from, c.to, {.context = c.context})));
    const std::string top = "<a href=\"#chg_" + hd.to_prefix() + "_top\">Н</a>";
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "<tr><td class=\"next1\">" + top + "</td>" + c.cells + "<td class=\"next\">" + top +
                           "</td>" + c.cells + "</tr>");
  }

  HtmlDiff hd;
  const auto table = u8(hd.make_table(lines({U"a", U"b", U"c"}), lines({U"a", U"b", U"c"})));
  const auto rows = rows_of(table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(marks_of(rows[0], hd.to_prefix()), "-/Нtop");
  // The first chg anchor in the table is the top one, so no change anchor was written.
  EXPECT_EQ(table.find("id=\"chg_" + hd.to_prefix() + "_"), table.find("id=\"chg_" + hd.to_prefix() + "_top\""));
  EXPECT_EQ(table.find("С"), std::string::npos);
  EXPECT_EQ(table.find("П"), std::string::npos);
  // substr(4) drops "from", leaving "<N>_"; the third row must carry the number 3 on the from
  // side.
  EXPECT_NE(rows[2].find("id=\"from" + hd.from_prefix().substr(4) + "3\">3</td>"), std::string::npos);
}

// Tabs pad to the next multiple of tabsize, a full stop when the text is already at one
// ("abcdefgh\t" at 8 gives 8). <, > and & are escaped but quotes are not, and inner spaces stay
// plain. Trailing blanks, tabs, newlines, U+3000 and U+2028 are dropped, while a leading U+00A0
// stays. NUL and \x01 show as a space.
TEST(ReportTable, CellText) {
  struct Case {
    std::u32string line;
    int tabsize;
    std::u32string cell;
  };
  const std::u32string nb = U"&nbsp;";
  auto nbsp = [&nb](int n) {
    std::u32string s;
    for (int i = 0; i < n; ++i) s += nb;
    return s;
  };
  const Case cases[] = {
      {U"a\tb\n", 8, U"a" + nbsp(7) + U"b"},
      {U"abcdefgh\tx\n", 8, U"abcdefgh" + nbsp(8) + U"x"},
      {U"a\tb\n", 4, U"a" + nbsp(3) + U"b"},
      {U"\t\tb\n", 2, nbsp(4) + U"b"},
      {U"x < y & z\n", 8, U"x &lt; y &amp; z"},
      {U"say \"hi\" > 'x'\n", 8, U"say \"hi\" &gt; 'x'"},
      {U"in  ner  \n", 8, U"in  ner"},
      {U"trail\t\t\n", 8, U"trail"},
      {U"     \n", 8, U""},
      {U"a\0+b\n"s, 8, U"a +b"},
      {U"a\x01"
       U"b\n",
       8, U"a b"},
      {U"line\n\n\n", 8, U"line"},
      {U"line", 8, U"line"},
      {U"\u00A0x\u3000\u2028\n", 8, U"\u00A0x"},
      {U"Привет, мир\n", 8, U"Привет, мир"},
  };
  for (const auto& c : cases) {
    HtmlDiff hd(c.tabsize);
    // The same line on both sides gives one unchanged row.
    const auto rows = rows_of(u8(hd.make_table({c.line}, {c.line})));
    ASSERT_EQ(rows.size(), 1u) << u8(c.line);
    EXPECT_EQ(texts_of(rows[0]), std::make_pair(u8(c.cell), u8(c.cell))) << u8(c.line);
  }
}

TEST(ReportTable, ChangedLinesCarrySpans) {
  HtmlDiff hd;
  // abcd/abce is one changed pair, "same" is unchanged, and "added" has an empty from cell.
  const auto rows = rows_of(u8(hd.make_table({U"abcd\n", U"same\n"}, {U"abce\n", U"same\n", U"added\n"})));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(texts_of(rows[0]), std::make_pair(std::string("abc<span class=\"chg\">d</span>"),
                                              std::string("abc<span class=\"chg\">e</span>")));
  EXPECT_EQ(texts_of(rows[2]), std::make_pair(std::string(""), std::string("<span class=\"add\">added</span>")));

  // Marker characters typed into a document are shown as blanks and never open or close a span.
  const auto table = u8(HtmlDiff().make_table({U"a\0+b\x01 c\n"s}, {U"a\0+b\x01 d\n"s}));
  // The typed "\0+" must not become an add span, and no raw NUL or \x01 may reach the output.
  EXPECT_EQ(table.find("class=\"add\""), std::string::npos);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\0'), 0);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\x01'), 0);
  const auto spans = [&table](const char* s) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = table.find(s, p)) != std::string::npos; ++p) ++n;
    return n;
  };
  EXPECT_EQ(spans("<span"), spans("</span>"));
}

TEST(ReportTable, SurrogatesAreReferencedOnlyInThePage) {
  // 0xD800 is a lone surrogate, 55296 in decimal.
  const Lines l = {std::u32string(U"x") + char32_t(0xD800) + U"y\n"};
  HtmlDiff hd;
  const auto table = hd.make_table(l, l);
  // The table keeps the code point as it is; only the page writes it as a decimal reference, so
  // the page holds no surrogate at all.
  EXPECT_NE(table.find(std::u32string(U"x") + char32_t(0xD800) + U"y"), table.npos);
  const auto page = hd.make_file(l, l);
  EXPECT_NE(page.find(U"x&#55296;y"), page.npos);
  EXPECT_EQ(std::count_if(page.begin(), page.end(), [](char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }), 0);
  // Each call takes a new prefix value, so the pages are compared with the numbers masked.
  EXPECT_EQ(without_prefixes(hd.make_file_utf8(l, l)), without_prefixes(utf8_encode(page)));
}

// Marker pairs such as "\0^" and "\x01" do not count toward the width. At wrap 4, "ab\0^cdefg\x01"
// splits after the visible "abcd": the first piece closes the marker and the continuation reopens
// it as "\0^efg\x01". At wrap 2 the marker is reopened even though it closed right at the split.
// Continuation pieces carry CONTINUATION instead of a line number.
TEST(ReportWrap, SplitLine) {
  struct Case {
    int wrap;
    std::u32string text;
    std::vector<Side> pieces;
  };
  const std::u32string o = U"\0"s;
  const Case cases[] = {
      {5, U"abcdefgh", {{1, U"abcde"}, {CONTINUATION, U"fgh"}}},
      {3, U"abcdefgh", {{1, U"abc"}, {CONTINUATION, U"def"}, {CONTINUATION, U"gh"}}},
      {8, U"abcdefgh", {{1, U"abcdefgh"}}},
      {4, U"ab" + o + U"^cdefg\x01", {{1, U"ab" + o + U"^cd\x01"}, {CONTINUATION, o + U"^efg\x01"}}},
      {9,
       U"abc" + o +
           U"-defg\x01"
           U"jk",
       {{1, U"abc" + o +
                U"-defg\x01"
                U"jk"}}},
      {2,
       o + U"-ab\x01"
           U"cd",
       {{1, o + U"-ab\x01"},
        {CONTINUATION, o + U"-\x01"
                           U"cd"}}},
  };
  for (const auto& c : cases) {
    HtmlDiff hd(8, c.wrap);
    std::vector<Side> pieces;
    hd._split_line(pieces, 1, c.text);
    EXPECT_EQ(pieces, c.pieces) << u8(c.text) << " at " << c.wrap;
  }
  // A filler side is never split.
  HtmlDiff hd(8, 1);
  std::vector<Side> pieces;
  hd._split_line(pieces, NO_LINE_NUMBER, U"xxxxxx");
  EXPECT_EQ(pieces, (std::vector<Side>{{NO_LINE_NUMBER, U"xxxxxx"}}));
}

// At wrap 5 the from line "abcdefgh" needs two rows. The second row shows "fgh" with ">" in its
// number cell, and the to side gets an empty filler cell with no id.
TEST(ReportWrap, ShorterSideGetsFillerRows) {
  HtmlDiff hd(8, 5);
  const auto rows = rows_of(u8(hd.make_table_from(pairs_from({U"- abcdefgh", U"+ ab"}))));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts_of(rows[0]), std::make_pair(std::string("<span class=\"sub\">abcde</span>"),
                                              std::string("<span class=\"add\">ab</span>")));
  EXPECT_EQ(rows[1],
            "<tr><td class=\"next1\"></td><td class=\"header\">></td><td class=\"formatedtext\">"
            "<span class=\"sub\">fgh</span></td><td class=\"next\"></td><td class=\"header\">"
            "</td><td class=\"formatedtext\"></td></tr>");
  // Wrapping off: absent, 0 and a negative column leave the line whole.
  for (std::optional<int> w : {std::optional<int>(), std::optional<int>(0), std::optional<int>(-3)}) {
    HtmlDiff whole(8, w);
    EXPECT_EQ(rows_of(u8(whole.make_table_from(pairs_from({U"- abcdefgh", U"+ ab"})))).size(), 1u);
  }
}

// stoull reads the digits after "to" and stops at the underscore.
std::uint64_t prefix_value(const HtmlDiff& hd) { return std::stoull(hd.to_prefix().substr(2)); }

// The same object takes a new value for each table it builds, whether through make_table or
// make_file.
TEST(ReportPrefix, EveryTableTakesTheNextValue) {
  HtmlDiff hd;
  hd.make_table({}, {});
  const auto first = prefix_value(hd);
  EXPECT_EQ(hd.from_prefix(), "from" + std::to_string(first) + "_");
  hd.make_file({}, {});
  EXPECT_EQ(prefix_value(hd), first + 1);
  EXPECT_EQ(hd.to_prefix(), "to" + std::to_string(first + 1) + "_");
}

TEST(ReportPrefix, ThreadsNeverShareAValue) {
  constexpr int kPerThread = 200;
  // Two threads each build 200 pages; 400 distinct values in the union means no value was handed
  // out twice.
  std::vector<std::uint64_t> seen[2];
  auto work = [](std::vector<std::uint64_t>& out) {
    HtmlDiff hd;
    const Lines a = {U"one\n", U"two\n"}, b = {U"one\n", U"too\n"};
    for (int i = 0; i < kPerThread; ++i) {
      const auto page = hd.make_file_utf8(a, b);
      out.push_back(prefix_value(hd));
      // Both prefixes of one page come from the one value.
      EXPECT_NE(page.find("id=\"from" + std::to_string(out.back()) + "_1\""), std::string::npos);
      // The top anchor joins "chg_", the to prefix and "_top", hence the double underscore.
      EXPECT_NE(page.find("id=\"chg_to" + std::to_string(out.back()) + "__top\""), std::string::npos);
    }
  };
  std::thread t0(work, std::ref(seen[0])), t1(work, std::ref(seen[1]));
  t0.join();
  t1.join();
  std::set<std::uint64_t> all(seen[0].begin(), seen[0].end());
  all.insert(seen[1].begin(), seen[1].end());
  EXPECT_EQ(all.size(), 2u * kPerThread);
}

// The default page declares utf-8 and keeps every character. "ascii" turns each non-ASCII
// character into a decimal reference, such as Ё into &#1025;. "latin-1" keeps é, which it can
// hold, and references Ё.
TEST(ReportPage, Charsets) {
  const Lines a = {U"Ёж é\n"}, b = {U"Ёж e\n"};
  HtmlDiff hd;
  const auto utf8 = hd.make_file(a, b);
  EXPECT_NE(utf8.find(U"content=\"text/html; charset=utf-8\" />"), utf8.npos);
  EXPECT_EQ(without_prefixes(hd.make_file_utf8(a, b)), without_prefixes(utf8_encode(utf8)));

  const auto ascii = hd.make_file(a, b, {.charset = "ascii"});
  EXPECT_NE(ascii.find(U"charset=ascii\" />"), ascii.npos);
  EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char32_t c) { return c < 0x80; }));
  EXPECT_NE(ascii.find(U"&#1051;&#1077;&#1075;&#1077;&#1085;&#1076;&#1072;"), ascii.npos);  // Легенда
  EXPECT_NE(ascii.find(U"&#1025;&#1078; "), ascii.npos);
  EXPECT_EQ(without_prefixes(hd.make_file_utf8(a, b, {.charset = "US-ASCII"})),
            without_prefixes(utf8_encode(hd.make_file(a, b, {.charset = "US-ASCII"}))));

  const auto latin = hd.make_file(a, b, {.charset = "latin-1"});
  EXPECT_NE(latin.find(U"é"), latin.npos);
  EXPECT_NE(latin.find(U"&#1025;"), latin.npos);

  // A table is built first, so `before` is the last value taken.
  hd.make_table({}, {});
  const auto before = prefix_value(hd);
  EXPECT_THROW(hd.make_file(a, b, {.charset = "koi8-x"}), ValueError);
  EXPECT_THROW(hd.make_file_utf8(a, b, {.charset = ""}), ValueError);
  EXPECT_EQ(prefix_value(hd), before + 2);  // the tables were built before the name failed
}

// Handing over the lists by move gives the same page as passing copies, for both make_file_utf8
// and make_file and for both charsets. The lines include a tab, a NUL, a doubled newline and a
// last line without a newline.
TEST(ReportPage, ListsGivenUpGiveTheSamePage) {
  const Lines a = {U"one\ttab\n", U"same\n", U"x\0y\n"s, U"gone\n\n"},
              b = {U"one\ttab\n", U"same\n", U"x\0z\n"s, U"new"};
  for (const std::string charset : {"utf-8", "ascii"}) {
    HtmlDiff hd;
    const auto kept = hd.make_file_utf8(a, b, {.charset = charset});
    Lines from = a, to = b;
    EXPECT_EQ(without_prefixes(hd.make_file_utf8(std::move(from), std::move(to), {.charset = charset})),
              without_prefixes(kept));
    // The moved-from lists are restored before the second call.
    from = a, to = b;
    EXPECT_EQ(without_prefixes(utf8_encode(hd.make_file(std::move(from), std::move(to), {.charset = charset}))),
              without_prefixes(kept));
  }
}

// Descriptions go into the header row as given, with markup left unescaped, and an empty one
// leaves its header cell empty. The absence of any "%(" shows every placeholder was filled.
TEST(ReportPage, HeaderRowAndBadArguments) {
  HtmlDiff hd;
  const auto page = u8(hd.make_file({U"a\n"}, {U"b\n"}, {.fromdesc = U"<i>A</i>", .todesc = U""}));
  EXPECT_NE(
      page.find("        <thead><tr><th class=\"next\"><br /></th><th colspan=\"2\" class=\"header\"><i>A</i>"
                "</th><th class=\"next\"><br /></th><th colspan=\"2\" class=\"header\"></th></tr></thead>\n"),
      std::string::npos);
  EXPECT_EQ(page.find("%("), std::string::npos);
  // A negative numlines is refused by both entry points.
  EXPECT_THROW(hd.make_file({}, {}, {.numlines = -1}), ValueError);
  EXPECT_THROW(hd.make_table({}, {}, {.numlines = -1}), ValueError);
}

// An exception from the callable given as the third constructor argument, thrown here on its first
// call, reaches the caller unchanged.
TEST(ReportPage, ComparisonErrorsPassThrough) {
  struct JunkFailed {};
  HtmlDiff hd(8, std::nullopt, [](std::u32string_view) -> bool { throw JunkFailed{}; });
  EXPECT_THROW(hd.make_file_utf8({U"a\n", U"b\n"}, {U"b\n", U"c\n"}), JunkFailed);
}

}  // namespace
}  // namespace talmir::textdiff
