#include "compare/detail/pairsearch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "compare/detail/holdings.hpp"
#include "compare/detail/interrupt_counter.hpp"

namespace talmir::textdiff::detail {

namespace {

constexpr std::size_t kNone = SIZE_MAX;
constexpr std::uint64_t kStartNum = 74, kStartDen = 100;  // a pair must beat 0.74 to be remembered
constexpr double kCutoff = 0.75;                          // and reach this to become a close pair
// Blocks with fewer pairs are scanned directly: building block data would cost more than it saves.
constexpr std::size_t kMinBlockPairs = 64;
// Slots of the table of exact scores: two per line of the two lists, within these bounds (16 bytes
// a slot, so at most 16 MiB). A pair pushed out of it only costs a second scoring.
constexpr std::size_t kMinScoreSlots = std::size_t{1} << 12;
constexpr std::size_t kMaxScoreSlots = std::size_t{1} << 20;
// Second lines longer than this go from the shared characters straight to the full score: their
// masks would take a word per 64 characters for every distinct character.
constexpr std::size_t kMaxMaskedLine = 4096;

// Character buckets: the most frequent characters of a block get a bucket each, the rest share the
// last. Summing min(count) over buckets can only overcount the common characters of two lines, so
// it bounds quick_ratio from above at the cost of one short vector loop.
constexpr std::size_t kBuckets = 32;
using BucketCount = std::uint16_t;

inline std::uint32_t bucket_common(const BucketCount* x, const BucketCount* y) {
  std::uint32_t s = 0;
  for (std::size_t k = 0; k < kBuckets; ++k) s += std::min(x[k], y[k]);
  return s;
}

// A tree slot holds a bound as a 30-bit fraction of kScale, rounded up (so value / kScale is never
// below the ratio it stands for), and in its low two bits what is known of the pair.
enum : Slot { kLengths = 0, kBucketsKnown = 1, kQuickKnown = 2, kExact = 3 };
constexpr std::uint64_t kScale = (std::uint64_t{1} << 30) - 1;
inline std::uint64_t chosen_key(std::size_t i, std::size_t j) {
  return (static_cast<std::uint64_t>(i) << 32) | j;
}
// Every bound is a ratio 2m / total. Two such ratios with totals up to this that differ, differ by
// at least 2 / (total * total') >= 1 / kScale, so their rounded fractions differ too: for them a
// fraction decides "at most the best ratio" exactly, and a tree passes by a pair that only ties.
constexpr std::uint64_t kFineTotal = 32768;
// num / den as a fraction of kScale, rounded up (num stays below 2^33: no overflow).
inline std::uint64_t grid_ceil(std::uint64_t num, std::uint64_t den) { return (num * kScale + den - 1) / den; }
inline Slot slot(std::size_t m, std::size_t total, Slot known) {
  std::uint64_t v = total == 0 ? kScale : grid_ceil(2 * static_cast<std::uint64_t>(m), total);
  if (total > kFineTotal) ++v;  // a coarse bound stays above every ratio of its step
  return static_cast<Slot>((std::min(v, kScale) << 2) | known);
}
// Slots at or below this cannot beat the ratio num / den.
inline Slot skip_level(std::uint64_t num, std::uint64_t den) {
  const std::uint64_t v = den > kFineTotal ? num * kScale / den : grid_ceil(num, den);
  return static_cast<Slot>((v << 2) | 3);
}

}  // namespace

// What the searches inside one top-level block share: bucket counts of its lines and, when the
// block is small enough, what every search learnt about its pairs.
struct PairSearch::Block {
  std::size_t A0, A1, B0, B1, na, nb, P = 0;
  std::size_t group = 1;  // rows per leaf
  bool buckets = false;
  std::vector<BucketCount> abuck, bbuck;  // kBuckets per line
  // Lengths of the rows: each row's rank among the distinct lengths, for the bounds from lengths.
  std::vector<std::size_t> lengths;
  std::vector<std::uint32_t> rank;
  bool fits = false;             // the trees fit their budget (with `group` rows per leaf)
  bool filled = false;           // the trees are built and later searches use them
  std::size_t scanned = 0;       // pairs scanned in plain order so far
  std::unique_ptr<Slot[]> tree;  // per column: a max-tree of 2P slots over the rows, leaves at P + row / group
  // Per column, what its last search showed: no pair of it with a row in [seen_lo, seen_hi) has a
  // ratio above seen_max. A later search inside those rows whose best ratio is already that high
  // passes the column by; so a block of equally close pairs costs each search a look at each
  // column, not a walk down its tree to the pair that ties.
  std::vector<std::size_t> seen_lo, seen_hi;
  std::vector<double> seen_max;
  // (line id, row) of every row whose line also occurs among the block's columns, sorted.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_by_line;

