// Attacks on the HTTP layer over 127.0.0.1, with the server's time-outs scaled down so each runs in
// seconds: slow and endless requests, header floods, length tricks, Range, slow readers, clients
// that leave. Each asserts what the attacker gets and that an ordinary client is answered while
// the attack is in progress.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/web/attacked_server.hpp"
#include "tests/web/test_support.hpp"
#include "web/serve.hpp"
#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

using test::connect_to;
using test::read_all;
using test::send_all;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using webtest::Answer;
using webtest::Attacked;
using webtest::closed_by_server;
using webtest::echo;
using webtest::expect_served;
using webtest::form;
using webtest::parse;
using webtest::post;
using webtest::quick;
using webtest::resident_kib;
using webtest::trickle;

using namespace std::chrono_literals;

// ---- slow clients ------------------------------------------------------------------------------

TEST(Attack, SlowHeadersAreCutAtTheHeaderDeadline) {
  Attacked server;
  constexpr std::size_t kSlow = 8;  // more than the workers, as in the attack
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
  std::vector<std::thread> slow;
  std::vector<Answer> answers(kSlow);
  for (std::size_t i = 0; i < kSlow; ++i)
    slow.emplace_back([&, i] {
      const int fd = connect_to(server.port());
      answers[i] = parse(trickle(fd, request, 1, 100ms), false);
      ::close(fd);
    });
  std::this_thread::sleep_for(300ms);
  expect_served(server.port(), "slow headers");
  for (auto& t : slow) t.join();
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 408);
    EXPECT_THAT(a.body, HasSubstr("Время ожидания запроса истекло"));
  }
}

TEST(Attack, SlowAndEndlessBodies) {
  Attacked server;
  const std::string body = form(std::string(4000, 'x'));
  struct Case {
    const char* what;
    std::string head;
    std::string body;
    std::size_t piece;
    std::chrono::milliseconds pause;
    int status;
  } cases[] = {
      // Bytes keep coming, far too slowly for the body's size: the size allowance runs out.
      {"trickling body", post(body).substr(0, post(body).find("\r\n\r\n") + 4), body, 4, 50ms, 408},
      // A body that stops: the stall time-out.
      {"stalled body", post(body).substr(0, post(body).find("\r\n\r\n") + 4), body.substr(0, 100), 100, 3000ms,
       408},
      // A chunked body trickling: its allowance grows only with what has arrived.
      {"trickling chunked body",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n",
       [] {
         std::string chunks;
         for (int i = 0; i < 400; ++i) chunks += "1\r\nx\r\n";
         return chunks;
       }(),
       6, 50ms, 408},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    std::thread attacker([&] {
      const int fd = connect_to(server.port());
      send_all(fd, c.head);
      const Answer a = parse(trickle(fd, c.body, c.piece, c.pause), false);
      EXPECT_EQ(a.status, c.status) << c.what;
      ::close(fd);
    });
    std::this_thread::sleep_for(200ms);
    expect_served(server.port(), c.what);
    attacker.join();
    // Not a timing check of the server: a guard that the case ended by the server's doing rather
    // than by running out of body to send.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.what;
  }
}

TEST(Attack, EndlessChunkedBodyIsRefusedPastTheLimit) {
  ServerSettings s = quick();
  s.max_body_bytes = 1 << 20;
  Attacked server(s);
  const int fd = connect_to(server.port());
  send_all(fd, "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  std::size_t sent = 0;
  std::thread ordinary([&] {
    std::this_thread::sleep_for(50ms);
    expect_served(server.port(), "endless chunked body");
  });
  for (int i = 0; i < 1000; ++i) {  // 64 MiB at most, 64 times the limit
    if (!send_all(fd, chunk)) break;
    sent += chunk.size();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) break;
  }
  const Answer a = parse(read_all(fd), false);
  ::close(fd);
  ordinary.join();
  EXPECT_EQ(a.status, 413);
  EXPECT_LT(sent, std::size_t{32} << 20);  // the 1 MiB limit and what the kernel buffers took
}

