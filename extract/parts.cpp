#include "extract/detail/parts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/utf8.hpp"

namespace talmir::parts {

void parse_member(const zipread::Archive& archive, std::string_view name,
                  const xmlstream::Vocabulary& vocabulary, xmlstream::Handler& handler,
                  const ExtractLimits& limits) {
  xmlstream::parse_into(
      static_cast<std::size_t>(archive.size_of(name)),
      [&](char* buf, std::size_t size) { return archive.read_into(name, buf, size); }, vocabulary, handler,
      limits);
}

std::size_t room_for_text(const zipread::Archive& archive, std::string_view name, const ExtractLimits& limits) {
  return static_cast<std::size_t>(std::min(archive.size_of(name), limits.max_document_text + 1));
}

namespace {

class FirstTextReader final : public xmlstream::Handler {
 public:
  FirstTextReader(std::size_t names, bool children_only) : found_(names), children_only_(children_only) {}

  void start(xmlstream::Tag tag, std::string_view, const char*) override {
    const std::size_t parent_depth = depth_++;
    taking_ = nullptr;
    if (parent_depth == 0 || (children_only_ && parent_depth != 1) || tag.name == xmlstream::kOther) return;
    FirstText& f = found_[tag.name];
    if (f.found) return;
    f.found = true;
    taking_ = &f.text;
  }
  void end(xmlstream::Tag) override {
    --depth_;
    taking_ = nullptr;
  }
  void chars(std::string_view piece, xmlstream::Place place) override {
    if (taking_ && place == xmlstream::Place::Text) taking_->append(piece);
  }

  std::vector<FirstText> found_;

 private:
  const bool children_only_;
  std::size_t depth_ = 0;
  std::string* taking_ = nullptr;  // the text of the element opened last, when it is wanted
};

}  // namespace

std::vector<FirstText> first_texts(std::string_view xml, const xmlstream::Vocabulary& vocabulary,
                                   bool children_only, const ExtractLimits& limits) {
  FirstTextReader reader(vocabulary.names.size(), children_only);
  xmlstream::parse(xml, vocabulary, reader, limits);
  return std::move(reader.found_);
}

namespace {

// The properties found, each with its label; nullopt (missing set to the name lacking) when a
// name has no element.
std::optional<docxext::Properties> labelled(const std::vector<FirstText>& found,
                                            const xmlstream::Vocabulary& vocabulary,
                                            std::span<const std::u32string_view> labels,
                                            const xmlstream::Name*& missing) {
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (!found[i].found) {
      missing = &vocabulary.names[i];
      return std::nullopt;
    }
  docxext::Properties props;
  props.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::optional<std::u32string> value;
    if (!found[i].text.empty()) utf8_decode_append(value.emplace(), found[i].text);
    props.emplace_back(std::u32string(labels[i]), std::move(value));
  }
  return props;
}

}  // namespace

namespace {

bool continues(unsigned char b) { return (b & 0xC0) == 0x80; }

// Writes the code points of the bytes at q (never more than there are bytes) and returns the end.
// The parser hands over well-formed UTF-8 only; should anything else come, the rest goes through
// the lenient decoder, which reads well-formed text alike.
char32_t* widen(std::string_view bytes, char32_t* q) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  const unsigned char* p = begin;
  while (p < end) {
    const char32_t b = *p;
    const std::ptrdiff_t left = end - p;
    if (b < 0x80) {
      *q++ = b;
      ++p;
      // A lone ASCII byte (a space between words of another script) tries no run.
      if (p == end || *p >= 0x80) continue;
        // ASCII bytes never occur inside a multi-byte sequence: runs of them widen sixteen or eight
        // at a time.
#if defined(__SSE2__)
      while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(v) != 0) break;
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 4), _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 8), _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 12), _mm_unpackhi_epi16(high, zero));
        p += 16;
        q += 16;
      }
#endif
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

}  // namespace

void append_utf8(std::u32string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  out.resize(static_cast<std::size_t>(widen(bytes, out.data() + at) - out.data()));
}

void WideText::grow(std::size_t more) {
  // Doubling keeps the cost of growth to a constant per code point; realloc moves large blocks by
  // remapping their pages rather than copying them.
  const std::size_t cap = std::max({cap_ * 2, size_ + more, std::size_t{256}});
  if (cap > std::numeric_limits<std::size_t>::max() / sizeof(char32_t)) throw std::bad_alloc();
  void* grown = std::realloc(buf_, cap * sizeof(char32_t));
  if (!grown) throw std::bad_alloc();
  buf_ = static_cast<char32_t*>(grown);
  cap_ = cap;
}

void WideText::append(std::string_view utf8) {
  if (cap_ - size_ < utf8.size()) grow(utf8.size());
  size_ = static_cast<std::size_t>(widen(utf8, buf_ + size_) - buf_);
}

docxext::Properties properties_of(std::string_view xml, const xmlstream::Vocabulary& vocabulary,
                                  std::span<const std::u32string_view> labels, bool children_only,
                                  std::string_view what_lacks, const ExtractLimits& limits) {
  const xmlstream::Name* missing = nullptr;
  auto props = labelled(first_texts(xml, vocabulary, children_only, limits), vocabulary, labels, missing);
  if (!props)
    throw ExtractError(std::string(what_lacks) + "{" + std::string(vocabulary.namespaces[missing->ns]) + "}" +
                       std::string(missing->local));
  return std::move(*props);
}

std::optional<docxext::Properties> member_properties(const zipread::Archive& archive, std::string_view name,
                                                     const xmlstream::Vocabulary& vocabulary,
                                                     std::span<const std::u32string_view> labels,
                                                     bool children_only, const ExtractLimits& limits) {
  FirstTextReader reader(vocabulary.names.size(), children_only);
  parse_member(archive, name, vocabulary, reader, limits);
  const xmlstream::Name* missing = nullptr;
  return labelled(reader.found_, vocabulary, labels, missing);
}

}  // namespace talmir::parts
