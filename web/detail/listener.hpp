#pragma once
// The server's loop side: the listening socket, the connections it has accepted, the cap on them
// and the eviction of the longest-waiting header readers, the workers, and starting and stopping.
// Everything but `exchange`, `workers` and `stop_requested` is touched on the loop thread only.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "web/detail/bodybudget.hpp"
#include "web/detail/exchange.hpp"
#include "web/serve.hpp"

namespace talmir::wsgitest::detail {

class Connection;

struct Listener {
  Listener(Server::Handler handler, std::string mount_point, std::string url_scheme,
           const ServerSettings& settings);
  ~Listener() { retire_workers(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Resolves the host and listens on the first of its addresses that can be bound, then starts
  // `workers` workers. Throws ServeError.
  void bind(const std::string& host, std::uint16_t port, std::size_t workers);
  // Serves until stop(); throws ServeError when the loop ends otherwise.
  void run();
  // From any thread.
  void stop();

  // Accepts the next client when there is room for it (loop thread).
  void accept();
  // A connection has gone; `resume` lets a client waiting at the cap take its place.
  void closed(Connection* c, bool resume);
  void shut_down();
  void retire_workers();

  const ServerSettings settings;
  Exchange exchange;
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

  boost::asio::io_context loop{1};
  boost::asio::ip::tcp::acceptor acceptor{loop};
  boost::asio::steady_timer accept_retry{loop};
  // A client accepted at the cap while no connection was waiting for its headers; it is served
  // once a connection closes (only one: accepting stops meanwhile).
  std::optional<boost::asio::ip::tcp::socket> parked;
  std::unique_ptr<boost::asio::thread_pool> workers;
  // Keeps the loop running while every connection waits on a worker and nothing else is pending.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> serving;
};

}  // namespace talmir::wsgitest::detail