  std::uint64_t held() const {
    return abuck.capacity() * sizeof(BucketCount) + bbuck.capacity() * sizeof(BucketCount) +
           lengths.capacity() * sizeof(std::size_t) + rank.capacity() * sizeof(std::uint32_t) +
           (tree ? nb * 2 * P * sizeof(Slot) : 0) +
           (seen_lo.capacity() + seen_hi.capacity()) * sizeof(std::size_t) +
           seen_max.capacity() * sizeof(double) + rows_by_line.capacity() * sizeof(rows_by_line[0]);
  }

  bool covers(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
    return A0 <= alo && ahi <= A1 && B0 <= blo && bhi <= B1;
  }
  const BucketCount* bucket_a(std::size_t i) const { return abuck.data() + (i - A0) * kBuckets; }
  const BucketCount* bucket_b(std::size_t j) const { return bbuck.data() + (j - B0) * kBuckets; }
  Slot* column(std::size_t j) { return tree.get() + (j - B0) * 2 * P; }
  static void set_leaf(Slot* t, std::size_t node, Slot v) {
    t[node] = v;
    for (node >>= 1; node > 0; node >>= 1) {
      const Slot m = std::max(t[2 * node], t[2 * node + 1]);
      if (t[node] == m) break;
      t[node] = m;
    }
  }
};

PairSearch::PairSearch(const Lines& a, const Lines& b, std::span<const std::uint32_t> line_ids_a,
                       std::span<const std::uint32_t> line_ids_b, CharJunk charjunk, double trees_after,
                       std::size_t tree_slots)
    : a_(a),
      b_(b),
      charjunk_(std::move(charjunk)),
      trees_after_(trees_after),
      tree_slots_(tree_slots),
      holdings_(Holdings::current()) {
  // The per-line lists below and the score table, told before they are taken.
  std::size_t want = 2 * (a.size() + b.size());
  std::size_t slots = kMinScoreSlots;
  score_shift_ = 64 - 12;
  while (slots < want && slots < kMaxScoreSlots) slots <<= 1, --score_shift_;
  if (holdings_)
    holdings_->grow(Holdings::kSearch, holdings_->held(Holdings::kSearch) + slots * sizeof(Score) +
                                           (a.size() + b.size()) * kLineBytes);
  if (line_ids_a.size() == a.size() && line_ids_b.size() == b.size()) {
    la_ = line_ids_a;
    lb_ = line_ids_b;
  } else {
    std::unordered_map<std::u32string_view, std::uint32_t> ids;
    own_lb_.reserve(b.size());
    for (const auto& line : b)
      own_lb_.push_back(ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
    own_la_.reserve(a.size());
    for (const auto& line : a) {
      auto it = ids.find(line);
      own_la_.push_back(it == ids.end() ? kNoId : it->second);
    }
    la_ = own_la_;
    lb_ = own_lb_;
  }
  // Lines of a that b lacks get ids of their own, so that equal lines have equal ids on both sides.
  std::uint32_t next = 0;
  for (const std::uint32_t id : lb_) next = std::max(next, id + 1);
  col_stamp_.assign(next, 0);
  {
    std::unordered_map<std::u32string_view, std::uint32_t> own;
    row_id_.resize(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      row_id_[i] = la_[i] != kNoId
                       ? la_[i]
                       : own.try_emplace(a[i], next + static_cast<std::uint32_t>(own.size())).first->second;
    row_stamp_.assign(next + own.size(), 0);
  }
  scores_.resize(slots);
  a_off_.assign(a.size(), kNone);
  b_off_.assign(b.size(), kNone);
  a_hist_.resize(a.size());
  b_hist_.resize(b.size());
  chars_.resize(128);
  for (char32_t c = 0; c < 128; ++c) chars_[c] = c;
  junk_.assign(128, 0);
  told();
}

PairSearch::~PairSearch() {
  if (holdings_) holdings_->forget(Holdings::kSearch);
}

std::uint64_t PairSearch::held() const {
  auto bytes = [](const auto& v) -> std::uint64_t { return v.capacity() * sizeof(v[0]); };
  return bytes(own_la_) + bytes(own_lb_) + bytes(row_id_) + bytes(col_stamp_) + bytes(row_stamp_) +
         bytes(scores_) + bytes(pool_) + bytes(a_off_) + bytes(b_off_) + bytes(hist_) + bytes(a_hist_) +
         bytes(b_hist_) + bytes(a_by_line_) + (block_ ? block_->held() : 0);
}

void PairSearch::growing(std::uint64_t bytes) {
  if (holdings_) holdings_->grow(Holdings::kSearch, held() + bytes);
}

void PairSearch::told() {
  if (holdings_) holdings_->set(Holdings::kSearch, held());
}

std::uint32_t PairSearch::intern(char32_t c) {
  if (c < 128) return c;
  auto [it, fresh] = dict_.try_emplace(c, static_cast<std::uint32_t>(chars_.size()));
  if (fresh) {
    chars_.push_back(c);
    junk_.push_back(0);
  }
  return it->second;
}

// Appends the distinct characters of pool_[off, off + len) with their counts to hist_.
void PairSearch::add_hist(std::size_t off, std::size_t len, std::pair<std::size_t, std::size_t>& where) {
  if (scratch_.size() < chars_.size()) scratch_.resize(chars_.size(), 0);  // zero outside this function
  where.first = hist_.size();
  for (std::size_t k = off; k < off + len; ++k)
    if (scratch_[pool_[k]]++ == 0) hist_.emplace_back(pool_[k], 0);
  for (std::size_t k = where.first; k < hist_.size(); ++k) {
    hist_[k].second = scratch_[hist_[k].first];
    scratch_[hist_[k].first] = 0;
  }
  where.second = hist_.size() - where.first;
}

void PairSearch::prepare(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
  // The characters of the lines not seen before, told and taken at once: at most as many
  // distinct ones, with their counts, as characters.
  std::size_t fresh = 0;
  bool any = false;
  for (std::size_t j = blo; j < bhi; ++j)
    if (b_off_[j] == kNone) fresh += b_[j].size(), any = true;
  for (std::size_t i = alo; i < ahi; ++i)
    if (a_off_[i] == kNone) fresh += a_[i].size(), any = true;
  if (!any) return;
  if (pool_.size() + fresh > pool_.capacity()) {
    growing(fresh * (sizeof(std::uint32_t) + sizeof(hist_[0])) +
            (hist_.size() + fresh > hist_.capacity() ? hist_.capacity() * sizeof(hist_[0]) : 0));
    pool_.reserve(std::max(pool_.size() + fresh, pool_.capacity() + pool_.capacity() / 2));
  }
  // The second side first and in order: its characters meet the junk predicate the way the
  // line-by-line indexing of the search would ask it.
  for (std::size_t j = blo; j < bhi; ++j) {
    if (b_off_[j] != kNone) continue;
    b_off_[j] = pool_.size();
    for (const char32_t c : b_[j]) {
      const std::uint32_t id = intern(c);
      if (junk_[id] == 0) junk_[id] = (charjunk_ && charjunk_(c)) ? 2 : 1;
      pool_.push_back(id);
    }
    add_hist(b_off_[j], b_[j].size(), b_hist_[j]);
  }
  for (std::size_t i = alo; i < ahi; ++i) {
    if (a_off_[i] != kNone) continue;
    a_off_[i] = pool_.size();
    for (const char32_t c : a_[i]) pool_.push_back(intern(c));
    add_hist(a_off_[i], a_[i].size(), a_hist_[i]);
  }
  told();
}

void PairSearch::index_column(std::size_t j) {
  if (indexed_j_ == j) return;
  index_.build(
      ids_b(j), static_cast<std::uint32_t>(chars_.size()), static_cast<bool>(charjunk_),
      [&](std::uint32_t id) { return junk_[id] == 2; }, true);
  indexed_j_ = j;
}

void PairSearch::count_column(std::size_t j) {
  if (counted_j_ == j) return;
  if (colcnt_.size() < chars_.size()) colcnt_.resize(chars_.size(), 0);
  if (counted_j_ != kNone)
    for (const auto& [id, n] : hist_b(counted_j_)) colcnt_[id] = 0;
  for (const auto& [id, n] : hist_b(j)) colcnt_[id] = n;
  counted_j_ = j;
}

std::size_t PairSearch::quick_count(std::size_t i, std::size_t j) {
  // The size of the multiset intersection, which is what quick_ratio counts.
  count_column(j);
  ++stats_.quick;
  std::size_t m = 0;
  for (const auto& [id, n] : hist_a(i)) m += std::min(n, colcnt_[id]);
  return m;
}

// Bit masks of the characters of b[j]: bit p of a character's run is set where b[j] holds it.
void PairSearch::mask_column(std::size_t j) {
  if (masked_j_ == j) return;
  if (mask_of_.size() < chars_.size()) mask_of_.resize(chars_.size(), 0);
  if (masked_j_ != kNone)
    for (const auto& [id, n] : hist_b(masked_j_)) mask_of_[id] = 0;
  const auto hist = hist_b(j);
  const std::size_t words = (b_[j].size() + 63) / 64;
  masks_.assign(hist.size() * words, 0);
  for (std::size_t k = 0; k < hist.size(); ++k) mask_of_[hist[k].first] = static_cast<std::uint32_t>(k + 1);
  const auto ids = ids_b(j);
  for (std::size_t p = 0; p < ids.size(); ++p)
    masks_[(mask_of_[ids[p]] - 1) * words + p / 64] |= std::uint64_t{1} << (p % 64);
  masked_j_ = j;
}

// The length of the longest common subsequence of a[i] and b[j], by the bit-parallel rule over
// the positions of b[j]: a zero bit in the row marks a position that ends a longer subsequence.
// Any set of matching blocks is a common subsequence, so this bounds the exact count from above.
std::size_t PairSearch::common_count(std::size_t i, std::size_t j) {
  const std::size_t lb = b_[j].size();
  if (lb > kMaxMaskedLine) return lb;
  mask_column(j);
  ++stats_.common;
  const std::size_t words = (lb + 63) / 64;
  const auto ids = ids_a(i);
  if (words == 1) {
    std::uint64_t v = ~std::uint64_t{0};
    for (const std::uint32_t id : ids) {
      if (id >= mask_of_.size() || mask_of_[id] == 0) continue;
      const std::uint64_t u = v & masks_[mask_of_[id] - 1];
      v = (v + u) | (v - u);
    }
    const std::uint64_t used = lb == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << lb) - 1;
    return static_cast<std::size_t>(std::popcount(~v & used));
  }
  lcs_row_.assign(words, ~std::uint64_t{0});
  std::uint64_t* v = lcs_row_.data();
  for (const std::uint32_t id : ids) {
    if (id >= mask_of_.size() || mask_of_[id] == 0) continue;
    const std::uint64_t* m = masks_.data() + (mask_of_[id] - 1) * words;
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t u = v[w] & m[w];
      const std::uint64_t sum = v[w] + u;
      const std::uint64_t next = sum + carry;
      carry = (sum < v[w]) | (next < sum);
      v[w] = next | (v[w] & ~m[w]);
    }
  }
  std::size_t count = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const std::size_t bits = std::min<std::size_t>(64, lb - 64 * w);
    const std::uint64_t used = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    count += static_cast<std::size_t>(std::popcount(~v[w] & used));
  }
  return count;
}

