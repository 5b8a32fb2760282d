#pragma once
// Serving the application object over HTTP/1.1.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "web/app.hpp"
#include "web/memory.hpp"

namespace talmir::wsgitest {

// The HTTP server's own limits. The defaults are what `serve` uses. A client that breaks one gets
// the status named here and loses its connection; while it is being read or answered it costs a
// socket and a small buffer, never a worker.
struct ServerSettings {
  // ---- the request line and headers: what a client can make the server hold before any work
  // Request line and all header lines together; more is answered 431 (414 when the request line
  // alone does not fit).
  std::size_t max_header_bytes = 64 * 1024;
  // Header fields in one request; more is answered 431.
  std::size_t max_header_fields = 100;
  // Request target (path and query); a longer one is answered 414.
  std::size_t max_uri_bytes = 8 * 1024;
  // From a request's first byte to the end of its headers; later is answered 408, so a client
  // sending its headers a byte at a time cannot keep its connection for long.
  std::chrono::milliseconds header_deadline{20'000};

  // ---- the body: memory and the time a client may keep the connection busy sending it
  // Largest body accepted; a larger declared length is answered 413 before a byte of the body is
  // read (and without "100 Continue"), a chunked body as soon as its bytes pass the limit. A body's
  // buffer grows with the bytes that arrive (doubling, but never past the declared length or this
  // limit), so a length declared and not sent costs no memory.
  std::size_t max_body_bytes = std::size_t{256} << 20;
  // Bytes of request bodies the server holds at once: the body bytes received so far by every
  // connection, each held from its arrival until the request is answered (or refused). What a
  // client declares counts for nothing until it arrives, so declared lengths cannot lock others
  // out. The request whose next bytes would pass it is answered 503 (and its connection closed)
  // at that point; a declared length beyond the whole budget is answered 503 at once. By default a
  // quarter of the memory the process may use, at most 1 GiB (web/memory.hpp says why).
  std::size_t max_bodies_held = static_cast<std::size_t>(default_budget());
  // Most form parts in one upload; more are answered 413.
  std::size_t max_form_parts = 1024;
  // A client silent for this long while its request is read (after its first byte) is answered
  // 408; one that will not take any of its answer for this long loses its connection.
  std::chrono::milliseconds read_timeout{20'000};
  std::chrono::milliseconds write_timeout{20'000};
  // After the grace period a body must keep up this average rate, measured on the bytes that have
  // arrived: at any moment t after the headers, body_grace + received / min_body_rate >= t, else
  // 408. What the body declared plays no part, so a trickle (one byte every few seconds behind a
  // declared 256 MiB) is cut within seconds of falling behind; the stall time-out above applies
  // too.
  std::chrono::milliseconds body_grace{20'000};
  std::size_t min_body_rate = 64 * 1024;  // bytes per second
  // The same for sending an answer: answer_grace + size / min_answer_rate, then the connection is
  // closed. A slow reader of a large report costs a socket and the answer's memory, not a worker.
  std::chrono::milliseconds answer_grace{20'000};
  std::size_t min_answer_rate = 64 * 1024;  // bytes per second

  // ---- connections: file descriptors and the loop's memory
  // Open connections at once; 0 (the default) takes connections_for_open_files() of the open-file
  // limit the process has when the server is built (the programs raise it to the hard limit first,
  // see web/openfiles.hpp). At the cap, a new client takes the place of the connection that has
  // waited longest for its request's headers (one that has sent nothing yet or only part of its
  // headers); when none is waiting so, new clients wait in the listen queue until one closes.
  std::size_t max_connections = 0;
  // How long a connection may stay idle waiting for its first or next request. Keeping an idle
  // connection costs a socket only, and browsers reuse theirs for the next upload.
  std::chrono::milliseconds keep_alive_timeout{5'000};
  // Requests served on one connection before it is closed.
  std::size_t max_requests_per_connection = 100;
  // After a refusal the rest of the request is read and thrown away for at most this long and this
  // many bytes before the connection is closed, so that the client sees the answer rather than a
  // reset.
  std::chrono::milliseconds refusal_linger{2'000};
  std::size_t refusal_linger_bytes = 1 << 20;

  // ---- compression: the CPU time of a worker
  // gzip level (0 turns compression off) for every text answer of at least gzip_min_bytes when
  // the client accepts gzip, whatever it cost to make. Level 1: a report shrinks to an eighth at
  // some 450 MB/s (bench_gzip's BM_Packer); level 6 gains a seventh more for 2.4 times the time.
  int gzip_level = 1;
  // Below 1 KB the gzip header, trailer and a block's codes eat most of the gain, and the answer
  // fits one packet either way.
  std::size_t gzip_min_bytes = 1024;
};

// Why a server could not start (or stopped serving). The kind says what the operator is to be told;
// what() is a short English description for logs.
class ServeError : public std::runtime_error {
 public:
  enum class Kind {
    UnknownHost,       // the host name resolves to no address
    PortInUse,         // another program listens on the port
    NoRights,          // the port needs rights the process lacks
    NotThisMachine,    // the address belongs to no interface of this machine
    CannotListen,      // any other reason the address could not be bound: error_number() says it
    StoppedAccepting,  // run() ended without stop()
  };
  ServeError(Kind kind, int error_number, const std::string& what)
      : std::runtime_error(what), kind_(kind), error_number_(error_number) {}
  Kind kind() const noexcept { return kind_; }
  int error_number() const noexcept { return error_number_; }  // errno of the failed bind, else 0

 private:
  Kind kind_;
  int error_number_;
};

// A server bound to its address and ready to run; it can be stopped from any thread, which the
// tests and tools need (the product itself never stops it). It sets nothing process-wide: the
// programs tune the allocator, raise the open-file limit and size the application's job workers
// themselves before they make one.
class Server {
 public:
  // Serves any handler of complete requests; it runs on the workers, must not throw, and may
  // watch Request::abandoned.
  using Handler = std::function<Response(const Request&)>;
  // A handler that may answer later, from any thread, by calling its Reply once (App::handle is
  // one): a request worker only starts the work. A Reply dropped unanswered answers the 500 page.
  using Reply = wsgitest::Reply;
  using AsyncHandler = std::function<void(Request, Reply)>;
  // Resolves the host and binds host:port (0 takes any free port), with `workers` workers (at
  // least 1) running requests. A non-empty mount point ("/name", no "/" at the end) serves the
  // handler below it and answers 404 elsewhere. Every request tells the handler the mount point
  // and `url_scheme` (Request::script_name, Request::url_scheme). Throws ServeError when the
  // address cannot be bound, std::invalid_argument for a worker count of 0 or a malformed mount
  // point.
  Server(Handler handler, const std::string& host, std::uint16_t port, std::size_t workers,
         const ServerSettings& settings = {}, const std::string& mount_point = "",
         const std::string& url_scheme = "http");
  Server(AsyncHandler handler, const std::string& host, std::uint16_t port, std::size_t workers,
         const ServerSettings& settings = {}, const std::string& mount_point = "",
         const std::string& url_scheme = "http");
  // The same for the application object.
  Server(App& app, const std::string& host, std::uint16_t port, std::size_t workers,
         const ServerSettings& settings = {}, const std::string& mount_point = "",
         const std::string& url_scheme = "http");
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;  // the port actually bound
  // Serves until stop(); throws ServeError when serving fails. Connections are read and answered
  // on the calling thread; requests run on the workers.
  void run();
  // Closes every connection (the requests being worked on are marked abandoned) and makes run()
  // return once the workers are done; may come before run().
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Serves `app` on host:port with `workers` workers, reporting url_prefix (the mount point) and
// url_scheme to it with every request; blocks while serving. Throws as Server does.
void serve(App& app, const std::string& host, std::uint16_t port, const std::string& url_prefix,
           const std::string& url_scheme, std::size_t workers);

}  // namespace talmir::wsgitest
