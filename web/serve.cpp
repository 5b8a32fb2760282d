// The HTTP adapter: one event loop reads requests and writes answers for every connection, and a
// fixed pool of workers runs complete requests through the application object. A slow or hostile
// client therefore costs a socket and a small buffer; only a request that has fully arrived takes
// a worker, and the worker hands its answer back to the loop to be written.
#include "web/serve.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "web/allocator.hpp"
#include "web/detail/ascii.hpp"
#include "web/detail/gzip.hpp"
#include "web/detail/multipart.hpp"
#include "web/openfiles.hpp"
#include "web/pages.hpp"

namespace talmir::wsgitest {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr int kMaxThreads = 1024;

// Decimal digits only, nothing around them, within [lo, hi].
std::optional<long> parse_number(const std::string& text, long lo, long hi) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::string quoted(const std::string& s) { return "«" + s + "»"; }

// Why host:port could not be bound, in the words the control window shows the operator.
std::string listen_failure(const std::string& host, const std::string& port, int err) {
  const std::string where = quoted(host + ":" + port);
  switch (err) {
    case EADDRINUSE:
      return "порт " + port + " уже занят";
    case EACCES:
      return "нет прав открыть порт " + port;
    case EADDRNOTAVAIL:
      return "адрес " + quoted(host) + " не принадлежит этому компьютеру";
    default:
      return "не удалось открыть " + where + " (код ошибки " + std::to_string(err) + ")";
  }
}

void check_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || host.empty()) {
    if (result) ::freeaddrinfo(result);
    throw std::runtime_error("неизвестный адрес " + quoted(host));
  }
  ::freeaddrinfo(result);
}

using ascii::lower;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The path of a request target: the query cut off, %XX escapes decoded (a stray "%" stays as it
// is), and for an absolute target ("http://host/path") the part after the authority.
std::string target_path(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (const auto scheme = target.find("://"); scheme != std::string_view::npos && target[0] != '/') {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() + 0 && hex_value(target[i + 1]) >= 0 &&
        hex_value(target[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_value(target[i + 1]) * 16 + hex_value(target[i + 2])));
      i += 2;
    } else {
      path.push_back(target[i]);
    }
  }
  return path;
}

// Media types worth compressing: the report, the page, the messages and error pages.
bool compressible(std::string_view content_type) {
  return content_type.substr(0, 5) == "text/" || content_type.substr(0, 21) == "application/xhtml+xml";
}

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
};

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
}

// The wire form of an application answer (or of one of the server's own pages); `gzipped` says
// the body has been compressed already.
Answer serialize(Response r, bool head, bool gzipped, bool keep_alive) {
  Answer a;
  a.close = !keep_alive;
  const bool text = compressible(r.content_type);
  a.head = status_line(r.status);
  a.head += "Content-Type: " + r.content_type + "\r\n";
  for (const auto& [name, value] : r.headers) {
    // The length is the server's to state (HEAD's comes from the body a GET would carry); the
    // application's own connection handling has no say over this one.
    if (ascii::iequals(name, "Content-Length") || ascii::iequals(name, "Connection") ||
        ascii::iequals(name, "Transfer-Encoding") || ascii::iequals(name, "Content-Type"))
      continue;
    a.head += name + ": " + value + "\r\n";
  }
  if (gzipped) a.head += "Content-Encoding: gzip\r\n";
  if (text) a.head += "Vary: Accept-Encoding\r\n";
  a.head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  a.head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!head) a.body = std::move(r.body);
  return a;
}

Response page(int status) {
  Response r;
  r.status = status;
  r.body = error_page(status);
  return r;
}

