#pragma once
// Line pairing for the side-by-side report: turns a line delta into the rows of the report, each
// row a from side and a to side, with changed text framed by in-band markers and filler sides
// keeping the two columns aligned.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "compare/differ.hpp"

namespace talmir::textdiff {

// In-band markers inside a side's text: MARK_OPEN, then the kind ('+' added, '-' deleted,
// '^' changed), then the marked text, then MARK_CLOSE.
inline constexpr char32_t MARK_OPEN = U'\0';
inline constexpr char32_t MARK_CLOSE = U'\x01';

// A side's line number is a positive number or one of these two non-numbers.
inline constexpr std::size_t NO_LINE_NUMBER = 0;       // shown as an empty number cell
inline constexpr std::size_t CONTINUATION = SIZE_MAX;  // a wrapped piece, shown as ">"

struct Side {
  std::size_t number = NO_LINE_NUMBER;
  std::u32string text;

  // The side that stands opposite a line the other list lacks.
  static Side filler() { return {NO_LINE_NUMBER, U"\n"}; }
  bool operator==(const Side&) const = default;
};

// One report row, or (separator set, sides empty) the break between two blocks in context mode.
struct MarkedPair {
  Side from;
  Side to;
  bool changed = false;
  bool separator = false;

  static MarkedPair make_separator() { return {{}, {}, false, true}; }
  bool operator==(const MarkedPair&) const = default;
};

// Where the pairing reads its delta lines from: the line differencer in the product, any
// hand-made sequence in tests.
class DeltaSource {
 public:
  virtual ~DeltaSource() = default;
  // Stores the next delta line in `line` and returns true, or returns false at the end.
  virtual bool next(std::u32string& line) = 0;
};

// The lazily produced stream of marked line pairs. Nothing runs until the first next().
class [[nodiscard]] MarkedPairs {
 public:
  struct State;
  // `context` absent: every pair; N >= 0: only blocks of pairs around the changes, with up to N
  // unchanged pairs on each side. A negative N fails at the first pair stored.
  MarkedPairs(std::unique_ptr<DeltaSource> source, std::optional<std::int64_t> context);
  MarkedPairs(MarkedPairs&&) noexcept;
  MarkedPairs& operator=(MarkedPairs&&) noexcept;
  ~MarkedPairs();

  // Stores the next pair in `pair` and returns true, or returns false at the end. An error of
  // the source, or a delta of a shape the line differencer never produces, throws.
  bool next(MarkedPair& pair);

  // From now on an unchanged pair carries its text on the to side only and leaves the from
  // side's text empty, which saves a copy of every unchanged line for a consumer that knows.
  void share_unchanged_text();

 private:
  std::unique_ptr<State> state_;
};

// The pairs for two lists of lines; ndiff is started at the first pull, with these predicates.
// The lists must outlive the stream and stay unchanged while it is read (temporaries are refused).
MarkedPairs _mdiff(
    const Lines& fromlines, const Lines& tolines, std::optional<std::int64_t> context = std::nullopt,
    LineJunk linejunk = {}, CharJunk charjunk = [](char32_t c) { return IS_CHARACTER_JUNK(c); });
MarkedPairs _mdiff(const Lines&&, const Lines&, std::optional<std::int64_t> = std::nullopt, LineJunk = {},
                   CharJunk = {}) = delete;
MarkedPairs _mdiff(const Lines&, const Lines&&, std::optional<std::int64_t> = std::nullopt, LineJunk = {},
                   CharJunk = {}) = delete;
MarkedPairs _mdiff(const Lines&&, const Lines&&, std::optional<std::int64_t> = std::nullopt, LineJunk = {},
                   CharJunk = {}) = delete;

}  // namespace talmir::textdiff
