#include "text/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "text/detail/utf8_sequence.hpp"

namespace talmir {
namespace {

using utf8_detail::decode_sequence;
using utf8_detail::kIllFormed;

// Decodes through a small buffer appended piece by piece, so the text grows only by what has been
// written. Strict decoding stops at the first ill-formed sequence and returns false (what was
// appended so far stays); lenient decoding writes U+FFFD for it.
template <bool kStrict>
bool decode_onto(std::u32string& out, std::string_view bytes) {
  constexpr std::size_t kPiece = 512;
  char32_t piece[kPiece];
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (n == kPiece) {
      out.append(piece, n);
      n = 0;
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      piece[n++] = b;
      ++i;
      continue;
    }
    char32_t c = decode_sequence(bytes, i);
    if (c == kIllFormed) {
      if constexpr (kStrict) return false;
      c = 0xFFFD;
    }
    piece[n++] = c;
  }
  out.append(piece, n);
  return true;
}

}  // namespace

std::size_t count_code_points(std::string_view bytes) {
  std::size_t continuation = 0, i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, bytes.data() + i, 8);
    continuation += static_cast<std::size_t>(std::popcount(v & ~(v << 1) & 0x8080808080808080ULL));
  }
  for (; i < bytes.size(); ++i) continuation += (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
  return bytes.size() - continuation;
}

std::optional<std::u32string> utf8_decode_strict(std::string_view bytes) {
  std::u32string out;
  out.reserve(count_code_points(bytes));
  if (!decode_onto<true>(out, bytes)) return std::nullopt;
  return out;
}

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(count_code_points(bytes));  // exact unless the bytes are ill-formed
  decode_onto<false>(out, bytes);
  return out;
}

void utf8_decode_append(std::u32string& out, std::string_view bytes) { decode_onto<false>(out, bytes); }

void utf8_append(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(utf8_put(bytes, utf8_encodable(c)) - bytes));
}

void utf8_append(std::string& out, std::u32string_view text) {
  // Encoded through a small buffer, so that the output grows only by what is written.
  constexpr std::size_t kPiece = 1024;
  char piece[kPiece];
  char* p = piece;
  for (const char32_t c : text) {
    if (p > piece + kPiece - 4) {
      out.append(piece, static_cast<std::size_t>(p - piece));
      p = piece;
    }
    p = utf8_put(p, utf8_encodable(c));
  }
  out.append(piece, static_cast<std::size_t>(p - piece));
}

std::string utf8_encode(std::u32string_view text) {
  std::size_t size = 0;
  for (const char32_t c : text) size += utf8_size(utf8_encodable(c));
  std::string out;
  out.reserve(size);
  utf8_append(out, text);
  return out;
}

std::u32string u32(std::string_view s) { return utf8_decode(s); }

std::string_view utf8_head(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

char32_t* utf8_widen_unchecked(std::string_view bytes, char32_t* q) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Mostly ASCII: widen eight bytes at a time while no byte has its top bit set.
    utf8_widen_ascii(p, end, q);
    if (p == end) break;
    const unsigned b = *p;
    if (b < 0x80) {
      *q++ = b;
      ++p;
    } else if (b < 0xE0) {
      *q++ = ((b & 0x1F) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (b < 0xF0) {
      *q++ = ((b & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      p += 3;
    } else {
      *q++ = ((b & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      p += 4;
    }
  }
  return q;
}

}  // namespace talmir