// A request body that takes memory as its bytes arrive. A declared length is not reserved up
// front (a client may declare 256 MiB and send nothing); the buffer doubles as bytes come, but
// never past the declared length or, for a chunked body, the body limit, so a body refused at the
// limit has never held more than the limit.
struct HeldBody {
  struct value_type {
    std::string bytes;
    std::size_t limit = 0;  // the most a body may hold (max_body_bytes); set before parsing
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    // The parser makes its reader before the limit is set; the body's first byte comes after this.
    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      bound_ = body_.limit;
      if (length && *length < bound_) bound_ = static_cast<std::size_t>(*length);
      ec = {};
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, error_code& ec) {
      std::string& bytes = body_.bytes;
      const std::size_t extra = asio::buffer_size(buffers);
      // The parser stops a body at its length and at the limit before it gets here.
      if (extra > bound_ - bytes.size()) {
        ec = http::error::body_limit;
        return 0;
      }
      if (bytes.size() + extra > bytes.capacity()) grow(bytes.size() + extra);
      for (const auto b : beast::buffers_range_ref(buffers))
        bytes.append(static_cast<const char*>(b.data()), b.size());
      ec = {};
      return extra;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    // Twice the room, at least `need`; once a further doubling would pass the bound, the bound
    // itself. The last step is then taken from at most half the bound, so that the old block and
    // the copy in the new one never hold more than the bound together (a step from just under
    // the bound to the bound would hold twice the bound for a moment). A fresh string is
    // reserved exactly: std::string's own reserve may double past the size asked for.
    void grow(std::size_t need) {
      constexpr std::size_t kFirst = 4096;
      std::size_t room = std::max({need, 2 * body_.bytes.capacity(), kFirst});
      if (room > bound_ / 2) room = bound_;  // need is within the bound: put() checked
      std::string fresh;
      fresh.reserve(room);
      fresh.append(body_.bytes);
      body_.bytes.swap(fresh);
    }

    value_type& body_;
    std::size_t bound_ = 0;
  };
};

// The bytes of request bodies held at once, for every connection together (loop thread only).
// Each connection holds a share that follows what it has received, and gives it all back when its
// request is answered or refused.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  std::size_t limit() const { return limit_; }
  // Moves a share to `bytes` in all; false, and the share unchanged, when that would pass the
  // budget. Exactly filling it is allowed.
  bool hold(std::size_t& share, std::size_t bytes) {
    if (bytes <= share) return true;
    const std::size_t more = bytes - share;
    if (more > limit_ - held_) return false;
    held_ += more;
    share = bytes;
    return true;
  }
  void release(std::size_t& share) {
    held_ -= share;
    share = 0;
  }

 private:
  std::size_t limit_;
  std::size_t held_ = 0;
};

class Connection;

// Everything the server holds (Server::Impl is this under the name the header gives it).
struct State {
  Server::Handler handle;
  std::string prefix;
  std::string scheme;
  ServerSettings settings;
  int port = 0;

  // Loop-thread state. It is declared before the loop so that connections destroyed with the
  // loop's pending handlers still find it.
  std::unordered_set<Connection*> open;
  // Connections waiting for a request's headers, longest waiting first: the first to go when a
  // new client comes at the connection cap.
  std::list<Connection*> waiting;
  std::size_t max_connections = 0;
  BodyBudget bodies;
  bool accepting = false;
  bool stopping = false;
  std::atomic<bool> stop_requested{false};

  asio::io_context loop{1};
  tcp::acceptor acceptor{loop};
  asio::steady_timer accept_retry{loop};
  // A client accepted at the cap while no connection was waiting for its headers; it is served
  // once a connection closes (only one: accepting stops meanwhile).
  std::optional<tcp::socket> parked;
  std::unique_ptr<asio::thread_pool> workers;
  std::size_t workers_count = 0;

  // Worker state for compression: the last answer compressed that was no comparison.
  std::mutex gzip_cache_mutex;
  std::string gzip_cache_plain, gzip_cache_packed;
  // Keeps the loop running while every connection waits on a worker and nothing else is pending.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> serving;

  State(Server::Handler h, std::string p, std::string s, const ServerSettings& st)
      : handle(std::move(h)),
        prefix(std::move(p)),
        scheme(std::move(s)),
        settings(st),
        max_connections(st.max_connections ? st.max_connections : connections_for_open_files(open_file_limit())),
        bodies(st.max_bodies_held) {}
  ~State() { retire_workers(); }

  void retire_workers() {
    if (!workers) return;
    workers->stop();  // requests not yet started are dropped; those running see `abandoned`
    workers->join();
    workers.reset();
  }

