#pragma once
// Internal to text/: the decoder of one multi-byte sequence, shared by the codec and the splitter
// that reads UTF-8 straight into lines.

#include <cstddef>
#include <string_view>

namespace talmir::utf8_detail {

// Not a code point: what decode_sequence returns for an ill-formed sequence.
inline constexpr char32_t kIllFormed = 0xFFFFFFFF;

// Decodes the sequence that starts at bytes[i] (a byte of 0x80 or above) and advances i past it;
// for an ill-formed sequence returns kIllFormed with i past its maximal ill-formed subpart, as the
// Unicode standard recommends for replacement.
inline char32_t decode_sequence(std::string_view bytes, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  int len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++i;
    return kIllFormed;
  }
  ++i;
  for (int k = 1; k < len; ++k) {
    if (i >= bytes.size()) return kIllFormed;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < lo || b > hi) return kIllFormed;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace talmir::utf8_detail
