// multipart/form-data, parsed from the whole body once it has arrived. Parsing the complete body
// keeps the result independent of how the bytes were split on the way in.
#include "web/detail/multipart.hpp"

#include "web/detail/ascii.hpp"

namespace talmir::wsgitest {
namespace {

using ascii::iequals;
using ascii::trim;

struct Param {
  std::string_view name;
  std::string_view value;
};

// Splits "type; a=b; c="d;e"" into its parameters. A quoted value runs to the next quote:
// browsers escape quotes in file names as %22 and send backslashes as they are (old browsers send
// whole Windows paths), so a backslash is no escape here.
std::vector<Param> parameters(std::string_view header, std::string_view& first) {
  std::vector<Param> out;
  std::size_t i = header.find(';');
  first = trim(header.substr(0, i));
  while (i != std::string_view::npos && i < header.size()) {
    ++i;  // past ';'
    const std::size_t eq = header.find('=', i);
    const std::size_t semi = header.find(';', i);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi;  // a bare token: no value
      continue;
    }
    Param p{trim(header.substr(i, eq - i)), {}};
    std::size_t v = eq + 1;
    while (v < header.size() && (header[v] == ' ' || header[v] == '\t')) ++v;
    if (v < header.size() && header[v] == '"') {
      const std::size_t close = header.find('"', v + 1);
      if (close == std::string_view::npos) {
        p.value = header.substr(v + 1);
        i = std::string_view::npos;
      } else {
        p.value = header.substr(v + 1, close - v - 1);
        i = header.find(';', close);
      }
    } else {
      p.value = trim(header.substr(v, semi == std::string_view::npos ? semi : semi - v));
      i = semi;
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace

std::optional<std::string> form_boundary(std::string_view content_type) {
  std::string_view type;
  const auto params = parameters(content_type, type);
  if (!iequals(type, "multipart/form-data")) return std::nullopt;
  for (const auto& p : params)
    if (iequals(p.name, "boundary") && !p.value.empty() && p.value.size() <= 200) return std::string(p.value);
  return std::nullopt;
}

FormParse parse_form(std::string_view content_type, std::string_view body, std::size_t max_parts) {
  FormParse result;
  const auto boundary = form_boundary(content_type);
  if (!boundary) return result;  // not a form: no file parts

  const std::string delimiter = "--" + *boundary;
  const std::string next_delimiter = "\r\n" + delimiter;
  // The first delimiter opens the body or follows a preamble line.
  std::size_t at;
  if (body.substr(0, delimiter.size()) == delimiter) {
    at = delimiter.size();
  } else {
    at = body.find(next_delimiter);
    if (at == std::string_view::npos) {
      result.status = FormParse::Malformed;
      return result;
    }
    at += next_delimiter.size();
  }

  std::size_t parts = 0;
  for (;;) {
    if (body.substr(at, 2) == "--") return result;  // the closing delimiter; an epilogue may follow
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (body.substr(at, 2) != "\r\n") break;
    at += 2;

    const std::size_t headers_end = body.find("\r\n\r\n", at - 2);
    if (headers_end == std::string_view::npos) break;
    const std::size_t content_begin = headers_end + 4;
    const std::size_t content_end = body.find(next_delimiter, content_begin);
    if (content_end == std::string_view::npos) break;

    if (++parts > max_parts) {
      result.status = FormParse::TooManyParts;
      result.files.clear();
      return result;
    }

    std::string_view name, filename;
    bool has_name = false, has_filename = false;
    for (std::size_t line = at; line < headers_end + 2;) {
      const std::size_t eol = body.find("\r\n", line);
      const std::string_view header = body.substr(line, eol - line);
      line = eol + 2;
      const std::size_t colon = header.find(':');
      if (colon == std::string_view::npos || !iequals(trim(header.substr(0, colon)), "Content-Disposition"))
        continue;
      std::string_view disposition;
      for (const auto& p : parameters(header.substr(colon + 1), disposition)) {
        if (iequals(p.name, "name")) {
          name = p.value;
          has_name = true;
        }
        if (iequals(p.name, "filename")) {
          filename = p.value;
          has_filename = true;
        }
      }
      if (!iequals(disposition, "form-data")) has_name = false;
    }
    // Only parts that carry a file name are files; plain fields are not looked at.
    if (has_name && has_filename)
      result.files.emplace_back(std::string(name), std::string(filename),
                                body.substr(content_begin, content_end - content_begin));
    at = content_end + next_delimiter.size();
  }
  result.status = FormParse::Malformed;
  result.files.clear();
  return result;
}

}  // namespace talmir::wsgitest
