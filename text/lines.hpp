#pragma once
// The line splitter and the white-space list: what counts as a line break and as white space is
// decided here and nowhere else (never by the C library's locale-dependent isspace).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmir {

// White space: general category Zs, or bidirectional class WS, B or S. Exactly this list.
constexpr bool is_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Line breaks: LF, CR (CR LF counts once), VT, FF, FS, GS, RS, NEL, LS, PS.
constexpr bool is_line_break(char32_t c) noexcept {
  return c == 0x0A || c == 0x0D || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

// Calls f(line) for every line of the text, as a view into it with the break dropped. An empty
// text gives no line; a break at the very end gives no extra line.
template <class F>
void for_each_line(std::u32string_view text, F&& f) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (!is_line_break(c)) continue;
    f(std::u32string_view(text.data() + start, i - start));
    if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) f(std::u32string_view(text.data() + start, text.size() - start));
}

// The lines of the text as strings of their own, breaks dropped.
std::vector<std::u32string> split_lines(std::u32string_view text);

// A List of lines as the report takes it: split_lines with "\n" appended to every line.
std::vector<std::u32string> list_of_lines(std::u32string_view text);
// The same straight from UTF-8 bytes, decoded strictly: nullopt where utf8_decode_strict fails.
std::optional<std::vector<std::u32string>> list_of_lines_utf8(std::string_view bytes);

}  // namespace talmir