// The table is open-addressed and never more than half full: once it is, a new pair takes the slot
// its key hashes to if that slot is taken, which keeps every probe sequence unbroken and ending
// at a free slot (only the pair pushed out is lost).
bool PairSearch::known_count(std::size_t i, std::size_t j, std::size_t& m) const {
  const std::uint64_t key = pair_key(i, j);
  const std::size_t mask = scores_.size() - 1;
  for (std::size_t k = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> score_shift_);;
       k = (k + 1) & mask) {
    if (scores_[k].key == key) {
      m = scores_[k].matched;
      return true;
    }
    if (scores_[k].key == kFree) return false;
  }
}

std::size_t PairSearch::scored_count(std::size_t i, std::size_t j) {
  std::size_t m;
  if (known_count(i, j, m)) return m;
  m = exact_count(i, j);
  const std::uint64_t key = pair_key(i, j);
  std::size_t k = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> score_shift_);
  if (2 * scores_held_ < scores_.size()) {
    while (scores_[k].key != kFree) k = (k + 1) & (scores_.size() - 1);
    ++scores_held_;
  } else if (scores_[k].key == kFree) {
    return m;  // a full table takes no more slots
  }
  scores_[k] = {key, static_cast<std::uint32_t>(m)};
  return m;
}

bool PairSearch::first_column(std::size_t j) {
  std::uint32_t& s = col_stamp_[lb_[j]];
  if (s == col_gen_) return false;
  s = col_gen_;
  return true;
}

