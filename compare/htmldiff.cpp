#include "compare/htmldiff.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "compare/detail/holdings.hpp"
#include "compare/detail/report_table.hpp"
#include "compare/errors.hpp"
#include "compare/interrupt.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace talmir::textdiff {

namespace {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Output sinks. The page is written twice through the same code: once into a counter, to size
// the buffer exactly, then into the buffer itself (UTF-8 bytes or code points).

struct Count8 {
  std::size_t n = 0;
};
struct Count32 {
  std::size_t n = 0;
};

// Code points beyond U+10FFFF cannot be written in any encoding the page may use.
constexpr char32_t clean(char32_t c) { return c > 0x10FFFF ? 0xFFFD : c; }

void put(Count8& o, char32_t c) { o.n += utf8_size(clean(c)); }
void put(Count32& o, char32_t) { ++o.n; }

// Raw writing of UTF-8 into memory sized beforehand (every cell goes through it). Surrogates are
// written as three bytes, like any other BMP code point, so that the cell buffer can carry them
// to a code-point table unchanged; pages never receive them (see put_char).
struct PtrOut {
  char* p;
};
void put(PtrOut& o, char32_t c) { o.p = utf8_put(o.p, clean(c)); }
// Inlined everywhere: most of its calls copy a few bytes of fixed markup.
[[gnu::always_inline]] inline void put_ascii(PtrOut& o, std::string_view s) {
  std::memcpy(o.p, s.data(), s.size());
  o.p += s.size();
}

// The same for a page of code points.
struct Ptr32 {
  char32_t* p;
};
void put(Ptr32& o, char32_t c) { *o.p++ = clean(c); }
void put_ascii(Ptr32& o, std::string_view s) {
  for (char c : s) *o.p++ = static_cast<unsigned char>(c);
}
// The most bytes one input character of cell text can become: a span opener turns two
// characters into 18 bytes; a character reference is at most 8.
constexpr std::size_t kMaxBytesPerChar = 9;

// One character at a time: appending the range lets GCC 12 at -O3 see a copy it cannot prove
// apart from the string's own storage and warn (-Wrestrict) about an overlap that cannot happen.
void put_ascii(std::u32string& o, std::string_view s) {
  for (const char c : s) o.push_back(static_cast<unsigned char>(c));
}
void put_ascii(Count8& o, std::string_view s) { o.n += s.size(); }
void put_ascii(Count32& o, std::string_view s) { o.n += s.size(); }

// The page without its rows, and where they go: the head and tail a page written over its cells
// is framed by.
struct FrameOut {
  std::string s;
  std::size_t rows_at = 0;
};
void put(FrameOut& o, char32_t c) {
  char b[4];
  o.s.append(b, static_cast<std::size_t>(utf8_put(b, clean(c)) - b));
}
void put_ascii(FrameOut& o, std::string_view s) { o.s += s; }

// Copies finished cell markup (UTF-8 as written by put into a std::string).
void put_cells(PtrOut& o, std::string_view s) { put_ascii(o, s); }
void put_cells(Count8& o, std::string_view s) { o.n += s.size(); }
void put_cells(Count32& o, std::string_view s) { o.n += count_code_points(s); }
void put_cells(Ptr32& o, std::string_view s) { o.p = utf8_widen_unchecked(s, o.p); }

template <class Out>
void put_number(Out& o, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  put_ascii(o, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

template <class Out>
void put_text(Out& o, std::u32string_view s) {
  for (char32_t c : s) put(o, c);
}

constexpr bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// One character of cell or header text. On a page, the encoding step turns a surrogate (which
// UTF-8 cannot carry) into its decimal character reference.
template <class Out>
void put_char(Out& o, char32_t c, bool page) {
  if (page && is_surrogate(c)) {
    put_ascii(o, "&#");
    put_number(o, c);
    put_ascii(o, ";");
  } else {
    put(o, c);
  }
}

// Writes text the way the finished table shows it: optionally escaped, then the markers and tabs
// replaced by markup. A marker opener that is not followed by a kind stays as it is.
void put_byte(Count8& o, char) { ++o.n; }
void put_byte(Count32& o, char) { ++o.n; }
void put_byte(PtrOut& o, char c) { *o.p++ = c; }
void put_byte(Ptr32& o, char c) { *o.p++ = static_cast<unsigned char>(c); }
void put_byte(FrameOut& o, char c) { o.s += c; }

// ASCII characters that cell text does not show as themselves.
constexpr auto kSpecial = [] {
  std::array<bool, 128> t{};
  for (char32_t c : {U'&', U'<', U'>', U'\t', MARK_OPEN, MARK_CLOSE}) t[c] = true;
  return t;
}();

template <class Out>
void put_marked(Out& o, std::u32string_view t, bool escape, bool page) {
  const std::size_t n = t.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = t[i];
    if (c < 0x80 && !kSpecial[c]) {
      put_byte(o, static_cast<char>(c));
      continue;
    }
    if (c >= 0x80) {
      put_char(o, c, page);
      continue;
    }
    switch (c) {
      case U'&':
        put_ascii(o, escape ? "&amp;" : "&");
        break;
      case U'>':
        put_ascii(o, escape ? "&gt;" : ">");
        break;
      case U'<':
        put_ascii(o, escape ? "&lt;" : "<");
        break;
      case U'\t':
        put_ascii(o, "&nbsp;");
        break;
      case MARK_CLOSE:
        put_ascii(o, "</span>");
        break;
      case MARK_OPEN:
        if (i + 1 < n && t[i + 1] == U'+') {
          put_ascii(o, "<span class=\"add\">");
          ++i;
        } else if (i + 1 < n && t[i + 1] == U'-') {
          put_ascii(o, "<span class=\"sub\">");
          ++i;
        } else if (i + 1 < n && t[i + 1] == U'^') {
          put_ascii(o, "<span class=\"chg\">");
          ++i;
        } else {
          put(o, c);
        }
        break;
      default:
        put(o, c);
    }
  }
}

// Fills "%(key)s" place holders; `value(out, key)` writes a key's value verbatim.
template <class Out, class Value>
void fill(Out& o, std::u32string_view tmpl, Value&& value) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = tmpl.find(U"%(", pos);
    if (open == tmpl.npos) break;
    const std::size_t close = tmpl.find(U")s", open + 2);
    if (close == tmpl.npos) throw AssertionError("unterminated place holder in a template");
    put_text(o, tmpl.substr(pos, open - pos));
    value(o, tmpl.substr(open + 2, close - open - 2));
    pos = close + 2;
  }
  put_text(o, tmpl.substr(pos));
}

