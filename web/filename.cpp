// Upload file names: the accepted-extension test and the sanitiser that makes them safe to name
// archive members.
#include <utf8proc.h>

#include <array>
#include <stdexcept>

#include "compare/unicode.hpp"
#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

// Reserved device names of the platform the server was made for; "_" goes in front of them on
// every platform, so that an archive made here unpacks safely there.
constexpr std::array<std::string_view, 11> _windows_device_files = {
    "CON", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "PRN", "NUL"};

// The complement of [A-Za-zа-яА-ЯёЁ0-9_.-]: true for a character the sanitiser removes.
constexpr bool _filename_strip(char32_t c) noexcept {
  const bool kept = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
                    (c >= U'а' && c <= U'я') || (c >= U'А' && c <= U'Я') || c == U'ё' ||
                    c == U'Ё' || (c >= U'0' && c <= U'9') || c == U'_' || c == U'.' || c == U'-';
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

// The text after the last ".", in lower case; nullopt when there is no ".".
std::optional<std::u32string> lower_extension(std::u32string_view filename) {
  const auto dot = filename.rfind(U'.');
  if (dot == std::u32string_view::npos) return std::nullopt;
  std::u32string ext(filename.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return ext;
}

}  // namespace

std::optional<std::u32string> extension_of(std::u32string_view filename) {
  return lower_extension(filename);
}

bool allowed_file(std::u32string_view filename) {
  const auto ext = lower_extension(filename);
  if (!ext) return false;
  for (auto allowed : ALLOWED_EXTENSIONS)
    if (*ext == u32(allowed)) return true;
  return false;
}

bool allowed_file(std::string_view filename_utf8) { return allowed_file(utf8_decode(filename_utf8)); }

std::u32string secure_filename(std::u32string_view filename) {
  std::u32string text = nfkd(filename);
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

}  // namespace talmir::wsgitest