void PairSearch::next_column() {
  if (++row_gen_ == 0) {
    std::fill(row_stamp_.begin(), row_stamp_.end(), 0);
    row_gen_ = 1;
  }
}

bool PairSearch::first_row(std::size_t i) {
  std::uint32_t& s = row_stamp_[row_id_[i]];
  if (s == row_gen_) return false;
  s = row_gen_;
  return true;
}

std::size_t PairSearch::exact_count(std::size_t i, std::size_t j) {
  index_column(j);
  ++stats_.exact;
  scored_i_ = i;
  scored_j_ = j;
  return work_.matched_count(ids_a(i), index_);
}

void PairSearch::raise(Best& best, std::size_t m, std::size_t total, std::size_t i, std::size_t j) {
  best.ratio = _calculate_ratio(m, total);
  best.i = i;
  best.j = j;
  best.skip = skip_level(2 * static_cast<std::uint64_t>(m), total);
  best_found_valid_ = scored_i_ == i && scored_j_ == j;
  if (best_found_valid_) best_found_ = work_.found();
}

const std::vector<Opcode>& PairSearch::char_opcodes(std::size_t i, std::size_t j) {
  prepare(i, i + 1, j, j + 1);
  auto it = chosen_found_.find(chosen_key(i, j));
  if (it != chosen_found_.end()) {
    Workspace::finish(it->second, a_[i].size(), b_[j].size(), blocks_);
    chosen_found_.erase(it);
  } else {
    index_column(j);
    work_.matching_blocks(ids_a(i), index_, blocks_);
    scored_i_ = scored_j_ = kNone;  // the blocks of the last scored pair are gone
  }
  opcodes_from_blocks(blocks_, ops_);
  return ops_;
}