[[noreturn]] void unknown_key(std::u32string_view key) {
  throw AssertionError("unknown place holder in a template: " + utf8_encode(key));
}

// The largest code point an encoding represents, or 0 for a name it does not know.
char32_t charset_limit(std::string_view name) {
  std::string n;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    n.push_back(c == '_' ? '-' : c);
  }
  if (n == "utf-8" || n == "utf8") return 0x10FFFF;
  if (n == "ascii" || n == "us-ascii") return 0x7F;
  if (n == "latin-1" || n == "latin1" || n == "iso-8859-1") return 0xFF;
  return 0;
}

// ---------------------------------------------------------------------------------------------

// Pulls pairs, splitting sides longer than the wrap column into several rows.
class Wrapper {
 public:
  Wrapper(MarkedPairs& source, const HtmlDiff& hd) : source_(source), hd_(hd) {}

  bool next(MarkedPair& out) {
    for (;;) {
      if (taken_ < pending_.size()) {
        out = std::move(pending_[taken_++]);
        return true;
      }
      if (!source_.next(out)) return false;
      if (out.separator) return true;
      from_.clear();
      to_.clear();
      hd_._split_line(from_, out.from.number, out.from.text);
      hd_._split_line(to_, out.to.number, out.to.text);
      pending_.clear();
      taken_ = 0;
      const std::size_t rows = std::max(from_.size(), to_.size());
      for (std::size_t k = 0; k < rows; ++k) {
        pending_.push_back({k < from_.size() ? std::move(from_[k]) : Side{NO_LINE_NUMBER, U" "},
                            k < to_.size() ? std::move(to_[k]) : Side{NO_LINE_NUMBER, U" "}, out.changed,
                            false});
      }
    }
  }

 private:
  MarkedPairs& source_;
  const HtmlDiff& hd_;
  std::vector<Side> from_, to_;
  std::vector<MarkedPair> pending_;
  std::size_t taken_ = 0;
};

