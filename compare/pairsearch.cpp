#include "compare/pairsearch.hpp"

#include <algorithm>
#include <cmath>

namespace talmir::textdiff::detail {

namespace {

constexpr std::size_t kNone = SIZE_MAX;
constexpr double kStart = 0.74;   // a pair must beat this to be remembered
constexpr double kCutoff = 0.75;  // and reach this to become a close pair
// Pair memory is kept for blocks up to this many tree slots (two bytes each, plus four bytes of
// pair state per pair); larger blocks are scanned afresh on every search.
constexpr std::size_t kMaxTreeSlots = std::size_t{1} << 24;
constexpr std::size_t kMinCachedPairs = 64;

// Upper bounds are kept as 16-bit fractions of 65535, rounded up, so that value / 65535.0 is never
// below the double it stands for.
inline double frac(std::uint32_t q) { return static_cast<double>(q) / 65535.0; }
inline std::uint16_t quantize_up(double x) {
  double q = std::ceil(x * 65535.0);
  if (q > 65535.0) q = 65535.0;
  if (q < 0.0) q = 0.0;
  auto v = static_cast<std::uint32_t>(q);
  while (v < 65535 && frac(v) < x) ++v;
  return static_cast<std::uint16_t>(v);
}
// The largest value v with frac(v) <= x: a bound at or below it cannot beat x.
inline std::uint16_t skip_level(double x) {
  double q = std::floor(x * 65535.0);
  if (q > 65535.0) q = 65535.0;
  if (q < 0.0) q = 0.0;
  auto v = static_cast<std::uint32_t>(q);
  while (v < 65535 && frac(v + 1) <= x) ++v;
  while (v > 0 && frac(v) > x) --v;
  return static_cast<std::uint16_t>(v);
}

// Pair states beside the exact match counts.
constexpr std::uint32_t kOnlyLengths = 0xFFFFFFFFu;
constexpr std::uint32_t kQuickKnown = 0xFFFFFFFEu;
constexpr std::uint32_t kIdentical = 0xFFFFFFFDu;

}  // namespace

// What the searches of one top-level block have learnt about its pairs.
struct PairSearch::Cache {
  std::size_t A0, A1, B0, B1, na, nb, P;
  std::vector<std::uint16_t> tree;  // per column j: a max-tree of 2P slots over the rows, leaves at P + i
  std::vector<std::uint32_t> info;  // per pair (column-major): exact match count or a state above
  // (line id, row) of every row of the block whose line also occurs on the other side, sorted.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_by_line;

