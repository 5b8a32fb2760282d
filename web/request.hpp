#pragma once
// A request as the application sees it and the response it gives, independent of the HTTP server,
// so that the whole service can be driven in process: build a Request, call App::handle, look at
// the Response.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talmir::wsgitest {

// One file part of a multipart form: the field it came in, the client's file name exactly as
// sent (UTF-8 bytes; empty for a part sent without a chosen file) and the file's bytes.
struct FilePart {
  std::string name;
  std::string filename;
  std::string content;
};

struct Request {
  std::string method = "GET";
  std::string path = "/";           // below the mount point (script_name)
  std::string script_name;          // the URL prefix the service is mounted at ("" = root)
  std::string url_scheme = "http";  // the scheme the server reports to the application
  std::vector<FilePart> files;      // every file part, in arrival order
  // Set by the server once the client has gone (closed or reset its connection), so the work
  // done for it can stop early; null when nobody will ever set it.
  std::shared_ptr<const std::atomic<bool>> abandoned;

  const FilePart* first_file(std::string_view field) const;
  std::vector<const FilePart*> all_files(std::string_view field) const;
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;

  // The value of a header (case-insensitive name), or nullptr.
  const std::string* header(std::string_view name) const;
};

}  // namespace talmir::wsgitest