std::u32string_view without_trailing_space(std::u32string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The number cell and the opening of the text cell of one side.
constexpr std::size_t kMaxCellHead = 160;
void put_cell_head(PtrOut& o, const std::string& prefix, std::size_t number) {
  put_ascii(o, "<td class=\"header\"");
  if (number == NO_LINE_NUMBER) {
    put_ascii(o, ">");
  } else if (number == CONTINUATION) {
    put_ascii(o, ">>");
  } else {
    put_ascii(o, " id=\"");
    put_ascii(o, prefix);
    put_number(o, number);
    put_ascii(o, "\">");
    put_number(o, number);
  }
  put_ascii(o, "</td><td class=\"formatedtext\">");
}

// The report's own lists of lines, let go line by line once their rows are written: the delta
// reads each list front to back and never goes back to a line it has passed (the pair search
// looks only inside the block it searches, ahead of every line given out), and the row of line n
// of a side comes after the delta has passed that line. A released line reads as empty.
class LineRelease {
 public:
  LineRelease(Lines& from, Lines& to, Holdings& holdings) : lists_{&from, &to}, holdings_(holdings) {
    bytes_ = holdings.held(Holdings::kLines);
  }
  // The row of `p` is written.
  void passed(const MarkedPair& p) {
    upto(0, p.from.number);
    upto(1, p.to.number);
  }
  // Every line is let go (the lists keep their places until they are dropped).
  void all() {
    upto(0, lists_[0]->size());
    upto(1, lists_[1]->size());
  }

 private:
  void upto(int side, std::size_t number) {
    if (number == NO_LINE_NUMBER || number == CONTINUATION) return;
    Lines& lines = *lists_[side];
    const std::size_t end = std::min(number, lines.size());
    std::size_t& done = done_[side];
    if (end <= done) return;
    for (; done < end; ++done) {
      bytes_ -= text_bytes(lines[done].capacity());
      const std::u32string dropped = std::move(lines[done]);
    }
    holdings_.set(Holdings::kLines, bytes_);
  }

  Lines* lists_[2];
  std::size_t done_[2] = {0, 0};
  std::uint64_t bytes_;
  Holdings& holdings_;
};

template <class Pairs>
void collect_lines(ReportTable& t, Pairs& pairs, const std::string* prefix, bool page, bool shared_text,
                   LineRelease* release) {
  if (prefix[0].size() + 64 > kMaxCellHead || prefix[1].size() + 64 > kMaxCellHead)
    throw ValueError("anchor prefix too long");
  MarkedPair p;
  t.bounds.push_back(0);
  while (pairs.next(p)) {
    if ((t.flags.size() & 255) == 255) [[unlikely]]
      interrupt_rows(t.flags.size() + 1);  // the rows made so far, this one included
    t.next_row();
    if (p.separator) {
      t.flags.push_back(Flag::Separator);
      t.bounds.push_back(t.cells_size());
      t.bounds.push_back(t.cells_size());
      continue;
    }
    t.flags.push_back(p.changed ? Flag::Changed : Flag::Unchanged);
    // An unchanged line stands on both sides: its cell text is made once.
    const bool same = !p.changed && ((shared_text && p.from.text.empty()) || p.from.text == p.to.text);
    const std::u32string_view to = without_trailing_space(p.to.text);
    const std::u32string_view from = same ? to : without_trailing_space(p.from.text);
    // Each side reserves room for its worst case only, so that one very long line does not
    // ask for twice the room.
    PtrOut o{t.tail(kMaxCellHead + kMaxBytesPerChar * from.size() + 8)};
    put_cell_head(o, prefix[0], p.from.number);
    const std::size_t made_at = static_cast<std::size_t>(o.p - t.cells().data());
    put_marked(o, from, true, page);
    const std::size_t made_size = static_cast<std::size_t>(o.p - t.cells().data()) - made_at;
    put_ascii(o, "</td>");
    t.commit(o.p);
    t.bounds.push_back(t.cells_size());
    o.p = t.tail(kMaxCellHead + (same ? made_size : kMaxBytesPerChar * to.size()) + 8);
    put_cell_head(o, prefix[1], p.to.number);
    if (same)
      put_ascii(o, t.cells().substr(made_at, made_size));
    else
      put_marked(o, to, true, page);
    put_ascii(o, "</td>");
    t.commit(o.p);
    t.bounds.push_back(t.cells_size());
    if (release) release->passed(p);
  }
  interrupt_rows(t.flags.size());
}

void convert_flags(ReportTable& t, bool context, std::size_t numlines) {
  const std::size_t n = t.flags.size();
  t.reserve_links(std::max<std::size_t>(n, 1));
  t.anchor.assign(n, kNoAnchor);
  t.href.assign(n, {});
  std::uint64_t num_chg = 0;
  bool in_change = false;
  std::size_t last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (t.flags[i] != Flag::Changed) {
      in_change = false;
    } else if (!in_change) {
      in_change = true;
      last = i;
      t.anchor[i >= numlines ? i - numlines : 0] = static_cast<std::int64_t>(num_chg);
      ++num_chg;
      t.href[i] = {Href::Next, num_chg};
    }
  }
  if (n == 0) {
    t.flags.assign(1, Flag::Unchanged);
    t.anchor.assign(1, kNoAnchor);
    t.href.assign(1, {});
    last = 0;
    t.empty_cells = context ? "<td></td><td>&nbsp;No Differences Found&nbsp;</td>"
                            : "<td></td><td>&nbsp;Empty File&nbsp;</td>";
  }
  if (t.flags[0] != Flag::Changed) t.href[0] = {Href::First, 0};
  t.href[last] = {Href::Top, 0};
}

