#include "web/detail/listener.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <vector>

#include "web/detail/connection.hpp"
#include "web/openfiles.hpp"

namespace talmir::wsgitest::detail {
namespace {

// What the operator needs to know about a bind that failed: the errno names the kind.
ServeError listen_failure(const std::string& host, std::uint16_t port, int err) {
  const std::string where = host + ":" + std::to_string(port);
  switch (err) {
    case EADDRINUSE:
      return ServeError(ServeError::Kind::PortInUse, err, "port " + std::to_string(port) + " is in use");
    case EACCES:
      return ServeError(ServeError::Kind::NoRights, err, "no rights to open port " + std::to_string(port));
    case EADDRNOTAVAIL:
      return ServeError(ServeError::Kind::NotThisMachine, err, "address '" + host + "' is not of this machine");
    default:
      return ServeError(ServeError::Kind::CannotListen, err,
                        "cannot listen on '" + where + "' (error " + std::to_string(err) + ")");
  }
}

ServeError unknown_host(const std::string& host) {
  return ServeError(ServeError::Kind::UnknownHost, 0, "unknown host '" + host + "'");
}

void check_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (result) ::freeaddrinfo(result);
  if (rc != 0 || host.empty()) throw unknown_host(host);
}

}  // namespace

Listener::Listener(Server::Handler handler, std::string mount_point, std::string url_scheme,
                   const ServerSettings& s)
    : settings(s),
      exchange(std::move(handler), std::move(mount_point), s, std::move(url_scheme)),
      max_connections(s.max_connections ? s.max_connections : connections_for_open_files(open_file_limit())),
      bodies(s.max_bodies_held) {}

void Listener::bind(const std::string& host, std::uint16_t port_wanted, std::size_t worker_count) {
  check_host(host);
  // The first address of the host that can be bound, as getaddrinfo orders them.
  error_code ec;
  tcp::resolver resolver(loop);
  const auto endpoints = resolver.resolve(host, std::to_string(port_wanted), tcp::resolver::passive, ec);
  if (ec) throw unknown_host(host);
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
    throw listen_failure(host, port_wanted, err);
  }
  port = acceptor.local_endpoint().port();
  workers = std::make_unique<asio::thread_pool>(worker_count);
}

void Listener::retire_workers() {
  if (!workers) return;
  workers->stop();  // requests not yet started are dropped; those running see `abandoned`
  workers->join();
  workers.reset();
}

void Listener::run() {
  serving.emplace(loop.get_executor());
  asio::post(loop, [this] {
    if (stopping) return serving.reset();
    accept();
  });
  for (;;) {
    try {
      loop.run();
      break;
    } catch (const std::exception&) {
      // A connection's handler ran out of memory where nothing could answer for it: that
      // connection is dropped with its handler, and the loop goes on with the others.
    }
  }
  // Every connection is closed; requests still on the workers end early (they are abandoned) and
  // their answers, posted back to the loop, are dropped.
  retire_workers();
  loop.restart();
  loop.poll();
  if (!stop_requested.load())
    throw ServeError(ServeError::Kind::StoppedAccepting, 0, "the server stopped accepting connections");
}

void Listener::stop() {
  stop_requested.store(true);
  asio::post(loop, [this] { shut_down(); });
}

void Listener::accept() {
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

void Listener::closed(Connection* c, bool resume) {
  open.erase(c);
  if (!resume || stopping) return;
  if (parked && open.size() < max_connections) {
    tcp::socket next = std::move(*parked);
    parked.reset();
    std::make_shared<Connection>(*this, std::move(next))->start();
  }
  if (!accepting) accept();
}

void Listener::shut_down() {
  stopping = true;
  serving.reset();
  error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  parked.reset();
  const std::vector<Connection*> all(open.begin(), open.end());
  for (Connection* c : all) c->close();
}

}  // namespace talmir::wsgitest::detail
