// One connection driven as a state machine over a stream the test scripts (tests/support/
// scripted_stream.hpp) and a host that answers when the test says so: every interleaving of the
// client's bytes, its end or reset, the connection's writes and the host's answers can be set up
// exactly, with no socket and no timing. Each row ends by letting everything finish, then checks
// the rules that hold whatever happened: answers in request order, at most one request in flight,
// nothing written after close, and the bodies budget back to zero.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scripted_stream.hpp"
#include "web/detail/connection.hpp"

namespace talmir::wsgitest::detail {
namespace {

using namespace std::chrono_literals;
using test::ScriptedStream;

// A host that keeps each request until the test answers it; the answer's body names the target.
class TestHost final : public ConnectionHost {
 public:
  explicit TestHost(const ServerSettings& s) : settings_(s), bodies_(s.max_bodies_held) {}

  const ServerSettings& settings() const override { return settings_; }
  bool stopping() const override { return false; }
  BodyBudget& bodies() override { return bodies_; }
  void waiting(Peer&, bool waits) override { waits_ = waits; }
  void closed(Peer&) override { ++closed_; }
  void submit(Work work, std::function<void(Answer)> done) override {
    pending_.push_back({std::move(work), std::move(done)});
    most_in_flight_ = std::max(most_in_flight_, pending_.size());
  }

  // Answers the oldest request not yet answered; false when there is none.
  bool answer() {
    if (pending_.empty()) return false;
    auto [work, done] = std::move(pending_.front());
    pending_.pop_front();
    abandoned_.push_back(work.abandoned && work.abandoned->load());
    Response r;
    r.body = work.target;
    done(serialize(std::move(r), work.head, false, work.keep_alive));
    return true;
  }

  std::size_t submitted() const { return pending_.size(); }
  std::size_t most_in_flight() const { return most_in_flight_; }
  std::size_t closed_count() const { return closed_; }
  const std::vector<bool>& abandoned() const { return abandoned_; }
  bool waits() const { return waits_; }

 private:
  struct Pending {
    Work work;
    std::function<void(Answer)> done;
  };
  ServerSettings settings_;
  BodyBudget bodies_;
  std::deque<Pending> pending_;
  std::size_t most_in_flight_ = 0;
  std::size_t closed_ = 0;
  std::vector<bool> abandoned_;  // whether each answered request had been marked abandoned
  bool waits_ = false;
};

using Conn = Connection<ScriptedStream>;

// Settings under which nothing times out unless a row asks for it.
ServerSettings patient() {
  ServerSettings s;
  s.header_deadline = s.read_timeout = s.write_timeout = s.keep_alive_timeout = 1h;
  s.body_grace = s.answer_grace = s.refusal_linger = 1h;
  s.max_bodies_held = 1 << 20;
  return s;
}

struct Harness {
  explicit Harness(const ServerSettings& s = patient()) : host(s) {
    client = std::make_shared<ScriptedStream::Client>(ctx.get_executor());
    auto c = std::make_shared<Conn>(host, ScriptedStream(client));
    conn = c;
    c->start();
    run();
  }
  void run() {
    ctx.restart();
    ctx.poll();
  }
  // Lets everything finish: writes flow, every request is answered, the client ends.
  void drain() {
    client->hold_writes(false);
    run();
    while (host.answer()) run();
    client->half_close();
    run();
    while (host.answer()) run();
  }