  // Where the request lands below the mount point; nullopt when it is outside the mount point.
  std::optional<std::string> app_path(const std::string& path) const {
    if (prefix.empty()) return path;
    if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rest = path.substr(prefix.size());
    if (rest.empty()) return std::string("/");
    if (rest[0] != '/') return std::nullopt;
    return rest;
  }

  // On a worker: the whole request, from the form to the bytes of the answer.
  Answer work(Work& w) noexcept {
    try {
      Response r;
      bool refused = false;
      const auto path = app_path(target_path(w.target));
      if (!path) {
        r = not_found();
      } else {
        Request request;
        if (w.method == "POST") {
          // The request owns the body and its file parts view it: the upload is held once.
          request.body = std::make_shared<const std::string>(std::move(w.body));
          FormParse form = parse_form(w.content_type, *request.body, settings.max_form_parts);
          if (form.status != FormParse::Ok) {
            r = page(form.status == FormParse::TooManyParts ? 413 : 400);
            refused = true;
          }
          request.files = std::move(form.files);
        }
        if (!refused) {
          w.body = std::string();
          // HEAD is answered as GET would be, so that its length is that of the same (possibly
          // compressed) body; the body is then left out.
          request.method = w.head ? "GET" : w.method;
          request.path = *path;
          request.script_name = prefix;
          request.url_scheme = scheme;
          request.abandoned = w.abandoned;
          r = handle(request);
        }
      }
      const bool gzipped = w.gzip_accepted && compress(r, w.method == "POST");
      return serialize(std::move(r), w.head, gzipped, w.keep_alive && !refused);
    } catch (...) {
    }
    try {
      return serialize(page(500), w.head, false, false);
    } catch (...) {
    }
    // Not even a small page could be built (memory exhausted): the bare status.
    Answer a;
    a.head = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    a.close = true;
    return a;
  }

  // Compresses a text answer in place unless it is too small to gain; false when it is left as it
  // is. Whether and how an answer is compressed depends on its bytes and the settings alone, never
  // on timing: the same request always gets the same bytes, and HEAD agrees with GET. The last
  // answer that was no comparison (the upload page, messages, error pages) is kept compressed,
  // which makes the upload page a copy; a report is rarely asked for twice and would only hold
  // memory there.
  bool compress(Response& r, bool comparison) {
    if (settings.gzip_level <= 0 || !compressible(r.content_type) || r.body.size() < settings.gzip_min_bytes)
      return false;
    const int level = std::min(settings.gzip_level, 9);
    if (!comparison) {
      {
        std::lock_guard<std::mutex> lock(gzip_cache_mutex);
        if (gzip_cache_plain == r.body) {
          r.body = gzip_cache_packed;
          return true;
        }
      }
      std::string packed = gzip(r.body, level);
      std::lock_guard<std::mutex> lock(gzip_cache_mutex);
      gzip_cache_plain = std::move(r.body);
      gzip_cache_packed = packed;
      r.body = std::move(packed);
      return true;
    }
    r.body = gzip(r.body, level);
    return true;
  }

  void accept();
  void closed(Connection* c, bool resume);
  void shut_down();
};