TEST(Attack, BodiesHeldAtOnceAreBounded) {
  ServerSettings s = quick();
  s.max_bodies_held = 100'000;
  s.body_grace = 5000ms;
  Attacked server(s);
  // One upload under way holds 80,000 bytes of the budget until it is answered.
  const int slow = connect_to(server.port());
  const std::string held = post(form(std::string(80'000, 'h')));
  send_all(slow, held.substr(0, held.size() - 10));
  std::this_thread::sleep_for(100ms);
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"30,000 bytes more", post(form(std::string(30'000, 'x'))), 503},
      {"30,000 bytes more, chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n7530\r\n" + std::string(30'000, 'x') +
           "\r\n0\r\n\r\n",
       503},
      {"a small one fits", post(form("ordinary")), 200},
  };
  for (const auto& c : cases) EXPECT_EQ(webtest::exchange(server.port(), c.request).status, c.status) << c.what;
  // Once the held upload is complete and answered, its share is free again.
  send_all(slow, held.substr(held.size() - 10));
  const Answer a = parse(read_all(slow), false);
  ::close(slow);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(webtest::exchange(server.port(), cases[0].request).status, 200);
}

// Lengths are promised, not held: connections that declare large bodies and send a byte now and
// then neither take the bodies-held budget from others nor keep their connection past the rate
// their own bytes keep up.
TEST(Attack, DeclaredLengthsLockNobodyOut) {
  ServerSettings s = quick();
  s.max_bodies_held = 100'000;
  s.max_body_bytes = 1 << 20;
  s.read_timeout = 20s;  // the trickle keeps the stall time-out at bay anyway
  Attacked server(s);
  constexpr std::size_t kAttackers = 4;
  std::vector<std::thread> attackers;
  std::vector<Answer> fates(kAttackers);
  std::vector<std::chrono::steady_clock::duration> lasted(kAttackers);
  for (std::size_t i = 0; i < kAttackers; ++i)
    attackers.emplace_back([&, i] {
      // 4 x 90,000 declared: far past the budget if promises counted, and 45 s at the rate.
      const std::string request = post(form(std::string(90'000 - form("").size(), 'a')));
      const std::size_t body_at = request.find("\r\n\r\n") + 4;
      const auto start = std::chrono::steady_clock::now();
      const int fd = connect_to(server.port());
      send_all(fd, request.substr(0, body_at));
      fates[i] = parse(trickle(fd, request.substr(body_at), 1, 300ms), false);
      lasted[i] = std::chrono::steady_clock::now() - start;
      ::close(fd);
    });
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 5; ++i) {
    expect_served(server.port(), "declared lengths");
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : attackers) t.join();
  for (std::size_t i = 0; i < kAttackers; ++i) {
    EXPECT_EQ(fates[i].status, 408) << i;
    EXPECT_LT(lasted[i], 10s) << i;  // cut soon after the 1 s grace, not after 46 s
  }
}

// Clients stuck in their request line hold every connection slot: each new client takes the
// place of the one that has waited longest for its headers, long before the header deadline.
TEST(Attack, StuckRequestLinesGiveWayToNewClients) {
  ServerSettings s = quick();
  s.max_connections = 4;
  s.header_deadline = 20s;
  s.read_timeout = 20s;
  Attacked server(s);
  std::vector<int> stuck;
  for (int i = 0; i < 6; ++i) {
    stuck.push_back(connect_to(server.port()));
    send_all(stuck.back(), "G");
    std::this_thread::sleep_for(50ms);
  }
  // Six came for four slots: the two oldest have gone; a new client takes the third's.
  const int fd = connect_to(server.port(), 5);
  send_all(fd, post(form("ordinary")));
  const Answer a = parse(read_all(fd), false);
  ::close(fd);
  EXPECT_EQ(a.status, 200);
  for (std::size_t i = 0; i < stuck.size(); ++i) {
    pollfd p{stuck[i], POLLIN, 0};
    const bool ended = ::poll(&p, 1, 200) > 0 && closed_by_server(stuck[i]);
    EXPECT_EQ(ended, i < 3) << "stuck connection " << i;
    ::close(stuck[i]);
  }
}

// A declared length is no reason to take memory: the body's buffer grows with what arrives.
TEST(Attack, DeclaredLengthTakesNoMemoryUntilItArrives) {
  ServerSettings s = quick();
  s.max_body_bytes = std::size_t{512} << 20;
  s.max_bodies_held = std::size_t{1} << 30;
  s.body_grace = 5s;
  Attacked server(s);
  const std::size_t before = mallinfo2().hblkhd;
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) {
    fds.push_back(connect_to(server.port()));
    send_all(fds.back(),
             "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=zz\r\n"
             "Content-Length: 268435456\r\n\r\n--zz\r\n");
  }
  std::this_thread::sleep_for(200ms);
  expect_served(server.port(), "declared 256 MiB");
  const std::size_t during = mallinfo2().hblkhd;
  EXPECT_LT(during, before + (std::size_t{16} << 20));  // not 4 x 256 MiB
  for (int fd : fds) ::close(fd);
}

// A client that half-closes after its request cannot be told from one that has gone: a request
// being worked on when its client's end arrives is abandoned and gets no answer (whatever the
// application says to an abandoned request, "overloaded" here as it may be, is never sent); what
// the server refuses while reading is still said.
TEST(Attack, HalfClosingClients) {
  auto handler = [](const Request& r) {
    if (r.path != "/slow") return echo(r);
    for (int i = 0; i < 300 && !(r.abandoned && r.abandoned->load()); ++i) std::this_thread::sleep_for(10ms);
    Response out;
    out.status = 503;
    out.body = "Сервер перегружен";
    return out;
  };
  Attacked server(quick(), handler, 2);
  std::string slow_post = post(form("half"));
  slow_post.replace(0, 6, "POST /slow");
  struct Case {
    const char* what;
    std::string request;
    int status;  // 0: the connection ends without an answer
  } cases[] = {
      {"POST without a length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n\r\nhello", 411},
      {"GET", "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n", 0},
      {"sized POST", slow_post, 0},
      {"request cut short", "GET / HTTP/1.1\r\nHost:", 400},
  };
  for (const auto& c : cases) {
    const int fd = connect_to(server.port());
    send_all(fd, c.request);
    ::shutdown(fd, SHUT_WR);
    expect_served(server.port(), c.what);
    const std::string raw = read_all(fd);
    ::close(fd);
    const Answer a = parse(raw, false);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.closed_without_answer, c.status == 0) << c.what;
    EXPECT_THAT(raw, Not(HasSubstr("перегружен"))) << c.what;
  }
}

// ---- headers -----------------------------------------------------------------------------------

TEST(Attack, HeaderFloodsAreRefusedEarly) {
  Attacked server;
  const std::size_t before = resident_kib();
  struct Case {
    const char* what;
    std::string start;
    std::string repeat;  // sent over and over until the server answers (at most 64 MiB)
    int status;
  } cases[] = {
      {"8 KB header lines", "GET / HTTP/1.1\r\nHost: x\r\n", "X-Flood: " + std::string(8192, 'f') + "\r\n", 431},
      {"many small fields", "GET / HTTP/1.1\r\nHost: x\r\n", "A: b\r\n", 431},
      {"endless request target", "GET /", std::string(8192, 'a'), 414},
  };
  for (const auto& c : cases) {
    const int fd = connect_to(server.port());
    send_all(fd, c.start);
    std::thread ordinary([&] { expect_served(server.port(), c.what); });
    std::size_t sent = 0;
    while (sent < (std::size_t{64} << 20)) {
      if (!send_all(fd, c.repeat)) break;
      sent += c.repeat.size();
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) break;
    }
    const Answer a = parse(read_all(fd), false);
    ::close(fd);
    ordinary.join();
    EXPECT_EQ(a.status, c.status) << c.what;
    // Refused long before the 64 MiB were sent: what went out is the server's 64 KiB and what
    // the kernel buffers of both ends took meanwhile (a few MiB).
    EXPECT_LT(sent, std::size_t{32} << 20) << c.what;
  }
  EXPECT_LT(resident_kib(), before + 50 * 1024);
}

TEST(Attack, HeaderLimitsHaveTheirEdges) {
  Attacked server;
  auto fields = [](int n) {
    std::string h;
    for (int i = 0; i < n; ++i) h += "X-F" + std::to_string(i) + ": v\r\n";
    return h;
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"101 fields", "GET / HTTP/1.1\r\nHost: x\r\n" + fields(99) + "Connection: close\r\n\r\n", 431},
      {"98 fields, Host and Connection",
       "GET / HTTP/1.1\r\nHost: x\r\n" + fields(98) + "Connection: close\r\n\r\n", 200},
      {"8 KiB target", "GET /?" + std::string(8190, 'q') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       200},
      {"a target past 8 KiB",
       "GET /?" + std::string(8191, 'q') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 414},
      {"100 KB target", "GET /" + std::string(100000, 'q') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       414},
      {"60 KB of headers",
       "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Big: " + std::string(60000, 'h') + "\r\n\r\n", 200},
      // The request line fits; a single field is what passes the limit.
      {"one field past 64 KiB",
       "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Big: " + std::string(70000, 'h') + "\r\n\r\n", 431},
      {"not HTTP", "HELLO\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    const Answer a = webtest::exchange(server.port(), c.request);
    EXPECT_EQ(a.status, c.status) << c.what;
  }
}

// ---- body length rules and Range ---------------------------------------------------------------

TEST(Attack, BodyLengthRules) {
  Attacked server;
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=zz\r\n";
  const std::string body = form("len");
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool continued;  // "100 Continue" comes first
  } cases[] = {
      {"2^62 declared", head + "Content-Length: 4611686018427387904\r\n\r\n", 413, false},
      {"2^62 declared, expecting 100-continue",
       head + "Expect: 100-continue\r\nContent-Length: 4611686018427387904\r\n\r\n", 413, false},
      {"300 MiB declared, expecting 100-continue",
       head + "Expect: 100-continue\r\nContent-Length: 314572800\r\n\r\n", 413, false},
      {"2^64 declared", head + "Content-Length: 18446744073709551616\r\n\r\n", 400, false},
      {"two different lengths", head + length + "Content-Length: 1\r\n\r\n" + body, 400, false},
      {"two different lengths, other order", head + "Content-Length: 1\r\n" + length + "\r\n" + body, 400,
       false},
      {"a length that is no number", head + "Content-Length: 12a\r\n\r\n" + body, 400, false},
      {"a negative length", head + "Content-Length: -1\r\n\r\n", 400, false},
      {"length and chunked", head + length + "Transfer-Encoding: chunked\r\n\r\n" + body, 400, false},
      {"length and chunked, identity", head + length + "Transfer-Encoding: chunked, identity\r\n\r\n" + body,
       400, false},
      {"length and identity", head + length + "Transfer-Encoding: identity\r\n\r\n" + body, 400, false},
      {"length and gzip", head + length + "Transfer-Encoding: gzip\r\n\r\n" + body, 400, false},
      {"gzip alone", head + "Transfer-Encoding: gzip\r\n\r\n" + body, 400, false},
      {"chunked twice", head + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400, false},
      {"chunked twice, in two fields",
       head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, false},
      {"chunked, then gzip in a second field",
       head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + body, 400, false},
      {"HTTP/1.1 without Host",
       "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=zz\r\n" + length + "\r\n" + body, 400,
       false},
      {"two Hosts", head + "Host: y\r\n" + length + "\r\n" + body, 400, false},
      {"HTTP/1.0 without Host",
       "POST / HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=zz\r\n" + length + "\r\n" + body, 200,
       false},
      {"neither length nor chunked", head + "\r\n" + body, 411, false},
      {"a good length, expecting 100-continue", head + "Expect: 100-continue\r\n" + length + "\r\n" + body, 200,
       true},
      {"the same length twice", head + length + length + "Connection: close\r\n\r\n" + body, 200, false},
      {"chunked",
       head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
           [&] {
             char size[16];
             std::snprintf(size, sizeof size, "%zx", body.size());
             return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
           }(),
       200, false},
  };
  for (const auto& c : cases) {
    const int fd = connect_to(server.port());
    send_all(fd, c.request);
    expect_served(server.port(), c.what);
    std::string raw = read_all(fd);
    ::close(fd);
    const bool continued = raw.starts_with("HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(continued, c.continued) << c.what;
    if (continued) raw.erase(0, 25);
    const Answer a = parse(raw, false);
    EXPECT_EQ(a.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(a.body, "files:1:len") << c.what;
    }
  }
}

TEST(Attack, RangeIsIgnored) {
  Attacked server;
  std::string ranges = "bytes=0-0";
  for (int i = 0; i < 2700; ++i) ranges += ",0-" + std::to_string(i);
  for (const std::string& request :
       {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nRange: " + ranges + "\r\n\r\n",
        post(form("ranged"), "Range: " + ranges + "\r\n"),
        std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nRange: bytes=2-3\r\n\r\n")}) {
    const Answer a = webtest::exchange(server.port(), request);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.count("content-range"), 0u);
    EXPECT_THAT(a.body, Not(HasSubstr("multipart/byteranges")));
    EXPECT_TRUE(a.body == "page" || a.body == "files:1:ranged") << a.body.substr(0, 100);
  }
  expect_served(server.port(), "Range");
}

// ---- answers -----------------------------------------------------------------------------------

TEST(Attack, SlowReaderHoldsNoWorkerAndIsCutAtItsDeadline) {
  ServerSettings s = quick();
  s.answer_grace = 1000ms;
  s.min_answer_rate = 4 << 20;  // 8 MiB: 1 s grace + 2 s at 4 MiB/s
  s.write_timeout = 60s;
  Attacked server(s);
  constexpr std::size_t kSize = std::size_t{8} << 20;
  const int fd = connect_to(server.port());
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  send_all(fd, post(form(std::to_string(kSize), "big")));
  std::this_thread::sleep_for(300ms);
  // The one worker made the answer and is free again while the reader crawls.
  expect_served(server.port(), "slow reader");
  const auto start = std::chrono::steady_clock::now();
  std::size_t got = 0;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    got += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(20ms);  // some 800 KB/s at most
    if (std::chrono::steady_clock::now() - start > 60s) break;
  }
  ::close(fd);
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, kSize);  // cut before the end
}

TEST(Attack, AbandonedRequestIsMarked) {
  std::mutex m;
  std::condition_variable cv;
  bool started = false, saw_abandoned = false;
  auto handler = [&](const Request& r) {
    if (r.method != "POST" || r.files.empty() || r.files[0].content != "slow") return echo(r);
    {
      std::lock_guard<std::mutex> lock(m);
      started = true;
    }
    cv.notify_all();
    // Long work that checks whether anyone still waits for it.
    for (int i = 0; i < 1000 && !(r.abandoned && r.abandoned->load()); ++i) std::this_thread::sleep_for(10ms);
    std::lock_guard<std::mutex> lock(m);
    saw_abandoned = r.abandoned && r.abandoned->load();
    cv.notify_all();
    return echo(r);
  };
  Attacked server(quick(), handler, 2);
  for (int i = 0; i < 4; ++i) {  // sent and closed at once, as in the attack
    const int fd = connect_to(server.port());
    send_all(fd, post(form("slow")));
    {
      std::unique_lock<std::mutex> lock(m);
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started; }));
    }
    expect_served(server.port(), "abandoned request");
    ::close(fd);
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return saw_abandoned; }));
    started = saw_abandoned = false;
  }
}

