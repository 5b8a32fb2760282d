#pragma once
// The sequence matcher: what two sequences have in common, as matching blocks, as the opcodes that
// turn the first into the second, and as similarity ratios.
//
// A SequenceMatcher compares a (set_seq1) with b (set_seq2): it finds the longest block of a that
// also occurs in b, then does the same on the parts to the left and to the right of it, and so on.
// Elements of b that the isjunk predicate names (junk) and, with autojunk, elements that occur
// more than 1% + 1 times in a b of 200 or more elements (popular) are left out of the search for
// the longest block; a block found is then widened over equal neighbours, junk ones last.
//
// Sequences are held by address, never copied: they must outlive the matcher (or be replaced) and
// stay unchanged while held, and a temporary is refused at compile time. Setting the object the
// matcher already holds changes nothing. The index of b is built when b is set, so comparing many
// sequences with one b means setting a (set_seq1) again and again; matching blocks and opcodes are
// computed on first request and kept until a sequence is replaced.
//
// The records the matcher answers with (Match, Opcode) and the ratio formula are in
// compare/opcodes.hpp.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compare/errors.hpp"
#include "compare/opcodes.hpp"
// Not part of the interface: the interning, the index of b and the search workspace that every
// matcher holds by value. Named relative to this file, as users have no path to compare/detail/.
#include "detail/matcher_index.hpp"

namespace talmir::textdiff {

// ---- SequenceMatcher ----------------------------------------------------------------------
// Generic over the element type T (which needs Hash and Eq); Sequence is std::u32string for
// char32_t, std::string for char and std::vector<T> otherwise.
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
          group_.push_back(
              {op.tag, op.i1, std::min(op.i2, sat_add(op.i1, n_)), op.j1, std::min(op.j2, sat_add(op.j1, n_))});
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

  // Ids of the elements of a in the dictionary of b (detail::kNoId where an element is not in b), and of b.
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
                                              const std::vector<std::u32string>& possibilities, long long n = 3,
                                              double cutoff = 0.6);

// Printed representations used in messages: texts in single quotes, numbers as decimal text,
// doubles as their shortest round-trip text with a decimal point ("1.5", "1.0", "1e-05", "nan").
std::string repr(std::u32string_view text);
std::string repr(std::string_view text);
std::string repr(long long value);
std::string repr(double value);

}  // namespace talmir::textdiff
