#pragma once
// One client connection: the state machine that reads a request, hands it to its host to be worked
// out, writes the answer and waits for the next, with a deadline for every phase. It runs over any
// stream with a socket's asynchronous read and write (the server's TCP sockets; the tests' and the
// fuzz target's scripted streams, whose every completion the test decides), and is touched on the
// loop thread only.
//
// How it stays in one piece, whatever the client does and whenever completions arrive:
//   - One phase at a time (Phase). A connection has at most one request in flight: the next
//     request is parsed only once the answer before it has been written to the end.
//   - At most one read and one write are pending. A read goes into `inbox_`, which nothing else
//     touches, and its bytes are moved into `buffer_` (where requests are parsed) when it
//     completes: bytes belong to the stream, never to a request, so they are always kept, and what
//     an end or an error means is judged by the phase it arrives in. A write points into `out_`
//     (or the fixed "100 Continue"); `out_` is set only while no write of it is pending, and is
//     given up only after its last write has completed or on destruction.
//   - Every completion but a read's carries what it was started for: the request number for the
//     "100 Continue" write, the answer's write and the host's answer, a generation for the timer.
//     One that no longer matches does nothing (but a write's end always frees the stream for the
//     next write).
//   - The "100 Continue" and the answer share the stream's one write: an answer (or a refusal)
//     that is ready while the Continue is still being written waits for it.
//   - After close() nothing is written and nothing is started; the pending operations end with
//     "aborted" and find the connection closed.
//
// The deadlines are kept by the connection's own timer rather than by a stream's expiry: besides
// plain stalls, a body and an answer must keep up a minimum average rate after a grace period, and
// the header phase has a fixed end however the bytes trickle in. Those limits move with the bytes
// that have arrived (or gone out), which a single expiry time set before each read or write cannot
// express; the timer is set to the phase's current end and, when it fires early, set again.
//
// A stream provides get_executor(), async_read_some(mutable_buffer, handler),
// async_write_some(buffer sequence, handler), and, as tcp::socket has them, close(ec), shutdown(
// shutdown_send, ec) and set_option(linger, ec).

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cassert>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "web/detail/ascii.hpp"
#include "web/detail/connectionhost.hpp"
#include "web/detail/exchange.hpp"
#include "web/detail/heldbody.hpp"
#include "web/serve.hpp"

namespace talmir::wsgitest::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using RequestParser = http::request_parser<HeldBody>;

// ---- the parts that do not depend on the stream (web/connection.cpp) ---------------------------

// Whether the request's framing can be read only one way, so that no proxy in front of the server
// can take its end elsewhere: the transfer codings (all Transfer-Encoding fields as one list) name
// chunked once, last, and rule out a length; an HTTP/1.1 request names exactly one host.
bool framed(const RequestParser::value_type& req);

// The status for a request the parser refused. `parsed` is how much of the head the parser has
// taken, `unparsed` what it had not taken yet.
int refusal_status(const error_code& ec, std::size_t parsed, std::string_view unparsed, const ServerSettings& s);

// The complete request as the host gets it; takes the body.
Work work_of(RequestParser& parser, bool keep_alive);

// "HTTP/1.1 100 Continue" with its blank line.
inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// ---- the connection --------------------------------------------------------------------------