TEST(Attack, SilentConnectionsAtTheLimitGiveWay) {
  ServerSettings s = quick();
  s.max_connections = 4;
  s.keep_alive_timeout = 500ms;
  Attacked server(s);
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connect_to(server.port()));
  // Four that have sent nothing yet: the fifth takes the place of the one that has waited longest
  // and is served; the others end at the keep-alive time-out.
  expect_served(server.port(), "idle connections at the limit");
  for (int fd : idle) {
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
  }
}

// ---- compression -------------------------------------------------------------------------------

std::string gunzip(const std::string& data) { return webtest::inflate_all(data, 15 + 16); }

TEST(Gzip, TextAnswersOnlyAndHeadAgreesWithGet) {
  ServerSettings s = quick();
  auto handler = [](const Request& r) {
    Response out;
    if (r.method == "POST") {
      out.content_type = "application/zip";
      out.body = std::string(5000, 'z');
    } else {
      out.body = std::string(5000, 'r') + "<html>";
    }
    out.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return out;
  };
  Attacked server(s, handler);
  for (const char* accept : {"Accept-Encoding: gzip, deflate\r\n", "Accept-Encoding: gzip;q=0\r\n", ""}) {
    const bool gz = std::string_view(accept).find("deflate") != std::string_view::npos;
    const Answer get = webtest::exchange(
        server.port(), std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n") + accept + "\r\n");
    const Answer head = webtest::exchange(
        server.port(), std::string("HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n") + accept + "\r\n",
        true);
    EXPECT_EQ(get.headers.at("vary"), "Accept-Encoding") << accept;
    EXPECT_EQ(get.headers.count("content-encoding"), gz ? 1u : 0u) << accept;
    EXPECT_EQ(gz ? gunzip(get.body) : get.body, std::string(5000, 'r') + "<html>") << accept;
    if (gz) {
      EXPECT_LT(get.body.size(), 500u);
    }
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size())) << accept;
    EXPECT_EQ(head.headers.count("content-encoding"), get.headers.count("content-encoding")) << accept;
    EXPECT_EQ(head.body, "");
  }
  // The archive is already compressed.
  Answer zip = webtest::exchange(server.port(), post(form("x"), "Accept-Encoding: gzip\r\n"));
  EXPECT_EQ(zip.headers["content-type"], "application/zip");
  EXPECT_EQ(zip.headers.count("content-encoding"), 0u);
  EXPECT_TRUE(zip.body == std::string(5000, 'z'));
}