  // The host outlives the loop: connections the loop still holds report to it as they go.
  TestHost host;
  boost::asio::io_context ctx;
  std::shared_ptr<ScriptedStream::Client> client;
  std::weak_ptr<Conn> conn;
};

// ---- the client's requests -------------------------------------------------------------------

std::string get(const std::string& target, bool close = false) {
  return "GET " + target + " HTTP/1.1\r\nHost: h\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}
std::string post_head(const std::string& target, std::size_t length, bool expect) {
  return "POST " + target + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         (expect ? "Expect: 100-continue\r\n" : "") + "\r\n";
}
std::string post(const std::string& target, const std::string& body, bool expect = false) {
  return post_head(target, body.size(), expect) + body;
}

// The answers the client got, in order: "100", "200 /target" for the host's answers (their body
// names their request), or the bare status of the server's own pages; "garbage" for bytes that
// are no answer.
std::vector<std::string> answers(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto end = bytes.find("\r\n\r\n", at);
    if (end == std::string::npos || bytes.compare(at, 9, "HTTP/1.1 ") != 0) {
      out.push_back("garbage");
      break;
    }
    const std::string head = bytes.substr(at, end + 4 - at);
    const std::string status = head.substr(9, 3);
    std::size_t length = 0;
    if (const auto cl = head.find("Content-Length: "); cl != std::string::npos)
      length = std::stoul(head.substr(cl + 16));
    const std::string body = bytes.substr(end + 4, length);
    at = end + 4 + length;
    out.push_back(status == "200" ? status + " " + body : status);
  }
  return out;
}

// ---- the rows --------------------------------------------------------------------------------

struct Row {
  const char* name;
  std::function<void(Harness&)> script;
  std::vector<std::string> expected;  // the answers, in order, once everything has finished
  bool abandoned = false;             // the last request the host answered was marked abandoned
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // The "100 Continue" write is held while the POST's body and a third request arrive; it
      // completes while the POST is worked on. The third request waits for the POST's answer to
      // be written: were it parsed now, its answer could replace the POST's under a pending write.
      {"pipelined GET and POST with Expect, the Continue written while the POST is worked on",
       [](Harness& h) {
         h.client->send(get("/1") + post_head("/2", 4, true));
         h.run();
         h.client->hold_writes(true);
         h.host.answer();
         h.run();
         h.client->release();  // the answer to /1; the POST's head is parsed and the Continue held
         h.run();
         EXPECT_TRUE(h.client->write_pending());
         h.client->send("body" + get("/3", true));
         h.run();
         h.client->release();  // the Continue
         h.run();
         EXPECT_EQ(h.host.submitted(), 1u);
         h.host.answer();  // the POST's answer starts out, held
         h.run();
         h.host.answer();  // a third request, had it been taken
         h.run();
       },
       {"200 /1", "100", "200 /2", "200 /3"}},
      // The same, but the POST is answered while the Continue is still held: its answer waits for
      // the Continue, which is finished whole first.
      {"pipelined GET and POST with Expect, answered while the Continue write is held",
       [](Harness& h) {
         h.client->send(get("/1") + post_head("/2", 4, true));
         h.run();
         h.client->hold_writes(true);
         h.host.answer();
         h.run();
         h.client->release();
         h.run();
         h.client->send("body" + get("/3", true));
         h.run();
         EXPECT_EQ(h.host.submitted(), 1u);
         h.host.answer();
         h.run();
         h.client->release(7);  // part of the Continue
         h.run();
         EXPECT_EQ(h.host.submitted(), 0u);
         h.client->release();
         h.run();
         EXPECT_EQ(h.host.submitted(), 0u);  // /3 waits until the POST's answer is out
       },
       {"200 /1", "100", "200 /2", "200 /3"}},
      {"the body before the Continue is written",
       [](Harness& h) {
         h.client->hold_writes(true);
         h.client->send(post("/1", "body", true));
         h.run();
         h.host.answer();
         h.run();
       },
       {"100", "200 /1"}},
      {"the body after the Continue",
       [](Harness& h) {
         h.client->send(post_head("/1", 4, true));
         h.run();
         EXPECT_EQ(h.client->written, "HTTP/1.1 100 Continue\r\n\r\n");
         h.client->send("body");
         h.run();
       },
       {"100", "200 /1"}},
      {"a body that arrives byte by byte",
       [](Harness& h) {
         h.client->piece = 1;
         h.client->send(post("/1", "some body", true) + get("/2"));
         for (int i = 0; i < 200; ++i) h.run();
       },
       {"100", "200 /1", "200 /2"}},
      {"pipelined requests are answered one after another",
       [](Harness& h) {
         h.client->send(get("/1") + get("/2") + get("/3"));
         h.run();
         EXPECT_EQ(h.host.submitted(), 1u);
       },
       {"200 /1", "200 /2", "200 /3"}},