// One client connection, owned by the loop's pending handlers (and, while its request is worked
// on, by the worker's job). Every member is touched on the loop thread only.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(State& server, tcp::socket socket)
      : server_(server), s_(server.settings), socket_(std::move(socket)), timer_(server.loop) {
    server_.open.insert(this);
  }
  ~Connection() {
    if (closed_) return;
    release();
    stop_waiting();
    server_.closed(this, false);
  }

  void start() {
    enter(Phase::Idle);
    read();
  }

  // Closes the socket at once; a request being worked on is marked abandoned.
  void close() {
    if (closed_) return;
    closed_ = true;
    release();
    stop_waiting();
    if (abandoned_) abandoned_->store(true);
    error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    server_.closed(this, true);
  }

 private:
  enum class Phase { Idle, Header, Body, Working, Writing, Lingering };

  // ---- reading --------------------------------------------------------------------------------

  void read() {
    if (read_pending_ || closed_) return;
    read_pending_ = true;
    // A body's large buffer is not kept for watching the client or waiting for its next request
    // (no read is pending here, so nothing points into it).
    if (phase_ != Phase::Body && buffer_.capacity() > 2 * (buffer_.size() + room())) buffer_.shrink_to_fit();
    // While its request is worked on or answered the connection only watches its client, in a
    // small buffer of its own: the request buffer may be parsed (and its bytes moved) meanwhile,
    // when the answer is out and a next request had come with the first.
    watching_ = phase_ == Phase::Working || phase_ == Phase::Writing;
    if (watching_) {
      watch_.resize(4096);
      socket_.async_read_some(asio::buffer(watch_), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->on_read(ec, n);
      });
      return;
    }
    socket_.async_read_some(buffer_.prepare(room()),
                            [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  // How much one read into the request buffer may bring in. A connection waiting for headers
  // reads a little at first and more as header bytes arrive, so thousands of clients stuck in
  // their request line cost a kilobyte each, not a body's buffer; a body is read in large pieces;
  // while its request is worked on or answered the buffer keeps only a next request.
  std::size_t room() const {
    constexpr std::size_t kFirst = 1024, kLarge = 64 * 1024;
    switch (phase_) {
      case Phase::Idle:
      case Phase::Header:
        return std::clamp(buffer_.size(), kFirst, kLarge);
      case Phase::Working:
      case Phase::Writing:
        return kFirst;
      case Phase::Body:
      case Phase::Lingering:
        break;
    }
    return kLarge;
  }

  void on_read(error_code ec, std::size_t n) {
    read_pending_ = false;
    if (closed_) return;
    if (!ec && watching_) {
      auto room = buffer_.prepare(n);
      std::memcpy(room.data(), watch_.data(), n);
    }
    if (!ec) buffer_.commit(n);
    switch (phase_) {
      case Phase::Working:
      case Phase::Writing:
        // Watching the client while its request is worked on or answered: an end or an error
        // means it has gone. A client that only half-closes is taken as gone too: the two cannot
        // be told apart until something is sent, and sending a closed client an answer would
        // only waste it. Its request is abandoned and it gets no answer. Anything else is a next
        // request, kept until the answer is out; a client that floods it is left unread.
        if (ec) {
          if (ec != asio::error::operation_aborted) {
            peer_gone_ = true;
            if (abandoned_) abandoned_->store(true);
          }
          return;
        }
        if (buffer_.size() < s_.max_header_bytes) read();
        return;
      case Phase::Lingering:
        if (ec) return close();
        lingered_ += n;
        buffer_.consume(buffer_.size());
        if (lingered_ >= s_.refusal_linger_bytes) return close();
        return read();
      case Phase::Idle:
      case Phase::Header:
      case Phase::Body:
        break;
    }
    if (timed_out_) return refuse(408);
    if (ec) {
      // A client that leaves between requests is simply gone; one that leaves in the middle of
      // its request is told so if it still listens.
      if (phase_ == Phase::Idle || ec != asio::error::eof) return close();
      return refuse(400);
    }
    progress_ = Clock::now();
    if (phase_ == Phase::Idle) {
      enter(Phase::Header);
    }
    parse();
  }

  // Feeds the buffer to the parser until it needs more bytes, the headers are complete (checked
  // before any of the body is read) or the request is.
  void parse() {
    if (!parser_) {
      parser_.emplace();
      parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(s_.max_header_bytes, UINT32_MAX)));
      parser_->body_limit(s_.max_body_bytes);
      parser_->get().body().limit = s_.max_body_bytes;
    }
    for (;;) {
      if (parser_->is_done()) return complete();
      if (parser_->is_header_done() && buffer_.size() == 0) return read();
      error_code ec;
      std::size_t used = 0;
      try {
        used = parser_->put(buffer_.data(), ec);
      } catch (const std::bad_alloc&) {
        return refuse(503);  // no memory for this body now; the others go on
      }
      buffer_.consume(used);
      // A body is held against the budget as its bytes arrive.
      if (phase_ == Phase::Body && !hold(received())) return refuse(503);
      if (ec == http::error::need_more) return read();
      if (ec) return refuse(status_of(ec));
      if (phase_ == Phase::Header && parser_->is_header_done()) {
        if (!headers_complete()) return;
      } else if (phase_ == Phase::Body && used == 0 && !parser_->is_done()) {
        return read();
      }
    }
  }

  int status_of(const error_code& ec) const {
    if (ec == http::error::header_limit) {
      // A request line that alone does not fit is a target too long. Only the bytes within the
      // limit count: how much more the last read brought in depends on the client's timing.
      const auto bytes = buffer_.data();
      const std::string_view seen(static_cast<const char*>(bytes.data()),
                                  std::min(bytes.size(), s_.max_header_bytes));
      return seen.find('\n') == std::string_view::npos ? 414 : 431;
    }
    if (ec == http::error::body_limit) return 413;
    if (ec == http::error::bad_alloc) return 500;
    return 400;
  }

  // Whether the request's framing can be read only one way, so that no proxy in front of the
  // server can take its end elsewhere: a transfer coding must end in chunked (any other leaves the
  // length to the connection's end, which a request cannot use) and rules out a length, and an
  // HTTP/1.1 request names exactly one host.
  static bool framed(const http::request_parser<HeldBody>::value_type& req) {
    std::size_t hosts = 0;
    std::optional<std::string_view> codings;  // the last Transfer-Encoding field
    for (const auto& field : req) {
      if (field.name() == http::field::host) ++hosts;
      if (field.name() == http::field::transfer_encoding) codings = field.value();
    }
    if (req.version() >= 11 && hosts != 1) return false;
    if (!codings) return true;
    if (req.count(http::field::content_length) > 0) return false;
    std::string_view last = *codings;
    if (const auto comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
    return ascii::iequals(ascii::trim(last), "chunked");
  }

  // The headers are in: everything that can be refused without the body is refused now. Returns
  // false when the connection has been given something else to do.
  bool headers_complete() {
    const auto& req = parser_->get();
    std::size_t fields = 0;
    for (auto it = req.begin(); it != req.end(); ++it) ++fields;
    if (fields > s_.max_header_fields) return refuse(431), false;
    if (req.target().size() > s_.max_uri_bytes) return refuse(414), false;
    if (!framed(req)) return refuse(400), false;
    const bool sized = parser_->content_length().has_value();
    const bool chunked = parser_->chunked();
    if (req.method() == http::verb::post && !sized && !chunked) return refuse(411), false;
    const bool body = chunked || parser_->content_length().value_or(0) > 0;
    if (!body) return true;
    // A length that could not fit even into an empty budget is refused before it is sent.
    if (parser_->content_length().value_or(0) > server_.bodies.limit()) return refuse(503), false;
    enter(Phase::Body);
    const auto expect = req[http::field::expect];
    if (req.version() >= 11 && ascii::iequals(expect, "100-continue")) {
      // Told to go on only now that the request is known to be read.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                          if (self->closed_) return;
                          if (self->timed_out_) return self->refuse(408);
                          if (ec) return self->close();
                          self->parse();
                        });
      return false;
    }
    return true;
  }

  // The request is complete: it goes to a worker, and the connection watches its client.
  void complete() {
    auto& req = parser_->get();
    Work w;
    w.method = std::string(req.method_string());
    w.target = std::string(req.target());
    w.content_type = std::string(req[http::field::content_type]);
    w.head = req.method() == http::verb::head;
    w.gzip_accepted = accepts_gzip(req[http::field::accept_encoding]);
    ++served_;
    w.keep_alive = req.keep_alive() && served_ < s_.max_requests_per_connection && !server_.stopping;
    w.body = std::move(req.body().bytes);
    parser_.reset();
    abandoned_ = std::make_shared<std::atomic<bool>>(false);
    w.abandoned = abandoned_;
    enter(Phase::Working);
    State& server = server_;
    asio::post(*server_.workers, [&server, w = std::move(w), self = shared_from_this()]() mutable {
      Answer a = server.work(w);
      // The connection goes back to the loop with the answer: no reference stays on the worker.
      asio::post(server.loop,
                 [a = std::move(a), self = std::move(self)]() mutable { self->answer(std::move(a)); });
    });
    read();  // watch for the client going away
  }

  // ---- writing --------------------------------------------------------------------------------

  void answer(Answer a) {
    if (closed_) return;
    // Nobody waits for the answer of an abandoned request (and what the application says to an
    // abandoned request is no answer to the client's question): the connection just ends.
    if (peer_gone_) return close();
    release();
    out_ = std::move(a);
    abandoned_.reset();
    keep_ = !out_.close && !peer_gone_ && !server_.stopping;
    written_ = 0;
    enter(Phase::Writing);
    write();
  }

  // The server's own refusal: the standard page, then the connection is closed once the client
  // has had time to read it.
  void refuse(int status) {
    parser_.reset();
    release();
    out_ = serialize(page(status), false, false, false);
    keep_ = false;
    written_ = 0;
    refusing_ = true;
    enter(Phase::Writing);
    write();
  }

  void write() {
    std::array<asio::const_buffer, 2> bufs;
    if (written_ < out_.head.size()) {
      bufs[0] = asio::buffer(out_.head.data() + written_, out_.head.size() - written_);
      bufs[1] = asio::buffer(out_.body);
    } else {
      const std::size_t at = written_ - out_.head.size();
      bufs[0] = asio::buffer(out_.body.data() + at, out_.body.size() - at);
      bufs[1] = asio::const_buffer();
    }
    socket_.async_write_some(
        bufs, [self = shared_from_this()](error_code ec, std::size_t n) { self->on_write(ec, n); });
  }

  void on_write(error_code ec, std::size_t n) {
    if (closed_) return;
    if (ec) return close();
    written_ += n;
    progress_ = Clock::now();
    if (written_ < out_.head.size() + out_.body.size()) return write();
    out_ = Answer();
    if (refusing_) {
      // The rest of the request is read and dropped for a while: closing with unread bytes would
      // reset the connection and could take the answer with it.
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      buffer_.consume(buffer_.size());
      enter(Phase::Lingering);
      return read();
    }
    if (!keep_) {
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      return close();
    }
    enter(buffer_.size() ? Phase::Header : Phase::Idle);
    if (buffer_.size()) return parse();
    read();
  }

  // ---- the memory of bodies --------------------------------------------------------------------

  // Bytes of the request's body received so far.
  std::size_t received() const { return parser_ ? parser_->get().body().bytes.size() : 0; }

  // Counts this connection's body as `total` bytes against the server's budget; false when that
  // would pass it.
  bool hold(std::size_t total) { return server_.bodies.hold(held_, total); }

  void release() { server_.bodies.release(held_); }

  // ---- waiting for headers ----------------------------------------------------------------------

  // A connection waits for headers from its start until its first request's headers are in, and
  // from the first byte of each later request until its headers are in; an idle kept-alive
  // connection is not waiting (it has been served and may well be used again).
  void follow_waiting(Phase p) {
    const bool waits = p == Phase::Header || (p == Phase::Idle && served_ == 0);
    if (waits && !waiting_at_) {
      waiting_at_ = server_.waiting.insert(server_.waiting.end(), this);
      if (!server_.accepting) server_.accept();  // a client at the cap may take its place now
    } else if (!waits) {
      stop_waiting();
    }
  }

  void stop_waiting() {
    if (!waiting_at_) return;
    server_.waiting.erase(*waiting_at_);
    waiting_at_.reset();
  }

  // ---- deadlines --------------------------------------------------------------------------------

  void enter(Phase p) {
    phase_ = p;
    follow_waiting(p);
    const auto now = Clock::now();
    progress_ = now;
    phase_start_ = now;
    timed_out_ = false;
    if (p == Phase::Lingering) lingered_ = 0;
    arm();
  }

  static Clock::duration at_rate(std::uint64_t bytes, std::size_t rate) {
    if (rate == 0) return Clock::duration::max() / 4;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(bytes) / double(rate)));
  }

  // When the current phase runs out; nullopt while a worker has the request.
  std::optional<Clock::time_point> due() const {
    switch (phase_) {
      case Phase::Idle:
        return phase_start_ + s_.keep_alive_timeout;
      case Phase::Header:
        return std::min(phase_start_ + s_.header_deadline, progress_ + s_.read_timeout);
      case Phase::Body:
        // The allowance grows with what has arrived, never with what was declared.
        return std::min(phase_start_ + s_.body_grace + at_rate(received(), s_.min_body_rate),
                        progress_ + s_.read_timeout);
      case Phase::Working:
        return std::nullopt;
      case Phase::Writing:
        return std::min(
            phase_start_ + s_.answer_grace + at_rate(out_.head.size() + out_.body.size(), s_.min_answer_rate),
            progress_ + s_.write_timeout);
      case Phase::Lingering:
        return phase_start_ + s_.refusal_linger;
    }
    return std::nullopt;
  }

  // Sets the timer to the phase's end. Progress only ever moves the end later, so the timer is
  // not moved on every read: when it fires early it is set again.
  void arm() {
    const auto when = due();
    if (!when) {
      timer_.cancel();
      return;
    }
    timer_.expires_at(*when);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->closed_) return;
      self->on_timer();
    });
  }

  void on_timer() {
    const auto when = due();
    if (!when) return;
    if (Clock::now() < *when) return arm();
    switch (phase_) {
      case Phase::Header:
      case Phase::Body: {
        // The pending read (or "100 Continue") ends and says 408.
        timed_out_ = true;
        error_code ignored;
        socket_.cancel(ignored);
        return;
      }
      case Phase::Writing: {
        // Reset rather than close: what the kernel still holds for a slow reader is dropped with
        // the connection instead of trickling out for minutes more.
        error_code ignored;
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        return close();
      }
      default:
        return close();
    }
  }

  State& server_;
  const ServerSettings& s_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<HeldBody>> parser_;
  Phase phase_ = Phase::Idle;
  Clock::time_point phase_start_, progress_;
  bool closed_ = false;
  bool read_pending_ = false;
  bool watching_ = false;  // the pending read goes to watch_, not to buffer_
  std::vector<char> watch_;
  bool timed_out_ = false;
  bool peer_gone_ = false;
  bool keep_ = false;
  bool refusing_ = false;
  std::size_t served_ = 0;
  std::size_t lingered_ = 0;
  std::size_t held_ = 0;  // this connection's share of the bodies-held budget
  std::optional<std::list<Connection*>::iterator> waiting_at_;  // its place in State::waiting
  std::shared_ptr<std::atomic<bool>> abandoned_;
  Answer out_;
  std::size_t written_ = 0;
};

