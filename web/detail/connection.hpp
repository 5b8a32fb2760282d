#pragma once
// One client connection: the state machine that reads a request, hands it to a worker, writes the
// answer and waits for the next, with a deadline for every phase. Every member is touched on the
// loop thread only.
//
// The deadlines are kept by the connection's own timer rather than by a stream's expiry: besides
// plain stalls, a body and an answer must keep up a minimum average rate after a grace period, and
// the header phase has a fixed end however the bytes trickle in. Those limits move with the bytes
// that have arrived (or gone out), which a single expiry time set before each read or write cannot
// express; the timer is set to the phase's current end and, when it fires early, set again.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/detail/exchange.hpp"
#include "web/serve.hpp"

namespace talmir::wsgitest::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

struct Listener;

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

// Owned by the loop's pending handlers (and, while its request is worked on, by the worker's job).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Listener& server, tcp::socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  // Closes the socket at once; a request being worked on is marked abandoned.
  void close();

 private:
  enum class Phase { Idle, Header, Body, Working, Writing, Lingering };

  // reading
  void read();
  std::size_t room() const;
  void on_read(error_code ec, std::size_t n);
  void parse();
  int status_of(const error_code& ec) const;
  static bool framed(const http::request_parser<HeldBody>::value_type& req);
  bool headers_complete();
  void complete();
  // writing
  void answer(Answer a);
  void refuse(int status);
  void write();
  void on_write(error_code ec, std::size_t n);
  // the memory of bodies
  std::size_t received() const;
  bool hold(std::size_t total);
  void release();
  // waiting for headers
  void follow_waiting(Phase p);
  void stop_waiting();
  // deadlines
  void enter(Phase p);
  static Clock::duration at_rate(std::uint64_t bytes, std::size_t rate);
  std::optional<Clock::time_point> due() const;
  void arm();
  void on_timer();

  Listener& server_;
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
  std::size_t header_parsed_ = 0;  // bytes of this request's head the parser has taken
  std::size_t lingered_ = 0;
  std::size_t held_ = 0;  // this connection's share of the bodies-held budget
  std::optional<std::list<Connection*>::iterator> waiting_at_;  // its place in Listener::waiting
  std::shared_ptr<std::atomic<bool>> abandoned_;
  Answer out_;
  std::size_t written_ = 0;
};

}  // namespace talmir::wsgitest::detail