void PairSearch::new_block(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
  block_.reset();
  // Bucket counts and the lengths' ranks of every line of the block.
  growing((ahi - alo + bhi - blo) * kBuckets * sizeof(BucketCount) +
          (ahi - alo) * (2 * sizeof(std::size_t) + sizeof(std::uint32_t)));
  auto blk = std::make_unique<Block>();
  Block& c = *blk;
  c.A0 = alo, c.A1 = ahi, c.B0 = blo, c.B1 = bhi, c.na = ahi - alo, c.nb = bhi - blo;

  // Buckets by the block's character frequencies (only the characters the block holds are looked at).
  if (freq_.size() < chars_.size()) {
    freq_.resize(chars_.size(), 0);
    bucket_of_.resize(chars_.size(), 0);
  }
  std::vector<std::uint32_t> seen;
  std::size_t longest = 0;
  auto count = [&](std::span<const std::pair<std::uint32_t, std::uint32_t>> hist) {
    for (const auto& [id, n] : hist) {
      if (freq_[id] == 0) seen.push_back(id);
      freq_[id] += n;
    }
  };
  for (std::size_t i = alo; i < ahi; ++i) {
    longest = std::max(longest, a_[i].size());
    count(hist_a(i));
  }
  for (std::size_t j = blo; j < bhi; ++j) {
    longest = std::max(longest, b_[j].size());
    count(hist_b(j));
  }
  c.buckets = longest < 65535;  // counts must fit without saturating
  if (c.buckets) {
    const std::size_t top = std::min(kBuckets - 1, seen.size());
    std::partial_sort(
        seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(top), seen.end(),
        [&](std::uint32_t x, std::uint32_t y) { return freq_[x] != freq_[y] ? freq_[x] > freq_[y] : x < y; });
    for (std::size_t k = 0; k < seen.size(); ++k)
      bucket_of_[seen[k]] = static_cast<std::uint8_t>(std::min(k, kBuckets - 1));
    c.abuck.assign(c.na * kBuckets, 0);
    c.bbuck.assign(c.nb * kBuckets, 0);
    for (std::size_t i = alo; i < ahi; ++i)
      for (const auto& [id, n] : hist_a(i))
        c.abuck[(i - alo) * kBuckets + bucket_of_[id]] += static_cast<BucketCount>(n);
    for (std::size_t j = blo; j < bhi; ++j)
      for (const auto& [id, n] : hist_b(j))
        c.bbuck[(j - blo) * kBuckets + bucket_of_[id]] += static_cast<BucketCount>(n);
  }
  for (const std::uint32_t id : seen) freq_[id] = 0;

  std::vector<std::size_t> lens(c.na);
  for (std::size_t i = 0; i < c.na; ++i) lens[i] = a_[alo + i].size();
  c.lengths = lens;
  std::sort(c.lengths.begin(), c.lengths.end());
  c.lengths.erase(std::unique(c.lengths.begin(), c.lengths.end()), c.lengths.end());
  c.rank.resize(c.na);
  for (std::size_t i = 0; i < c.na; ++i)
    c.rank[i] = static_cast<std::uint32_t>(std::lower_bound(c.lengths.begin(), c.lengths.end(), lens[i]) -
                                           c.lengths.begin());

  // The finest trees within the budget: the most leaves per column (a power of two) that it
  // allows, and as few rows per leaf as fill them.
  std::size_t most = 0;
  if (trees_after_ >= 0 && 2 * c.nb <= tree_slots_) {
    most = 1;
    while (2 * most <= tree_slots_ / (2 * c.nb)) most <<= 1;
  }
  c.fits = most > 0;
  if (c.fits) {
    c.group = (c.na + most - 1) / most;
    const std::size_t leaves = (c.na + c.group - 1) / c.group;
    c.P = 1;
    while (c.P < leaves) c.P <<= 1;
  }
  block_ = std::move(blk);
  told();
}

