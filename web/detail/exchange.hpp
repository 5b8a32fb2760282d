#pragma once
// From a complete request to the bytes of its answer, with no socket in sight: the request target
// decoded and placed under the mount point, the form parsed, HEAD answered as GET without the
// body, the answer compressed when the client takes gzip, and the status line and header fields
// written out. The connection hands a request over as a Work and writes back the Answer. The
// handler may answer later, from another thread (a comparison is answered by its last job): the
// rest of the step then runs there.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "web/request.hpp"
#include "web/serve.hpp"

namespace talmir::wsgitest::detail {

// A complete request as the loop hands it to a worker.
struct Work {
  std::string method;
  std::string target;
  std::string content_type;
  std::string body;
  bool head = false;  // answered like GET, without the body
  bool gzip_accepted = false;
  bool keep_alive = false;
  std::shared_ptr<std::atomic<bool>> abandoned;
};

// An answer ready for the wire.
struct Answer {
  std::string head;  // status line and header fields, up to the blank line
  std::string body;  // empty for HEAD
  bool close = false;
  // What the answer's memory is counted against (Response::charge), let go with the answer.
  std::shared_ptr<MemoryCharge> charge;
};

// The path of a request target: the query cut off, %XX escapes decoded (a stray "%" stays as it
// is), and for an absolute target ("http://host/path") the part after the authority.
std::string target_path(std::string_view target);

// Where `path` lands below the mount point ("" or "/name"); nullopt when it is outside it.
std::optional<std::string> below_mount(const std::string& mount_point, const std::string& path);

// Media types worth compressing: the report, the page, the messages and error pages.
bool compressible(std::string_view content_type);

// The standard error page with its status.
Response page(int status);

// The wire form of an application answer (or of one of the server's own pages); `gzipped` says
// the body has been compressed already. The server states the length, the connection's fate and
// the encoding itself: the application's own fields for those are dropped.
Answer serialize(Response r, bool head, bool gzipped, bool keep_alive);

// A handler that answers at once, as an asynchronous one.
Server::AsyncHandler replying_at_once(Server::Handler handler);

// The step a worker takes for each request. Safe to use from every worker at once.
class Exchange {
 public:
  using Done = std::function<void(Answer)>;

  Exchange(Server::AsyncHandler handler, std::string mount_point, const ServerSettings& settings,
           std::string url_scheme = "http")
      : handle_(std::move(handler)),
        mount_(std::move(mount_point)),
        scheme_(std::move(url_scheme)),
        settings_(settings) {}

  // The whole request, from the form to the bytes of the answer; the body is taken from `w`.
  // `done` gets the answer once, on the thread the handler replies on (this one, or later
  // another). Never throws: a failure is the 500 page, and without memory even for that the bare
  // status; a handler that drops its reply unanswered gets the 500 page sent for it.
  void answer(Work w, Done done) noexcept;
  // The same, waiting here for the answer (for a handler that replies on this thread, or soon).
  Answer answer(Work& w);

 private:
  struct Pending;
  void finish(Pending& p, Response r) noexcept;
  bool compress(Response& r, bool comparison);

  Server::AsyncHandler handle_;
  std::string mount_;
  std::string scheme_;
  ServerSettings settings_;
  // The last answer compressed that was no comparison, plain and packed.
  std::mutex gzip_cache_mutex_;
  std::string gzip_cache_plain_, gzip_cache_packed_;
};

}  // namespace talmir::wsgitest::detail
