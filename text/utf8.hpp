#pragma once
// Text inside the system is Unicode code points (std::u32string); bytes on the wire and in files are
// UTF-8. This codec is the only place where the two meet; the line splitter beside it (lines.hpp)
// reads UTF-8 through the same decoder.
//
// Two error policies, chosen by the caller: strict decoding refuses anything that is not
// well-formed UTF-8 (overlong forms, surrogates, code points above U+10FFFF, truncated sequences);
// lenient decoding, for text taken from documents and file names, replaces each maximal ill-formed
// subpart (as the Unicode standard recommends) by U+FFFD. Encoding never fails: a lone surrogate or
// a value above U+10FFFF is written as U+FFFD, so the output is always well-formed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace talmir {

std::optional<std::u32string> utf8_decode_strict(std::string_view bytes);
std::u32string utf8_decode(std::string_view bytes);
// Lenient decoding onto the end of a text. The text grows only by what is decoded (never by room
// zero-filled first); callers that know the total size reserve it once (count_code_points).
void utf8_decode_append(std::u32string& out, std::string_view bytes);

// Lenient decoding, as utf8_decode_append decodes, into room the caller already holds: the code
// points are written at q and the end of them is returned. Sixteen bytes go at a time while they
// hold characters of one and two bytes (ASCII and the alphabets written beside it, most of a
// document's text), gathered with SSSE3's shuffle where the processor has it; anything else goes
// a character at a time. Whole blocks are stored, so q must have room for one code point per byte
// and kUtf8WidenSlack more, which may be written and are left beyond the end.
inline constexpr std::size_t kUtf8WidenSlack = 16;
char32_t* utf8_widen(std::string_view bytes, char32_t* q);

// How many code points the bytes are: one per byte that is not a continuation byte (10xxxxxx).
// Exact for well-formed UTF-8 and for the generalised form utf8_put writes.
std::size_t count_code_points(std::string_view bytes);

// The longest head of a UTF-8 text of at most `bytes` bytes that ends on a character boundary (a
// cut never splits a character; it does not check that the text is well-formed).
std::string_view utf8_head(std::string_view text, std::size_t bytes);

std::string utf8_encode(std::u32string_view text);
void utf8_append(std::string& out, char32_t c);
void utf8_append(std::string& out, std::u32string_view text);

// ASCII helpers for literals: U"..." literals are fine in C++, but these keep call sites short.
std::u32string u32(std::string_view ascii_or_utf8);

// What can be encoded: a surrogate or a value above U+10FFFF becomes U+FFFD.
constexpr char32_t utf8_encodable(char32_t c) noexcept {
  return (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c;
}

// The raw writer for output sized beforehand (the report writes every cell through it). c must be
// at most U+10FFFF; a surrogate is written as three bytes like any other BMP code point (the
// generalised form that utf8_widen_unchecked reads back), so pass utf8_encodable(c) where the
// result must be well-formed. utf8_size(c) is how many bytes utf8_put writes for it.
constexpr std::size_t utf8_size(char32_t c) noexcept {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}
inline char* utf8_put(char* p, char32_t c) noexcept {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

// Widens ASCII eight bytes at a time from p to q while eight bytes with no top bit set remain
// before end, advancing both past what it wrote; what is left of the run is the caller's.
inline void utf8_widen_ascii(const unsigned char*& p, const unsigned char* end, char32_t*& q) noexcept {
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if (v & 0x8080808080808080ULL) break;
    for (std::size_t k = 0; k < 8; ++k) q[k] = p[k];
    p += 8;
    q += 8;
  }
}

// Reads back, without any check, bytes that utf8_put wrote (the program's own output, never input
// from outside): writes count_code_points(bytes) code points at out and returns the end.
char32_t* utf8_widen_unchecked(std::string_view bytes, char32_t* out) noexcept;

}  // namespace talmir
