#pragma once
// Text inside the system is Unicode code points (std::u32string); bytes on the wire and in files are UTF-8.
// These helpers are the only place where the two meet.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmir {

// Strict decoding: nullopt for anything that is not well-formed UTF-8 (overlong forms, surrogates,
// code points above U+10FFFF, truncated sequences).
std::optional<std::u32string> utf8_decode_strict(std::string_view bytes);

// Lenient decoding for text taken from documents: every ill-formed sequence becomes U+FFFD.
std::u32string utf8_decode(std::string_view bytes);

// Encodes code points as UTF-8. A lone surrogate or a value above U+10FFFF cannot be represented
// and is written as U+FFFD, so the output is always well-formed.
std::string utf8_encode(std::u32string_view text);
void utf8_append(std::string& out, char32_t c);
void utf8_append(std::string& out, std::u32string_view text);

// ASCII helpers for literals: U"..." literals are fine in C++, but these keep call sites short.
std::u32string u32(std::string_view ascii_or_utf8);

// White space: general category Zs, or bidirectional class WS, B or S. Exactly this list, never
// the C library's locale-dependent isspace.
constexpr bool is_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Line breaks: LF, CR (CR LF counts once), VT, FF, FS, GS, RS, NEL, LS, PS.
constexpr bool is_line_break(char32_t c) noexcept {
  return c == 0x0A || c == 0x0D || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
         c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Splits text at every line break, dropping the breaks. An empty text gives no line; a break at
// the very end gives no extra line.
std::vector<std::u32string> split_lines(std::u32string_view text);

// A List of lines as the report takes it: split_lines with "\n" appended to every line.
std::vector<std::u32string> list_of_lines(std::u32string_view text);
// The same straight from UTF-8 bytes, decoded strictly: nullopt where utf8_decode_strict fails.
std::optional<std::vector<std::u32string>> list_of_lines_utf8(std::string_view bytes);

}  // namespace talmir