// The trees start from the bounds that the lengths give; searches refine them as they go.
void PairSearch::fill_trees() {
  Block& c = *block_;
  const std::size_t P = c.P, g = c.group;
  growing(c.nb * 2 * P * sizeof(Slot) + c.nb * (2 * sizeof(std::size_t) + sizeof(double)) +
          c.na * sizeof(c.rows_by_line[0]));
  c.tree.reset(new Slot[c.nb * 2 * P]);
  std::vector<Slot> len_slot(c.lengths.size());
  // A column costs a step for each row (16,000 rows and columns take most of a second).
  InterruptCounter interrupt;
  for (std::size_t j = c.B0; j < c.B1; ++j) {
    interrupt.add(c.na);
    Slot* t = c.column(j);
    const std::size_t lb = b_[j].size();
    for (std::size_t d = 0; d < c.lengths.size(); ++d)
      len_slot[d] = slot(std::min(c.lengths[d], lb), c.lengths[d] + lb, kLengths);
    const std::uint32_t idb = lb_[j];
    std::fill(t + P, t + 2 * P, Slot{0});
    for (std::size_t r = 0; r < c.na; ++r)  // identical pairs are never visited
      if (la_[c.A0 + r] != idb) t[P + r / g] = std::max(t[P + r / g], len_slot[c.rank[r]]);
    for (std::size_t node = P - 1; node > 0; --node) t[node] = std::max(t[2 * node], t[2 * node + 1]);
  }
  {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cols;
    for (std::size_t j = c.B0; j < c.B1; ++j) cols.emplace_back(lb_[j], 0);
    std::sort(cols.begin(), cols.end());
    for (std::size_t i = c.A0; i < c.A1; ++i)
      if (la_[i] != kNoId && std::binary_search(cols.begin(), cols.end(), std::make_pair(la_[i], 0u)))
        c.rows_by_line.emplace_back(la_[i], static_cast<std::uint32_t>(i));
    std::sort(c.rows_by_line.begin(), c.rows_by_line.end());
  }
  c.seen_lo.assign(c.nb, 0);
  c.seen_hi.assign(c.nb, 0);
  c.seen_max.assign(c.nb, 1.0);
  c.filled = true;
  ++stats_.caches;
  stats_.lines_per_leaf = g;
  told();
}

PairChoice PairSearch::search(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
  prepare(alo, ahi, blo, bhi);
  Best best;
  best.skip = skip_level(kStartNum, kStartDen);
  best_found_valid_ = false;
  if (++col_gen_ == 0) {
    std::fill(col_stamp_.begin(), col_stamp_.end(), 0);
    col_gen_ = 1;
  }
  if (!(block_ && block_->covers(alo, ahi, blo, bhi))) {
    if (block_) {
      block_.reset();
      told();
    }
    if ((ahi - alo) * (bhi - blo) >= kMinBlockPairs) new_block(alo, ahi, blo, bhi);
  }
  // Plain scans are cheapest while the nested searches are few; once they have scanned the block
  // twice over (by default), the block keeps trees of what is known and later searches visit only
  // the pairs that can still win.
  if (block_ && block_->fits && !block_->filled &&
      static_cast<double>(block_->scanned) >= trees_after_ * static_cast<double>(block_->na * block_->nb))
    fill_trees();
  if (block_ && block_->filled) {
    scan_cached(alo, ahi, blo, bhi, best);
  } else {
    if (block_) block_->scanned += (ahi - alo) * (bhi - blo);
    scan_plain(alo, ahi, blo, bhi, best);
  }

  PairChoice out;
  if (best.ratio < kCutoff) {
    if (best.has_eq) out = {PairChoice::Same, best.eqi, best.eqj};
  } else {
    out = {PairChoice::Close, best.i, best.j};
    if (best_found_valid_) chosen_found_[chosen_key(best.i, best.j)] = std::move(best_found_);
  }
  return out;
}

