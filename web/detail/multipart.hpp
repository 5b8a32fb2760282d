#pragma once
// The file parts of a multipart/form-data body.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/request.hpp"

namespace talmir::wsgitest {

struct FormParse {
  enum Status { Ok, Malformed, TooManyParts };
  Status status = Ok;
  std::vector<FilePart> files;  // parts with a file name, in arrival order, viewing the body
};

// The boundary of a multipart/form-data media type; nullopt for any other type.
std::optional<std::string> form_boundary(std::string_view content_type);

// The file parts of a complete body. A body of another media type has none (status Ok); a form
// that breaks off or lacks its closing delimiter is Malformed; more than max_parts parts (fields
// included) is TooManyParts. The parts' bytes are views into `body`, which the caller keeps.
FormParse parse_form(std::string_view content_type, std::string_view body, std::size_t max_parts);

}  // namespace talmir::wsgitest