TEST(Gzip, EveryTextAnswerFromOneKilobyteIsCompressedTheSameWayEachTime) {
  // The content names the size of the report; a fast large one is compressed as well as a slow one.
  auto handler = [](const Request& r) {
    Response out;
    if (r.files.empty()) return out;
    const std::string asked(r.files[0].content);
    if (asked == "slow") std::this_thread::sleep_for(300ms);
    const std::size_t size = asked == "slow" ? 100'000 : std::stoul(asked);
    for (std::size_t i = 0; out.body.size() < size; ++i) out.body += std::to_string(i * 7919 % 10007) + " ";
    out.body.resize(size);
    return out;
  };
  Attacked server(quick(), handler);
  const struct {
    const char* content;
    bool compressed;
  } cases[] = {{"1023", false}, {"1024", true}, {"slow", true}, {"8000000", true}};
  for (const auto& c : cases) {
    const Answer first = webtest::exchange(server.port(), post(form(c.content), "Accept-Encoding: gzip\r\n"));
    const Answer again = webtest::exchange(server.port(), post(form(c.content), "Accept-Encoding: gzip\r\n"));
    const Answer plain = webtest::exchange(server.port(), post(form(c.content)));
    EXPECT_EQ(first.headers.count("content-encoding"), c.compressed ? 1u : 0u) << c.content;
    EXPECT_EQ(first.headers.at("vary"), "Accept-Encoding") << c.content;
    EXPECT_TRUE(first.body == again.body) << c.content;
    EXPECT_EQ(plain.headers.count("content-encoding"), 0u) << c.content;
    EXPECT_TRUE((c.compressed ? gunzip(first.body) : first.body) == plain.body) << c.content;
    if (c.compressed) {
      EXPECT_LT(first.body.size(), plain.body.size() / 2) << c.content;
    }
  }
}

