#include "web/detail/connection.hpp"

#include <boost/beast/http/string_body.hpp>

#include "web/detail/ascii.hpp"
#include "web/detail/gzip.hpp"

namespace talmir::wsgitest::detail {

template class Connection<tcp::socket>;

bool framed(const RequestParser::value_type& req) {
  std::size_t hosts = 0;
  bool coded = false;
  std::size_t chunked = 0;    // how often chunked is named
  bool chunked_last = false;  // the last coding named is chunked
  for (const auto& field : req) {
    if (field.name() == http::field::host) ++hosts;
    if (field.name() != http::field::transfer_encoding) continue;
    // Several fields are one list, in order; a list's elements may be empty.
    std::string_view rest = field.value();
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view coding = ascii::trim(rest.substr(0, comma));
      if (!coding.empty()) {
        coded = true;
        chunked_last = ascii::iequals(coding, "chunked");
        if (chunked_last) ++chunked;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (req.version() >= 11 && hosts != 1) return false;
  if (!coded) return true;
  // A coding other than chunked last leaves the length to the connection's end, which a request
  // cannot use; chunked twice is framed twice.
  return req.count(http::field::content_length) == 0 && chunked == 1 && chunked_last;
}

int refusal_status(const error_code& ec, std::size_t parsed, std::string_view unparsed,
                   const ServerSettings& s) {
  if (ec == http::error::header_limit) {
    // A request line that alone does not fit is a target too long. The parser takes the request
    // line and each whole field out of the buffer as soon as they are complete, so once it has
    // taken anything the line did fit and a field is what overflowed. Only the bytes within the
    // limit count: how much more the last read brought in depends on the client's timing.
    if (parsed > 0) return 431;
    return unparsed.substr(0, s.max_header_bytes).find('\n') == std::string_view::npos ? 414 : 431;
  }
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::bad_alloc) return 500;
  return 400;
}

Work work_of(RequestParser& parser, bool keep_alive) {
  auto& req = parser.get();
  Work w;
  w.method = std::string(req.method_string());
  w.target = std::string(req.target());
  w.content_type = std::string(req[http::field::content_type]);
  w.head = req.method() == http::verb::head;
  w.gzip_accepted = accepts_gzip(req[http::field::accept_encoding]);
  w.keep_alive = keep_alive;
  w.body = std::move(req.body().bytes);
  return w;
}

}  // namespace talmir::wsgitest::detail
