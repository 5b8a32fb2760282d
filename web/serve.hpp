#pragma once
// Serving the application object over HTTP/1.1.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace talmir::wsgitest {

class App;

// The HTTP server's own limits. The defaults are what `serve` uses.
struct ServerSettings {
  // Largest request accepted (request line, headers and body); a larger one is answered 413.
  std::size_t max_request_bytes = std::size_t{256} << 20;
  // Most form parts in one upload; more are answered 413.
  std::size_t max_form_parts = 1024;
  // A client silent for this long while the server reads a request (or will not take the answer
  // for this long) loses its connection and frees its worker.
  std::chrono::seconds read_timeout{20};
  std::chrono::seconds write_timeout{20};
  // The whole body of an upload must have arrived within this time (answered 408 otherwise), so a
  // client that sends a trickle of bytes cannot keep a worker either.
  std::chrono::seconds body_deadline{600};
  // Requests served on one connection before it is closed. A worker stays with its connection
  // between requests, so with more than one an idle browser connection pins a worker, and busy
  // connections keep theirs while others queue; with one, queued connections are served in the
  // order they came. Each request is a comparison, so reconnecting costs next to nothing.
  std::size_t max_requests_per_connection = 1;
  // How long an idle kept-alive connection may wait for its next request.
  std::chrono::seconds keep_alive_timeout{5};
};

// A server bound to its address and ready to run; it can be stopped from any thread, which the
// tests and tools need (the product itself never stops it).
class Server {
 public:
  // Converts port and thread count (decimal digits only; port 0 to 65535, where 0 takes any free
  // port; threads 1 to 1024), resolves the host and binds. Throws std::runtime_error with the
  // reason when a value cannot be used or the address cannot be bound.
  Server(App& app, const std::string& host, const std::string& port, const std::string& url_prefix,
         const std::string& url_scheme, const std::string& threads,
         const ServerSettings& settings = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;  // the port actually bound
  // Serves until stop(); throws std::runtime_error when serving fails.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Serves `app` on host:port with a pool of `threads` workers, reporting url_prefix and url_scheme
// to the application. Port and thread count are given as typed and converted here. Blocks while
// serving; throws std::runtime_error with the reason when a value cannot be used or the address
// cannot be bound.
void serve(App& app, const std::string& host, const std::string& port, const std::string& url_prefix,
           const std::string& url_scheme, const std::string& threads);

}  // namespace talmir::wsgitest
