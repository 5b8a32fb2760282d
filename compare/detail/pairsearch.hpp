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
//
// The trees of a block have a fixed budget of slots. A block too large for one leaf per line
// gives each leaf a run of neighbouring lines (the largest bound among them); a search that
// reaches such a leaf works out the bounds of its lines again, so memory stays bounded and the
// cost of a search grows with the run length instead of falling back to full scans.
//
// Everything else a search keeps grows with the lines and their lengths, never with the pairs:
// - Lines are interned on both sides, and the exact match counts of pairs are kept by the ids of
//   their two lines in a table of fixed size (a pair pushed out is scored again when needed), so
//   equal pairs that recur are scored once.
// - Within one search only the first line of each distinct text counts, on either side: a later
//   copy pairs with the same lines at the same ratios and, coming later in scan order, can only
//   tie. So a block of one line repeated against another costs a search a pass over its lines.
// - Between the bound from shared characters and the full score sits the length of the longest
//   common subsequence (the full score's matched characters are one), worked out a machine word
//   of the second line at a time: it rules out most pairs of unrelated lines that share letters.

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "compare/differ.hpp"
#include "compare/matcher.hpp"

namespace talmir::textdiff::detail {

class Holdings;

// A bound in a search tree (see pairsearch.cpp).
using Slot = std::uint32_t;

struct PairChoice {
  enum Kind { None, Close, Same } kind = None;  // no pair worth marking / a close pair / an identical pair
  std::size_t i = 0, j = 0;
};

class PairSearch {
 public:
  // `line_ids_a`/`line_ids_b`: ids of the lines (equal ids for equal lines; ids of a that do not
  // occur in b may be kNoId). Empty spans make the search intern the lines itself.
  // A block keeps trees of what its searches learnt once plain scans inside it have covered
  // `trees_after` times its pairs (0: from its first search on); a negative value never does.
  // `tree_slots` bounds the trees of a block (four bytes a slot).
  PairSearch(const Lines& a, const Lines& b, std::span<const std::uint32_t> line_ids_a,
             std::span<const std::uint32_t> line_ids_b, CharJunk charjunk, double trees_after = 2.0,
             std::size_t tree_slots = kTreeSlots);
  // 32 MB of trees; a block of 2,048 x 2,048 lines still has a leaf per line.
  static constexpr std::size_t kTreeSlots = std::size_t{1} << 23;
  ~PairSearch();

