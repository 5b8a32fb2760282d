#pragma once
// The sequence matcher: longest junk-free matching blocks, opcodes and similarity ratios.
//
// Inside, every element is interned to a small integer id (elements of the second sequence get
// dense ids in order of first occurrence); the index of the second sequence and the search work
// on flat arrays over those ids, so the hot loops neither hash nor allocate.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compare/errors.hpp"

namespace talmir::textdiff {

// Printed representations used in messages: texts in single quotes, numbers as decimal text,
// doubles as their shortest round-trip text with a decimal point ("1.5", "1.0", "1e-05", "nan").
std::string repr(std::u32string_view text);
std::string repr(std::string_view text);
std::string repr(long long value);
std::string repr(double value);

// ---- Records ------------------------------------------------------------------------------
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

namespace detail {

inline constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

// The opcodes that turn a into b, from the matching blocks of the pair.
inline void opcodes_from_blocks(const std::vector<Match>& blocks, std::vector<Opcode>& answer) {
  answer.clear();
  std::size_t i = 0, j = 0;
  for (const Match& m : blocks) {
    std::string_view tag;
    if (i < m.a && j < m.b)
      tag = kReplace;
    else if (i < m.a)
      tag = kDelete;
    else if (j < m.b)
      tag = kInsert;
    if (!tag.empty()) answer.push_back({tag, i, m.a, j, m.b});
    i = m.a + m.size;
    j = m.b + m.size;
    if (m.size > 0) answer.push_back({kEqual, m.a, i, m.b, j});
  }
}

// The index of a second sequence given as ids below `universe`: positions of every indexed id,
// the junk and popular flags, and the full occurrence counts. Arrays are sized by the universe and
// stamped with a generation, so rebuilding for another sequence clears nothing.
class BIndex {
 public:
  // `junk(id)` is asked once per distinct id, in order of first occurrence (only when has_junk).
  template <class JunkFn>
  void build(std::span<const std::uint32_t> b, std::uint32_t universe, bool has_junk, JunkFn&& junk,
             bool autojunk) {
    b_.assign(b.begin(), b.end());
    if (stamp_.size() < universe) {
      stamp_.resize(universe, 0);
      first_.resize(universe);
      full_.resize(universe);
      flag_.resize(universe);
    }
    if (++gen_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      gen_ = 1;
    }
    keys_.clear();
    for (const std::uint32_t id : b) {
      if (stamp_[id] != gen_) {
        stamp_[id] = gen_;
        full_[id] = 0;
        flag_[id] = 0;
        keys_.push_back(id);
      }
      ++full_[id];
    }
    std::uint32_t off = 0;
    for (const std::uint32_t id : keys_) {
      first_[id] = off;
      off += full_[id];
    }
    pos_.resize(b.size());
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::uint32_t id = b[j];
      pos_[first_[id]++] = static_cast<std::uint32_t>(j);
    }
    for (const std::uint32_t id : keys_) first_[id] -= full_[id];
    if (has_junk) {
      for (const std::uint32_t id : keys_)
        if (junk(id)) flag_[id] |= kJunk;
    }
    if (autojunk && b.size() >= 200) {
      const std::size_t ntest = b.size() / 100 + 1;
      for (const std::uint32_t id : keys_)
        if (!(flag_[id] & kJunk) && full_[id] > ntest) flag_[id] |= kPopular;
    }
  }

  std::span<const std::uint32_t> b() const { return b_; }
  bool contains(std::uint32_t id) const { return id < stamp_.size() && stamp_[id] == gen_; }
  // Positions of an indexed element (empty for junk, popular or absent ones).
  std::span<const std::uint32_t> positions(std::uint32_t id) const {
    if (!contains(id) || flag_[id]) return {};
    return {pos_.data() + first_[id], full_[id]};
  }
  // Occurrences in b, junk and popular ones included (0 when absent).
  std::uint32_t full_count(std::uint32_t id) const { return contains(id) ? full_[id] : 0; }
  bool is_junk(std::uint32_t id) const { return contains(id) && (flag_[id] & kJunk); }
  bool is_popular(std::uint32_t id) const { return contains(id) && (flag_[id] & kPopular); }
  const std::vector<std::uint32_t>& keys() const { return keys_; }

