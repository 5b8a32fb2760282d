#pragma once
// What a comparison of two sequences yields: matching blocks (Match) and the edit operations that
// turn the first sequence into the second (Opcode), and the similarity ratio made from them. The
// sequence matcher (compare/matcher.hpp) produces them; the differencer, the formats and the pair
// search read them.

#include <compare>
#include <cstddef>
#include <string_view>

namespace talmir::textdiff {

// a[a:a+size] == b[b:b+size]. A list of matching blocks ends in the sentinel {la, lb, 0}.
struct Match {
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t size = 0;
  friend auto operator<=>(const Match&, const Match&) = default;
};

inline constexpr std::string_view kReplace = "replace";
inline constexpr std::string_view kDelete = "delete";
inline constexpr std::string_view kInsert = "insert";
inline constexpr std::string_view kEqual = "equal";

// (tag, i1, i2, j1, j2): a[i1:i2] becomes b[j1:j2]. The tag refers to text with static storage,
// normally one of the four names above.
struct Opcode {
  std::string_view tag;
  std::size_t i1 = 0;
  std::size_t i2 = 0;
  std::size_t j1 = 0;
  std::size_t j2 = 0;
  friend bool operator==(const Opcode&, const Opcode&) = default;
};

// 2.0 * matches / length, or 1.0 when length is 0.
inline double _calculate_ratio(std::size_t matches, std::size_t length) {
  if (length == 0) return 1.0;
  return 2.0 * static_cast<double>(matches) / static_cast<double>(length);
}

}  // namespace talmir::textdiff