      // ---- the client's end in every phase
      {"half-close before a request", [](Harness& h) { h.client->half_close(); }, {}},
      {"half-close in the head",
       [](Harness& h) {
         h.client->send("GET /1 HTTP/1.1\r\nHo");
         h.client->half_close();
       },
       {"400"}},
      {"half-close in the body",
       [](Harness& h) {
         h.client->send(post_head("/1", 10, false) + "abc");
         h.client->half_close();
       },
       {"400"}},
      {"half-close while the Continue is held",
       [](Harness& h) {
         h.client->hold_writes(true);
         h.client->send(post_head("/1", 10, true));
         h.client->half_close();
         h.run();
       },
       {"100", "400"}},
      {"half-close while the request is worked on: abandoned, no answer",
       [](Harness& h) {
         h.client->send(post("/1", "body"));
         h.run();
         h.client->half_close();
       },
       {},
       true},
      {"half-close while the answer is written: it is finished, nothing after it",
       [](Harness& h) {
         h.client->send(get("/1") + get("/2"));
         h.run();
         h.client->hold_writes(true);
         h.host.answer();
         h.run();
         h.client->half_close();
         h.run();
       },
       {"200 /1"}},
      {"half-close while lingering after a refusal",
       [](Harness& h) {
         h.client->send("BROKEN\r\n\r\n");
         h.run();
         h.client->half_close();
       },
       {"400"}},

      // ---- a reset in every phase
      {"reset before a request", [](Harness& h) { h.client->reset(); }, {}},
      {"reset in the head",
       [](Harness& h) {
         h.client->send("GET /1 HTTP/1.1\r\n");
         h.run();
         h.client->reset();
       },
       {}},
      {"reset in the body",
       [](Harness& h) {
         h.client->send(post_head("/1", 10, false) + "abc");
         h.run();
         h.client->reset();
       },
       {}},
      {"reset while the Continue is held",
       [](Harness& h) {
         h.client->hold_writes(true);
         h.client->send(post_head("/1", 10, true));
         h.run();
         h.client->reset();
       },
       {}},
      {"reset while the request is worked on",
       [](Harness& h) {
         h.client->send(post("/1", "body"));
         h.run();
         h.client->reset();
       },
       {},
       true},
      {"reset while the answer is written",
       [](Harness& h) {
         h.client->send(get("/1"));
         h.run();
         h.client->hold_writes(true);
         h.host.answer();
         h.run();
         h.client->release(5);
         h.run();
         h.client->reset();
       },
       {"garbage"}},

