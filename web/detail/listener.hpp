#pragma once
// The server's loop side: the listening socket, the connections it has accepted, the cap on them
// and the eviction of the longest-waiting header readers, the workers, and starting and stopping.
// Connections reach it only as their host (web/detail/connectionhost.hpp). Everything but
// `exchange`, `workers` and `stop_requested` is touched on the loop thread only.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "web/detail/bodybudget.hpp"
#include "web/detail/connectionhost.hpp"
#include "web/detail/exchange.hpp"
#include "web/serve.hpp"

namespace talmir::wsgitest::detail {

class Listener : public ConnectionHost {
 public:
  Listener(Server::AsyncHandler handler, std::string mount_point, std::string url_scheme,
           const ServerSettings& settings);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Resolves the host and listens on the first of its addresses that can be bound, then starts
  // `workers` workers. Throws ServeError.
  void bind(const std::string& host, std::uint16_t port, std::size_t workers);
  // Serves until stop(); throws ServeError when the loop ends otherwise.
  void run();
  // From any thread.
  void stop();
  int port() const { return port_; }

  // ConnectionHost
  const ServerSettings& settings() const override { return settings_; }
  bool stopping() const override { return stopping_; }
  BodyBudget& bodies() override { return bodies_; }
  void waiting(Peer& peer, bool waits) override;
  void closed(Peer& peer) override;
  void submit(Work work, std::function<void(Answer)> done) override;

 private:
  // Accepts the next client when there is room for it.
  void accept();
  void admit(boost::asio::ip::tcp::socket socket);
  // After a connection has gone (or a handler failed): a parked client takes the free place, and
  // accepting resumes if it had stopped.
  void resume();
  void shut_down();
  void retire_workers();

  const ServerSettings settings_;
  Exchange exchange_;
  int port_ = 0;

  // Loop-thread state. It is declared before the loop so that connections destroyed with the
  // loop's pending handlers still find it.
  std::unordered_set<Peer*> open_;
  // Connections waiting for a request's headers, longest waiting first: the first to go when a
  // new client comes at the connection cap.
  std::list<Peer*> waiting_;
  std::unordered_map<Peer*, std::list<Peer*>::iterator> waiting_at_;
  std::size_t max_connections_ = 0;
  BodyBudget bodies_;
  bool accepting_ = false;
  bool stopping_ = false;
  std::atomic<bool> stop_requested_{false};

  boost::asio::io_context loop_{1};
  boost::asio::ip::tcp::acceptor acceptor_{loop_};
  boost::asio::steady_timer accept_retry_{loop_};
  // A client accepted at the cap while no connection was waiting for its headers; it is served
  // once a connection closes (only one: accepting stops meanwhile).
  std::optional<boost::asio::ip::tcp::socket> parked_;
  std::unique_ptr<boost::asio::thread_pool> workers_;
  // Requests handed to the workers whose answers have not yet been handed to the loop (or dropped):
  // the application may answer from its own threads after the workers are done, and the answer
  // reaches into the exchange and the loop, which must outlast it. Each is counted by an
  // `Answering` that goes with the request and its reply.
  class Answering;
  std::mutex answering_mutex_;
  std::condition_variable answered_;
  std::size_t answering_ = 0;
  // Keeps the loop running while every connection waits on a worker and nothing else is pending.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> serving_;
};

}  // namespace talmir::wsgitest::detail
