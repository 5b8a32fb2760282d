#pragma once
// The line differencer: a lazily produced line delta with two-character codes ("- ", "+ ", "  ")
// and intraline guide lines ("? ").

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compare/linelist.hpp"
#include "compare/matcher.hpp"

namespace talmir::textdiff {

// An absent predicate is an empty std::function.
using LineJunk = std::function<bool(std::u32string_view)>;
using CharJunk = std::function<bool(char32_t)>;

// True when `ch` occurs in `ws` (by default the blank and the tab).
bool IS_CHARACTER_JUNK(char32_t ch, std::u32string_view ws = U" \t");
// True for a line holding nothing but white space and at most one "#" (the default pattern).
bool IS_LINE_JUNK(std::u32string_view line);
// True when `pat` matches the line.
bool IS_LINE_JUNK(std::u32string_view line, const std::function<bool(std::u32string_view)>& pat);

// A lazily produced stream of delta lines. Creating it does nothing; each next() computes only as
// far as the next line needs. The stream refers to the two lists it was made from: they must
// outlive it and stay unchanged, so every function that makes one refuses temporary lists at
// compile time. After its last line, or after an error, it yields nothing more. A stream that
// is dropped unread did no work at all, hence [[nodiscard]].
class [[nodiscard]] LineDelta {
 public:
  struct State;
  explicit LineDelta(std::unique_ptr<State> state);
  LineDelta(LineDelta&&) noexcept;
  LineDelta& operator=(LineDelta&&) noexcept;
  ~LineDelta();

  // Stores the next delta line in `line` and returns true, or returns false at the end.
  bool next(std::u32string& line);

 private:
  std::unique_ptr<State> state_;
};

class Differ {
 public:
  explicit Differ(LineJunk linejunk = {}, CharJunk charjunk = {});

  // The line delta of a against b.
  LineDelta compare(const Lines& a, const Lines& b) const;
  LineDelta compare(const Lines&&, const Lines&) const = delete;
  LineDelta compare(const Lines&, const Lines&&) const = delete;
  LineDelta compare(const Lines&&, const Lines&&) const = delete;

  // The pieces of the delta, each a lazy stream of its own. Ranges are half-open.
  // tag is '-', '+' or ' '.
  LineDelta _dump(char32_t tag, const Lines& x, std::size_t lo, std::size_t hi) const;
  LineDelta _dump(char32_t, const Lines&&, std::size_t, std::size_t) const = delete;
  LineDelta _plain_replace(const Lines& a, std::size_t alo, std::size_t ahi, const Lines& b, std::size_t blo,
                           std::size_t bhi) const;
  LineDelta _plain_replace(const Lines&&, std::size_t, std::size_t, const Lines&, std::size_t,
                           std::size_t) const = delete;
  LineDelta _plain_replace(const Lines&, std::size_t, std::size_t, const Lines&&, std::size_t,
                           std::size_t) const = delete;
  LineDelta _plain_replace(const Lines&&, std::size_t, std::size_t, const Lines&&, std::size_t,
                           std::size_t) const = delete;
  LineDelta _fancy_replace(const Lines& a, std::size_t alo, std::size_t ahi, const Lines& b, std::size_t blo,
                           std::size_t bhi) const;
  LineDelta _fancy_replace(const Lines&&, std::size_t, std::size_t, const Lines&, std::size_t,
                           std::size_t) const = delete;
  LineDelta _fancy_replace(const Lines&, std::size_t, std::size_t, const Lines&&, std::size_t,
                           std::size_t) const = delete;
  LineDelta _fancy_replace(const Lines&&, std::size_t, std::size_t, const Lines&&, std::size_t,
                           std::size_t) const = delete;
  LineDelta _fancy_helper(const Lines& a, std::size_t alo, std::size_t ahi, const Lines& b, std::size_t blo,
                          std::size_t bhi) const;
  LineDelta _fancy_helper(const Lines&&, std::size_t, std::size_t, const Lines&, std::size_t,
                          std::size_t) const = delete;
  LineDelta _fancy_helper(const Lines&, std::size_t, std::size_t, const Lines&&, std::size_t,
                          std::size_t) const = delete;
  LineDelta _fancy_helper(const Lines&&, std::size_t, std::size_t, const Lines&&, std::size_t,
                          std::size_t) const = delete;
  // The stream keeps its own copies of the four texts.
  LineDelta _qformat(std::u32string_view aline, std::u32string_view bline, std::u32string_view atags,
                     std::u32string_view btags) const;

 private:
  LineJunk linejunk_;
  CharJunk charjunk_;
};

LineDelta ndiff(
    const Lines& a, const Lines& b, LineJunk linejunk = {},
    CharJunk charjunk = [](char32_t c) { return IS_CHARACTER_JUNK(c); });
LineDelta ndiff(const Lines&&, const Lines&, LineJunk = {}, CharJunk = {}) = delete;
LineDelta ndiff(const Lines&, const Lines&&, LineJunk = {}, CharJunk = {}) = delete;
LineDelta ndiff(const Lines&&, const Lines&&, LineJunk = {}, CharJunk = {}) = delete;

// A step of the intraline guide lines, useful on its own: the tag string with the line's white
// space kept under unchanged (blank) positions.
std::u32string _keep_original_ws(std::u32string_view s, std::u32string_view tag_s);

}  // namespace talmir::textdiff
