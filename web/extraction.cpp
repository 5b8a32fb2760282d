#include "web/extraction.hpp"

#include <exception>

#include "extract/document.hpp"
#include "extract/errors.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "web/filename.hpp"
#include "web/messages.hpp"

namespace talmir::wsgitest {

std::optional<std::u32string> get_text(const Upload& upload) {
  if (!upload.name.extension) throw ExtractError("file name without extension");
  if (!upload.name.format) return std::nullopt;
  return document::text_of_document(upload.file.content, *upload.name.format);
}

std::optional<std::u32string> get_text(const FilePart& file) { return get_text(Upload(file)); }

namespace {

// Why the text of an upload could not be had, in the user's words: the file named as it was sent
// (valid UTF-8, escaped for the page) and what the user can do something about.
std::string unreadable(const Upload& upload, const std::exception_ptr& failure) {
  const UploadName& name = upload.name;
  std::string reason;
  if (upload.file.content.empty()) {
    reason = MSG_EMPTY_FILE;
  } else if (!name.allowed()) {
    reason = MSG_UNSUPPORTED_FILE;
  } else {
    reason = std::string(MSG_DAMAGED_FILE) + "." + utf8_encode(*name.extension);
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
  return std::string(MSG_UNREADABLE) + "«" + html_escape(utf8_encode(name.decoded)) + "»: " + reason;
}

}  // namespace

std::u32string text_of(const Upload& upload, const Extractor& extract) {
  std::optional<std::u32string> text;
  try {
    text = extract(upload);
  } catch (const ExtractError&) {
    throw UserError(unreadable(upload, std::current_exception()));
  }
  if (!text) throw UserError(unreadable(upload, nullptr));
  return std::move(*text);
}

}  // namespace talmir::wsgitest