template <class Out>
void put_href(Out& o, const Href& h, const std::string& toprefix) {
  if (h.kind == Href::None) return;
  put_ascii(o, "<a href=\"#chg_");
  put_ascii(o, toprefix);
  put_ascii(o, "_");
  switch (h.kind) {
    case Href::Next:
      put_number(o, h.num);
      put_ascii(o, "\">");
      put(o, U'С');
      break;
    case Href::First:
      put_ascii(o, "0\">");
      put(o, U'П');
      break;
    default:
      put_ascii(o, "top\">");
      put(o, U'Н');
      break;
  }
  put_ascii(o, "</a>");
}

// A row is its head, its from cell, its middle, its to cell and its end; a separator row is
// its markup alone (none before the first row).
constexpr std::string_view kSeparatorRow = "        </tbody>        \n        <tbody>\n";
constexpr std::string_view kRowEnd = "</tr>\n";

template <class Out>
void put_row_head(Out& o, const ReportTable& t, std::size_t i, const std::string& toprefix) {
  put_ascii(o, "            <tr><td class=\"next1\"");
  if (t.anchor[i] != kNoAnchor) {
    put_ascii(o, " id=\"chg_");
    put_ascii(o, toprefix);
    put_ascii(o, "_");
    put_number(o, static_cast<std::uint64_t>(t.anchor[i]));
    put_ascii(o, "\"");
  }
  put_ascii(o, ">");
  put_href(o, t.href[i], toprefix);
  put_ascii(o, "</td>");
}

template <class Out>
void put_row_middle(Out& o, const ReportTable& t, std::size_t i, const std::string& toprefix) {
  put_ascii(o, "<td class=\"next\">");
  put_href(o, t.href[i], toprefix);
  put_ascii(o, "</td>");
}

template <class Out>
void put_rows(Out& o, const ReportTable& t, const std::string& toprefix) {
  for (std::size_t i = 0; i < t.flags.size(); ++i) {
    if (t.flags[i] == Flag::Separator) {
      if (i > 0) put_ascii(o, kSeparatorRow);
      continue;
    }
    put_row_head(o, t, i, toprefix);
    put_cells(o, t.from_cell(i));
    put_row_middle(o, t, i, toprefix);
    put_cells(o, t.to_cell(i));
    put_ascii(o, kRowEnd);
  }
}

// The head and middle of a row without anchor or link, as put_row_head and put_row_middle write
// them.
constexpr std::string_view kPlainRowHead = "            <tr><td class=\"next1\"></td>";
constexpr std::string_view kPlainRowMiddle = "<td class=\"next\"></td>";

// The longest row head or middle: the anchor and link numbers and the prefix (kMaxCellHead bounds
// it) with their fixed markup.
constexpr std::size_t kMaxRowMarkup = 2 * kMaxCellHead + 160;

// Writes the page over the cells it is made of, from its end back to its start. The cells lie in
// row order from the buffer's start, and every byte of the page comes at or after the place of
// the cell byte it copies (the page only adds markup), so a piece written at the back never
// covers a cell not yet moved.
void write_over_cells(std::string& buffer, const ReportTable& t, const std::string& toprefix,
                      std::string_view head, std::string_view tail) {
  char* const base = buffer.data();
  std::size_t at = buffer.size() - tail.size();
  std::memcpy(base + at, tail.data(), tail.size());
  char markup[kMaxRowMarkup];
  auto put_back = [&](std::string_view piece) {
    at -= piece.size();
    std::memmove(base + at, piece.data(), piece.size());
  };
  auto put_markup = [&](auto&& write) {
    PtrOut o{markup};
    write(o);
    put_back(std::string_view(markup, static_cast<std::size_t>(o.p - markup)));
  };
  for (std::size_t i = t.flags.size(); i-- > 0;) {
    if (t.flags[i] == Flag::Separator) {
      if (i > 0) put_back(kSeparatorRow);
      continue;
    }
    // Most rows carry no anchor and no link: their markup is fixed.
    const bool plain = t.anchor[i] == kNoAnchor && t.href[i].kind == Href::None;
    put_back(kRowEnd);
    put_back(t.to_cell(i));
    if (plain)
      put_back(kPlainRowMiddle);
    else
      put_markup([&](PtrOut& o) { put_row_middle(o, t, i, toprefix); });
    put_back(t.from_cell(i));
    if (plain)
      put_back(kPlainRowHead);
    else
      put_markup([&](PtrOut& o) { put_row_head(o, t, i, toprefix); });
  }
  if (at != head.size()) throw AssertionError("page size miscounted");
  std::memcpy(base, head.data(), head.size());
}

