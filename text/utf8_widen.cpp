#include "text/detail/utf8_widen.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "text/utf8.hpp"

namespace talmir {
namespace {

bool continues(unsigned char b) { return (b & 0xC0) == 0x80; }

// Writes the code points of the bytes at q (never more than there are bytes) and returns the end,
// a character or a run at a time: for what widen leaves, texts shorter than its blocks and the
// rest of a text from a fault on. Text is mostly well-formed (the XML parser hands over nothing
// else); should anything else come, the rest goes through the lenient decoder, which reads
// well-formed text alike.
char32_t* widen_rest(std::string_view bytes, char32_t* q) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  const unsigned char* p = begin;
  while (p < end) {
    const char32_t b = *p;
    const std::ptrdiff_t left = end - p;
    if (b < 0x80) {
      *q++ = b;
      ++p;
      // A lone ASCII byte (a space between words of another script) tries no run. ASCII bytes never
      // occur inside a multi-byte sequence: runs of them widen eight at a time.
      if (p == end || *p >= 0x80) continue;
      utf8_widen_ascii(p, end, q);
      continue;
    }
    if (b - 0xC2 < 0x1E && left >= 2 && continues(p[1])) {
      // Cyrillic, Greek and the like come in runs of two-byte characters.
#if defined(__SSE2__)
      // Four at a time while each pair of bytes is 110xxxxx above 0xC1 and then 10xxxxxx.
      const __m128i zero = _mm_setzero_si128();
      while (end - p >= 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i shaped = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xC0E0))),
                                               _mm_set1_epi16(static_cast<short>(0x80C0)));
        const __m128i overlong = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(0x1E)), zero);
        if ((_mm_movemask_epi8(_mm_andnot_si128(overlong, shaped)) & 0xFF) != 0xFF) break;
        const __m128i code = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x1F)), 6),
                                          _mm_and_si128(_mm_srli_epi16(v, 8), _mm_set1_epi16(0x3F)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi16(code, zero));
        p += 8;
        q += 4;
      }
      if (end - p < 2 || static_cast<unsigned>(p[0] - 0xC2) >= 0x1E || !continues(p[1])) continue;
#endif
      do {
        *q++ = ((static_cast<char32_t>(p[0]) & 0x1F) << 6) | (p[1] & 0x3Fu);
        p += 2;
      } while (end - p >= 2 && static_cast<unsigned>(p[0] - 0xC2) < 0x1E && continues(p[1]));
      continue;
    }
    if (b >= 0xE0 && b < 0xF0 && left >= 3 && continues(p[1]) && continues(p[2])) {
      const char32_t c = ((b & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        *q++ = c;
        p += 3;
        continue;
      }
    } else if (b >= 0xF0 && b < 0xF5 && left >= 4 && continues(p[1]) && continues(p[2]) && continues(p[3])) {
      const char32_t c = ((b & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      if (c >= 0x10000 && c <= 0x10FFFF) {
        *q++ = c;
        p += 4;
        continue;
      }
    }
    // Everything before p was whole characters, so decoding starts afresh here.
    std::u32string rest;
    utf8_decode_append(rest, bytes.substr(static_cast<std::size_t>(p - begin)));
    std::memcpy(q, rest.data(), rest.size() * sizeof(char32_t));
    return q + rest.size();
  }
  return q;
}

#if defined(__SSE2__)
// Gathering the kept code points of a block to the front takes one shuffle a half where the
// processor has SSSE3 (every x86-64 processor since about 2008), which the program is not built to
// require: it is asked once.
bool has_shuffle() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

// For each mask of eight 16-bit lanes, the shuffle that moves the lanes it marks to the front, in
// their order, and how many it marks.
struct Gather {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t count[256];
};

constexpr Gather make_gather() {
  Gather g{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned k = 0;
    for (unsigned lane = 0; lane < 8; ++lane)
      if (mask & (1u << lane)) {
        g.shuffle[mask][2 * k] = static_cast<std::uint8_t>(2 * lane);
        g.shuffle[mask][2 * k + 1] = static_cast<std::uint8_t>(2 * lane + 1);
        ++k;
      }
    for (unsigned rest = 2 * k; rest < 16; ++rest) g.shuffle[mask][rest] = 0x80;  // zero
    g.count[mask] = static_cast<std::uint8_t>(k);
  }
  return g;
}

constexpr Gather kGather = make_gather();

// Writes the lanes of low and then high (the code points of a block's two halves) that keep marks,
// widened, at q; returns the end. Each half stores eight code points whatever it keeps: there must
// be room for sixteen at q.
[[gnu::target("ssse3")]] char32_t* gather(__m128i low, __m128i high, unsigned keep, char32_t* q) {
  const __m128i zero = _mm_setzero_si128();
  for (const auto& [lanes, mask] : {std::pair{low, keep & 0xFF}, std::pair{high, keep >> 8}}) {
    const __m128i kept =
        _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.shuffle[mask])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi16(kept, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 4), _mm_unpackhi_epi16(kept, zero));
    q += kGather.count[mask];
  }
  return q;
}

