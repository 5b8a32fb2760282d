#pragma once
// The pair search inside a replaced block of lines: which pair of lines, one from each side, is
// the most similar (or the first identical one), scored on the characters of the two lines.
//
// Characters are interned once per stream into small ids; every line of a block is turned into an
// id string once. The three ratios of a pair depend only on its two lines, so what one search
// learns about a pair (an upper bound or the exact ratio) is kept for the searches in the
// sub-blocks that follow, in one max-tree over the first side per line of the second side. A
// search then visits only pairs whose known bound beats the best ratio so far, in the very order
// of the plain scan, and so picks the same pair.

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "compare/differ.hpp"
#include "compare/matcher.hpp"

namespace talmir::textdiff::detail {

struct PairChoice {
  enum Kind { None, Close, Same } kind = None;  // no pair worth marking / a close pair / an identical pair
  std::size_t i = 0, j = 0;
};

class PairSearch {
 public:
  // `line_ids_a`/`line_ids_b`: ids of the lines (equal ids for equal lines; ids of a that do not
  // occur in b may be kNoId). Empty spans make the search intern the lines itself.
  PairSearch(const Lines& a, const Lines& b, std::span<const std::uint32_t> line_ids_a,
             std::span<const std::uint32_t> line_ids_b, CharJunk charjunk, bool reuse = true);
  ~PairSearch();

  // The synch pair of a[alo:ahi] against b[blo:bhi] (both non-empty).
  PairChoice search(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
  // Character-level opcodes of a[i] against b[j] (both lines were part of a searched block).
  const std::vector<Opcode>& char_opcodes(std::size_t i, std::size_t j);

  // Counters for tests and benchmarks.
  struct Stats {
    std::size_t quick = 0, exact = 0, caches = 0;
  };
  const Stats& stats() const { return stats_; }

 private:
  struct Best {
    double ratio = 0.74;
    std::size_t i = 0, j = 0;
    std::uint16_t skip = 0;  // tree values at or below this cannot beat `ratio`
    bool has_eq = false;
    std::size_t eqi = 0, eqj = 0;
  };
  struct Cache;

  void prepare(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
  std::span<const std::uint32_t> ids_a(std::size_t i) const { return {pool_.data() + a_off_[i], a_[i].size()}; }
  std::span<const std::uint32_t> ids_b(std::size_t j) const { return {pool_.data() + b_off_[j], b_[j].size()}; }
  std::uint32_t intern(char32_t c);
  void index_column(std::size_t j);
  std::size_t quick_count(std::size_t i, std::size_t j);
  std::size_t exact_count(std::size_t i, std::size_t j);
  void scan_plain(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, Best& best);
  void scan_cached(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, Best& best);
  void raise(Best& best, double ratio, std::size_t i, std::size_t j);

  const Lines& a_;
  const Lines& b_;
  std::vector<std::uint32_t> own_la_, own_lb_;
  std::span<const std::uint32_t> la_, lb_;
  CharJunk charjunk_;
  bool reuse_;

  std::unordered_map<char32_t, std::uint32_t> dict_;
  std::vector<char32_t> chars_;    // id -> character
  std::vector<std::uint8_t> junk_;  // id -> 0 not asked yet, 1 not junk, 2 junk
  std::vector<std::uint32_t> pool_;
  std::vector<std::size_t> a_off_, b_off_;

  BIndex index_;
  std::size_t indexed_j_ = SIZE_MAX;
  Workspace work_;
  std::vector<Match> blocks_;
  std::vector<Opcode> ops_;
  std::unique_ptr<Cache> cache_;
  Stats stats_;
};

}  // namespace talmir::textdiff::detail