// Owned by its pending completions (and by the host's `done` while its request is worked out).
template <class Stream>
class Connection final : public Peer, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(ConnectionHost& host, Stream stream)
      : host_(host), s_(host.settings()), stream_(std::move(stream)), timer_(stream_.get_executor()) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  void close() override;

 private:
  enum class Phase {
    Idle,       // between requests (or before the first): nothing of a request has arrived
    Header,     // a request's head is arriving
    Body,       // its body is arriving
    Working,    // the host works out its answer; the connection watches the client
    Abandoned,  // the same, but the client has gone: the answer will be dropped
    Writing,    // the answer (or the server's refusal) goes out
    Lingering,  // after a refusal: the rest of the request is read and dropped for a while
    Closed,
  };
  // What follows once the answer is out.
  enum class Then { Next, Close, Linger };
  // What the pending write (at most one) is writing.
  enum class Sending { Nothing, Continue, Answer };

  template <class F>
  void guarded(F&& f) noexcept;
  // The completion of a write started for the request in flight: it carries the request's number.
  template <void (Connection::*on_done)(std::uint64_t, error_code, std::size_t)>
  auto for_this_request() {
    return [self = this->shared_from_this(), request = request_](error_code ec, std::size_t n) {
      self->guarded([&] { (self.get()->*on_done)(request, ec, n); });
    };
  }
  // reading
  void read();
  std::size_t room() const;
  void on_read(error_code ec, std::size_t n);
  void left_while_answered(const error_code& ec);
  void parse();
  bool headers_complete();
  void complete();
  void on_answer(std::uint64_t request, Answer a);
  // writing
  void send(Answer a, Then then);
  void refuse(int status);
  void write_continue();
  void on_continue_written(std::uint64_t request, error_code ec, std::size_t n);
  void write();
  void on_written(std::uint64_t request, error_code ec, std::size_t n);
  void finish_sending();
  // deadlines
  void enter(Phase p);
  void set_waiting(bool waits);
  static Clock::duration at_rate(std::uint64_t bytes, std::size_t rate);
  std::optional<Clock::time_point> due() const;
  std::size_t received() const { return parser_ ? parser_->get().body().bytes.size() : 0; }
  void arm();
  void on_timer();

  ConnectionHost& host_;
  const ServerSettings& s_;
  Stream stream_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  Phase phase_ = Phase::Idle;
  Clock::time_point phase_start_, progress_;
  bool waiting_ = false;  // the host has been told the connection waits for headers

  // reading: the pending read's own buffer, and the bytes received and not yet parsed
  std::unique_ptr<char[]> inbox_;
  std::size_t inbox_size_ = 0;
  bool reading_ = false;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::size_t header_parsed_ = 0;  // bytes of this request's head the parser has taken
  std::size_t lingered_ = 0;

  // the request in flight
  std::uint64_t request_ = 0;  // numbers the requests from 1, counted when each begins
  std::size_t served_ = 0;     // requests complete and handed to the host
  std::size_t held_ = 0;       // this connection's share of the bodies-held budget
  std::shared_ptr<std::atomic<bool>> abandoned_;

  // writing
  Sending sending_ = Sending::Nothing;
  std::size_t continue_written_ = 0;
  Answer out_;
  std::size_t written_ = 0;
  Then then_ = Then::Next;
};

extern template class Connection<tcp::socket>;

// ---- definitions -----------------------------------------------------------------------------

template <class Stream>
Connection<Stream>::~Connection() {
  if (phase_ == Phase::Closed) return;
  host_.bodies().release(held_);
  set_waiting(false);
  host_.closed(*this);
}

template <class Stream>
void Connection<Stream>::start() {
  enter(Phase::Idle);
  read();
}

// Closes the stream at once; a request being worked on is marked abandoned. What a pending write
// points into stays until the connection is destroyed.
template <class Stream>
void Connection<Stream>::close() {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Closed;
  host_.bodies().release(held_);
  set_waiting(false);
  if (abandoned_) abandoned_->store(true);
  ++timer_generation_;
  timer_.cancel();
  error_code ignored;
  stream_.close(ignored);
  host_.closed(*this);
}

// Runs a completion's work. Whatever it throws (memory for a buffer or an operation) ends this
// connection alone; the others go on.
template <class Stream>
template <class F>
void Connection<Stream>::guarded(F&& f) noexcept {
  try {
    f();
    return;
  } catch (...) {
  }
  try {
    error_code ignored;
    stream_.set_option(asio::socket_base::linger(true, 0), ignored);
    close();
  } catch (...) {
  }
}

// ---- reading ---------------------------------------------------------------------------------

template <class Stream>
void Connection<Stream>::read() {
  if (reading_ || phase_ == Phase::Closed) return;
  const std::size_t want = room();
  if (inbox_size_ != want) {
    inbox_.reset();
    inbox_ = std::make_unique_for_overwrite<char[]>(want);
    inbox_size_ = want;
  }
  // A body's large buffer is not kept for watching the client or waiting for its next request.
  if (buffer_.capacity() > 2 * (buffer_.size() + want)) buffer_.shrink_to_fit();
  reading_ = true;
  stream_.async_read_some(asio::buffer(inbox_.get(), inbox_size_),
                          [self = this->shared_from_this()](error_code ec, std::size_t n) {
                            self->guarded([&] { self->on_read(ec, n); });
                          });
}

// How much one read may bring in. A connection waiting for headers reads a little at first and
// more as header bytes arrive, so thousands of clients stuck in their request line cost a kilobyte
// each, not a body's buffer; a body is read in large pieces; while its request is worked on or
// answered the connection keeps only a next request.
template <class Stream>
std::size_t Connection<Stream>::room() const {
  constexpr std::size_t kFirst = 1024, kLarge = 64 * 1024;
  switch (phase_) {
    case Phase::Idle:
    case Phase::Header:
      return std::clamp(buffer_.size(), kFirst, kLarge);
    case Phase::Working:
    case Phase::Abandoned:
    case Phase::Writing:
      return kFirst;
    case Phase::Body:
    case Phase::Lingering:
    case Phase::Closed:
      break;
  }
  return kLarge;
}