void State::accept() {
  // At the cap only a connection waiting for its headers can make room.
  if (stopping || (open.size() >= max_connections && waiting.empty())) {
    accepting = false;  // further clients wait in the listen queue
    return;
  }
  accepting = true;
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      // Out of descriptors or memory for a moment: try again shortly rather than spin.
      accept_retry.expires_after(std::chrono::milliseconds(50));
      accept_retry.async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (open.size() >= max_connections) {
      if (waiting.empty()) {
        // The waiting ones have got their headers in meanwhile: this client waits its turn.
        parked.emplace(std::move(socket));
        accepting = false;
        return;
      }
      // The client that has kept a slot longest without a request gives it up.
      waiting.front()->close();
    }
    std::make_shared<Connection>(*this, std::move(socket))->start();
    accept();
  });
}

void State::closed(Connection* c, bool resume) {
  open.erase(c);
  if (!resume || stopping) return;
  if (parked && open.size() < max_connections) {
    tcp::socket next = std::move(*parked);
    parked.reset();
    std::make_shared<Connection>(*this, std::move(next))->start();
  }
  if (!accepting) accept();
}

void State::shut_down() {
  stopping = true;
  serving.reset();
  error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  parked.reset();
  const std::vector<Connection*> all(open.begin(), open.end());
  for (Connection* c : all) c->close();
}

}  // namespace

