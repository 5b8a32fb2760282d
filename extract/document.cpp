/*
 * Maps a file name's extension to one of three formats and passes the bytes to that format's
 * extractor. An .odt must first be a ZIP archive, and when its reader fails with any error other
 * than a limit, the package manifest is checked so that a password-saved file raises
 * EncryptedError with the reader's message. extension_of feeds format_of, and text_of_document
 * also takes a Format directly.
 */
#include "extract/document.hpp"

#include <utf8proc.h>

#include "extract/detail/parts.hpp"
#include "extract/detail/zipread.hpp"
#include "extract/docext.hpp"
#include "extract/docxext.hpp"
#include "extract/errors.hpp"
#include "extract/odtext.hpp"

namespace talmir::document {
namespace {

// An OpenDocument package saved with a password keeps its parts encrypted, which its manifest
// records for each of them; the reader meets them only as XML that is not well-formed.
bool odf_is_encrypted(std::string_view package) {
  // Any ExtractError while opening the archive or reading the manifest counts as not encrypted, so
  // odt_text rethrows the reader's own error.
  try {
    const zipread::Archive archive(package);
    static constexpr std::string_view kNamespaces[] = {"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"};
    static constexpr xmlstream::Name kNames[] = {{0, "encryption-data"}};
    return parts::first_texts(archive.read("META-INF/manifest.xml"), {kNamespaces, kNames}, false, {})[0].found;
  } catch (const ExtractError&) {
    return false;
  }
}

std::optional<std::u32string> odt_text(std::string_view bytes) {
  if (!zipread::is_zipfile(bytes)) return std::nullopt;
  odtext::OdfReader reader(bytes);
  reader.showManifest();
  try {
    return reader.getContents();
  } catch (const LimitError&) {
    throw;
  } catch (const ExtractError& e) {
    if (odf_is_encrypted(bytes)) throw EncryptedError(e.what());
    throw;
  }
}

}  // namespace

std::optional<std::u32string> extension_of(std::u32string_view filename) {
  // rfind takes only the last dot: "report.v2.DOCX" gives "docx", and "name." gives an empty
  // extension, not nullopt.
  const auto dot = filename.rfind(U'.');
  if (dot == std::u32string_view::npos) return std::nullopt;
  std::u32string ext(filename.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return ext;
}

std::optional<Format> format_of(std::u32string_view extension) {
  if (extension == U"docx") return Format::Docx;
  if (extension == U"doc") return Format::Doc;
  if (extension == U"odt") return Format::Odt;
  return std::nullopt;
}

std::optional<std::u32string> text_of_document(std::string_view bytes, std::u32string_view extension) {
  const auto format = format_of(extension);
  if (!format) return std::nullopt;
  return text_of_document(bytes, *format);
}

std::optional<std::u32string> text_of_document(std::string_view bytes, Format format) {
  switch (format) {
    case Format::Docx:
      return docxext::get_docx_text(bytes);
    case Format::Doc:
      return docext::doc2text(bytes);
    case Format::Odt:
      return odt_text(bytes);
  }
  // Reached only for a value outside the three enumerators.
  return std::nullopt;
}

}  // namespace talmir::document