struct PageParts {
  const ReportTable& table;
  const std::string& toprefix;
  const TableOptions& options;
  const std::string* charset;  // null: the table alone
  bool page;
};

template <class Out>
void put_table(Out& o, const PageParts& p) {
  fill(o, _table_template, [&p](Out& sink, std::u32string_view key) {
    if (key == U"prefix") {
      put_ascii(sink, p.toprefix);
    } else if (key == U"header_row") {
      if (p.options.fromdesc.empty() && p.options.todesc.empty()) return;
      put_ascii(sink, "<thead><tr><th class=\"next\"><br /></th><th colspan=\"2\" class=\"header\">");
      put_marked(sink, p.options.fromdesc, false, p.page);
      put_ascii(sink, "</th><th class=\"next\"><br /></th><th colspan=\"2\" class=\"header\">");
      put_marked(sink, p.options.todesc, false, p.page);
      put_ascii(sink, "</th></tr></thead>");
    } else if (key == U"data_rows") {
      if constexpr (std::is_same_v<Out, FrameOut>)
        sink.rows_at = sink.s.size();
      else
        put_rows(sink, p.table, p.toprefix);
    } else {
      unknown_key(key);
    }
  });
}

template <class Out>
void put_all(Out& o, const PageParts& p) {
  if (!p.charset) return put_table(o, p);
  fill(o, _file_template, [&p](Out& sink, std::u32string_view key) {
    if (key == U"charset") {
      put_ascii(sink, *p.charset);
    } else if (key == U"styles") {
      put_text(sink, _styles);
    } else if (key == U"legend") {
      put_text(sink, _legend);
    } else if (key == U"table") {
      put_table(sink, p);
    } else {
      unknown_key(key);
    }
  });
}

// How a page of each kind is first measured and then written.
template <class Out>
struct SinksFor;
template <>
struct SinksFor<std::string> {
  using Counter = Count8;
  using Writer = PtrOut;
};
template <>
struct SinksFor<std::u32string> {
  using Counter = Count32;
  using Writer = Ptr32;
};

// The encoding step for encodings narrower than UTF-8.
std::u32string restrict_to(std::u32string page, char32_t limit, Holdings& holdings) {
  holdings.grow(Holdings::kPage, (page.capacity() + page.size()) * sizeof(char32_t));
  std::u32string out;
  out.reserve(page.size());
  for (char32_t c : page) {
    if (c <= limit) {
      out.push_back(c);
    } else {
      put_ascii(out, "&#");
      put_number(out, c);
      put_ascii(out, ";");
    }
  }
  return out;
}

}  // namespace

namespace {

// Whether a line holds a tab or a marker character (a loop without early exit, so that it
// vectorises: almost no line has any).
bool needs_rework(std::u32string_view line) {
  bool found = false;
  for (char32_t c : line) found |= (c <= MARK_CLOSE) | (c == U'\t');
  return found;
}

}  // namespace

HtmlDiff::HtmlDiff(int tabsize, std::optional<int> wrapcolumn, LineJunk linejunk, CharJunk charjunk)
    : tabsize_(tabsize),
      wrapcolumn_(wrapcolumn.value_or(0)),
      linejunk_(std::move(linejunk)),
      charjunk_(std::move(charjunk)) {}

void HtmlDiff::_make_prefix() {
  const std::uint64_t n = _default_prefix.fetch_add(1, std::memory_order_relaxed);
  prefix_[0] = "from" + std::to_string(n) + "_";
  prefix_[1] = "to" + std::to_string(n) + "_";
}