struct Server::Impl : State {
  using State::State;
};

Server::Server(App& app, const std::string& host, const std::string& port, const std::string& url_prefix,
               const std::string& url_scheme, const std::string& threads, const ServerSettings& settings)
    : Server([&app](const Request& r) { return app.handle(r); }, host, port, url_prefix, url_scheme, threads,
             settings) {
  app.set_job_workers(impl_->workers_count);
}

Server::Server(Handler handler, const std::string& host, const std::string& port, const std::string& url_prefix,
               const std::string& url_scheme, const std::string& threads, const ServerSettings& settings)
    : impl_(std::make_unique<Impl>(std::move(handler), url_prefix, url_scheme, settings)) {
  const auto port_number = parse_number(port, 0, 65535);
  if (!port_number) throw std::runtime_error("неверный порт " + quoted(port) + ": нужно число от 0 до 65535");
  const auto thread_count = parse_number(threads, 1, kMaxThreads);
  if (!thread_count)
    throw std::runtime_error("неверное число потоков " + quoted(threads) + ": нужно число от 1 до " +
                             std::to_string(kMaxThreads));
  if (!url_prefix.empty() && (url_prefix.front() != '/' || url_prefix.back() == '/'))
    throw std::runtime_error("неверный префикс адреса " + quoted(url_prefix) +
                             ": нужен пустой или вида «/имя» без «/» в конце");
  check_host(host);
  tune_allocator(static_cast<std::size_t>(*thread_count));

  // The first address of the host that can be bound, as getaddrinfo orders them.
  auto& acceptor = impl_->acceptor;
  error_code ec;
  tcp::resolver resolver(impl_->loop);
  const auto endpoints = resolver.resolve(host, std::to_string(*port_number), tcp::resolver::passive, ec);
  if (ec) throw std::runtime_error("неизвестный адрес " + quoted(host));
  error_code first_error;
  bool bound = false;
  for (const auto& entry : endpoints) {
    error_code e;
    acceptor.open(entry.endpoint().protocol(), e);
    // Address reuse for a quick restart, but no port sharing: a second server on a port in use
    // must fail rather than silently split the traffic with the first.
    if (!e) acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) acceptor.bind(entry.endpoint(), e);
    // A wide backlog: a burst of clients, or those beyond the connection limit, queue in the
    // kernel rather than being turned away.
    if (!e) acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (!e) {
      bound = true;
      break;
    }
    if (!first_error) first_error = e;
    error_code ignored;
    acceptor.close(ignored);
  }
  if (!bound) {
    const int err = first_error.category() == boost::system::system_category() ? first_error.value() : 0;
    throw std::runtime_error(listen_failure(host, port, err));
  }
  impl_->port = acceptor.local_endpoint().port();

  const auto n = static_cast<std::size_t>(*thread_count);
  impl_->workers_count = n;
  impl_->workers = std::make_unique<asio::thread_pool>(n);
}