template <class Stream>
void Connection<Stream>::on_read(error_code ec, std::size_t n) {
  reading_ = false;
  if (phase_ == Phase::Closed) return;
  // The bytes are the stream's: whatever the phase, they are kept (a read started while one
  // request was answered may bring the next).
  const auto keep = [&] {
    if (n == 0) return;
    auto room = buffer_.prepare(n);
    std::memcpy(room.data(), inbox_.get(), n);
    buffer_.commit(n);
  };
  switch (phase_) {
    case Phase::Lingering:
      if (ec) return close();
      lingered_ += n;
      if (lingered_ >= s_.refusal_linger_bytes) return close();
      return read();
    case Phase::Working:
    case Phase::Abandoned:
    case Phase::Writing:
      // Watching the client while its request is worked on or answered. Anything it sends is a
      // next request, kept until the answer is out; a client that floods it is left unread.
      if (ec) return left_while_answered(ec);
      keep();
      if (buffer_.size() < s_.max_header_bytes) read();
      return;
    case Phase::Idle:
    case Phase::Header:
    case Phase::Body:
    case Phase::Closed:
      break;
  }
  if (ec) {
    // A client that leaves between requests is simply gone; one that leaves in the middle of
    // its request is told so if it still listens.
    if (phase_ == Phase::Idle || ec != asio::error::eof) return close();
    return refuse(400);
  }
  keep();
  progress_ = Clock::now();
  if (phase_ == Phase::Idle) enter(Phase::Header);
  parse();
}

// The client's end (or an error) arrived while its request was worked on or answered. A client
// that only half-closes is taken as gone too: the two cannot be told apart until something is sent,
// and sending a closed client an answer would only waste it. A request still being worked on is
// abandoned and gets no answer; an answer already going out is finished, and nothing after it.
template <class Stream>
void Connection<Stream>::left_while_answered(const error_code& ec) {
  switch (phase_) {
    case Phase::Working:
      phase_ = Phase::Abandoned;
      if (abandoned_) abandoned_->store(true);
      return;
    case Phase::Writing:
      if (ec != asio::error::eof) return close();
      then_ = Then::Close;
      return;
    default:
      return;
  }
}

// Feeds the buffer to the parser until it needs more bytes, the headers are complete (checked
// before any of the body is read) or the request is.
template <class Stream>
void Connection<Stream>::parse() {
  if (!parser_) {
    parser_.emplace();
    ++request_;
    header_parsed_ = 0;
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(s_.max_header_bytes, UINT32_MAX)));
    parser_->body_limit(s_.max_body_bytes);
    parser_->get().body().limit = s_.max_body_bytes;
  }
  for (;;) {
    if (parser_->is_done()) return complete();
    if (parser_->is_header_done() && buffer_.size() == 0) return read();
    // Beast's chunk parser asserts (in debug builds) that a last chunk it has begun to read is
    // offered again with at least five bytes. Fewer can always wait for more: the last chunk
    // ("0", CRLF, CRLF at the least) is taken only whole, so a chunked body never ends within
    // fewer than five bytes not yet taken.
    if (phase_ == Phase::Body && parser_->chunked() && buffer_.size() < 5) return read();
    error_code ec;
    std::size_t used = 0;
    try {
      used = parser_->put(buffer_.data(), ec);
    } catch (const std::bad_alloc&) {
      return refuse(503);  // no memory for this body now; the others go on
    }
    if (phase_ == Phase::Header) header_parsed_ += used;
    buffer_.consume(used);
    // A body is held against the budget as its bytes arrive.
    if (phase_ == Phase::Body && !host_.bodies().hold(held_, received())) return refuse(503);
    if (ec == http::error::need_more) return read();
    if (ec) {
      const auto rest = buffer_.data();
      return refuse(refusal_status(ec, header_parsed_,
                                   std::string_view(static_cast<const char*>(rest.data()), rest.size()), s_));
    }
    if (phase_ == Phase::Header && parser_->is_header_done()) {
      if (!headers_complete()) return;
    } else if (phase_ == Phase::Body && used == 0 && !parser_->is_done()) {
      return read();
    }
  }
}