  bool covers(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
    return A0 <= alo && ahi <= A1 && B0 <= blo && bhi <= B1;
  }
  std::uint16_t* column(std::size_t j) { return tree.data() + (j - B0) * 2 * P; }
  std::uint32_t& pair(std::size_t i, std::size_t j) { return info[(j - B0) * na + (i - A0)]; }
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
                       std::span<const std::uint32_t> line_ids_b, CharJunk charjunk, bool reuse)
    : a_(a), b_(b), charjunk_(std::move(charjunk)), reuse_(reuse) {
  if (line_ids_a.size() == a.size() && line_ids_b.size() == b.size()) {
    la_ = line_ids_a;
    lb_ = line_ids_b;
  } else {
    std::unordered_map<std::u32string_view, std::uint32_t> ids;
    own_lb_.reserve(b.size());
    for (const auto& line : b) own_lb_.push_back(ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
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

void PairSearch::prepare(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
  const std::size_t before = pool_.capacity();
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
  }
  for (std::size_t i = alo; i < ahi; ++i) {
    if (a_off_[i] != kNone) continue;
    a_off_[i] = pool_.size();
    for (const char32_t c : a_[i]) pool_.push_back(intern(c));
  }
  if (pool_.capacity() != before) indexed_j_ = kNone;  // the index refers into the pool
}

void PairSearch::index_column(std::size_t j) {
  if (indexed_j_ == j) return;
  index_.build(
      ids_b(j), static_cast<std::uint32_t>(chars_.size()), static_cast<bool>(charjunk_),
      [&](std::uint32_t id) { return junk_[id] == 2; }, true);
  indexed_j_ = j;
}

std::size_t PairSearch::quick_count(std::size_t i, std::size_t j) {
  index_column(j);
  ++stats_.quick;
  return work_.intersection_count(ids_a(i), index_);
}

std::size_t PairSearch::exact_count(std::size_t i, std::size_t j) {
  index_column(j);
  ++stats_.exact;
  return work_.matched_count(ids_a(i), index_);
}

void PairSearch::raise(Best& best, double ratio, std::size_t i, std::size_t j) {
  best.ratio = ratio;
  best.i = i;
  best.j = j;
  best.skip = skip_level(ratio);
}

const std::vector<Opcode>& PairSearch::char_opcodes(std::size_t i, std::size_t j) {
  prepare(i, i + 1, j, j + 1);
  index_column(j);
  work_.matching_blocks(ids_a(i), index_, blocks_);
  opcodes_from_blocks(blocks_, ops_);
  return ops_;
}

PairChoice PairSearch::search(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
  prepare(alo, ahi, blo, bhi);
  Best best;
  best.skip = skip_level(kStart);
  const std::size_t na = ahi - alo, nb = bhi - blo;
  if (reuse_ && !(cache_ && cache_->covers(alo, ahi, blo, bhi))) {
    cache_.reset();
    std::size_t P = 1;
    while (P < na) P <<= 1;
    if (na * nb >= kMinCachedPairs && nb <= kMaxTreeSlots / (2 * P) && na * nb <= kMaxTreeSlots) {
      auto c = std::make_unique<Cache>();
      c->A0 = alo;
      c->A1 = ahi;
      c->B0 = blo;
      c->B1 = bhi;
      c->na = na;
      c->nb = nb;
      c->P = P;
      c->tree.assign(nb * 2 * P, 0);
      c->info.assign(na * nb, kOnlyLengths);
      std::vector<std::pair<std::uint32_t, std::uint32_t>> bl;  // line ids of the second side
      for (std::size_t j = blo; j < bhi; ++j) bl.emplace_back(lb_[j], 0);
      std::sort(bl.begin(), bl.end());
      for (std::size_t i = alo; i < ahi; ++i)
        if (la_[i] != kNoId && std::binary_search(bl.begin(), bl.end(), std::make_pair(la_[i], 0u)))
          c->rows_by_line.emplace_back(la_[i], static_cast<std::uint32_t>(i));
      std::sort(c->rows_by_line.begin(), c->rows_by_line.end());
      for (std::size_t j = blo; j < bhi; ++j) {
        std::uint16_t* t = c->column(j);
        const std::size_t lb = b_[j].size();
        const std::uint32_t idb = lb_[j];
        std::size_t last_len = kNone;
        std::uint16_t last_q = 0;
        for (std::size_t i = alo; i < ahi; ++i) {
          if (la_[i] == idb) {
            c->pair(i, j) = kIdentical;
            continue;  // leaf stays 0: never visited
          }
          const std::size_t la = a_[i].size();
          if (la != last_len) {
            last_len = la;
            last_q = quantize_up(_calculate_ratio(std::min(la, lb), la + lb));
          }
          t[P + (i - alo)] = last_q;
        }
        for (std::size_t node = P - 1; node > 0; --node) t[node] = std::max(t[2 * node], t[2 * node + 1]);
      }
      cache_ = std::move(c);
      ++stats_.caches;
    }
  }
  if (reuse_ && cache_)
    scan_cached(alo, ahi, blo, bhi, best);
  else
    scan_plain(alo, ahi, blo, bhi, best);

  PairChoice out;
  if (best.ratio < kCutoff) {
    if (best.has_eq) out = {PairChoice::Same, best.eqi, best.eqj};
  } else {
    out = {PairChoice::Close, best.i, best.j};
  }
  return out;
}

void PairSearch::scan_plain(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, Best& best) {
  for (std::size_t j = blo; j < bhi; ++j) {
    const std::size_t lb = b_[j].size();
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
      if (!(_calculate_ratio(std::min(la, lb), total) > best.ratio)) continue;
      if (!(_calculate_ratio(quick_count(i, j), total) > best.ratio)) continue;
      const double r = _calculate_ratio(exact_count(i, j), total);
      if (r > best.ratio) raise(best, r, i, j);
    }
  }
}

void PairSearch::scan_cached(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, Best& best) {
  Cache& c = *cache_;
  const std::size_t lo = alo - c.A0, hi = ahi - c.A0;
  struct Node {
    std::size_t node, nlo, nhi;
  };
  Node stack[128];
  for (std::size_t j = blo; j < bhi; ++j) {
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
    std::uint16_t* t = c.column(j);
    if (t[1] <= best.skip) continue;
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
      // A pair whose bound beats the best so far: refine what is known until it is decided.
      const std::size_t i = c.A0 + n.nlo;
      const std::size_t total = a_[i].size() + lb;
      std::uint32_t& info = c.pair(i, j);
      if (info == kOnlyLengths) {
        const double q = _calculate_ratio(quick_count(i, j), total);
        info = kQuickKnown;
        Cache::set_leaf(t, n.node, quantize_up(q));
        if (!(q > best.ratio)) continue;
      }
      if (info == kQuickKnown) {
        const std::size_t m = exact_count(i, j);
        info = static_cast<std::uint32_t>(m);
        Cache::set_leaf(t, n.node, quantize_up(_calculate_ratio(m, total)));
      }
      const double r = _calculate_ratio(info, total);
      if (r > best.ratio) raise(best, r, i, j);
    }
  }
}

}  // namespace talmir::textdiff::detail
