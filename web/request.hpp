#pragma once
// A request as the application sees it and the response it gives, independent of the HTTP server,
// so that the whole service can be driven in process: build a Request, call App::handle, look at
// the Response.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talmir::wsgitest {

// One file part of a multipart form: the field it came in, the client's file name exactly as
// sent (UTF-8 bytes; empty for a part sent without a chosen file) and the file's bytes. The bytes
// are a view into the body the request owns (Request::body): an upload is held once, however
// many steps look at it.
struct FilePart {
  std::string name;
  std::string filename;
  std::string_view content;

  FilePart() = default;
  FilePart(std::string field, std::string file_name, std::string_view bytes)
      : name(std::move(field)), filename(std::move(file_name)), content(bytes) {}
  FilePart(std::string field, std::string file_name, const char* bytes)
      : FilePart(std::move(field), std::move(file_name), std::string_view(bytes)) {}
  // A view into bytes that are about to go would dangle: a part is made from bytes that stay.
  FilePart(std::string field, std::string file_name, std::string&& bytes) = delete;
};

// A file part with bytes of its own, for requests made in process (tests, tools, benchmarks).
struct UploadedFile {
  std::string name;
  std::string filename;
  std::string content;
};

struct Request {
  std::string method = "GET";
  std::string path = "/";  // below the server's mount point
  // The mount point (URL prefix, "" for the root) and the URL scheme the server was started with,
  // reported with every request: the program starts its server with an empty prefix and the scheme
  // "https" (it speaks plain HTTP behind whatever terminates TLS). The application answers the
  // same whatever they say; they are the server's contract with any application it serves.
  std::string script_name;
  std::string url_scheme = "http";
  // The bytes the file parts view (the request's body); shared, so that a copy of the request
  // views the same bytes.
  std::shared_ptr<const std::string> body;
  std::vector<FilePart> files;  // every file part, in arrival order
  // Set by the server once the client has gone (closed or reset its connection), so the work
  // done for it can stop early; null when nobody will ever set it.
  std::shared_ptr<const std::atomic<bool>> abandoned;

  const FilePart* first_file(std::string_view field) const;
  std::vector<const FilePart*> all_files(std::string_view field) const;
};

// A POST of the given files, made in process: their bytes laid one after another into the
// request's body, and a file part viewing each.
Request form_post(std::vector<UploadedFile> files);

// Memory an answer holds, counted against a budget of the application's for as long as the answer
// lives: the server tells it of the copy it makes of the body on the way out (the compressed one),
// and lets it go once the answer's bytes are written.
class MemoryCharge {
 public:
  virtual ~MemoryCharge() = default;
  // The answer now holds `bytes`. The copy is made whatever the budget says (refusing an answer
  // already made would waste it), so this may pass the budget for the moment the copy takes.
  virtual void holds(std::uint64_t bytes) noexcept = 0;
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
  // What the body's memory is counted against; null when nothing counts it.
  std::shared_ptr<MemoryCharge> charge;

  // The value of a header (case-insensitive name), or nullptr.
  const std::string* header(std::string_view name) const;
};

// Where a request's answer goes: called once, from whichever thread has the answer.
using Reply = std::function<void(Response)>;

}  // namespace talmir::wsgitest
