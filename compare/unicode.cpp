#include "compare/unicode.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace talmir {
namespace {

// Decodes one sequence starting at bytes[i]; returns the code point and advances i, or returns
// nullopt (i advanced past the maximal ill-formed subpart, as the Unicode standard recommends).
std::optional<char32_t> decode_one(std::string_view bytes, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return std::nullopt;
  }
  ++i;
  for (int k = 1; k < len; ++k) {
    if (i >= bytes.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < lo || b > hi) return std::nullopt;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

// Code points are appended through a small buffer: the text grows only by what has been
// written (never zero-filled first) and, reserved beforehand, is sized once.
class PieceWriter {
 public:
  explicit PieceWriter(std::u32string& out) : out_(out) {}
  ~PieceWriter() { flush(); }
  void put(char32_t c) {
    if (n_ == kSize) flush();
    piece_[n_++] = c;
  }
  void flush() {
    out_.append(piece_, n_);
    n_ = 0;
  }

 private:
  static constexpr std::size_t kSize = 512;
  std::u32string& out_;
  char32_t piece_[kSize];
  std::size_t n_ = 0;
};

// How many code points well-formed UTF-8 holds: one per byte that is not a continuation byte.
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

}  // namespace

std::optional<std::u32string> utf8_decode_strict(std::string_view bytes) {
  std::u32string out;
  out.reserve(count_code_points(bytes));
  {
    PieceWriter w(out);
    for (std::size_t i = 0; i < bytes.size();) {
      if (static_cast<unsigned char>(bytes[i]) < 0x80) {
        w.put(static_cast<unsigned char>(bytes[i++]));
        continue;
      }
      auto c = decode_one(bytes, i);
      if (!c) return std::nullopt;
      w.put(*c);
    }
  }
  return out;
}

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(count_code_points(bytes));  // exact unless the bytes are ill-formed
  {
    PieceWriter w(out);
    for (std::size_t i = 0; i < bytes.size();) {
      if (static_cast<unsigned char>(bytes[i]) < 0x80) {
        w.put(static_cast<unsigned char>(bytes[i++]));
        continue;
      }
      auto c = decode_one(bytes, i);
      w.put(c ? *c : U'\uFFFD');
    }
  }
  return out;
}

namespace {

constexpr char32_t encodable(char32_t c) {
  return (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c;
}

constexpr std::size_t encoded_size(char32_t c) {
  c = encodable(c);
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Writes one code point (already encodable) at p; returns the end.
char* encode_at(char* p, char32_t c) {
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

}  // namespace

void utf8_append(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(encode_at(bytes, encodable(c)) - bytes));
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
    p = encode_at(p, encodable(c));
  }
  out.append(piece, static_cast<std::size_t>(p - piece));
}

std::string utf8_encode(std::u32string_view text) {
  std::size_t size = 0;
  for (const char32_t c : text) size += encoded_size(c);
  std::string out;
  out.reserve(size);
  utf8_append(out, text);
  return out;
}

std::u32string u32(std::string_view s) { return utf8_decode(s); }

namespace {

// Calls emit(begin, end) for every line of the text, breaks dropped.
template <class Emit>
void for_each_line(std::u32string_view text, Emit&& emit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (!is_line_break(c)) continue;
    emit(start, i);
    if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) emit(start, text.size());
}

}  // namespace

std::vector<std::u32string> split_lines(std::u32string_view text) {
  std::vector<std::u32string> lines;
  for_each_line(text, [&](std::size_t b, std::size_t e) { lines.emplace_back(text.substr(b, e - b)); });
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

}  // namespace

std::vector<std::u32string> list_of_lines(std::u32string_view text) {
  std::vector<std::u32string> lines;
  for_each_line(text, [&](std::size_t b, std::size_t e) { add_line(lines, text.data() + b, e - b); });
  return lines;
}

namespace {

// True when one of the eight bytes is not printable ASCII (below 0x20, where the ASCII line
// breaks are, or 0x80 and above).
constexpr bool any_special(std::uint64_t v) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  return ((v - 0x20 * ones) | v) & highs;
}

}  // namespace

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
          for (int k = 0; k < 8; ++k) w[k] = b[i + k];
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
        const auto d = decode_one(bytes, i);
        if (!d) return std::nullopt;
        cp = *d;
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
