#pragma once
// The text of an upload, and the user's answer when it cannot be had.
#include <functional>
#include <optional>
#include <string>

#include "web/filename.hpp"
#include "web/request.hpp"

namespace talmir::wsgitest {

// One file part of the form with its name read once: what every check and step of a request
// looks at.
struct Upload {
  explicit Upload(const FilePart& f) : file(f), name(f.filename) {}
  const FilePart& file;
  UploadName name;
};

// The Document text of an upload, the extractor chosen by the extension of its file name;
// nullopt when there is no text (an extension other than the three, an .odt that is no ZIP
// archive, a .doc without its streams). Throws when the name has no "." or the extractor fails
// (EncryptedError also for an .odt saved with a password).
std::optional<std::u32string> get_text(const Upload& upload);
std::optional<std::u32string> get_text(const FilePart& file);

// What takes the text of an upload: get_text, or a substitute.
using Extractor = std::function<std::optional<std::u32string>(const Upload&)>;

// The text of an upload by `extract`. Throws UserError with the reason when there is none: the
// extractor failed with an ExtractError (of whatever kind) or gave no text. Any other failure
// passes through unchanged.
std::u32string text_of(const Upload& upload, const Extractor& extract);

}  // namespace talmir::wsgitest
