#pragma once
// Inside the sequence matcher (compare/matcher.hpp), not part of its interface: every element is
// interned to a small integer id (elements of the second sequence get dense ids in order of first
// occurrence); the index of the second sequence and the search work on flat arrays over those
// ids, so the hot loops neither hash nor allocate. The pair search works on the same arrays.
//
// SequenceMatcher is a template that holds an index and a workspace by value, so this header is
// included by compare/matcher.hpp; the searches themselves are compiled once, in matcher.cpp.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "compare/opcodes.hpp"

namespace talmir::textdiff::detail {

// The id of an element of a that does not occur in b.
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
  Match find_longest_match(std::span<const std::uint32_t> a, const BIndex& bi, std::size_t alo, std::size_t ahi,
                           std::size_t blo, std::size_t bhi);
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

// The sequence type a matcher over T holds: text for characters, a vector for anything else.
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

}  // namespace talmir::textdiff::detail
