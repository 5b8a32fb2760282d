#include "web/detail/connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/string_body.hpp>
#include <climits>
#include <cstring>
#include <new>

#include "web/detail/ascii.hpp"
#include "web/detail/gzip.hpp"
#include "web/detail/listener.hpp"

namespace talmir::wsgitest::detail {

Connection::Connection(Listener& server, tcp::socket socket)
    : server_(server), s_(server.settings), socket_(std::move(socket)), timer_(server.loop) {
  server_.open.insert(this);
}

Connection::~Connection() {
  if (closed_) return;
  release();
  stop_waiting();
  server_.closed(this, false);
}

void Connection::start() {
  enter(Phase::Idle);
  read();
}

// Closes the socket at once; a request being worked on is marked abandoned.
void Connection::close() {
  if (closed_) return;
  closed_ = true;
  release();
  stop_waiting();
  if (abandoned_) abandoned_->store(true);
  error_code ignored;
  timer_.cancel();
  socket_.close(ignored);
  server_.closed(this, true);
}

// ---- reading --------------------------------------------------------------------------------

void Connection::read() {
  if (read_pending_ || closed_) return;
  read_pending_ = true;
  // A body's large buffer is not kept for watching the client or waiting for its next request
  // (no read is pending here, so nothing points into it).
  if (phase_ != Phase::Body && buffer_.capacity() > 2 * (buffer_.size() + room())) buffer_.shrink_to_fit();
  // While its request is worked on or answered the connection only watches its client, in a
  // small buffer of its own: the request buffer may be parsed (and its bytes moved) meanwhile,
  // when the answer is out and a next request had come with the first.
  watching_ = phase_ == Phase::Working || phase_ == Phase::Writing;
  if (watching_) {
    watch_.resize(4096);
    socket_.async_read_some(asio::buffer(watch_),
                            [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); });
    return;
  }
  socket_.async_read_some(buffer_.prepare(room()),
                          [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); });
}

// How much one read into the request buffer may bring in. A connection waiting for headers
// reads a little at first and more as header bytes arrive, so thousands of clients stuck in
// their request line cost a kilobyte each, not a body's buffer; a body is read in large pieces;
// while its request is worked on or answered the buffer keeps only a next request.
std::size_t Connection::room() const {
  constexpr std::size_t kFirst = 1024, kLarge = 64 * 1024;
  switch (phase_) {
    case Phase::Idle:
    case Phase::Header:
      return std::clamp(buffer_.size(), kFirst, kLarge);
    case Phase::Working:
    case Phase::Writing:
      return kFirst;
    case Phase::Body:
    case Phase::Lingering:
      break;
  }
  return kLarge;
}

void Connection::on_read(error_code ec, std::size_t n) {
  read_pending_ = false;
  if (closed_) return;
  if (!ec && watching_) {
    auto room = buffer_.prepare(n);
    std::memcpy(room.data(), watch_.data(), n);
  }
  if (!ec) buffer_.commit(n);
  switch (phase_) {
    case Phase::Working:
    case Phase::Writing:
      // Watching the client while its request is worked on or answered: an end or an error
      // means it has gone. A client that only half-closes is taken as gone too: the two cannot
      // be told apart until something is sent, and sending a closed client an answer would
      // only waste it. Its request is abandoned and it gets no answer. Anything else is a next
      // request, kept until the answer is out; a client that floods it is left unread.
      if (ec) {
        if (ec != asio::error::operation_aborted) {
          peer_gone_ = true;
          if (abandoned_) abandoned_->store(true);
        }
        return;
      }
      if (buffer_.size() < s_.max_header_bytes) read();
      return;
    case Phase::Lingering:
      if (ec) return close();
      lingered_ += n;
      buffer_.consume(buffer_.size());
      if (lingered_ >= s_.refusal_linger_bytes) return close();
      return read();
    case Phase::Idle:
    case Phase::Header:
    case Phase::Body:
      break;
  }
  if (timed_out_) return refuse(408);
  if (ec) {
    // A client that leaves between requests is simply gone; one that leaves in the middle of
    // its request is told so if it still listens.
    if (phase_ == Phase::Idle || ec != asio::error::eof) return close();
    return refuse(400);
  }
  progress_ = Clock::now();
  if (phase_ == Phase::Idle) {
    enter(Phase::Header);
  }
  parse();
}

// Feeds the buffer to the parser until it needs more bytes, the headers are complete (checked
// before any of the body is read) or the request is.
void Connection::parse() {
  if (!parser_) {
    parser_.emplace();
    header_parsed_ = 0;
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(s_.max_header_bytes, UINT32_MAX)));
    parser_->body_limit(s_.max_body_bytes);
    parser_->get().body().limit = s_.max_body_bytes;
  }
  for (;;) {
    if (parser_->is_done()) return complete();
    if (parser_->is_header_done() && buffer_.size() == 0) return read();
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
    if (phase_ == Phase::Body && !hold(received())) return refuse(503);
    if (ec == http::error::need_more) return read();
    if (ec) return refuse(status_of(ec));
    if (phase_ == Phase::Header && parser_->is_header_done()) {
      if (!headers_complete()) return;
    } else if (phase_ == Phase::Body && used == 0 && !parser_->is_done()) {
      return read();
    }
  }
}