// ---- stopping ----------------------------------------------------------------------------------

TEST(Attack, StopWithConnectionsInEveryState) {
  std::atomic<bool> in_handler{false};
  auto handler = [&](const Request& r) {
    if (r.method == "POST") {
      in_handler = true;
      for (int i = 0; i < 500 && !(r.abandoned && r.abandoned->load()); ++i) std::this_thread::sleep_for(10ms);
    }
    return echo(r);
  };
  for (int round = 0; round < 3; ++round) {
    auto server = std::make_unique<Server>(handler, "127.0.0.1", 0, 2, quick());
    std::thread runner([&] { server->run(); });
    std::vector<int> fds;
    for (const std::string& part :
         {std::string(), std::string("GET / HT"), post(form("x")).substr(0, 150), post(form("working"))}) {
      const int fd = connect_to(server->port());
      send_all(fd, part);
      fds.push_back(fd);
    }
    for (int i = 0; i < 300 && !in_handler; ++i) std::this_thread::sleep_for(10ms);
    std::thread stopper([&] { server->stop(); });
    stopper.join();
    runner.join();
    server.reset();
    for (int fd : fds) {
      EXPECT_TRUE(closed_by_server(fd));
      ::close(fd);
    }
    in_handler = false;
  }
}

}  // namespace
}  // namespace talmir::wsgitest
