#pragma once
// Text of a Word 97-2003 binary document (.doc) in a compound file.
#include <optional>
#include <string>
#include <string_view>

#include "extract/cfb.hpp"
#include "extract/limits.hpp"

namespace talmir::docext {

// A Word binary document: the text of all its stories, in the order of the piece table, fields
// reduced to their results, empty lines replaced by EMPTY_PARAGRAPH_MARK. 8-bit pieces are code
// page 1252 whose control bytes mean what the same 16-bit code units mean, except the tab and the
// line breaks 0x0A to 0x0D, which stay themselves.
class docs : public cfb::cfb {
 public:
  explicit docs(const ExtractLimits& limits = {}) : limits_(limits) {}

  // The document text; nullopt when the compound file has no WordDocument stream or no table
  // stream of the name the document chooses. Throws EncryptedError on an encrypted document,
  // whose stored text would be ciphertext, OldFormatError on a Word 6.0/95 document (no table
  // stream, an older format version) and ExtractError on other damage.
  [[nodiscard]] std::optional<std::u32string> parse();

  // 16-bit stored text: little-endian code units, field characters as their markers, other
  // controls dropped, paragraph and cell ends as line feeds. Throws on an odd byte count.
  std::u32string unicode_to_utf8(std::string_view in_, bool check = false) const override;

 private:
  ExtractLimits limits_;  // max_document_text bounds the text at every stage (LimitError)
};

// The Document text of all text stories; nullopt ("false") when the compound file has no
// WordDocument stream or no table stream. Throws as docs::parse does.
std::optional<std::u32string> doc2text(std::string_view bytes);
std::optional<std::u32string> doc2text(std::string_view bytes, const ExtractLimits& limits);

// The two field passes over the assembled text, exposed for tests: pictures and controls removed
// whole, then every other field replaced by its result. Both run in time linear in the text.
std::u32string remove_picture_fields(std::u32string_view text);
std::u32string replace_fields_by_results(std::u32string_view text);

}  // namespace talmir::docext