int Connection::status_of(const error_code& ec) const {
  if (ec == http::error::header_limit) {
    // A request line that alone does not fit is a target too long. The parser takes the request
    // line and each whole field out of the buffer as soon as they are complete, so once it has
    // taken anything the line did fit and a field is what overflowed. Only the bytes within the
    // limit count: how much more the last read brought in depends on the client's timing.
    if (header_parsed_ > 0) return 431;
    const auto bytes = buffer_.data();
    const std::string_view seen(static_cast<const char*>(bytes.data()),
                                std::min(bytes.size(), s_.max_header_bytes));
    return seen.find('\n') == std::string_view::npos ? 414 : 431;
  }
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::bad_alloc) return 500;
  return 400;
}

// Whether the request's framing can be read only one way, so that no proxy in front of the
// server can take its end elsewhere: a transfer coding must end in chunked (any other leaves the
// length to the connection's end, which a request cannot use) and rules out a length, and an
// HTTP/1.1 request names exactly one host.
bool Connection::framed(const http::request_parser<HeldBody>::value_type& req) {
  std::size_t hosts = 0;
  std::optional<std::string_view> codings;  // the last Transfer-Encoding field
  for (const auto& field : req) {
    if (field.name() == http::field::host) ++hosts;
    if (field.name() == http::field::transfer_encoding) codings = field.value();
  }
  if (req.version() >= 11 && hosts != 1) return false;
  if (!codings) return true;
  if (req.count(http::field::content_length) > 0) return false;
  std::string_view last = *codings;
  if (const auto comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
  return ascii::iequals(ascii::trim(last), "chunked");
}

// The headers are in: everything that can be refused without the body is refused now. Returns
// false when the connection has been given something else to do.
bool Connection::headers_complete() {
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
  if (parser_->content_length().value_or(0) > server_.bodies.limit()) return refuse(503), false;
  enter(Phase::Body);
  const auto expect = req[http::field::expect];
  if (req.version() >= 11 && ascii::iequals(expect, "100-continue")) {
    // Told to go on only now that the request is known to be read.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (self->closed_) return;
                        if (self->timed_out_) return self->refuse(408);
                        if (ec) return self->close();
                        self->parse();
                      });
    return false;
  }
  return true;
}

// The request is complete: it goes to a worker, and the connection watches its client.
void Connection::complete() {
  auto& req = parser_->get();
  Work w;
  w.method = std::string(req.method_string());
  w.target = std::string(req.target());
  w.content_type = std::string(req[http::field::content_type]);
  w.head = req.method() == http::verb::head;
  w.gzip_accepted = accepts_gzip(req[http::field::accept_encoding]);
  ++served_;
  w.keep_alive = req.keep_alive() && served_ < s_.max_requests_per_connection && !server_.stopping;
  w.body = std::move(req.body().bytes);
  parser_.reset();
  abandoned_ = std::make_shared<std::atomic<bool>>(false);
  w.abandoned = abandoned_;
  enter(Phase::Working);
  Listener& server = server_;
  asio::post(*server_.workers, [&server, w = std::move(w), self = shared_from_this()]() mutable {
    Answer a = server.exchange.answer(w);
    // The connection goes back to the loop with the answer: no reference stays on the worker.
    asio::post(server.loop,
               [a = std::move(a), self = std::move(self)]() mutable { self->answer(std::move(a)); });
  });
  read();  // watch for the client going away
}

// ---- writing --------------------------------------------------------------------------------

void Connection::answer(Answer a) {
  if (closed_) return;
  // Nobody waits for the answer of an abandoned request (and what the application says to an
  // abandoned request is no answer to the client's question): the connection just ends.
  if (peer_gone_) return close();
  release();
  out_ = std::move(a);
  abandoned_.reset();
  keep_ = !out_.close && !peer_gone_ && !server_.stopping;
  written_ = 0;
  enter(Phase::Writing);
  write();
}

// The server's own refusal: the standard page, then the connection is closed once the client
// has had time to read it.
void Connection::refuse(int status) {
  parser_.reset();
  release();
  out_ = serialize(page(status), false, false, false);
  keep_ = false;
  written_ = 0;
  refusing_ = true;
  enter(Phase::Writing);
  write();
}

