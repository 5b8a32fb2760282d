#pragma once
// The Document text of a file, the extractor chosen by its name's extension: the one place that
// knows which extension means which format, for the web service and for the command line alike.
#include <optional>
#include <string>
#include <string_view>

namespace talmir::document {

// The formats a document may be in.
enum class Format { Doc, Docx, Odt };

// The text after the last "." of a file name, lower-cased by Unicode's simple case mapping (so
// "DOCX" and "Docx" name the same format in any locale); nullopt when the name has no ".".
std::optional<std::u32string> extension_of(std::u32string_view filename);

// The format an extension (lower case, without the dot, as extension_of gives it) names; nullopt
// for any other extension.
std::optional<Format> format_of(std::u32string_view extension);

// The Document text of a file's bytes, read as the format its extension (as extension_of gives
// it) names. nullopt when there is no text: an extension other than the three, an .odt that is no
// ZIP archive, a .doc without its WordDocument or table stream. Throws the extractors' errors
// (extract/errors.hpp); an .odt saved with a password throws EncryptedError, with the message the
// reader failed with.
std::optional<std::u32string> text_of_document(std::string_view bytes, std::u32string_view extension);
// The same for a format known already.
std::optional<std::u32string> text_of_document(std::string_view bytes, Format format);

}  // namespace talmir::document