std::u32string HtmlDiff::expand_tabs(std::u32string_view line) const {
  while (!line.empty() && line.back() == U'\n') line.remove_suffix(1);
  if (!needs_rework(line)) return std::u32string(line);
  std::u32string out;
  out.reserve(line.size());
  std::size_t column = 0;
  const std::size_t tab = tabsize_ > 0 ? static_cast<std::size_t>(tabsize_) : 0;
  for (char32_t c : line) {
    if (c == U'\t') {
      if (tab == 0) continue;
      const std::size_t k = tab - column % tab;
      out.append(k, U'\t');
      column += k;
      continue;
    }
    // Marker characters in the input would open or close spans the pairing never made.
    out.push_back(c == MARK_OPEN || c == MARK_CLOSE ? U' ' : c);
    column = (c == U'\n' || c == U'\r') ? 0 : column + 1;
  }
  return out;
}

void HtmlDiff::_split_line(std::vector<Side>& data_list, std::size_t line_num, std::u32string_view text) const {
  if (line_num == NO_LINE_NUMBER || wrapcolumn_ <= 0) {
    data_list.push_back({line_num, std::u32string(text)});
    return;
  }
  const auto max = static_cast<std::size_t>(wrapcolumn_);
  std::u32string rest(text);
  for (;;) {
    const std::size_t size = rest.size();
    const auto opens = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), MARK_OPEN));
    if (size <= max || (size >= 3 * opens && size - 3 * opens <= max)) break;
    std::size_t i = 0, n = 0;
    char32_t kind = 0;
    while (n < max && i < size) {
      if (rest[i] == MARK_OPEN) {
        kind = i + 1 < size ? rest[i + 1] : 0;
        i += 2;
      } else if (rest[i] == MARK_CLOSE) {
        kind = 0;
        i += 1;
      } else {
        ++i;
        ++n;
      }
    }
    if (n == 0) break;  // nothing visible left to move on: keep the rest whole
    i = std::min(i, size);
    std::u32string first = rest.substr(0, i);
    std::u32string next;
    if (kind != 0) {
      first.push_back(MARK_CLOSE);
      next.push_back(MARK_OPEN);
      next.push_back(kind);
    }
    next.append(rest, i, std::u32string::npos);
    data_list.push_back({line_num, std::move(first)});
    line_num = CONTINUATION;
    rest = std::move(next);
  }
  data_list.push_back({line_num, std::move(rest)});
}

Lines HtmlDiff::expanded(const Lines& lines) const {
  Lines out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back(expand_tabs(l));
  return out;
}

Lines HtmlDiff::expanded(Lines&& lines) const {
  for (auto& l : lines) {
    while (!l.empty() && l.back() == U'\n') l.pop_back();
    if (needs_rework(l)) l = expand_tabs(l);
  }
  return std::move(lines);
}