 private:
  static constexpr std::uint8_t kJunk = 1;
  static constexpr std::uint8_t kPopular = 2;
  std::vector<std::uint32_t> b_;  // own copy, so that a copied index stays whole
  std::vector<std::uint32_t> stamp_, first_, full_;
  std::vector<std::uint8_t> flag_;
  std::vector<std::uint32_t> keys_, pos_;
  std::uint32_t gen_ = 0;
};

// Scratch space for the searches, reused from call to call.
class Workspace {
 public:
  // Longest matching block of a[alo:ahi] and b[blo:bhi]; `a` holds ids (kNoId for elements that
  // do not occur in b).
  Match find_longest_match(std::span<const std::uint32_t> a, const BIndex& bi, std::size_t alo,
                           std::size_t ahi, std::size_t blo, std::size_t bhi);
  // Matching blocks ending in the sentinel, into `out`.
  void matching_blocks(std::span<const std::uint32_t> a, const BIndex& bi, std::vector<Match>& out);
  // Number of elements in matching blocks (what ratio() needs), without building the list.
  std::size_t matched_count(std::span<const std::uint32_t> a, const BIndex& bi);
  // The blocks the last matched_count() found, in the order found.
  const std::vector<Match>& found() const { return blocks_; }
  // Found blocks of sequences of lengths la and lb into the list of matching blocks: sorted,
  // adjacent blocks joined, the sentinel appended.
  static void finish(std::vector<Match>& found, std::size_t la, std::size_t lb, std::vector<Match>& out);
  // Size of the multiset intersection of a and b.
  std::size_t intersection_count(std::span<const std::uint32_t> a, const BIndex& bi);

 private:
  struct Range {
    std::size_t alo, ahi, blo, bhi;
  };
  void collect(std::span<const std::uint32_t> a, const BIndex& bi, std::vector<Match>& out);
  std::vector<std::uint32_t> len_[2], stamp_[2];
  std::uint32_t gen_ = 0;
  std::vector<Range> queue_;
  std::vector<Match> blocks_;
  std::vector<std::uint32_t> avail_, avail_stamp_;
  std::uint32_t avail_gen_ = 0;
  std::size_t steps_ = 0;  // rows searched since the last interrupt check
};

template <class T>
struct DefaultSequence {
  using type = std::vector<T>;
};
template <>
struct DefaultSequence<char32_t> {
  using type = std::u32string;
};
template <>
struct DefaultSequence<char> {
  using type = std::string;
};

}  // namespace detail

// ---- SequenceMatcher ----------------------------------------------------------------------
// Generic over the element type T (which needs Hash and Eq). Sequences are held by address, never
// copied: they must outlive the matcher (or be replaced) and stay unchanged while held. Passing a
// temporary is refused at compile time.
template <class T, class Hash = std::hash<T>, class Eq = std::equal_to<T>>
class SequenceMatcher {
 public:
  using value_type = T;
  using Sequence = typename detail::DefaultSequence<T>::type;
  using IsJunk = std::function<bool(const T&)>;

  explicit SequenceMatcher(IsJunk isjunk = {}, bool autojunk = true)
      : SequenceMatcher(std::move(isjunk), empty(), empty(), autojunk) {}
  SequenceMatcher(IsJunk isjunk, const Sequence& a, const Sequence& b, bool autojunk = true)
      : isjunk_(std::move(isjunk)), autojunk_(autojunk) {
    set_seqs(a, b);
  }
  SequenceMatcher(IsJunk, const Sequence&&, const Sequence&, bool = true) = delete;
  SequenceMatcher(IsJunk, const Sequence&, const Sequence&&, bool = true) = delete;
  SequenceMatcher(IsJunk, const Sequence&&, const Sequence&&, bool = true) = delete;

  void set_seqs(const Sequence& a, const Sequence& b) {
    set_seq1(a);
    set_seq2(b);
  }
  void set_seqs(const Sequence&&, const Sequence&) = delete;
  void set_seqs(const Sequence&, const Sequence&&) = delete;
  void set_seqs(const Sequence&&, const Sequence&&) = delete;

  void set_seq1(const Sequence& a) {
    if (&a == a_) return;
    a_ = &a;
    a_ids_valid_ = false;
    matching_blocks_.reset();
    opcodes_.reset();
  }
  void set_seq1(const Sequence&&) = delete;

  void set_seq2(const Sequence& b) {
    if (&b == b_) return;
    b_ = &b;
    matching_blocks_.reset();
    opcodes_.reset();
    fullbcount_ = false;
    a_ids_valid_ = false;
    chain_b();
  }
  void set_seq2(const Sequence&&) = delete;

