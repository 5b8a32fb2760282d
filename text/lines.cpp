#include "text/lines.hpp"

#include <cstdint>
#include <cstring>

#include "text/detail/utf8_sequence.hpp"

namespace talmir {

std::vector<std::u32string> split_lines(std::u32string_view text) {
  std::vector<std::u32string> lines;
  for_each_line(text, [&](std::u32string_view line) { lines.emplace_back(line); });
  return lines;
}

namespace {

// A line of the List: its text and the line feed, in a string sized once and not filled first.
void add_line(std::vector<std::u32string>& lines, const char32_t* text, std::size_t size) {
  std::u32string& line = lines.emplace_back();
  line.reserve(size + 1);
  line.append(text, size);
  line.push_back(U'\n');
}

// True when one of the eight bytes is not printable ASCII (below 0x20, where the ASCII line
// breaks are, or 0x80 and above).
constexpr bool any_special(std::uint64_t v) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  return ((v - 0x20 * ones) | v) & highs;
}

}  // namespace

std::vector<std::u32string> list_of_lines(std::u32string_view text) {
  std::vector<std::u32string> lines;
  for_each_line(text, [&](std::u32string_view line) { add_line(lines, line.data(), line.size()); });
  return lines;
}

std::optional<std::vector<std::u32string>> list_of_lines_utf8(std::string_view bytes) {
  std::vector<std::u32string> lines;
  // The line being decoded; grows to the longest line once and is reused for every line.
  std::vector<char32_t> scratch(256);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    char32_t* w = scratch.data();
    char32_t* room_end = w + scratch.size();
    bool broke = false;
    while (i < n) {
      // A code point takes at least one byte: room for eight more, or for the rest of the line.
      if (room_end - w < 8) {
        const auto at = static_cast<std::size_t>(w - scratch.data());
        scratch.resize(2 * scratch.size());
        w = scratch.data() + at;
        room_end = scratch.data() + scratch.size();
      }
      if (n - i >= 8) {
        std::uint64_t v;
        std::memcpy(&v, b + i, 8);
        if (!any_special(v)) {
          for (std::size_t k = 0; k < 8; ++k) w[k] = b[i + k];
          w += 8;
          i += 8;
          continue;
        }
      }
      const unsigned c = b[i];
      char32_t cp;
      if (c < 0x80) {
        cp = c;
        ++i;
      } else {
        cp = utf8_detail::decode_sequence(bytes, i);
        if (cp == utf8_detail::kIllFormed) return std::nullopt;
      }
      if (is_line_break(cp)) {
        if (cp == U'\r' && i < n && b[i] == '\n') ++i;
        broke = true;
        break;
      }
      *w++ = cp;
    }
    const auto size = static_cast<std::size_t>(w - scratch.data());
    if (broke || size > 0) add_line(lines, scratch.data(), size);
  }
  return lines;
}

}  // namespace talmir