namespace {

// The rows of a table from its pairs, with `prefix` the from and to anchor prefixes; `hd` splits
// long sides when `wrap` is set. `release` (or null) lets lines go as their rows are written.
void collect(ReportTable& table, MarkedPairs& diffs, const HtmlDiff& hd, const std::string* prefix, bool wrap,
             bool page, LineRelease* release) {
  if (wrap) {
    Wrapper wrapped(diffs, hd);
    collect_lines(table, wrapped, prefix, page, false, release);
  } else {
    diffs.share_unchanged_text();
    collect_lines(table, diffs, prefix, page, true, release);
  }
}

// The table's anchors and links, then the table (charset null) or the page, measured and written.
template <class Out>
void finish(Out& out, ReportTable& table, const TableOptions& options, const std::string& toprefix,
            const std::string* charset, Holdings& holdings) {
  convert_flags(table, options.context, static_cast<std::size_t>(options.numlines));
  const PageParts parts{table, toprefix, options, charset, charset != nullptr};
  typename SinksFor<Out>::Counter counter;
  put_all(counter, parts);
  holdings.grow(Holdings::kPage, counter.n * sizeof(typename Out::value_type));
  out.resize(counter.n);
  typename SinksFor<Out>::Writer writer{out.data()};
  put_all(writer, parts);
  if (writer.p != out.data() + out.size()) throw AssertionError("page size miscounted");
}

// The page written over the table's cells (see write_over_cells), framed by `frame`.
void finish_over_cells(std::string& out, ReportTable& table, const TableOptions& options,
                       const std::string& toprefix, const FrameOut& frame) {
  convert_flags(table, options.context, static_cast<std::size_t>(options.numlines));
  Count8 rows;
  put_rows(rows, table, toprefix);
  const std::string_view head(frame.s.data(), frame.rows_at);
  const std::string_view tail = std::string_view(frame.s).substr(frame.rows_at);
  std::string& buffer = table.page_buffer(head.size() + rows.n + tail.size());
  write_over_cells(buffer, table, toprefix, head, tail);
  out = std::move(buffer);
}

// The cells of one side if every line were unchanged: each line's text as UTF-8 behind its number
// cell. The UTF-8 bytes a character takes are judged from a sample of the text (up to 64
// characters of each of 64 lines spread over the list): reading every character again would cost
// the report several per cent. Changes add their marks beyond it, escapes their references,
// wrapping its pieces.
std::size_t cell_estimate(const Lines& lines, const std::string& prefix) {
  constexpr std::size_t kFixed =
      sizeof("<td class=\"header\" id=\"\"></td><td class=\"formatedtext\"></td>") - 1;
  constexpr std::size_t kSampleLines = 64, kSampleChars = 64;
  std::size_t chars = 0, sampled = 0, sampled_bytes = 0;
  for (const auto& line : lines) chars += line.size();
  const std::size_t stride = std::max<std::size_t>(1, lines.size() / kSampleLines);
  for (std::size_t k = 0; k < lines.size(); k += stride) {
    const std::size_t n = std::min(lines[k].size(), kSampleChars);
    for (std::size_t c = 0; c < n; ++c) sampled_bytes += utf8_size(lines[k][c]);
    sampled += n;
  }
  std::size_t n = lines.size() * (kFixed + prefix.size());
  n += sampled == 0 ? chars
                    : static_cast<std::size_t>(static_cast<double>(chars) * static_cast<double>(sampled_bytes) /
                                               static_cast<double>(sampled));
  std::size_t digits = 1, next_power = 10;
  for (std::size_t k = 1; k <= lines.size(); ++k) {
    if (k == next_power) ++digits, next_power *= 10;
    n += 2 * digits;
  }
  return n;
}

// Reports estimated below this take their whole estimate at once: for them a copy to grow would
// cost more time than the share saves memory.
constexpr std::uint64_t kShareFrom = std::uint64_t{16} << 20;

// The markup of a row without anchor or link, beside its cells.
constexpr std::size_t kRowFixed =
    sizeof("            <tr><td class=\"next1\"></td><td class=\"next\"></td></tr>\n") - 1;

}  // namespace

template <class Out>
void HtmlDiff::render(Out& out, Lines from, Lines to, const TableOptions& options, const std::string* charset,
                      detail::Holdings& holdings) {
  holdings.set(Holdings::kLines, lines_bytes(from) + lines_bytes(to));
  // A page of UTF-8 is written over the cells it is made of; any other output beside them.
  constexpr bool kBytes = std::is_same_v<Out, std::string>;
  const bool over_cells = kBytes && charset != nullptr;
  ReportTable table(holdings);
  FrameOut frame;
  {
    const std::size_t rows = std::max(from.size(), to.size());
    std::uint64_t estimate = cell_estimate(from, prefix_[0]) + cell_estimate(to, prefix_[1]);
    if (over_cells) {
      put_all(frame, PageParts{table, prefix_[1], options, charset, true});
      estimate += frame.s.size() + rows * kRowFixed;
    }
    // Changed lines add their marks, so a smaller report takes a quarter more than the estimate
    // (what is not written is never touched) and rarely has to grow by copying.
    estimate += estimate < kShareFrom ? estimate / 4 : estimate / 32 + 4096;
    // The lines are let go as the rows are written. Where a large report's lines are larger than
    // its estimate, the cells first take only the share of it that keeps the peak lowest (the
    // estimate over the lines of it, when rows and lines go at one pace) and grow to the whole
    // estimate once that is full; otherwise they take it all at once.
    const std::uint64_t lines = holdings.held(Holdings::kLines);
    const std::uint64_t first =
        estimate >= lines || estimate < kShareFrom
            ? estimate
            : std::max<std::uint64_t>(kCellSlice, static_cast<std::uint64_t>(static_cast<double>(estimate) *
                                                                             static_cast<double>(estimate) /
                                                                             static_cast<double>(lines)));
    table.reserve(static_cast<std::size_t>(first), rows, static_cast<std::size_t>(estimate));

    std::optional<std::int64_t> context;
    if (options.context) context = options.numlines;
    MarkedPairs diffs = _mdiff(from, to, context, linejunk_, charjunk_);
    LineRelease release(from, to, holdings);
    collect(table, diffs, *this, prefix_, wrapcolumn_ > 0, charset != nullptr, &release);
    release.all();
  }
  // The delta is gone; so are the lines' places.
  Lines().swap(from);
  Lines().swap(to);
  holdings.set(Holdings::kLines, 0);
  if constexpr (kBytes) {
    if (over_cells) return finish_over_cells(out, table, options, prefix_[1], frame);
  }
  finish(out, table, options, prefix_[1], charset, holdings);
}