Server::~Server() = default;

int Server::port() const { return impl_->port; }

void Server::run() {
  Impl& impl = *impl_;
  impl.serving.emplace(impl.loop.get_executor());
  asio::post(impl.loop, [&impl] {
    if (impl.stopping) return impl.serving.reset();
    impl.accept();
  });
  for (;;) {
    try {
      impl.loop.run();
      break;
    } catch (const std::exception&) {
      // A connection's handler ran out of memory where nothing could answer for it: that
      // connection is dropped with its handler, and the loop goes on with the others.
    }
  }
  // Every connection is closed; requests still on the workers end early (they are abandoned) and
  // their answers, posted back to the loop, are dropped.
  impl.retire_workers();
  impl.loop.restart();
  impl.loop.poll();
  if (!impl.stop_requested.load()) throw std::runtime_error("сервер перестал принимать соединения");
}

void Server::stop() {
  impl_->stop_requested.store(true);
  Impl& impl = *impl_;
  asio::post(impl.loop, [&impl] { impl.shut_down(); });
}

void serve(App& app, const std::string& host, const std::string& port, const std::string& url_prefix,
           const std::string& url_scheme, const std::string& threads) {
  Server server(app, host, port, url_prefix, url_scheme, threads);
  server.run();
}

}  // namespace talmir::wsgitest