      // ---- refusals
      {"a refusal with a next request behind it: the next is never taken",
       [](Harness& h) { h.client->send("BROKEN\r\n\r\n" + get("/2")); },
       {"400"}},
      {"a refusal of the request behind one being answered comes after its answer",
       [](Harness& h) {
         h.client->send(get("/1") +
                        "POST /2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n" +
                        get("/3"));
         h.run();
         h.client->hold_writes(true);
         h.host.answer();
         h.run();
       },
       {"200 /1", "400"}},
      {"a POST without a length",
       [](Harness& h) { h.client->send("POST /1 HTTP/1.1\r\nHost: h\r\n\r\n"); },
       {"411"}},
      {"a declared length past the budget is refused before any Continue",
       [](Harness& h) {
         h.client->hold_writes(true);
         h.client->send(post_head("/1", 2 << 20, true));
         h.run();
       },
       {"503"}},
      {"a chunked body that grows past the budget while the Continue is held",
       [](Harness& h) {
         h.client->hold_writes(true);
         h.client->send(
             "POST /1 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
             "Expect: 100-continue\r\n\r\n110000\r\n" +
             std::string(0x110000, 'b'));
         h.run();
       },
       {"100", "503"}},
  };
  return table;
}

class ConnectionRows : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ConnectionRows, AnswersInOrderOneAtATimeNothingAfterClose) {
  const Row& row = rows()[GetParam()];
  SCOPED_TRACE(row.name);
  Harness h;
  row.script(h);
  h.run();
  h.drain();
  EXPECT_EQ(answers(h.client->written), row.expected);
  std::vector<bool> abandoned(h.host.abandoned().size(), false);
  if (row.abandoned && !abandoned.empty()) abandoned.back() = true;
  EXPECT_EQ(h.host.abandoned(), abandoned);
  EXPECT_LE(h.host.most_in_flight(), 1u);
  EXPECT_TRUE(h.client->faults.empty()) << h.client->faults.front();
  EXPECT_EQ(h.host.bodies().held(), 0u);
  // Whatever the row, the connection ends once the client has ended and everything is answered.
  EXPECT_TRUE(h.client->closed);
  EXPECT_EQ(h.host.closed_count(), 1u);
  h.run();
  EXPECT_TRUE(h.conn.expired());
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionRows, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const auto& param_info) {
                           std::string name;
                           for (const char c : std::string(rows()[param_info.param].name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// ---- deadlines and the host's own closing ------------------------------------------------------

// The body's deadline passes while the Continue is still being written: the refusal waits for the
// Continue and follows it whole.
TEST(Connection, TimeoutWhileTheContinueIsHeld) {
  ServerSettings s = patient();
  s.read_timeout = 20ms;
  s.body_grace = 20ms;
  Harness h(s);
  h.client->hold_writes(true);
  h.client->send(post_head("/1", 10, true));
  h.run();
  h.ctx.restart();
  h.ctx.run_for(200ms);
  EXPECT_TRUE(h.client->write_pending());
  h.drain();
  EXPECT_EQ(answers(h.client->written), (std::vector<std::string>{"100", "408"}));
  EXPECT_TRUE(h.client->faults.empty());
  EXPECT_EQ(h.host.bodies().held(), 0u);
}

// An answer that cannot be written in time resets the connection; the next request, already
// received, is never taken.
TEST(Connection, SlowReaderIsResetAtTheAnswerDeadline) {
  ServerSettings s = patient();
  s.answer_grace = 20ms;
  s.write_timeout = 20ms;
  Harness h(s);
  h.client->send(get("/1") + get("/2"));
  h.run();
  h.client->hold_writes(true);
  h.host.answer();
  h.run();
  h.ctx.restart();
  h.ctx.run_for(200ms);
  EXPECT_TRUE(h.client->closed);
  EXPECT_TRUE(h.client->reset_by_server);
  EXPECT_EQ(h.host.submitted(), 0u);
  h.drain();
  EXPECT_TRUE(h.client->written.empty());
  EXPECT_EQ(h.host.most_in_flight(), 1u);
  EXPECT_TRUE(h.conn.expired());
}

// The server closes a connection (to make room, or stopping) while its request is worked on: the
// request is marked abandoned, its body's share goes back once its answer has come and gone, and
// nothing is written.
TEST(Connection, ClosedByTheServerWhileWorkedOn) {
  Harness h;
  h.client->send(post("/1", std::string(1000, 'x')));
  h.run();
  EXPECT_EQ(h.host.bodies().held(), 1000u);
  h.conn.lock()->close();
  EXPECT_EQ(h.host.bodies().held(), 0u);
  h.drain();
  EXPECT_EQ(h.host.abandoned(), std::vector<bool>{true});
  EXPECT_TRUE(h.client->written.empty());
  EXPECT_TRUE(h.client->faults.empty());
  EXPECT_EQ(h.host.closed_count(), 1u);
  EXPECT_TRUE(h.conn.expired());
}

// A completion that throws (no memory for an operation) ends its own connection, reset, and
// nothing else: the host hears it has gone, and the body's share comes back.
TEST(Connection, AThrowingCompletionEndsItsConnectionAlone) {
  Harness h;
  h.client->send(post("/1", "body"));
  h.run();
  h.client->throw_on_write = true;
  h.host.answer();
  h.run();
  EXPECT_TRUE(h.client->closed);
  EXPECT_TRUE(h.client->reset_by_server);
  EXPECT_EQ(h.host.closed_count(), 1u);
  EXPECT_EQ(h.host.bodies().held(), 0u);
  h.drain();
  EXPECT_TRUE(h.client->faults.empty());
  EXPECT_TRUE(h.conn.expired());
}

// A connection waits for headers (and may be closed to make room) from its start until its first
// request's head is in, and again from the first byte of each later one, never while idle between
// requests once it has been served.
TEST(Connection, WaitsForHeadersOnlyWhileAHeadIsDue) {
  Harness h;
  EXPECT_TRUE(h.host.waits());
  h.client->send("GET /1 HTTP/1.1\r\n");
  h.run();
  EXPECT_TRUE(h.host.waits());
  h.client->send("Host: h\r\n\r\n");
  h.run();
  EXPECT_FALSE(h.host.waits());
  h.host.answer();
  h.run();
  EXPECT_FALSE(h.host.waits());  // served, idle
  h.client->send("GE");
  h.run();
  EXPECT_TRUE(h.host.waits());
  h.drain();
  EXPECT_FALSE(h.host.waits());
}

}  // namespace
}  // namespace talmir::wsgitest::detail
