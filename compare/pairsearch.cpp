#include "compare/detail/pairsearch.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "compare/detail/interrupt_counter.hpp"

namespace talmir::textdiff::detail {

namespace {

constexpr std::size_t kNone = SIZE_MAX;
constexpr double kStart = 0.74;   // a pair must beat this to be remembered
constexpr double kCutoff = 0.75;  // and reach this to become a close pair
// Blocks with fewer pairs are scanned directly: building block data would cost more than it saves.
constexpr std::size_t kMinBlockPairs = 64;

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

// A tree slot holds a bound as a 14-bit fraction of 16383, rounded up (so value / 16383.0 is never
// below the double it stands for), and in its low two bits what is known of the pair.
enum : std::uint16_t { kLengths = 0, kBucketsKnown = 1, kQuickKnown = 2, kExact = 3 };
constexpr std::uint32_t kScale = 16383;
inline double frac(std::uint32_t q) { return static_cast<double>(q) / kScale; }
// The slot of the bound 2 * m / total: the exact rational ceiling of its 14-bit fraction.
inline std::uint16_t slot(std::size_t m, std::size_t total, std::uint16_t known) {
  std::uint64_t v = total == 0 ? kScale : (2 * static_cast<std::uint64_t>(m) * kScale + total - 1) / total;
  if (v > kScale) v = kScale;
  return static_cast<std::uint16_t>((v << 2) | known);
}
// Slots at or below this value cannot beat x: their bound is at most x.
inline std::uint16_t skip_level(double x) {
  double q = std::floor(x * kScale);
  q = std::clamp(q, 0.0, static_cast<double>(kScale));
  auto v = static_cast<std::uint32_t>(q);
  while (v < kScale && frac(v + 1) <= x) ++v;
  while (v > 0 && frac(v) > x) --v;
  return static_cast<std::uint16_t>((v << 2) | 3);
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
  bool fits = false;        // the trees fit their budget (with `group` rows per leaf)
  bool filled = false;      // the trees are built and later searches use them
  std::size_t scanned = 0;  // pairs scanned in plain order so far
  std::unique_ptr<std::uint16_t[]>
      tree;  // per column: a max-tree of 2P slots over the rows, leaves at P + row / group
  std::unordered_map<std::uint64_t, std::uint32_t> exact;  // match counts of the pairs scored in full
  // Per column, what its last search showed: no pair of it with a row in [seen_lo, seen_hi) has a
  // ratio above seen_max. A later search inside those rows whose best ratio is already that high
  // passes the column by; so a block of equally close pairs costs each search a look at each
  // column, not a walk down its tree to the pair that ties.
  std::vector<std::size_t> seen_lo, seen_hi;
  std::vector<double> seen_max;
  // (line id, row) of every row whose line also occurs among the block's columns, sorted.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_by_line;

  bool covers(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
    return A0 <= alo && ahi <= A1 && B0 <= blo && bhi <= B1;
  }
  const BucketCount* bucket_a(std::size_t i) const { return abuck.data() + (i - A0) * kBuckets; }
  const BucketCount* bucket_b(std::size_t j) const { return bbuck.data() + (j - B0) * kBuckets; }
  std::uint16_t* column(std::size_t j) { return tree.get() + (j - B0) * 2 * P; }
  static std::uint64_t key(std::size_t i, std::size_t j) { return (static_cast<std::uint64_t>(i) << 32) | j; }
  static void set_leaf(std::uint16_t* t, std::size_t node, std::uint16_t v) {
    t[node] = v;
    for (node >>= 1; node > 0; node >>= 1) {
      const std::uint16_t m = std::max(t[2 * node], t[2 * node + 1]);
      if (t[node] == m) break;
      t[node] = m;
    }
  }
};

PairSearch::PairSearch(const Lines& a, const Lines& b, std::span<const std::uint32_t> line_ids_a,
                       std::span<const std::uint32_t> line_ids_b, CharJunk charjunk, double trees_after,
                       std::size_t tree_slots)
    : a_(a), b_(b), charjunk_(std::move(charjunk)), trees_after_(trees_after), tree_slots_(tree_slots) {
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
  a_off_.assign(a.size(), kNone);
  b_off_.assign(b.size(), kNone);
  a_hist_.resize(a.size());
  b_hist_.resize(b.size());
  chars_.resize(128);
  for (char32_t c = 0; c < 128; ++c) chars_[c] = c;
  junk_.assign(128, 0);
}

PairSearch::~PairSearch() = default;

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

std::size_t PairSearch::exact_count(std::size_t i, std::size_t j) {
  index_column(j);
  ++stats_.exact;
  scored_i_ = i;
  scored_j_ = j;
  return work_.matched_count(ids_a(i), index_);
}

void PairSearch::raise(Best& best, double ratio, std::size_t i, std::size_t j) {
  best.ratio = ratio;
  best.i = i;
  best.j = j;
  best.skip = skip_level(ratio);
  best_found_valid_ = scored_i_ == i && scored_j_ == j;
  if (best_found_valid_) best_found_ = work_.found();
}

const std::vector<Opcode>& PairSearch::char_opcodes(std::size_t i, std::size_t j) {
  prepare(i, i + 1, j, j + 1);
  auto it = chosen_found_.find(Block::key(i, j));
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
}

// The trees start from the bounds that the lengths give; searches refine them as they go.
void PairSearch::fill_trees() {
  Block& c = *block_;
  const std::size_t P = c.P, g = c.group;
  c.tree.reset(new std::uint16_t[c.nb * 2 * P]);
  std::vector<std::uint16_t> len_slot(c.lengths.size());
  for (std::size_t j = c.B0; j < c.B1; ++j) {
    std::uint16_t* t = c.column(j);
    const std::size_t lb = b_[j].size();
    for (std::size_t d = 0; d < c.lengths.size(); ++d)
      len_slot[d] = slot(std::min(c.lengths[d], lb), c.lengths[d] + lb, kLengths);
    const std::uint32_t idb = lb_[j];
    std::fill(t + P, t + 2 * P, std::uint16_t{0});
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
}

PairChoice PairSearch::search(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
  prepare(alo, ahi, blo, bhi);
  Best best;
  best.skip = skip_level(kStart);
  best_found_valid_ = false;
  if (!(block_ && block_->covers(alo, ahi, blo, bhi))) {
    block_.reset();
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
    if (best_found_valid_) chosen_found_[Block::key(best.i, best.j)] = std::move(best_found_);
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
    const std::size_t lb = b_[j].size();
    if (blk)
      for (std::size_t d = 0; d < blk->lengths.size(); ++d)
        len_ratio[d] = _calculate_ratio(std::min(blk->lengths[d], lb), blk->lengths[d] + lb);
    for (std::size_t i = alo; i < ahi; ++i) {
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
      const std::size_t m = exact_count(i, j);
      if (blk) block_->exact.emplace(Block::key(i, j), static_cast<std::uint32_t>(m));
      const double r = _calculate_ratio(m, total);
      if (r > best.ratio) raise(best, r, i, j);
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
    std::uint16_t* t = c.column(j);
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
        Block::set_leaf(t, n.node, visit_pair(c.A0 + n.nlo, j, t[n.node], true, best));
        continue;
      }
      // A shared leaf: the bounds of its rows are worked out again from their lengths. Its rows
      // outside the search are refined as far as they can be without scoring them in full, so
      // that the leaf can fall below the best ratio; the leaf keeps the smaller of the two bounds.
      const std::size_t r0 = c.A0 + n.nlo * g, r1 = std::min(r0 + g, c.A1);
      std::uint16_t top = 0;
      for (std::size_t i = r0; i < r1; ++i) {
        if (la_[i] == lb_[j]) continue;
        const std::size_t la = a_[i].size(), total = la + lb;
        std::uint16_t v = slot(std::min(la, lb), total, kLengths);
        if (_calculate_ratio(std::min(la, lb), total) > best.ratio)
          v = visit_pair(i, j, v, alo <= i && i < ahi, best);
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
std::uint16_t PairSearch::visit_pair(std::size_t i, std::size_t j, std::uint16_t known_slot, bool in_search,
                                     Best& best) {
  Block& c = *block_;
  const std::size_t total = a_[i].size() + b_[j].size();
  const std::uint16_t known = known_slot & 3;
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
  if (known == kExact) {
    m = c.exact.at(Block::key(i, j));
  } else if (in_search) {
    const auto [it, fresh] = c.exact.try_emplace(Block::key(i, j), 0);
    if (fresh) it->second = static_cast<std::uint32_t>(exact_count(i, j));
    m = it->second;
  } else {
    const auto it = c.exact.find(Block::key(i, j));
    if (it == c.exact.end()) return known_slot;
    m = it->second;
  }
  const double r = _calculate_ratio(m, total);
  if (in_search && r > best.ratio) raise(best, r, i, j);
  return slot(m, total, kExact);
}

}  // namespace talmir::textdiff::detail
