#pragma once
// Safety limits for reading uploaded packages. Every upload is hostile until parsed: these bound
// the memory and work one document may cost. Passing a limit raises LimitError, which ends the
// extraction (it is never swallowed by the guards around optional parts).
#include <cstdint>

namespace talmir {

struct ExtractLimits {
  // Inflated size of one ZIP member, in bytes.
  std::uint64_t max_member_size = 256ull << 20;
  // Members listed in one ZIP archive.
  std::uint64_t max_members = 10'000;
  // Elements in one XML part: bounds the parse's work and what a reader keeps per element (the
  // parser four bytes per open element, the .docx reader 40 per paragraph; internal entities can
  // multiply elements beyond what the part's size suggests).
  std::uint64_t max_xml_elements = 16ull << 20;
  // Character data of one XML part after entity expansion, in bytes of UTF-8.
  std::uint64_t max_xml_text = 256ull << 20;
  // Code points of one document text. Nested paragraphs repeat their inner text, so a small part
  // could otherwise ask for an enormous text.
  std::uint64_t max_document_text = 64ull << 20;
};

}  // namespace talmir
