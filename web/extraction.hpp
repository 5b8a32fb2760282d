#pragma once
// The text of an upload, and the user's answer when it cannot be had.
#include <functional>
#include <optional>
#include <string>

#include "web/request.hpp"

namespace talmir::wsgitest {

// The Document text of an upload, the extractor chosen by the extension of its file name
// (document::text_of_document); nullopt when there is no text (an extension other than the three,
// an .odt that is no ZIP archive, a .doc without its streams). Throws when the name has no "." or
// the extractor fails (EncryptedError also for an .odt saved with a password).
std::optional<std::u32string> get_text(const FilePart& file);

// The text of an upload by `extract` (get_text or a substitute). Throws UserError with the reason
// when there is none: the extractor failed with an ExtractError (of whatever kind) or gave no
// text. Any other failure passes through unchanged.
std::u32string text_of(const FilePart& file,
                       const std::function<std::optional<std::u32string>(const FilePart&)>& extract);

}  // namespace talmir::wsgitest
