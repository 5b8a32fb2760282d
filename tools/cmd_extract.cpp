#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include "extract/docext.hpp"
#include "extract/docxext.hpp"
#include "extract/odtext.hpp"
#include "extract/zipread.hpp"
#include "tools/tdiff.hpp"

namespace tdiff {
namespace {

int no_text(const std::string& path, const char* reason) {
  std::fprintf(stderr, "tdiff extract: %s: %s\n", path.c_str(), reason);
  return kNoText;
}

}  // namespace

// Chooses the extractor by the file name's extension, as the web service does for an upload.
int cmd_extract(const Args& args) {
  if (args.size() != 1) return kUsage;
  const std::string& path = args[0];
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return no_text(path, "the file name has no extension");
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });

  const std::string bytes = read_file_or_exit(path);
  std::optional<std::u32string> text;
  try {
    if (ext == "docx") {
      text = talmir::docxext::get_docx_text(bytes);
    } else if (ext == "doc") {
      text = talmir::docext::doc2text(bytes);
      if (!text) return no_text(path, "no WordDocument or table stream");
    } else if (ext == "odt") {
      if (!talmir::zipread::is_zipfile(bytes)) return no_text(path, "not a ZIP archive");
      talmir::odtext::OdfReader reader(bytes);
      reader.showManifest();
      text = reader.getContents();
    } else {
      return no_text(path, "not a .doc, .docx or .odt file");
    }
  } catch (const std::exception& e) {
    return no_text(path, e.what());
  }
  write_out(*text);
  return kOk;
}

}  // namespace tdiff
