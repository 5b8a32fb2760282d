/*
 * Extracts the text of one .doc, .docx or .odt file to standard output as UTF-8, with the
 * extractor picked by the extension of the name after the last slash. No extension, an unknown
 * format, an extractor exception or no result each print one stderr line and return kNoText.
 */
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

#include "extract/document.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "tools/tdiff.hpp"

namespace tdiff {
namespace {

int no_text(const std::string& path, const char* reason) {
  std::fprintf(stderr, "tdiff extract: %s: %s\n", path.c_str(), reason);
  return kNoText;
}

}  // namespace

// The extractor is chosen by the file name's extension as the web service chooses it for an upload.
int cmd_extract(const Args& args) {
  if (args.size() != 1) return usage_of("extract");
  const std::string& path = args[0];
  const auto slash = path.rfind('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const auto ext = talmir::document::extension_of(talmir::utf8_decode(name));
  if (!ext) return no_text(path, "the file name has no extension");

  // The file is read before the format is checked, so an unreadable file exits with kBadInput even
  // when its extension is unknown.
  const std::string bytes = read_file_or_exit(path);
  const auto format = talmir::document::format_of(*ext);
  if (!format) return no_text(path, "not a .doc, .docx or .odt file");
  std::optional<std::u32string> text;
  try {
    text = talmir::document::text_of_document(bytes, *ext);
  } catch (const std::exception& e) {
    return no_text(path, e.what());
  }
  if (!text)
    return no_text(path, *format == talmir::document::Format::Doc ? "no WordDocument or table stream"
                                                                  : "not a ZIP archive");
  write_out(*text);
  return kOk;
}

}  // namespace tdiff