  // The synch pair of a[alo:ahi] against b[blo:bhi] (both non-empty).
  PairChoice search(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
  // The synch pair of a sub-block of a block whose search found no close pair: no pair inside can
  // be close either (a pair's ratios depend on its two lines alone), so the answer is the first
  // identical pair in scan order, found through an index instead of a scan of every pair.
  PairChoice first_identical(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
  // Character-level opcodes of a[i] against b[j] (both lines were part of a searched block).
  const std::vector<Opcode>& char_opcodes(std::size_t i, std::size_t j);

  // Counters for tests and benchmarks.
  struct Stats {
    std::size_t bucket = 0, quick = 0, common = 0, exact = 0, caches = 0;
    std::size_t lines_per_leaf = 0;  // of the last trees built
  };
  const Stats& stats() const { return stats_; }

 private:
  // What the search holds in its larger lists, by capacity (told to the report's Holdings that
  // was current when it was made, if any, as part kSearch).
  std::uint64_t held() const;
  // Per line of the two lists, the lists made when the search is (ids, stamps, offsets, places of
  // the characters), in bytes.
  static constexpr std::size_t kLineBytes =
      3 * sizeof(std::uint32_t) + sizeof(std::size_t) + sizeof(std::pair<std::size_t, std::size_t>);
  void growing(std::uint64_t bytes);  // before the lists grow by about `bytes`
  void told();                        // after they changed
  struct Best {
    double ratio = 0.74;
    std::size_t i = 0, j = 0;
    Slot skip = 0;  // tree values at or below this cannot beat `ratio`
    bool has_eq = false;
    std::size_t eqi = 0, eqj = 0;
  };
  struct Block;

  void prepare(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
  std::span<const std::uint32_t> ids_a(std::size_t i) const { return {pool_.data() + a_off_[i], a_[i].size()}; }
  std::span<const std::uint32_t> ids_b(std::size_t j) const { return {pool_.data() + b_off_[j], b_[j].size()}; }
  // Distinct characters of a line with their counts.
  std::span<const std::pair<std::uint32_t, std::uint32_t>> hist_a(std::size_t i) const {
    return {hist_.data() + a_hist_[i].first, a_hist_[i].second};
  }
  std::span<const std::pair<std::uint32_t, std::uint32_t>> hist_b(std::size_t j) const {
    return {hist_.data() + b_hist_[j].first, b_hist_[j].second};
  }
  std::uint32_t intern(char32_t c);
  void add_hist(std::size_t off, std::size_t len, std::pair<std::size_t, std::size_t>& where);
  void index_column(std::size_t j);
  void count_column(std::size_t j);
  std::size_t quick_count(std::size_t i, std::size_t j);
  std::size_t common_count(std::size_t i, std::size_t j);
  void mask_column(std::size_t j);
  std::size_t exact_count(std::size_t i, std::size_t j);
  // The exact match count of a[i] against b[j] when the score table holds it.
  bool known_count(std::size_t i, std::size_t j, std::size_t& m) const;
  std::size_t scored_count(std::size_t i, std::size_t j);  // from the table, else scored and kept
  std::uint64_t pair_key(std::size_t i, std::size_t j) const {
    return (static_cast<std::uint64_t>(row_id_[i]) << 32) | lb_[j];
  }
  // First lines of their texts within one search: a column, then a row of the current column.
  bool first_column(std::size_t j);
  void next_column();
  bool first_row(std::size_t i);
  void new_block(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
  void fill_trees();
  void scan_plain(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, Best& best);
  void scan_cached(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, Best& best);
  Slot visit_pair(std::size_t i, std::size_t j, Slot known_slot, bool in_search, Best& best);
  void raise(Best& best, std::size_t m, std::size_t total, std::size_t i, std::size_t j);

  const Lines& a_;
  const Lines& b_;
  std::vector<std::uint32_t> own_la_, own_lb_;
  std::span<const std::uint32_t> la_, lb_;
  // Ids of every line of a: its id in b where it occurs there, else an id of its own above them.
  std::vector<std::uint32_t> row_id_;
  std::vector<std::uint32_t> col_stamp_, row_stamp_;
  std::uint32_t col_gen_ = 0, row_gen_ = 0;
  // Exact match counts by the ids of the two lines (`pair_key`), in a table of fixed size.
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};
  struct Score {
    std::uint64_t key = kFree;
    std::uint32_t matched = 0;
  };
  std::vector<Score> scores_;
  std::size_t scores_held_ = 0;
  unsigned score_shift_ = 64;
  CharJunk charjunk_;
  double trees_after_;
  std::size_t tree_slots_;

  std::unordered_map<char32_t, std::uint32_t> dict_;
  std::vector<char32_t> chars_;     // id -> character
  std::vector<std::uint8_t> junk_;  // id -> 0 not asked yet, 1 not junk, 2 junk
  std::vector<std::uint32_t> pool_;
  std::vector<std::size_t> a_off_, b_off_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hist_;
  std::vector<std::pair<std::size_t, std::size_t>> a_hist_, b_hist_;  // (offset, distinct count)
  std::vector<std::uint32_t> colcnt_;  // counts of the characters of the counted column
  std::vector<std::uint32_t> scratch_;
  std::vector<std::uint64_t> freq_;      // character frequencies while a block is set up (else 0)
  std::vector<std::uint8_t> bucket_of_;  // bucket of each character of the current block
  std::size_t counted_j_ = SIZE_MAX;
  // Bit masks of the masked column's characters, one run of words per distinct character.
  std::vector<std::uint32_t> mask_of_;  // character id -> 1 + its run, or 0
  std::vector<std::uint64_t> masks_, lcs_row_;
  std::size_t masked_j_ = SIZE_MAX;

  BIndex index_;
  std::size_t indexed_j_ = SIZE_MAX;
  Workspace work_;
  std::vector<Match> blocks_;
  std::vector<Opcode> ops_;
  // Blocks found while scoring: those of the last pair scored in full, of the best pair of the
  // running search, and of the close pairs chosen and not yet marked, so that marking a close pair
  // does not match its two lines a second time.
  std::size_t scored_i_ = SIZE_MAX, scored_j_ = SIZE_MAX;
  bool best_found_valid_ = false;
  std::vector<Match> best_found_;
  std::unordered_map<std::uint64_t, std::vector<Match>> chosen_found_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> a_by_line_;  // (line id, position in a), sorted
  std::unique_ptr<Block> block_;
  Stats stats_;
  Holdings* holdings_;
};

}  // namespace talmir::textdiff::detail