  // The junk and popular elements of b, in order of first occurrence.
  std::vector<T> bjunk() const {
    return collect_keys([&](std::uint32_t id) { return index_.is_junk(id); });
  }
  std::vector<T> bpopular() const {
    return collect_keys([&](std::uint32_t id) { return index_.is_popular(id); });
  }
  // Positions of an element in the index of b (empty for junk, popular and absent elements).
  std::vector<std::size_t> b2j(const T& element) const {
    const std::uint32_t id = find_id(element, Hash{}(element));
    if (id == detail::kNoId) return {};
    auto p = index_.positions(id);
    return {p.begin(), p.end()};
  }
  // Whether the caches are filled (what a caller can see of the lifecycle).
  bool has_matching_blocks() const { return matching_blocks_.has_value(); }
  bool has_opcodes() const { return opcodes_.has_value(); }
  bool has_fullbcount() const { return fullbcount_; }

  Match find_longest_match(std::size_t alo = 0, std::optional<std::size_t> ahi = std::nullopt,
                           std::size_t blo = 0, std::optional<std::size_t> bhi = std::nullopt) {
    const std::size_t la = a_->size(), lb = b_->size();
    const std::size_t ah = ahi.value_or(la), bh = bhi.value_or(lb);
    if (alo < ah && blo < bh && (ah > la || bh > lb)) throw IndexError("index out of range");
    if (alo >= ah || blo >= bh) return Match{alo, blo, 0};
    return work_.find_longest_match(a_ids(), index_, alo, ah, blo, bh);
  }

  const std::vector<Match>& get_matching_blocks() {
    if (!matching_blocks_) {
      matching_blocks_.emplace();
      work_.matching_blocks(a_ids(), index_, *matching_blocks_);
    }
    return *matching_blocks_;
  }

  const std::vector<Opcode>& get_opcodes() {
    if (opcodes_) return *opcodes_;
    std::vector<Opcode> answer;
    detail::opcodes_from_blocks(get_matching_blocks(), answer);
    opcodes_ = std::move(answer);
    return *opcodes_;
  }

  // A lazy stream of hunks: groups of opcodes with at most n unchanged elements of context at
  // their ends. It works on a copy of the opcodes, so get_opcodes() keeps returning them whole.
  class GroupedOpcodes {
   public:
    explicit GroupedOpcodes(SequenceMatcher& m, std::size_t n) : m_(&m), n_(n) {}
    bool next(std::vector<Opcode>& group) {
      if (!started_) start();
      while (pos_ < codes_.size()) {
        Opcode op = codes_[pos_++];
        if (op.tag == kEqual && op.i2 - op.i1 > nn_) {
          group_.push_back({op.tag, op.i1, std::min(op.i2, sat_add(op.i1, n_)), op.j1,
                            std::min(op.j2, sat_add(op.j1, n_))});
          group.swap(group_);
          group_.clear();
          op.i1 = std::max(op.i1, sat_sub(op.i2, n_));
          op.j1 = std::max(op.j1, sat_sub(op.j2, n_));
          group_.push_back(op);
          return true;
        }
        group_.push_back(op);
      }
      if (!group_.empty() && !(group_.size() == 1 && group_[0].tag == kEqual)) {
        group.swap(group_);
        group_.clear();
        return true;
      }
      group_.clear();
      return false;
    }

   private:
    static std::size_t sat_add(std::size_t x, std::size_t y) { return x + y < x ? SIZE_MAX : x + y; }
    static std::size_t sat_sub(std::size_t x, std::size_t y) { return x > y ? x - y : 0; }
    void start() {
      started_ = true;
      codes_ = m_->get_opcodes();
      if (codes_.empty()) codes_.push_back({kEqual, 0, 1, 0, 1});
      Opcode& f = codes_.front();
      if (f.tag == kEqual)
        f = {f.tag, std::max(f.i1, sat_sub(f.i2, n_)), f.i2, std::max(f.j1, sat_sub(f.j2, n_)), f.j2};
      Opcode& l = codes_.back();
      if (l.tag == kEqual)
        l = {l.tag, l.i1, std::min(l.i2, sat_add(l.i1, n_)), l.j1, std::min(l.j2, sat_add(l.j1, n_))};
      nn_ = sat_add(n_, n_);
    }
    SequenceMatcher* m_;
    std::size_t n_, nn_ = 0, pos_ = 0;
    bool started_ = false;
    std::vector<Opcode> codes_, group_;
  };
  GroupedOpcodes get_grouped_opcodes(std::size_t n = 3) { return GroupedOpcodes(*this, n); }

