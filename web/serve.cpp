// The HTTP adapter: cpp-httplib carries requests to the application object and its answers back.
#include "web/serve.hpp"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "web/allocator.hpp"
#include "web/multipart.hpp"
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

std::string quoted(const std::string& s) { return "«" + s + "»"; }

// Why host:port could not be bound, in the words the control window shows the operator.
std::string listen_failure(const std::string& host, const std::string& port, int err) {
  const std::string where = quoted(host + ":" + port);
  switch (err) {
    case EADDRINUSE: return "порт " + port + " уже занят";
    case EACCES: return "нет прав открыть порт " + port;
    case EADDRNOTAVAIL: return "адрес " + quoted(host) + " не принадлежит этому компьютеру";
    default: return "не удалось открыть " + where + " (код ошибки " + std::to_string(err) + ")";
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
  std::atomic<bool> in_run{false};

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
    // The body is taken raw and parsed here once complete: the library's own form parser loses
    // parts when the bytes arrive split at unlucky places, and reading raw chunks lets every
    // chunk be held against the deadline. The library reads a body of a form type through its
    // parser only, so the type is hidden from it; the request object is the library's own
    // non-const one, handed to us by const reference.
    const std::string content_type = req.get_header_value("Content-Type");
    for (auto& [name, value] : const_cast<httplib::Request&>(req).headers)
      if (same_name(name, "Content-Type")) value = "application/octet-stream";

    const auto deadline = std::chrono::steady_clock::now() + settings.body_deadline;
    bool late = false;
    std::string body;
    const bool complete = reader([&](const char* data, std::size_t size) {
      if (std::chrono::steady_clock::now() > deadline) {
        late = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    if (!complete || late) {
      refuse(res, late ? 408 : res.status >= 400 ? res.status : 400);
      return;
    }
    FormParse form = parse_form(content_type, body, settings.max_form_parts);
    body = std::string();  // the parts hold their own copies now
    if (form.status != FormParse::Ok) {
      refuse(res, form.status == FormParse::TooManyParts ? 413 : 400);
      return;
    }
    Request request;
    request.files = std::move(form.files);
    answer(req, res, std::move(request));
  }

  void refuse(httplib::Response& res, int status) const {
    res.status = status;
    // What is left of the body is never read, so the connection cannot carry another request.
    // (With one request per connection the library says so itself.)
    if (settings.max_requests_per_connection > 1) res.set_header("Connection", "close");
    res.set_content(error_page(status), std::string(TEXT_HTML));
  }
};

Server::Server(App& app, const std::string& host, const std::string& port,
               const std::string& url_prefix, const std::string& url_scheme,
               const std::string& threads, const ServerSettings& settings)
    : impl_(std::make_unique<Impl>(app, url_prefix, url_scheme, settings)) {
  const auto port_number = parse_number(port, 0, 65535);
  if (!port_number)
    throw std::runtime_error("неверный порт " + quoted(port) + ": нужно число от 0 до 65535");
  const auto thread_count = parse_number(threads, 1, kMaxThreads);
  if (!thread_count)
    throw std::runtime_error("неверное число потоков " + quoted(threads) + ": нужно число от 1 до " +
                             std::to_string(kMaxThreads));
  if (!url_prefix.empty() && (url_prefix.front() != '/' || url_prefix.back() == '/'))
    throw std::runtime_error("неверный префикс адреса " + quoted(url_prefix) +
                             ": нужен пустой или вида «/имя» без «/» в конце");
  check_host(host);
  tune_allocator(static_cast<std::size_t>(*thread_count));

  auto& http = impl_->http;
  const auto n = static_cast<std::size_t>(*thread_count);
  http.new_task_queue = [n] { return new httplib::ThreadPool(n); };
  http.set_payload_max_length(settings.max_request_bytes);
  http.set_read_timeout(settings.read_timeout);
  http.set_write_timeout(settings.write_timeout);
  http.set_keep_alive_timeout(settings.keep_alive_timeout.count());
  http.set_keep_alive_max_count(std::max<std::size_t>(1, settings.max_requests_per_connection));
  // Address reuse for a quick restart, but no port sharing: a second server on a port in use
  // must fail rather than silently split the traffic with the first.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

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
    throw std::runtime_error(listen_failure(host, port, err));
  }
  http.widen_backlog();
}

Server::~Server() = default;

int Server::port() const { return impl_->port; }

void Server::run() {
  impl_->in_run.store(true);
  if (!impl_->stopping.load()) impl_->http.listen_after_bind();
  impl_->in_run.store(false);
  if (!impl_->stopping.load())
    throw std::runtime_error("сервер перестал принимать соединения");
}

void Server::stop() {
  impl_->stopping.store(true);
  // The library ignores a stop that comes before its accept loop has started; wait for the loop
  // when run() is already on its way into it.
  while (impl_->in_run.load() && !impl_->http.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->http.stop();
}

void serve(App& app, const std::string& host, const std::string& port, const std::string& url_prefix,
           const std::string& url_scheme, const std::string& threads) {
  Server server(app, host, port, url_prefix, url_scheme, threads);
  server.run();
}

}  // namespace talmir::wsgitest
