// The HTTP adapter: cpp-httplib carries requests to the application object and its answers back.
#include "web/serve.hpp"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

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

std::string quoted(const std::string& s) { return "'" + s + "'"; }

void check_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || host.empty()) {
    if (result) ::freeaddrinfo(result);
    throw std::runtime_error("unknown host " + quoted(host) + ": " +
                             (rc != 0 ? ::gai_strerror(rc) : "empty host name"));
  }
  ::freeaddrinfo(result);
}

// cpp-httplib's server, with access to its listening socket to widen the accept backlog: the
// library's own is a handful of connections, and a burst of clients should queue in the kernel
// rather than be turned away.
class HttpServer : public httplib::Server {
 public:
  void widen_backlog() {
    const auto sock = svr_sock_.load();
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  }
};

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

void put_answer(Response answer, const httplib::Request& req, httplib::Response& res) {
  res.status = answer.status;
  std::optional<std::size_t> head_length;
  for (const auto& [name, value] : answer.headers) {
    if (same_name(name, "Content-Length")) {
      head_length = std::stoull(value);
      continue;
    }
    res.set_header(name, value);
  }
  if (req.method == "HEAD" && head_length) {
    // A HEAD answer announces the length of the body a GET would carry, without sending it.
    res.set_content_provider(*head_length, answer.content_type,
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_header("Content-Type", answer.content_type);
  res.body = std::move(answer.body);  // the archive can be large: no copy
}

}  // namespace

struct Server::Impl {
  App& app;
  std::string prefix;
  std::string scheme;
  ServerSettings settings;
  HttpServer http;
  int port = 0;
  std::atomic<bool> stopping{false};

  Impl(App& a, std::string p, std::string s, const ServerSettings& st)
      : app(a), prefix(std::move(p)), scheme(std::move(s)), settings(st) {}

  // Where the request lands below the mount point; nullopt when it is outside the mount point.
  std::optional<std::string> app_path(const std::string& path) const {
    if (prefix.empty()) return path;
    if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rest = path.substr(prefix.size());
    if (rest.empty()) return std::string("/");
    if (rest[0] != '/') return std::nullopt;
    return rest;
  }

  void answer(const httplib::Request& req, httplib::Response& res, Request request) {
    const auto path = app_path(req.path);
    if (!path) {
      put_answer(not_found(), req, res);
      return;
    }
    request.method = req.method;
    request.path = *path;
    request.script_name = prefix;
    request.url_scheme = scheme;
    put_answer(app.handle(request), req, res);
  }

  void upload(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader) {
    Request request;
    const auto deadline = std::chrono::steady_clock::now() + settings.body_deadline;
    bool late = false, too_many = false;
    auto in_time = [&] {
      if (std::chrono::steady_clock::now() <= deadline) return true;
      late = true;
      return false;
    };
    bool complete;
    if (req.is_multipart_form_data()) {
      complete = reader(
          [&](const httplib::MultipartFormData& part) {
            if (!in_time()) return false;
            if (request.files.size() >= settings.max_form_parts) {
              too_many = true;
              return false;
            }
            request.files.push_back(FilePart{part.name, part.filename, {}});
            return true;
          },
          [&](const char* data, std::size_t size) {
            if (!in_time()) return false;
            request.files.back().content.append(data, size);
            return true;
          });
    } else {
      // Not a form: nothing in it is a file part; the body is read only to keep the connection.
      complete = reader([&](const char*, std::size_t) { return in_time(); });
    }
    if (!complete || late || too_many) {
      const int status = late ? 408 : too_many ? 413 : res.status >= 400 ? res.status : 400;
      res.status = status;
      res.set_header("Connection", "close");
      res.set_content(error_page(status), std::string(TEXT_HTML));
      return;
    }
    answer(req, res, std::move(request));
  }
};

Server::Server(App& app, const std::string& host, const std::string& port,
               const std::string& url_prefix, const std::string& url_scheme,
               const std::string& threads, const ServerSettings& settings)
    : impl_(std::make_unique<Impl>(app, url_prefix, url_scheme, settings)) {
  const auto port_number = parse_number(port, 0, 65535);
  if (!port_number) throw std::runtime_error("bad port " + quoted(port) + ": expected 0 to 65535");
  const auto thread_count = parse_number(threads, 1, kMaxThreads);
  if (!thread_count)
    throw std::runtime_error("bad thread count " + quoted(threads) + ": expected 1 to " +
                             std::to_string(kMaxThreads));
  if (!url_prefix.empty() && (url_prefix.front() != '/' || url_prefix.back() == '/'))
    throw std::runtime_error("bad URL prefix " + quoted(url_prefix) +
                             ": expected empty or '/name' without a trailing '/'");
  check_host(host);

  auto& http = impl_->http;
  const auto n = static_cast<std::size_t>(*thread_count);
  http.new_task_queue = [n] { return new httplib::ThreadPool(n); };
  http.set_payload_max_length(settings.max_request_bytes);
  http.set_read_timeout(settings.read_timeout);
  http.set_write_timeout(settings.write_timeout);
  http.set_keep_alive_timeout(settings.keep_alive_timeout.count());

  Impl* impl = impl_.get();
  auto plain = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->answer(req, res, Request{});
  };
  http.Get(".*", plain);
  http.Options(".*", plain);
  http.Put(".*", plain);
  http.Patch(".*", plain);
  http.Delete(".*", plain);
  http.Post(".*", [impl](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { impl->upload(req, res, reader); });
  // Methods without a route of the library's own (TRACE, CONNECT) still get the application's
  // answer: 405 on its route, 404 elsewhere.
  http.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    static constexpr std::string_view routed[] = {"GET",   "HEAD",   "POST",   "PUT",
                                                  "PATCH", "DELETE", "OPTIONS"};
    for (auto m : routed)
      if (req.method == m) return httplib::Server::HandlerResponse::Unhandled;
    impl->answer(req, res, Request{});
    return httplib::Server::HandlerResponse::Handled;
  });
  // Error answers the library makes itself (400, 413, ...) get a standard page.
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
    res.set_content(error_page(res.status), std::string(TEXT_HTML));
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(error_page(500), std::string(TEXT_HTML));
  });

  errno = 0;
  if (*port_number == 0) {
    impl_->port = http.bind_to_any_port(host);
    if (impl_->port < 0) impl_->port = 0;
  } else if (http.bind_to_port(host, static_cast<int>(*port_number))) {
    impl_->port = static_cast<int>(*port_number);
  }
  if (impl_->port == 0) {
    const int err = errno;
    throw std::runtime_error("cannot listen on " + host + ":" + port + ": " +
                             (err ? std::strerror(err) : "bind failed"));
  }
  http.widen_backlog();
}

Server::~Server() = default;

int Server::port() const { return impl_->port; }

void Server::run() {
  impl_->http.listen_after_bind();
  if (!impl_->stopping.load())
    throw std::runtime_error("the server stopped accepting connections");
}

void Server::stop() {
  impl_->stopping.store(true);
  impl_->http.stop();
}

void serve(App& app, const std::string& host, const std::string& port, const std::string& url_prefix,
           const std::string& url_scheme, const std::string& threads) {
  Server server(app, host, port, url_prefix, url_scheme, threads);
  server.run();
}

}  // namespace talmir::wsgitest
