#pragma once
// Inside the engine, not part of its interface: what one report holds, by part, and telling the
// installed Interrupt's holding() as it changes (compare/interrupt.hpp says when and what counts).
// A report keeps its Holdings current on its thread for its life, so that the pairing and the pair
// search it drives add their parts without being handed it.

#include <cstddef>
#include <cstdint>

#include "compare/interrupt.hpp"
#include "compare/linelist.hpp"

namespace talmir::textdiff::detail {

class Holdings {
 public:
  enum Part : unsigned { kLines, kTable, kPage, kPairs, kMatcher, kSearch, kParts };

  // Current on this thread from now until destroyed (the previous one is current again then).
  Holdings();
  ~Holdings();
  Holdings(const Holdings&) = delete;
  Holdings& operator=(const Holdings&) = delete;

  // Before `part` grows to `bytes`: tells the new total at once when it is above what was told
  // last.
  void grow(Part part, std::uint64_t bytes) {
    put(part, bytes);
    if (total_ > told_) tell();
  }
  // `part` holds `bytes` now: tells the total once it has moved by HOLDING_STEP since told last.
  void set(Part part, std::uint64_t bytes) {
    put(part, bytes);
    if (total_ >= told_ + HOLDING_STEP || total_ + HOLDING_STEP <= told_) tell();
  }
  // `part` alone holds anything now (`bytes`): told at once.
  void only(Part part, std::uint64_t bytes);
  // `part` holds nothing now, told with the next change (for destructors, which must not throw).
  void forget(Part part) { put(part, 0); }

  std::uint64_t held(Part part) const { return part_[part]; }

  // The Holdings current on this thread, or null.
  static Holdings* current();

 private:
  // Tells the total as it is.
  void tell();
  void put(Part part, std::uint64_t bytes) {
    total_ = total_ - part_[part] + bytes;
    part_[part] = bytes;
  }
  std::uint64_t part_[kParts] = {};
  std::uint64_t total_ = 0;
  std::uint64_t told_ = 0;
  Holdings* previous_;
};

// The storage of a text of this capacity beside its string: none when it fits inside the string
// itself, else the text's room and its terminating null.
inline std::uint64_t text_bytes(std::size_t capacity) {
  constexpr std::size_t kInside = 15 / sizeof(char32_t);
  return capacity > kInside ? (capacity + 1) * sizeof(char32_t) : 0;
}

// What a line holds: its place in the list and its text's storage.
inline std::uint64_t line_bytes(const std::u32string& line) {
  return sizeof(std::u32string) + text_bytes(line.capacity());
}

// What a list of lines holds, its unused places included.
inline std::uint64_t lines_bytes(const Lines& lines) {
  std::uint64_t n = (lines.capacity() - lines.size()) * sizeof(std::u32string);
  for (const auto& l : lines) n += line_bytes(l);
  return n;
}

}  // namespace talmir::textdiff::detail
