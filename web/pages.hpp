#pragma once
// The pages the service answers with besides reports: the upload page, and the standard error
// pages of the application layer and the HTTP server, in Russian and without diagnostic detail.
#include <string>
#include <string_view>

#include "web/request.hpp"

namespace talmir::wsgitest {

// The upload page, served for every GET of "/" (made from upload_page.html when the library is
// built, jQuery inline).
extern const std::string_view UPLOAD_PAGE;

// The methods the route "/" answers; HEAD and OPTIONS are the application layer's own.
inline constexpr std::string_view ALLOWED_METHODS = "GET, HEAD, OPTIONS, POST";

// The 404, 405 (with its Allow header) and 500 answers of the application layer.
Response not_found();
Response method_not_allowed();
Response internal_error();
// A standard page for any other error status the HTTP server produces itself (400, 413, ...).
std::string error_page(int status);
// The status line's English reason phrase.
std::string_view reason_phrase(int status);

}  // namespace talmir::wsgitest