PairChoice PairSearch::first_identical(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
  if (a_by_line_.empty()) {
    a_by_line_.reserve(la_.size());
    for (std::size_t i = 0; i < la_.size(); ++i)
      if (la_[i] != kNoId) a_by_line_.emplace_back(la_[i], static_cast<std::uint32_t>(i));
    std::sort(a_by_line_.begin(), a_by_line_.end());
  }
  for (std::size_t j = blo; j < bhi; ++j) {
    const auto it = std::lower_bound(a_by_line_.begin(), a_by_line_.end(),
                                     std::make_pair(lb_[j], static_cast<std::uint32_t>(alo)));
    if (it != a_by_line_.end() && it->first == lb_[j] && it->second < ahi)
      return {PairChoice::Same, it->second, j};
  }
  return {};
}

// The scan in plain order, with the cheap bounds first.
void PairSearch::scan_plain(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, Best& best) {
  const Block* blk = block_.get();
  const bool buckets = blk && blk->buckets;
  std::vector<double> len_ratio(blk ? blk->lengths.size() : 0);
  InterruptCounter interrupt;
  for (std::size_t j = blo; j < bhi; ++j) {
    interrupt.add(ahi - alo);  // the interruption point of a long search: once per column
    if (!first_column(j)) continue;
    next_column();
    const std::size_t lb = b_[j].size();
    if (blk)
      for (std::size_t d = 0; d < blk->lengths.size(); ++d)
        len_ratio[d] = _calculate_ratio(std::min(blk->lengths[d], lb), blk->lengths[d] + lb);
    for (std::size_t i = alo; i < ahi; ++i) {
      if (!first_row(i)) continue;
      if (la_[i] == lb_[j]) {
        if (!best.has_eq) {
          best.has_eq = true;
          best.eqi = i;
          best.eqj = j;
        }
        continue;
      }
      const std::size_t la = a_[i].size(), total = la + lb;
      const double by_length =
          blk ? len_ratio[blk->rank[i - blk->A0]] : _calculate_ratio(std::min(la, lb), total);
      if (!(by_length > best.ratio)) continue;
      if (buckets) {
        ++stats_.bucket;
        if (!(_calculate_ratio(bucket_common(blk->bucket_a(i), blk->bucket_b(j)), total) > best.ratio)) continue;
      }
      if (!(_calculate_ratio(quick_count(i, j), total) > best.ratio)) continue;
      if (!(_calculate_ratio(common_count(i, j), total) > best.ratio)) continue;
      const std::size_t m = scored_count(i, j);
      if (_calculate_ratio(m, total) > best.ratio) raise(best, m, total, i, j);
    }
  }
}

