#pragma once
// The side-by-side HTML report: two lists of lines become an XHTML table (make_table) or a whole
// page with legend and style sheet (make_file), with added, deleted and changed spans coloured,
// change anchors and first/next/top links.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/differ.hpp"
#include "compare/mdiff.hpp"

namespace talmir::textdiff {

namespace detail {
class Holdings;
}  // namespace detail

struct TableOptions {
  std::u32string fromdesc{};  // header row texts, inserted as markup; both empty: no header row
  std::u32string todesc{};
  bool context = false;  // only the changes with `numlines` unchanged lines around them
  int numlines = 5;      // context lines, and how far ahead of a change its anchor goes
};

struct FileOptions {
  std::u32string fromdesc{};
  std::u32string todesc{};
  bool context = false;
  int numlines = 5;
  // Names the page's character encoding (meta element and the encoding step): "utf-8", "ascii"
  // or "latin-1" (a few spellings of each, any letter case). Characters the encoding cannot
  // represent become decimal character references. Any other name throws ValueError.
  std::string charset = "utf-8";

  TableOptions table() const { return {fromdesc, todesc, context, numlines}; }
};

class HtmlDiff {
 public:
  // tabsize: tab stop spacing (below 1, tabs vanish). wrapcolumn: visible characters per
  // piece of a wrapped line; absent, 0 or negative means no wrapping. The predicates go to ndiff.
  explicit HtmlDiff(
      int tabsize = 8, std::optional<int> wrapcolumn = std::nullopt, LineJunk linejunk = {},
      CharJunk charjunk = [](char32_t c) { return IS_CHARACTER_JUNK(c); });

  // The whole Report page. Throws ValueError for a negative numlines or an unknown
  // charset; errors of the comparison pass through unchanged.
  std::u32string make_file(const Lines& fromlines, const Lines& tolines, const FileOptions& options = {});
  // The same page encoded as UTF-8 bytes, built straight into one buffer.
  std::string make_file_utf8(const Lines& fromlines, const Lines& tolines, const FileOptions& options = {});
  // The same pages from lists the caller gives up: their lines are reworked in place instead of
  // copied (the lists are left in an unspecified state).
  std::u32string make_file(Lines&& fromlines, Lines&& tolines, const FileOptions& options = {});
  std::string make_file_utf8(Lines&& fromlines, Lines&& tolines, const FileOptions& options = {});
  // The table markup alone.
  std::u32string make_table(const Lines& fromlines, const Lines& tolines, const TableOptions& options = {});
  // The table for a stream of pairs made elsewhere (tab expansion is then the maker's
  // business); wrapping, anchors and links work as in make_table.
  std::u32string make_table_from(MarkedPairs pairs, const TableOptions& options = {});

  // Anchor prefixes: every table takes the next value, process-wide, in one atomic step.
  static inline std::atomic<std::uint64_t> _default_prefix{0};

  // The from and to prefixes of the last table built ("from%d_", "to%d_").
  const std::string& from_prefix() const { return prefix_[0]; }
  const std::string& to_prefix() const { return prefix_[1]; }

  // Steps of the rendering that are useful on their own.
  // One line as the table shows it: tabs expanded to runs of TAB characters (one per column),
  // input U+0000 and U+0001 turned into spaces (so the only markers are the pairing's), and the
  // line feeds at the end removed.
  std::u32string expand_tabs(std::u32string_view line) const;
  // Splits one side into pieces of at most `wrapcolumn` visible characters; a marked span cut
  // in two is closed at the end of one piece and opened again at the start of the next.
  // Continuation pieces carry the number CONTINUATION.
  void _split_line(std::vector<Side>& data_list, std::size_t line_num, std::u32string_view text) const;

 private:
  template <class Out, class L>
  Out page(L&& fromlines, L&& tolines, const FileOptions& options);
  // The lines as the table shows them (expand_tabs applied to each).
  Lines expanded(const Lines& lines) const;
  Lines expanded(Lines&& lines) const;
  // A null charset builds the table alone; otherwise the page for that (known) charset.
  template <class Out>
  void render(Out& out, Lines from, Lines to, const TableOptions& options, const std::string* charset,
              detail::Holdings& holdings);
  void check(const TableOptions& options) const;
  void _make_prefix();

  int tabsize_;
  int wrapcolumn_;
  LineJunk linejunk_;
  CharJunk charjunk_;
  std::string prefix_[2];
};

// The four texts a page is assembled from: the page, its style sheet, the table and the legend.
// Place holders are written "%(key)s".
extern const std::u32string_view _file_template;
extern const std::u32string_view _styles;
extern const std::u32string_view _table_template;
extern const std::u32string_view _legend;

}  // namespace talmir::textdiff
