#pragma once
// Upload file names: the accepted-extension test, the sanitiser that makes them safe to name
// archive members, and the member name of one report.
#include <cstddef>
#include <string>
#include <string_view>

#include "extract/document.hpp"

namespace talmir::wsgitest {

// The extensions accepted for an original (lower case, without the dot).
inline constexpr std::string_view ALLOWED_EXTENSIONS[] = {"doc", "odt", "docx"};

// The text after the last "." of a file name in lower case (Unicode mapping); nullopt without ".".
// The extractors are chosen by the same rule.
using document::extension_of;

// An upload's file name, read once for every check and step that needs it.
struct UploadName {
  explicit UploadName(std::string_view sent_utf8);
  std::string sent;                         // exactly as the client sent it
  std::u32string decoded;                   // read as UTF-8 (bytes that are not become U+FFFD)
  std::optional<std::u32string> extension;  // as extension_of gives it
  std::optional<document::Format> format;   // the format the extension names, if any
  // The extension is accepted (allowed_file).
  bool allowed() const { return format.has_value(); }
  // secure_filename of the name, as UTF-8.
  std::string safe() const;
};

// True when the name has a "." and the text after its last "." in lower case is accepted.
bool allowed_file(std::u32string_view filename);
bool allowed_file(std::string_view filename_utf8);

// A flat, safe file name: NFKD (й, Й, ё and Ё recomposed), path separators and white space to "_", only Latin
// and Cyrillic letters, digits, "_", "." and "-" kept, no dots or underscores at the ends, and a "_" in front of
// a reserved device name. May be empty.
std::u32string secure_filename(std::u32string_view filename);
std::string secure_filename(std::string_view filename_utf8);

// The longest member name of the ZIP answer, in bytes of UTF-8: what common file systems take.
inline constexpr std::size_t MAX_MEMBER_NAME_BYTES = 255;

// The ZIP member name of one report: "<original> vs <compared>.html" of two sanitised names, each
// cut at a character boundary so that the whole takes at most MAX_MEMBER_NAME_BYTES; the room is
// shared as member_name in filename.cpp describes.
std::string member_name(std::string_view original, std::string_view compared);

}  // namespace talmir::wsgitest