// A later search inside the block: only pairs whose recorded bound beats the best so far are
// visited, in scan order, and what is learnt about them is recorded in turn.
void PairSearch::scan_cached(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, Best& best) {
  Block& c = *block_;
  const std::size_t g = c.group;
  const std::size_t lo = (alo - c.A0) / g, hi = (ahi - c.A0 + g - 1) / g;  // leaves of the rows searched
  struct Node {
    std::size_t node, nlo, nhi;
  };
  Node stack[128];
  InterruptCounter interrupt;
  for (std::size_t j = blo; j < bhi; ++j) {
    interrupt.add(ahi - alo);  // the interruption point of a long search: once per column
    if (!first_column(j)) continue;
    next_column();
    // The first identical pair, in scan order.
    if (!best.has_eq && !c.rows_by_line.empty()) {
      auto it = std::lower_bound(c.rows_by_line.begin(), c.rows_by_line.end(),
                                 std::make_pair(lb_[j], static_cast<std::uint32_t>(alo)));
      if (it != c.rows_by_line.end() && it->first == lb_[j] && it->second < ahi) {
        best.has_eq = true;
        best.eqi = it->second;
        best.eqj = j;
      }
    }
    const std::size_t col = j - c.B0;
    if (c.seen_lo[col] <= alo && ahi <= c.seen_hi[col] && c.seen_max[col] <= best.ratio) continue;
    Slot* t = c.column(j);
    if (t[1] <= best.skip) {
      c.seen_lo[col] = c.A0, c.seen_hi[col] = c.A1, c.seen_max[col] = best.ratio;
      continue;
    }
    const std::size_t lb = b_[j].size();
    int sp = 0;
    stack[sp++] = {1, 0, c.P};
    while (sp > 0) {
      const Node n = stack[--sp];
      if (n.nhi <= lo || n.nlo >= hi || t[n.node] <= best.skip) continue;
      if (n.nhi - n.nlo > 1) {
        const std::size_t mid = (n.nlo + n.nhi) / 2;
        stack[sp++] = {2 * n.node + 1, mid, n.nhi};
        stack[sp++] = {2 * n.node, n.nlo, mid};
        continue;
      }
      if (g == 1) {
        // A pair whose bound beats the best so far: refine what is known until it is decided.
        if (first_row(c.A0 + n.nlo))
          Block::set_leaf(t, n.node, visit_pair(c.A0 + n.nlo, j, t[n.node], true, best));
        continue;
      }
      // A shared leaf: the bounds of its rows are worked out again from their lengths. Its rows
      // outside the search are refined as far as they can be without scoring them in full, so
      // that the leaf can fall below the best ratio; the leaf keeps the smaller of the two bounds.
      const std::size_t r0 = c.A0 + n.nlo * g, r1 = std::min(r0 + g, c.A1);
      Slot top = 0;
      for (std::size_t i = r0; i < r1; ++i) {
        if (la_[i] == lb_[j]) continue;
        const std::size_t la = a_[i].size(), total = la + lb;
        Slot v = slot(std::min(la, lb), total, kLengths);
        const bool in_search = alo <= i && i < ahi;
        if (in_search && !first_row(i)) {
          // A later copy of a line visited in this column: its bound from the lengths stands.
        } else if (_calculate_ratio(std::min(la, lb), total) > best.ratio) {
          v = visit_pair(i, j, v, in_search, best);
        }
        top = std::max(top, v);
      }
      Block::set_leaf(t, n.node, std::min(top, t[n.node]));
    }
    // Every pair of the column in the searched rows was either passed by for a bound no higher
    // than the best ratio of its time or scored; the best ratio only grows.
    c.seen_lo[col] = alo, c.seen_hi[col] = ahi, c.seen_max[col] = best.ratio;
  }
}

// Refines what is known of a[i] against b[j], starting from the bound in `known_slot`, until the bound
// no longer beats the best ratio or the pair's ratio is known; a pair of the running search
// (`in_search`) is scored in full when it gets that far, and may become the best. Returns the
// slot that now stands for the pair.
Slot PairSearch::visit_pair(std::size_t i, std::size_t j, Slot known_slot, bool in_search, Best& best) {
  Block& c = *block_;
  const std::size_t total = a_[i].size() + b_[j].size();
  const Slot known = known_slot & 3;
  if (known == kLengths && c.buckets) {
    ++stats_.bucket;
    const std::size_t bm = bucket_common(c.bucket_a(i), c.bucket_b(j));
    known_slot = slot(bm, total, kBucketsKnown);
    if (!(_calculate_ratio(bm, total) > best.ratio)) return known_slot;
  }
  if (known <= kBucketsKnown) {
    const std::size_t qm = quick_count(i, j);
    known_slot = slot(qm, total, kQuickKnown);
    if (!(_calculate_ratio(qm, total) > best.ratio)) return known_slot;
  }
  std::size_t m;
  if (!known_count(i, j, m)) {
    // A slot rounds its bound up, so a pair whose bound only ties the best ratio still gets here:
    // the subsequence bound, worked out again, keeps such a pair from being scored in full.
    const std::size_t cm = common_count(i, j);
    if (known != kExact) known_slot = slot(cm, total, kQuickKnown);
    if (!(_calculate_ratio(cm, total) > best.ratio) || !in_search) return known_slot;
    m = scored_count(i, j);
  }
  if (in_search && _calculate_ratio(m, total) > best.ratio) raise(best, m, total, i, j);
  return slot(m, total, kExact);
}

}  // namespace talmir::textdiff::detail