// The headers are in: everything that can be refused without the body is refused now. Returns
// false when the connection has been given something else to do.
template <class Stream>
bool Connection<Stream>::headers_complete() {
  const auto& req = parser_->get();
  std::size_t fields = 0;
  for (auto it = req.begin(); it != req.end(); ++it) ++fields;
  if (fields > s_.max_header_fields) return refuse(431), false;
  if (req.target().size() > s_.max_uri_bytes) return refuse(414), false;
  if (!framed(req)) return refuse(400), false;
  const bool sized = parser_->content_length().has_value();
  const bool chunked = parser_->chunked();
  if (req.method() == http::verb::post && !sized && !chunked) return refuse(411), false;
  const bool body = chunked || parser_->content_length().value_or(0) > 0;
  if (!body) return true;
  // A length that could not fit even into an empty budget is refused before it is sent.
  if (parser_->content_length().value_or(0) > host_.bodies().limit()) return refuse(503), false;
  enter(Phase::Body);
  // Told to go on only now that the request is known to be read. The body is read meanwhile: a
  // client need not wait for the Continue, and most send the body after a moment anyway.
  if (req.version() >= 11 && ascii::iequals(req[http::field::expect], "100-continue")) {
    assert(sending_ == Sending::Nothing);  // the answer before this request has been written
    sending_ = Sending::Continue;
    continue_written_ = 0;
    write_continue();
  }
  return true;
}

// The request is complete: it goes to the host, and the connection watches its client.
template <class Stream>
void Connection<Stream>::complete() {
  ++served_;
  const bool keep_alive =
      parser_->get().keep_alive() && served_ < s_.max_requests_per_connection && !host_.stopping();
  Work w = work_of(*parser_, keep_alive);
  parser_.reset();
  abandoned_ = std::make_shared<std::atomic<bool>>(false);
  w.abandoned = abandoned_;
  enter(Phase::Working);
  host_.submit(std::move(w), [self = this->shared_from_this(), request = request_](Answer a) {
    self->guarded([&] { self->on_answer(request, std::move(a)); });
  });
  read();  // watch for the client going away
}

template <class Stream>
void Connection<Stream>::on_answer(std::uint64_t request, Answer a) {
  if (phase_ == Phase::Closed) return;
  const bool ours = request == request_ && (phase_ == Phase::Working || phase_ == Phase::Abandoned);
  assert(ours);  // one request in flight: nothing else can be answered
  if (!ours) return;
  // Nobody waits for the answer of an abandoned request (and what the application says to an
  // abandoned request is no answer to the client's question): the connection just ends.
  if (phase_ == Phase::Abandoned) return close();
  host_.bodies().release(held_);  // the worker has let the body go
  abandoned_.reset();
  const Then then = a.close || host_.stopping() ? Then::Close : Then::Next;
  send(std::move(a), then);
}

// ---- writing ---------------------------------------------------------------------------------

template <class Stream>
void Connection<Stream>::send(Answer a, Then then) {
  assert(sending_ != Sending::Answer);  // an answer is never replaced while a write points into it
  out_ = std::move(a);
  written_ = 0;
  then_ = then;
  enter(Phase::Writing);
  if (sending_ == Sending::Nothing) write();  // else once the "100 Continue" is out
}

// The server's own refusal: the standard page, then the connection is closed once the client has
// had time to read it.
template <class Stream>
void Connection<Stream>::refuse(int status) {
  parser_.reset();
  host_.bodies().release(held_);
  send(serialize(page(status), false, false, false), Then::Linger);
}

template <class Stream>
void Connection<Stream>::write_continue() {
  stream_.async_write_some(asio::buffer(kContinue.substr(continue_written_)),
                           for_this_request<&Connection::on_continue_written>());
}

template <class Stream>
void Connection<Stream>::on_continue_written(std::uint64_t request, error_code ec, std::size_t n) {
  sending_ = Sending::Nothing;
  if (phase_ == Phase::Closed) return;
  if (ec) return close();
  // A Continue begun is finished before anything else is written, whatever the phase.
  continue_written_ += n;
  if (continue_written_ < kContinue.size()) {
    sending_ = Sending::Continue;
    return write_continue();
  }
  // An answer of this request that was ready meanwhile goes out now.
  if (phase_ == Phase::Writing && request == request_) write();
}

template <class Stream>
void Connection<Stream>::write() {
  assert(phase_ == Phase::Writing && sending_ == Sending::Nothing);
  sending_ = Sending::Answer;
  std::array<asio::const_buffer, 2> bufs;
  if (written_ < out_.head.size()) {
    bufs[0] = asio::buffer(out_.head.data() + written_, out_.head.size() - written_);
    bufs[1] = asio::buffer(out_.body);
  } else {
    const std::size_t at = written_ - out_.head.size();
    bufs[0] = asio::buffer(out_.body.data() + at, out_.body.size() - at);
    bufs[1] = asio::const_buffer();
  }
  stream_.async_write_some(bufs, for_this_request<&Connection::on_written>());
}

