#include "web/extraction.hpp"

#include <exception>

#include "extract/document.hpp"
#include "extract/errors.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "web/filename.hpp"
#include "web/messages.hpp"

namespace talmir::wsgitest {

std::optional<std::u32string> get_text(const FilePart& file) {
  const auto ext = extension_of(utf8_decode(file.filename));
  if (!ext) throw ExtractError("file name without extension");
  return document::text_of_document(file.content, *ext);
}

namespace {

// Why the text of an upload could not be had, in the user's words: the file named as it was sent
// (valid UTF-8, escaped for the page) and what the user can do something about.
std::string unreadable(const FilePart& file, const std::exception_ptr& failure) {
  const std::u32string name = utf8_decode(file.filename);
  std::string reason;
  const auto ext = extension_of(name);
  if (file.content.empty()) {
    reason = MSG_EMPTY_FILE;
  } else if (!ext || !allowed_file(std::u32string_view(name))) {
    reason = MSG_UNSUPPORTED_FILE;
  } else {
    reason = std::string(MSG_DAMAGED_FILE) + "." + utf8_encode(*ext);
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const EncryptedError&) {
      reason = MSG_ENCRYPTED_FILE;
    } catch (const OldFormatError&) {
      reason = MSG_OLD_WORD_FILE;
    } catch (const LimitError&) {
      reason = MSG_TOO_LARGE_FILE;
    } catch (const ExtractError&) {
    }
  }
  return std::string(MSG_UNREADABLE) + "«" + html_escape(utf8_encode(name)) + "»: " + reason;
}

}  // namespace

std::u32string text_of(const FilePart& file,
                       const std::function<std::optional<std::u32string>(const FilePart&)>& extract) {
  std::optional<std::u32string> text;
  try {
    text = extract(file);
  } catch (const ExtractError&) {
    throw UserError(unreadable(file, std::current_exception()));
  }
  if (!text) throw UserError(unreadable(file, nullptr));
  return std::move(*text);
}

}  // namespace talmir::wsgitest
