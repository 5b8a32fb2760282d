#pragma once
// A byte stream between a connection under test and the test, every step of which the test decides:
// which bytes arrive and in what pieces, when the client's end or a reset comes, and whether the
// connection's writes complete at once, in part, or only when the test lets them. Completions are
// posted to the stream's executor, as a socket's are, so a test runs them with io_context::poll().
//
// The stream also notices what a connection must never do: start a second read or write while
// one is pending, or write after it has shut down its sending side or closed the stream.
#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talmir::test {

class ScriptedStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using error_code = boost::system::error_code;
  using Handler = std::function<void(error_code, std::size_t)>;

  // The test's end of the stream.
  struct Client {
    explicit Client(executor_type ex) : executor(std::move(ex)) {}

    // ---- what the client does
    // Bytes that arrive; a pending read takes what fits (at most `piece` bytes a read).
    void send(std::string_view bytes) {
      incoming.append(bytes);
      serve_read();
    }
    // The client's end: once what it sent has been read, reads end with "end of file".
    void half_close() {
      ended = true;
      serve_read();
    }
    // A reset: the pending and all later operations fail; what was not yet read is lost.
    void reset() {
      broken = true;
      incoming.clear();
      serve_read();
      serve_write(std::string::npos);
    }
    // Whether writes wait for release(); while they do not, each completes at once, whole.
    void hold_writes(bool hold) {
      holding = hold;
      if (!hold) serve_write(std::string::npos);
    }
    // Lets the pending write complete with at most `bytes` of it.
    void release(std::size_t bytes = std::string::npos) { serve_write(bytes); }
    bool write_pending() const { return !writes.empty(); }
    // The next write the connection starts throws, as an operation that cannot get its memory does.
    bool throw_on_write = false;
    bool read_pending() const { return read.has_value(); }

    // ---- what the test sees
    std::string written;              // every byte the connection has written
    bool shut_down = false;           // the connection shut down its sending side
    bool closed = false;              // ... or closed the stream
    bool reset_by_server = false;     // it asked for a reset (linger 0) before closing
    std::vector<std::string> faults;  // what it must never have done

    // ---- the stream's state
    executor_type executor;
    std::string incoming;
    std::size_t piece = std::string::npos;
    bool ended = false;
    bool broken = false;
    bool holding = false;
    struct PendingRead {
      boost::asio::mutable_buffer into;
      Handler done;
    };
    struct PendingWrite {
      std::vector<boost::asio::const_buffer> from;
      Handler done;
    };
    std::optional<PendingRead> read;
    // Normally one at most; a connection that starts a second has both served in turn, as a
    // socket would, from whatever their buffers hold by then.
    std::deque<PendingWrite> writes;

    void complete(Handler h, error_code ec, std::size_t n) {
      boost::asio::post(executor, [h = std::move(h), ec, n] { h(ec, n); });
    }
    void serve_read() {
      if (!read) return;
      if (closed) return complete(take_read(), boost::asio::error::operation_aborted, 0);
      if (broken) return complete(take_read(), boost::asio::error::connection_reset, 0);
      if (!incoming.empty()) {
        const std::size_t n = std::min({incoming.size(), read->into.size(), piece});
        std::copy_n(incoming.data(), n, static_cast<char*>(read->into.data()));
        incoming.erase(0, n);
        return complete(take_read(), {}, n);
      }
      if (ended) return complete(take_read(), boost::asio::error::eof, 0);
    }
    void serve_write(std::size_t most) {
      if (writes.empty()) return;
      if (closed) return complete(take_write(), boost::asio::error::operation_aborted, 0);
      if (broken) return complete(take_write(), boost::asio::error::broken_pipe, 0);
      if (most == 0) return;  // a socket never ends a write having sent nothing, without an error
      std::size_t n = 0;
      for (const auto& b : writes.front().from) {
        const std::size_t part = std::min(b.size(), most - n);
        written.append(static_cast<const char*>(b.data()), part);
        n += part;
        if (n == most) break;
      }
      complete(take_write(), {}, n);
    }
    Handler take_read() {
      Handler h = std::move(read->done);
      read.reset();
      return h;
    }
    Handler take_write() {
      Handler h = std::move(writes.front().done);
      writes.pop_front();
      return h;
    }
  };

  explicit ScriptedStream(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  executor_type get_executor() { return client_->executor; }

  template <class Done>
  void async_read_some(boost::asio::mutable_buffer into, Done&& done) {
    Client& c = *client_;
    if (c.read) c.faults.push_back("a second read while one is pending");
    c.read = Client::PendingRead{into, Handler(std::forward<Done>(done))};
    c.serve_read();
  }

  template <class Buffers, class Done>
  void async_write_some(const Buffers& buffers, Done&& done) {
    Client& c = *client_;
    if (std::exchange(c.throw_on_write, false)) throw std::bad_alloc();
    if (!c.writes.empty()) c.faults.push_back("a second write while one is pending");
    if (c.closed) c.faults.push_back("a write after close");
    if (c.shut_down) c.faults.push_back("a write after shutting down");
    std::vector<boost::asio::const_buffer> from;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it)
      if (it->size() > 0) from.push_back(*it);
    c.writes.push_back(Client::PendingWrite{std::move(from), Handler(std::forward<Done>(done))});
    if (!c.holding || c.closed || c.broken) c.serve_write(std::string::npos);
  }

  void close(error_code& ec) {
    ec = {};
    client_->closed = true;
    client_->serve_read();
    while (client_->write_pending()) client_->serve_write(std::string::npos);
  }
  void shutdown(boost::asio::ip::tcp::socket::shutdown_type, error_code& ec) {
    ec = {};
    client_->shut_down = true;
  }
  void set_option(const boost::asio::socket_base::linger& l, error_code& ec) {
    ec = {};
    if (l.enabled() && l.timeout() == 0) client_->reset_by_server = true;
  }

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace talmir::test