template <class Stream>
void Connection<Stream>::on_written(std::uint64_t request, error_code ec, std::size_t n) {
  sending_ = Sending::Nothing;
  if (phase_ == Phase::Closed) return;
  const bool ours = request == request_ && phase_ == Phase::Writing;
  assert(ours);  // only an answer of the request in flight is ever written
  if (!ours) return;
  if (ec) return close();
  written_ += n;
  progress_ = Clock::now();
  if (written_ < out_.head.size() + out_.body.size()) return write();
  out_ = Answer();
  finish_sending();
}

// The answer is out.
template <class Stream>
void Connection<Stream>::finish_sending() {
  error_code ignored;
  switch (then_) {
    case Then::Linger:
      // The rest of the request is read and dropped for a while: closing with unread bytes would
      // reset the connection and could take the answer with it.
      stream_.shutdown(tcp::socket::shutdown_send, ignored);
      buffer_.consume(buffer_.size());
      enter(Phase::Lingering);
      return read();
    case Then::Close:
      stream_.shutdown(tcp::socket::shutdown_send, ignored);
      return close();
    case Then::Next:
      break;
  }
  if (buffer_.size() == 0) {
    enter(Phase::Idle);
    return read();
  }
  enter(Phase::Header);
  parse();
}

// ---- deadlines -------------------------------------------------------------------------------

template <class Stream>
void Connection<Stream>::enter(Phase p) {
  phase_ = p;
  // A connection waits for headers from its start until its first request's headers are in, and
  // from the first byte of each later request until its headers are in; an idle kept-alive
  // connection is not waiting (it has been served and may well be used again).
  set_waiting(p == Phase::Header || (p == Phase::Idle && served_ == 0));
  const auto now = Clock::now();
  progress_ = now;
  phase_start_ = now;
  if (p == Phase::Lingering) lingered_ = 0;
  arm();
}

template <class Stream>
void Connection<Stream>::set_waiting(bool waits) {
  if (waits == waiting_) return;
  waiting_ = waits;
  host_.waiting(*this, waits);
}

template <class Stream>
Clock::duration Connection<Stream>::at_rate(std::uint64_t bytes, std::size_t rate) {
  if (rate == 0) return Clock::duration::max() / 4;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(double(bytes) / double(rate)));
}

// When the current phase runs out; nullopt while the host has the request.
template <class Stream>
std::optional<Clock::time_point> Connection<Stream>::due() const {
  switch (phase_) {
    case Phase::Idle:
      return phase_start_ + s_.keep_alive_timeout;
    case Phase::Header:
      return std::min(phase_start_ + s_.header_deadline, progress_ + s_.read_timeout);
    case Phase::Body:
      // The allowance grows with what has arrived, never with what was declared.
      return std::min(phase_start_ + s_.body_grace + at_rate(received(), s_.min_body_rate),
                      progress_ + s_.read_timeout);
    case Phase::Writing:
      return std::min(
          phase_start_ + s_.answer_grace + at_rate(out_.head.size() + out_.body.size(), s_.min_answer_rate),
          progress_ + s_.write_timeout);
    case Phase::Lingering:
      return phase_start_ + s_.refusal_linger;
    case Phase::Working:
    case Phase::Abandoned:
    case Phase::Closed:
      break;
  }
  return std::nullopt;
}

// Sets the timer to the phase's end. Progress only ever moves the end later, so the timer is not
// moved on every read: when it fires early it is set again.
template <class Stream>
void Connection<Stream>::arm() {
  const std::uint64_t generation = ++timer_generation_;
  const auto when = due();
  if (!when) {
    timer_.cancel();
    return;
  }
  timer_.expires_at(*when);
  timer_.async_wait([self = this->shared_from_this(), generation](error_code ec) {
    if (ec || self->phase_ == Phase::Closed || generation != self->timer_generation_) return;
    self->guarded([&] { self->on_timer(); });
  });
}

template <class Stream>
void Connection<Stream>::on_timer() {
  const auto when = due();
  if (!when) return;
  if (Clock::now() < *when) return arm();
  switch (phase_) {
    case Phase::Header:
    case Phase::Body:
      // A read still pending ends in the next phase: its bytes are the refused request's.
      return refuse(408);
    case Phase::Writing: {
      // Reset rather than close: what the kernel still holds for a slow reader is dropped with
      // the connection instead of trickling out for minutes more.
      error_code ignored;
      stream_.set_option(asio::socket_base::linger(true, 0), ignored);
      return close();
    }
    default:
      return close();
  }
}

}  // namespace talmir::wsgitest::detail
