#pragma once
// Inside the HTML report (compare/htmldiff.cpp), not part of its interface: the working lists of
// one table while it is built, before it is written into the page.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compare/detail/holdings.hpp"

namespace talmir::textdiff::detail {

// The working lists of one table: the cell markup of every position in one UTF-8 buffer, the
// flags, and where anchors and links go.
enum class Flag : unsigned char { Unchanged, Changed, Separator };

struct Href {
  enum Kind : unsigned char { None, Next, First, Top } kind = None;
  std::uint64_t num = 0;
};

inline constexpr std::int64_t kNoAnchor = -1;

// Room in the cell buffer is zero-filled (and so touched) this much at a time, as it is written.
inline constexpr std::size_t kCellSlice = std::size_t{256} << 10;

class ReportTable {
 public:
  // Every change of what the table holds is told to `holdings`, before it grows.
  explicit ReportTable(Holdings& holdings) : holdings_(holdings) {}

  std::vector<std::size_t> bounds;  // position i: from cell [2i, 2i+1), to cell [2i+1, 2i+2)
  std::vector<Flag> flags;
  std::vector<std::int64_t> anchor;  // anchor number carried by the row, or kNoAnchor
  std::vector<Href> href;            // link in both link cells of the row
  std::string_view empty_cells;      // both sides of the single row of an empty table

  // Capacity for `bytes` of cells and `rows` rows, told before it is taken. The cells' first
  // growth goes to `expected` bytes at least.
  void reserve(std::size_t bytes, std::size_t rows, std::size_t expected) {
    holdings_.grow(Holdings::kTable, std::max(bytes, cells_.capacity()) + list_bytes(rows));
    if (bytes > cells_.capacity()) move_cells(bytes);
    bounds.reserve(2 * rows + 1);
    flags.reserve(rows);
    expected_ = expected;
  }
  // Room in the per-row lists for one more row (grown by half, told first, when they are full:
  // changed lines can make more rows than the longer list has lines).
  void next_row() {
    if (flags.size() == flags.capacity()) [[unlikely]] {
      const std::size_t rows = std::max<std::size_t>(16, flags.capacity() + flags.capacity() / 2);
      holdings_.grow(Holdings::kTable, bytes() + list_bytes(rows));
      bounds.reserve(2 * rows + 1);
      flags.reserve(rows);
      holdings_.set(Holdings::kTable, bytes());
    }
  }
  // Room for `extra` more bytes of cells at the end (grown to the expected size, else by half,
  // when it runs out, told first); write there, then commit what was written.
  char* tail(std::size_t extra) {
    if (extra > cells_.size() - used_) [[unlikely]]
      make_room(extra);
    return cells_.data() + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - cells_.data()); }
  std::size_t cells_size() const { return used_; }
  std::string_view cells() const { return {cells_.data(), used_}; }
  // Room for the anchors and links of `rows` rows, told before it is taken.
  void reserve_links(std::size_t rows) {
    holdings_.grow(Holdings::kTable, bytes() + rows * (sizeof(std::int64_t) + sizeof(Href)));
    anchor.reserve(rows);
    href.reserve(rows);
  }

  // The cell buffer `size` bytes long (its cells unchanged), capacity grown exactly to it where
  // needed, for a page to be written over the cells. The per-row lists stay.
  std::string& page_buffer(std::size_t size) {
    if (size > cells_.capacity()) {
      holdings_.grow(Holdings::kTable, size + bytes());
      move_cells(size);
      holdings_.set(Holdings::kTable, bytes());
    }
    cells_.resize(size);
    used_ = size;
    return cells_;
  }
  // What the table holds, by capacity.
  std::uint64_t bytes() const {
    return cells_.capacity() + bounds.capacity() * sizeof(std::size_t) + flags.capacity() * sizeof(Flag) +
           anchor.capacity() * sizeof(std::int64_t) + href.capacity() * sizeof(Href);
  }

  std::string_view from_cell(std::size_t i) const {
    return empty_cells.empty() ? cells().substr(bounds[2 * i], bounds[2 * i + 1] - bounds[2 * i]) : empty_cells;
  }
  std::string_view to_cell(std::size_t i) const {
    return empty_cells.empty() ? cells().substr(bounds[2 * i + 1], bounds[2 * i + 2] - bounds[2 * i + 1])
                               : empty_cells;
  }

 private:
  std::uint64_t list_bytes(std::size_t rows) const {
    return (2 * rows + 1) * sizeof(std::size_t) + rows * sizeof(Flag) +
           anchor.capacity() * sizeof(std::int64_t) + href.capacity() * sizeof(Href);
  }
  // Room for `extra` bytes past the cells: more of the capacity zero-filled, or (told first) a
  // larger buffer, for a moment beside the old one.
  void make_room(std::size_t extra) {
    const std::size_t need = used_ + extra;
    if (need > cells_.capacity()) {
      const std::size_t capacity = std::max({need, cells_.capacity() + cells_.capacity() / 2, expected_});
      holdings_.grow(Holdings::kTable, capacity + bytes());
      move_cells(capacity);
      holdings_.set(Holdings::kTable, bytes());
    }
    cells_.resize(std::min(cells_.capacity(), std::max(need, used_ + kCellSlice)));
  }
  // The cells into a buffer of exactly `capacity` bytes (std::string's own growth would double).
  void move_cells(std::size_t capacity) {
    std::string moved;
    moved.reserve(capacity);
    moved.assign(cells_.data(), used_);
    cells_.swap(moved);
  }

  Holdings& holdings_;
  // Cells live in [0, used_); [used_, cells_.size()) is room made (zero-filled) for the next ones.
  std::string cells_;
  std::size_t used_ = 0;
  std::size_t expected_ = 0;
};

}  // namespace talmir::textdiff::detail
