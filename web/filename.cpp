#include "web/filename.hpp"

#include <utf8proc.h>

#include <array>
#include <stdexcept>

#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace talmir::wsgitest {
namespace {

// Reserved device names of the platform the server was made for; "_" goes in front of them on
// every platform, so that an archive made here unpacks safely there.
constexpr std::array<std::string_view, 11> _windows_device_files = {
    "CON", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "PRN", "NUL"};

// The complement of [A-Za-zа-яА-ЯёЁ0-9_.-]: true for a character the sanitiser removes.
constexpr bool _filename_strip(char32_t c) noexcept {
  const bool kept = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'а' && c <= U'я') ||
                    (c >= U'А' && c <= U'Я') || c == U'ё' || c == U'Ё' || (c >= U'0' && c <= U'9') ||
                    c == U'_' || c == U'.' || c == U'-';
  return !kept;
}

std::u32string nfkd(std::u32string_view text) {
  const std::string utf8 = utf8_encode(text);  // lone surrogates become U+FFFD, so this is valid
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  const auto len = static_cast<utf8proc_ssize_t>(utf8.size());
  constexpr auto options =
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE);
  const utf8proc_ssize_t need = utf8proc_decompose(bytes, len, nullptr, 0, options);
  if (need < 0) throw std::runtime_error(utf8proc_errmsg(need));
  std::vector<utf8proc_int32_t> buf(static_cast<std::size_t>(need));
  const utf8proc_ssize_t got = utf8proc_decompose(bytes, len, buf.data(), need, options);
  if (got < 0 || got > need) throw std::runtime_error("normalisation failed");
  return std::u32string(buf.begin(), buf.begin() + got);
}

// NFKD splits й, Й, ё and Ё into a base letter and a mark, which the strip would drop: a Russian
// name would come back misspelt ("Мой" as "Мои"). Those four are put back together; every other
// letter keeps its decomposition.
std::u32string recompose_short_i_and_yo(std::u32string_view text) {
  constexpr char32_t kBreve = 0x0306, kDiaeresis = 0x0308;
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (!out.empty()) {
      char32_t& base = out.back();
      if (c == kBreve && (base == U'и' || base == U'И')) {
        base = base == U'и' ? U'й' : U'Й';
        continue;
      }
      if (c == kDiaeresis && (base == U'е' || base == U'Е')) {
        base = base == U'е' ? U'ё' : U'Ё';
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

UploadName::UploadName(std::string_view sent_utf8)
    : sent(sent_utf8), decoded(utf8_decode(sent_utf8)), extension(extension_of(decoded)) {
  if (extension) format = document::format_of(*extension);
}

std::string UploadName::safe() const { return utf8_encode(secure_filename(decoded)); }

bool allowed_file(std::u32string_view filename) {
  const auto ext = extension_of(filename);
  if (!ext) return false;
  for (auto allowed : ALLOWED_EXTENSIONS)
    if (*ext == u32(allowed)) return true;
  return false;
}

bool allowed_file(std::string_view filename_utf8) { return allowed_file(utf8_decode(filename_utf8)); }

std::u32string secure_filename(std::u32string_view filename) {
  std::u32string text = recompose_short_i_and_yo(nfkd(filename));
  for (auto& c : text)
    if (c == U'\\' || c == U'/') c = U' ';

  // Runs of white space become one "_"; white space at the ends goes.
  std::u32string joined;
  joined.reserve(text.size());
  bool pending_gap = false;
  for (char32_t c : text) {
    if (is_space(c)) {
      pending_gap = !joined.empty();
      continue;
    }
    if (pending_gap) joined.push_back(U'_');
    pending_gap = false;
    joined.push_back(c);
  }

  std::u32string kept;
  kept.reserve(joined.size());
  for (char32_t c : joined)
    if (!_filename_strip(c)) kept.push_back(c);

  std::size_t first = 0, last = kept.size();
  while (first < last && (kept[first] == U'.' || kept[first] == U'_')) ++first;
  while (last > first && (kept[last - 1] == U'.' || kept[last - 1] == U'_')) --last;
  std::u32string result = kept.substr(first, last - first);

  if (!result.empty()) {
    // Only ASCII letters can spell a device name, and the kept set's other letters are Cyrillic,
    // so an ASCII upper-casing is the whole test.
    std::string stem;
    for (char32_t c : result.substr(0, result.find(U'.'))) {
      if (c > 0x7F) {
        stem.clear();
        break;
      }
      stem.push_back(static_cast<char>(c >= U'a' && c <= U'z' ? c - 0x20 : c));
    }
    for (auto device : _windows_device_files)
      if (stem == device) {
        result.insert(result.begin(), U'_');
        break;
      }
  }
  return result;
}

std::string secure_filename(std::string_view filename_utf8) {
  return utf8_encode(secure_filename(utf8_decode(filename_utf8)));
}

// Each name keeps its head. When the two do not fit, a name that takes at most half the room is
// kept whole and the other gets the rest; two longer names get half each. Neither name can push
// the other out, and the compared name, which tells the members of one archive apart, always
// keeps at least half the room (123 bytes).
std::string member_name(std::string_view original, std::string_view compared) {
  constexpr std::string_view kBetween = " vs ", kSuffix = ".html";
  constexpr std::size_t kRoom = MAX_MEMBER_NAME_BYTES - kBetween.size() - kSuffix.size();
  std::size_t keep_original = original.size(), keep_compared = compared.size();
  if (keep_original + keep_compared > kRoom) {
    constexpr std::size_t kHalf = kRoom / 2;
    if (keep_original <= kHalf)
      keep_compared = kRoom - keep_original;
    else if (keep_compared <= kHalf)
      keep_original = kRoom - keep_compared;
    else
      keep_original = kHalf, keep_compared = kRoom - kHalf;
  }
  std::string name(utf8_head(original, keep_original));
  name += kBetween;
  name += utf8_head(compared, keep_compared);
  name += kSuffix;
  return name;
}

}  // namespace talmir::wsgitest