void Connection::write() {
  std::array<asio::const_buffer, 2> bufs;
  if (written_ < out_.head.size()) {
    bufs[0] = asio::buffer(out_.head.data() + written_, out_.head.size() - written_);
    bufs[1] = asio::buffer(out_.body);
  } else {
    const std::size_t at = written_ - out_.head.size();
    bufs[0] = asio::buffer(out_.body.data() + at, out_.body.size() - at);
    bufs[1] = asio::const_buffer();
  }
  socket_.async_write_some(bufs,
                           [self = shared_from_this()](error_code ec, std::size_t n) { self->on_write(ec, n); });
}

void Connection::on_write(error_code ec, std::size_t n) {
  if (closed_) return;
  if (ec) return close();
  written_ += n;
  progress_ = Clock::now();
  if (written_ < out_.head.size() + out_.body.size()) return write();
  out_ = Answer();
  if (refusing_) {
    // The rest of the request is read and dropped for a while: closing with unread bytes would
    // reset the connection and could take the answer with it.
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    enter(Phase::Lingering);
    return read();
  }
  if (!keep_) {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    return close();
  }
  enter(buffer_.size() ? Phase::Header : Phase::Idle);
  if (buffer_.size()) return parse();
  read();
}

// ---- the memory of bodies --------------------------------------------------------------------

// Bytes of the request's body received so far.
std::size_t Connection::received() const { return parser_ ? parser_->get().body().bytes.size() : 0; }

// Counts this connection's body as `total` bytes against the server's budget; false when that
// would pass it.
bool Connection::hold(std::size_t total) { return server_.bodies.hold(held_, total); }

void Connection::release() { server_.bodies.release(held_); }

// ---- waiting for headers ----------------------------------------------------------------------

// A connection waits for headers from its start until its first request's headers are in, and
// from the first byte of each later request until its headers are in; an idle kept-alive
// connection is not waiting (it has been served and may well be used again).
void Connection::follow_waiting(Phase p) {
  const bool waits = p == Phase::Header || (p == Phase::Idle && served_ == 0);
  if (waits && !waiting_at_) {
    waiting_at_ = server_.waiting.insert(server_.waiting.end(), this);
    if (!server_.accepting) server_.accept();  // a client at the cap may take its place now
  } else if (!waits) {
    stop_waiting();
  }
}

void Connection::stop_waiting() {
  if (!waiting_at_) return;
  server_.waiting.erase(*waiting_at_);
  waiting_at_.reset();
}

// ---- deadlines --------------------------------------------------------------------------------

void Connection::enter(Phase p) {
  phase_ = p;
  follow_waiting(p);
  const auto now = Clock::now();
  progress_ = now;
  phase_start_ = now;
  timed_out_ = false;
  if (p == Phase::Lingering) lingered_ = 0;
  arm();
}

Clock::duration Connection::at_rate(std::uint64_t bytes, std::size_t rate) {
  if (rate == 0) return Clock::duration::max() / 4;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(double(bytes) / double(rate)));
}

// When the current phase runs out; nullopt while a worker has the request.
std::optional<Clock::time_point> Connection::due() const {
  switch (phase_) {
    case Phase::Idle:
      return phase_start_ + s_.keep_alive_timeout;
    case Phase::Header:
      return std::min(phase_start_ + s_.header_deadline, progress_ + s_.read_timeout);
    case Phase::Body:
      // The allowance grows with what has arrived, never with what was declared.
      return std::min(phase_start_ + s_.body_grace + at_rate(received(), s_.min_body_rate),
                      progress_ + s_.read_timeout);
    case Phase::Working:
      return std::nullopt;
    case Phase::Writing:
      return std::min(
          phase_start_ + s_.answer_grace + at_rate(out_.head.size() + out_.body.size(), s_.min_answer_rate),
          progress_ + s_.write_timeout);
    case Phase::Lingering:
      return phase_start_ + s_.refusal_linger;
  }
  return std::nullopt;
}

// Sets the timer to the phase's end. Progress only ever moves the end later, so the timer is
// not moved on every read: when it fires early it is set again.
void Connection::arm() {
  const auto when = due();
  if (!when) {
    timer_.cancel();
    return;
  }
  timer_.expires_at(*when);
  timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (ec || self->closed_) return;
    self->on_timer();
  });
}

void Connection::on_timer() {
  const auto when = due();
  if (!when) return;
  if (Clock::now() < *when) return arm();
  switch (phase_) {
    case Phase::Header:
    case Phase::Body: {
      // The pending read (or "100 Continue") ends and says 408.
      timed_out_ = true;
      error_code ignored;
      socket_.cancel(ignored);
      return;
    }
    case Phase::Writing: {
      // Reset rather than close: what the kernel still holds for a slow reader is dropped with
      // the connection instead of trickling out for minutes more.
      error_code ignored;
      socket_.set_option(asio::socket_base::linger(true, 0), ignored);
      return close();
    }
    default:
      return close();
  }
}

}  // namespace talmir::wsgitest::detail
