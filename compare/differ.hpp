#pragma once
// The line differencer: a lazily produced line delta with two-character codes and intraline guides.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talmir::textdiff {

using Lines = std::vector<std::u32string>;
// An absent predicate is an empty std::function.
using LineJunk = std::function<bool(std::u32string_view)>;
using CharJunk = std::function<bool(char32_t)>;

bool IS_CHARACTER_JUNK(char32_t ch, std::u32string_view ws = U" \t");
bool IS_LINE_JUNK(std::u32string_view line);

// A lazily produced stream of delta lines. Creating it does nothing; each next() computes only as
// far as the next line needs. The stream refers to the two lists it was made from: they must
// outlive it and stay unchanged.
class LineDelta {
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
  LineDelta compare(const Lines& a, const Lines& b) const;

 private:
  LineJunk linejunk_;
  CharJunk charjunk_;
};

LineDelta ndiff(const Lines& a, const Lines& b, LineJunk linejunk = {},
                CharJunk charjunk = [](char32_t c) { return IS_CHARACTER_JUNK(c); });

}  // namespace talmir::textdiff
