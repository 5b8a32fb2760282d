#pragma once
// Inside the HTML report (compare/htmldiff.cpp), not part of its interface: the working lists of
// one table while it is built, before it is written into the page.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace talmir::textdiff::detail {

// The working lists of one table: the cell markup of every position in one UTF-8 buffer, the
// flags, and where anchors and links go.
enum class Flag : unsigned char { Unchanged, Changed, Separator };

struct Href {
  enum Kind : unsigned char { None, Next, First, Top } kind = None;
  std::uint64_t num = 0;
};

inline constexpr std::int64_t kNoAnchor = -1;

// Bytes written through a raw pointer: growing never clears memory that is about to be written.
class ByteBuffer {
 public:
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    std::unique_ptr<char[]> d(new char[n]);
    if (size_) std::memcpy(d.get(), data_.get(), size_);
    data_ = std::move(d);
    cap_ = n;
  }
  // Room for `extra` more bytes at the end; write there, then commit what was written.
  char* tail(std::size_t extra) {
    if (size_ + extra > cap_) reserve(std::max(2 * cap_, size_ + extra));
    return data_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, cap_ = 0;
};

struct ReportTable {
  ByteBuffer cells;                 // from cell and to cell of each position, back to back
  std::vector<std::size_t> bounds;  // position i: from cell [2i, 2i+1), to cell [2i+1, 2i+2)
  std::vector<Flag> flags;
  std::vector<std::int64_t> anchor;  // anchor number carried by the row, or kNoAnchor
  std::vector<Href> href;            // link in both link cells of the row
  std::string_view empty_cells;      // both sides of the single row of an empty table

  std::string_view from_cell(std::size_t i) const {
    return empty_cells.empty() ? cells.view().substr(bounds[2 * i], bounds[2 * i + 1] - bounds[2 * i])
                               : empty_cells;
  }
  std::string_view to_cell(std::size_t i) const {
    return empty_cells.empty() ? cells.view().substr(bounds[2 * i + 1], bounds[2 * i + 2] - bounds[2 * i + 1])
                               : empty_cells;
  }
};

}  // namespace talmir::textdiff::detail