void HtmlDiff::check(const TableOptions& options) const {
  if (options.numlines < 0)
    throw ValueError("numlines must not be negative: " + std::to_string(options.numlines));
}

std::u32string HtmlDiff::make_table_from(MarkedPairs pairs, const TableOptions& options) {
  check(options);
  _make_prefix();
  Holdings holdings;
  // The stream starts its differencer at its first pull, which then tells `holdings`; it must go
  // before them, even when the table is refused half-way (a parameter would outlive this frame).
  MarkedPairs stream = std::move(pairs);
  std::u32string out;
  {
    ReportTable table(holdings);
    collect(table, stream, *this, prefix_, wrapcolumn_ > 0, false, nullptr);
    finish(out, table, options, prefix_[1], nullptr, holdings);
  }
  holdings.only(Holdings::kPage, out.capacity() * sizeof(char32_t));
  return out;
}

std::u32string HtmlDiff::make_table(const Lines& fromlines, const Lines& tolines, const TableOptions& options) {
  check(options);
  _make_prefix();
  Holdings holdings;
  holdings.grow(Holdings::kLines, lines_bytes(fromlines) + lines_bytes(tolines));  // the copies about to be made
  std::u32string out;
  render(out, expanded(fromlines), expanded(tolines), options, nullptr, holdings);
  holdings.only(Holdings::kPage, out.capacity() * sizeof(char32_t));
  return out;
}

// The page for lines given either way: `L` is `const Lines&` or `Lines`.
template <class Out, class L>
Out HtmlDiff::page(L&& fromlines, L&& tolines, const FileOptions& options) {
  const char32_t limit = charset_limit(options.charset);
  const TableOptions table = options.table();
  check(table);
  _make_prefix();
  Holdings holdings;
  // The lists given up, or the copies about to be made of the lists given.
  holdings.grow(Holdings::kLines, lines_bytes(fromlines) + lines_bytes(tolines));
  if (limit == 0) {
    // As with any other name, the table is built first; then the name fails.
    Out out;
    render(out, expanded(std::forward<L>(fromlines)), expanded(std::forward<L>(tolines)), table, nullptr,
           holdings);
    throw ValueError("unknown encoding: " + options.charset);
  }
  if (limit < 0x10FFFF) {
    // A narrower encoding: the page of code points, each beyond it made a reference; as bytes,
    // then encoded.
    std::u32string wide;
    render(wide, expanded(std::forward<L>(fromlines)), expanded(std::forward<L>(tolines)), table,
           &options.charset, holdings);
    holdings.only(Holdings::kPage, wide.capacity() * sizeof(char32_t));
    wide = restrict_to(std::move(wide), limit, holdings);
    if constexpr (std::is_same_v<Out, std::string>) {
      std::size_t bytes = 0;
      for (const char32_t c : wide) bytes += utf8_size(c);
      holdings.grow(Holdings::kPage, wide.capacity() * sizeof(char32_t) + bytes);
      std::string out = utf8_encode(wide);
      std::u32string().swap(wide);
      holdings.only(Holdings::kPage, out.capacity());
      return out;
    } else {
      return wide;
    }
  }
  Out out;
  render(out, expanded(std::forward<L>(fromlines)), expanded(std::forward<L>(tolines)), table, &options.charset,
         holdings);
  holdings.only(Holdings::kPage, out.capacity() * sizeof(typename Out::value_type));
  return out;
}

std::u32string HtmlDiff::make_file(const Lines& fromlines, const Lines& tolines, const FileOptions& options) {
  return page<std::u32string>(fromlines, tolines, options);
}

std::u32string HtmlDiff::make_file(Lines&& fromlines, Lines&& tolines, const FileOptions& options) {
  return page<std::u32string>(std::move(fromlines), std::move(tolines), options);
}

std::string HtmlDiff::make_file_utf8(const Lines& fromlines, const Lines& tolines, const FileOptions& options) {
  return page<std::string>(fromlines, tolines, options);
}

std::string HtmlDiff::make_file_utf8(Lines&& fromlines, Lines&& tolines, const FileOptions& options) {
  return page<std::string>(std::move(fromlines), std::move(tolines), options);
}

}  // namespace talmir::textdiff