// Whether the bytes at p begin with one whole, well-formed character; if so it is written and p
// moves past it.
bool widen_one(const unsigned char*& p, const unsigned char* end, char32_t*& q) {
  const char32_t b = *p;
  const std::ptrdiff_t left = end - p;
  if (b < 0x80) {
    *q++ = b;
    ++p;
    return true;
  }
  if (b - 0xC2 < 0x1E && left >= 2 && continues(p[1])) {
    *q++ = ((b & 0x1F) << 6) | (p[1] & 0x3Fu);
    p += 2;
    return true;
  }
  if (b >= 0xE0 && b < 0xF0 && left >= 3 && continues(p[1]) && continues(p[2])) {
    const char32_t c = ((b & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return false;
    *q++ = c;
    p += 3;
    return true;
  }
  if (b >= 0xF0 && b < 0xF5 && left >= 4 && continues(p[1]) && continues(p[2]) && continues(p[3])) {
    const char32_t c = ((b & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    if (c < 0x10000 || c > 0x10FFFF) return false;
    *q++ = c;
    p += 4;
    return true;
  }
  return false;
}

// Decodes the bytes of the sixteen at base from the skip-th on (the start of a character) when
// they hold characters of one and two bytes only: ASCII and the alphabets written beside it
// (Cyrillic, Greek, Hebrew, Arabic), mixed as prose mixes them. The sequences are checked at once
// by their masks; a code point is computed for every byte, and those of the bytes that begin a
// character are kept, with no branch on which byte is which. Returns how many bytes it decoded:
// all of them, or all but a lead in the last byte, which is left to the next block (or, where the
// text ends there, to the careful path); 0 when the bytes hold anything else.
[[gnu::always_inline]] inline unsigned widen_block(const unsigned char* base, unsigned skip, bool ends_text,
                                                   bool shuffle, char32_t*& q) {
  const unsigned window = (0xFFFFu << skip) & 0xFFFF;
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base));
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v)) & window;
  if (high == 0 && window == 0xFFFF) {
    const __m128i low = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 4), _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 8), _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 12), _mm_unpackhi_epi16(hi, zero));
    q += 16;
    return 16;
  }
  // Two-byte leads are 0xC2 to 0xDF (0xC0 and 0xC1 would be overlong): shifted by 0x80, they
  // compare as signed bytes.
  const __m128i s = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i is_lead =
      _mm_and_si128(_mm_cmpgt_epi8(s, _mm_set1_epi8(0x41)), _mm_cmplt_epi8(s, _mm_set1_epi8(0x60)));
  const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(is_lead)) & window;
  const unsigned cont =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
          _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(static_cast<char>(0x80))))) &
      window;
  // Every byte above 0x7F leads or continues, and a byte continues exactly where the one before
  // leads.
  const bool split = (lead & 0x8000) != 0;
  if ((lead | cont) != high || cont != ((lead << 1) & 0xFFFF) || (split && ends_text)) return 0;
  // The byte after each: the second byte of a character that begins there.
  const __m128i next = _mm_srli_si128(v, 1);
  __m128i code[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i b = half ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero);
    const __m128i n = half ? _mm_unpackhi_epi8(next, zero) : _mm_unpacklo_epi8(next, zero);
    const __m128i l = half ? _mm_unpackhi_epi8(is_lead, is_lead) : _mm_unpacklo_epi8(is_lead, is_lead);
    const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, _mm_set1_epi16(0x1F)), 6),
                                     _mm_and_si128(n, _mm_set1_epi16(0x3F)));
    code[half] = _mm_or_si128(_mm_and_si128(l, two), _mm_andnot_si128(l, b));
  }
  const unsigned keep = window & ~cont & (split ? 0x7FFFu : 0xFFFFu);
  // Before a block at most one code point a byte has been written, and the text has room for one a
  // byte of all of it and kUtf8WidenSlack more: sixteen fit at q.
  static_assert(kUtf8WidenSlack >= 15);
  if (shuffle) {
    q = gather(code[0], code[1], keep, q);
  } else {
    alignas(16) std::uint16_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), code[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), code[1]);
    for (unsigned k = keep; k != 0; k &= k - 1) *q++ = lanes[__builtin_ctz(k)];
  }
  return 16 - skip - (split ? 1 : 0);
}
#endif

}  // namespace

namespace utf8_detail {

// widen_rest, sixteen bytes at a time (widen_block) while the bytes let it.
char32_t* widen(std::string_view bytes, char32_t* q, [[maybe_unused]] bool shuffle) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  const unsigned char* p = begin;
#if defined(__SSE2__)
  while (end - p >= 16) {
    if (const unsigned n = widen_block(p, 0, end - p == 16, shuffle, q)) {
      p += n;
      continue;
    }
    // A longer character, or broken bytes: one character at a time past these sixteen.
    for (const unsigned char* const stop = p + 16; p < stop;)
      if (!widen_one(p, end, q)) return widen_rest(bytes.substr(static_cast<std::size_t>(p - begin)), q);
  }
  // Fewer than sixteen bytes left of a longer text: the sixteen that end it, of which those already
  // decoded are left out.
  if (p != end && end - begin >= 16) {
    const auto left = static_cast<unsigned>(end - p);
    if (widen_block(end - 16, 16 - left, true, shuffle, q) == left) return q;
  }
#endif
  return widen_rest(bytes.substr(static_cast<std::size_t>(p - begin)), q);
}

bool may_shuffle() {
#if defined(__SSE2__)
  return has_shuffle();
#else
  return false;
#endif
}

}  // namespace utf8_detail

char32_t* utf8_widen(std::string_view bytes, char32_t* q) {
  return utf8_detail::widen(bytes, q, utf8_detail::may_shuffle());
}

}  // namespace talmir