  double ratio() {
    std::size_t matches = 0;
    for (const Match& m : get_matching_blocks()) matches += m.size;
    return _calculate_ratio(matches, a_->size() + b_->size());
  }
  double quick_ratio() {
    fullbcount_ = true;  // the counts are part of the index of b and live as long as it does
    return _calculate_ratio(work_.intersection_count(a_ids(), index_), a_->size() + b_->size());
  }
  double real_quick_ratio() const {
    const std::size_t la = a_->size(), lb = b_->size();
    return _calculate_ratio(std::min(la, lb), la + lb);
  }

  // Ids of the elements of a in the dictionary of b (kNoId where an element is not in b), and of b.
  std::span<const std::uint32_t> a_ids() {
    if (!a_ids_valid_) {
      a_ids_.resize(a_->size());
      std::size_t k = 0;
      for (const auto& e : *a_) a_ids_[k++] = find_id(e, Hash{}(e));
      a_ids_valid_ = true;
    }
    return a_ids_;
  }
  std::span<const std::uint32_t> b_ids() const { return b_ids_; }

 private:
  static const Sequence& empty() {
    static const Sequence e{};
    return e;
  }
  template <class Pred>
  std::vector<T> collect_keys(Pred pred) const {
    std::vector<T> out;
    for (const std::uint32_t id : index_.keys())
      if (pred(id)) out.push_back((*b_)[first_pos_[id]]);
    return out;
  }
  // The dictionary of b: an open-addressing table of ids; an id stands for the element at its
  // first position in b, so no element is copied.
  std::size_t slot_of(std::size_t h) const {
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::uint32_t find_id(const T& e, std::size_t h) const {
    if (slots_.empty()) return detail::kNoId;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = slot_of(h);; s = (s + 1) & mask) {
      const std::uint32_t v = slots_[s];
      if (v == 0) return detail::kNoId;
      if (hashes_[v - 1] == h && Eq{}((*b_)[first_pos_[v - 1]], e)) return v - 1;
    }
  }
  void chain_b() {
    first_pos_.clear();
    hashes_.clear();
    const std::size_t lb = b_->size();
    std::size_t cap = 16;
    unsigned bits = 4;
    while (cap < 2 * lb) cap <<= 1, ++bits;
    shift_ = 64 - bits;
    slots_.assign(cap, 0);
    b_ids_.resize(lb);
    std::size_t j = 0;
    for (const auto& e : *b_) {
      const std::size_t h = Hash{}(e);
      for (std::size_t s = slot_of(h);; s = (s + 1) & (cap - 1)) {
        const std::uint32_t v = slots_[s];
        if (v == 0) {
          slots_[s] = static_cast<std::uint32_t>(first_pos_.size()) + 1;
          b_ids_[j] = static_cast<std::uint32_t>(first_pos_.size());
          first_pos_.push_back(static_cast<std::uint32_t>(j));
          hashes_.push_back(h);
          break;
        }
        if (hashes_[v - 1] == h && Eq{}((*b_)[first_pos_[v - 1]], e)) {
          b_ids_[j] = v - 1;
          break;
        }
      }
      ++j;
    }
    const bool has_junk = static_cast<bool>(isjunk_);
    index_.build(
        b_ids_, static_cast<std::uint32_t>(first_pos_.size()), has_junk,
        [&](std::uint32_t id) { return isjunk_((*b_)[first_pos_[id]]); }, autojunk_);
  }

  IsJunk isjunk_;
  const Sequence* a_ = nullptr;
  const Sequence* b_ = nullptr;
  bool autojunk_ = true;
  std::vector<std::uint32_t> slots_;  // id + 1, or 0 for a free slot
  std::vector<std::size_t> hashes_;   // per id
  unsigned shift_ = 60;
  std::vector<std::uint32_t> first_pos_, b_ids_, a_ids_;
  bool a_ids_valid_ = false;
  bool fullbcount_ = false;
  detail::BIndex index_;
  detail::Workspace work_;
  std::optional<std::vector<Match>> matching_blocks_;
  std::optional<std::vector<Opcode>> opcodes_;
};

// At most n candidates whose ratio against `word` reaches `cutoff`, best first (equal scores:
// the greater candidate first).
std::vector<std::u32string> get_close_matches(const std::u32string& word,
                                              const std::vector<std::u32string>& possibilities,
                                              long long n = 3, double cutoff = 0.6);

}  // namespace talmir::textdiff
