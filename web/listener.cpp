#include "web/detail/listener.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <utility>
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

Listener::Listener(Server::AsyncHandler handler, std::string mount_point, std::string url_scheme,
                   const ServerSettings& s)
    : settings_(s),
      exchange_(std::move(handler), std::move(mount_point), s, std::move(url_scheme)),
      max_connections_(s.max_connections ? s.max_connections : connections_for_open_files(open_file_limit())),
      bodies_(s.max_bodies_held) {}

// The connections still held by the loop's pending handlers go with it, after the members they
// report to: none of them may start anything then.
Listener::~Listener() {
  stopping_ = true;
  retire_workers();
}

void Listener::bind(const std::string& host, std::uint16_t port_wanted, std::size_t worker_count) {
  check_host(host);
  // The first address of the host that can be bound, as getaddrinfo orders them.
  error_code ec;
  tcp::resolver resolver(loop_);
  const auto endpoints = resolver.resolve(host, std::to_string(port_wanted), tcp::resolver::passive, ec);
  if (ec) throw unknown_host(host);
  error_code first_error;
  bool bound = false;
  for (const auto& entry : endpoints) {
    error_code e;
    acceptor_.open(entry.endpoint().protocol(), e);
    // Address reuse for a quick restart, but no port sharing: a second server on a port in use
    // must fail rather than silently split the traffic with the first.
    if (!e) acceptor_.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) acceptor_.bind(entry.endpoint(), e);
    // A wide backlog: a burst of clients, or those beyond the connection limit, queue in the
    // kernel rather than being turned away.
    if (!e) acceptor_.listen(asio::socket_base::max_listen_connections, e);
    if (!e) {
      bound = true;
      break;
    }
    if (!first_error) first_error = e;
    error_code ignored;
    acceptor_.close(ignored);
  }
  if (!bound) {
    const int err = first_error.category() == boost::system::system_category() ? first_error.value() : 0;
    throw listen_failure(host, port_wanted, err);
  }
  port_ = acceptor_.local_endpoint().port();
  workers_ = std::make_unique<asio::thread_pool>(worker_count);
}

void Listener::retire_workers() {
  if (!workers_) return;
  workers_->stop();  // requests not yet started are dropped; those running see `abandoned`
  workers_->join();
  workers_.reset();
  // Every connection is closed by now, so what is still being worked out is abandoned and ends
  // soon; its answers are posted to the loop and dropped there.
  std::unique_lock lock(answering_mutex_);
  answered_.wait(lock, [this] { return answering_ == 0; });
}

void Listener::run() {
  serving_.emplace(loop_.get_executor());
  asio::post(loop_, [this] {
    if (stopping_) return serving_.reset();
    accept();
  });
  for (;;) {
    try {
      loop_.run();
      break;
    } catch (...) {
      // A handler of the listener's own ran out of memory where nothing could answer for it (a
      // connection's handlers end their own connection instead). The loop goes on with the
      // others, and whatever that handler would have done for a waiting client is done now.
      resume();
    }
  }
  // Every connection is closed; requests still on the workers end early (they are abandoned) and
  // their answers, posted back to the loop, are dropped.
  retire_workers();
  loop_.restart();
  loop_.poll();
  if (!stop_requested_.load())
    throw ServeError(ServeError::Kind::StoppedAccepting, 0, "the server stopped accepting connections");
}

void Listener::stop() {
  stop_requested_.store(true);
  asio::post(loop_, [this] { shut_down(); });
}

void Listener::accept() {
  // At the cap only a connection waiting for its headers can make room.
  if (stopping_ || (open_.size() >= max_connections_ && waiting_.empty())) {
    accepting_ = false;  // further clients wait in the listen queue
    return;
  }
  accepting_ = true;
  acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
    if (stopping_) return;
    if (ec) {
      // Out of descriptors or memory for a moment: try again shortly rather than spin.
      accept_retry_.expires_after(std::chrono::milliseconds(50));
      accept_retry_.async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (open_.size() >= max_connections_) {
      if (waiting_.empty()) {
        // The waiting ones have got their headers in meanwhile: this client waits its turn.
        parked_.emplace(std::move(socket));
        accepting_ = false;
        return;
      }
      // The client that has kept a place longest without a request gives it up.
      waiting_.front()->close();
    }
    admit(std::move(socket));
    accept();
  });
}

void Listener::admit(tcp::socket socket) {
  auto c = std::make_shared<Connection<tcp::socket>>(*this, std::move(socket));
  open_.insert(c.get());
  c->start();
}

void Listener::resume() {
  if (stopping_) return;
  try {
    if (parked_ && open_.size() < max_connections_) {
      tcp::socket next = std::move(*parked_);
      parked_.reset();
      admit(std::move(next));
    }
    if (!accepting_) accept();
  } catch (...) {
    // No memory even for that: tried again when the next connection goes.
  }
}

void Listener::waiting(Peer& peer, bool waits) {
  if (waits) {
    waiting_at_[&peer] = waiting_.insert(waiting_.end(), &peer);
    if (!accepting_) accept();  // a client at the cap may take its place now
    return;
  }
  const auto at = waiting_at_.find(&peer);
  if (at == waiting_at_.end()) return;
  waiting_.erase(at->second);
  waiting_at_.erase(at);
}

void Listener::closed(Peer& peer) {
  open_.erase(&peer);
  resume();
}

class Listener::Answering {
 public:
  explicit Answering(Listener& listener) : listener_(listener) {
    std::lock_guard lock(listener_.answering_mutex_);
    ++listener_.answering_;
  }
  ~Answering() {
    std::lock_guard lock(listener_.answering_mutex_);
    if (--listener_.answering_ == 0) listener_.answered_.notify_all();
  }
  Answering(const Answering&) = delete;
  Answering& operator=(const Answering&) = delete;

 private:
  Listener& listener_;
};

void Listener::submit(Work work, std::function<void(Answer)> done) {
  // Held by the request on the workers, then by its reply: it ends with the last of them, after
  // the answer has been posted to the loop, or with a request the stopping workers drop.
  auto answering = std::make_shared<Answering>(*this);
  asio::post(*workers_, [this, w = std::move(work), done = std::move(done), answering]() mutable {
    exchange_.answer(std::move(w), [this, done = std::exchange(done, nullptr), answering](Answer a) mutable {
      // The connection goes back to the loop with the answer: no reference to it stays here.
      asio::post(loop_,
                 [a = std::move(a), done = std::exchange(done, nullptr)]() mutable { done(std::move(a)); });
    });
  });
}

void Listener::shut_down() {
  stopping_ = true;
  serving_.reset();
  error_code ignored;
  acceptor_.close(ignored);
  accept_retry_.cancel();
  parked_.reset();
  const std::vector<Peer*> all(open_.begin(), open_.end());
  for (Peer* c : all) c->close();
}

}  // namespace talmir::wsgitest::detail
