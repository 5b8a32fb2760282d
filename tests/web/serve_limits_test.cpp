// The server's limits held at their edges over 127.0.0.1: exactly the limit passes and one more is
// refused, and each time-out with a client whose timing would show the wrong rule (a deadline
// counted from the last byte instead of the first, one time-out taken for another). Settings are
// scaled down so each case ends in a second or a few.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/attacked_server.hpp"
#include "tests/web/test_support.hpp"
#include "web/openfiles.hpp"
#include "web/serve.hpp"

namespace talmir::wsgitest {
namespace {

using test::connect_to;
using test::read_all;
using test::send_all;
using ::testing::HasSubstr;
using webtest::Answer;
using webtest::Attacked;
using webtest::echo;
using webtest::form;
using webtest::parse;
using webtest::post;
using webtest::quick;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A form body of exactly `size` bytes.
std::string form_of(std::size_t size) { return form(std::string(size - form("").size(), 'x')); }

// The same body sent in two chunks (the second of them `size` - 1000 bytes).
std::string chunked(const std::string& body) {
  auto chunk = [](std::string_view bytes) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", bytes.size());
    return std::string(size) + "\r\n" + std::string(bytes) + "\r\n";
  };
  return "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=zz\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
         chunk(std::string_view(body).substr(0, 1000)) + chunk(std::string_view(body).substr(1000)) +
         "0\r\n\r\n";
}

// Reads whatever comes until the server ends the connection; false when it is still open after
// `patience`.
bool ends_within(int fd, std::chrono::milliseconds patience, std::string* got = nullptr) {
  const auto until = Clock::now() + patience;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    if (got) got->append(buf, static_cast<std::size_t>(n));
  }
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(Limits, BodySize) {
  ServerSettings s = quick();
  s.max_body_bytes = 4000;
  Attacked server(s);
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"declared, at the limit", post(form_of(4000)), 200},
      {"declared, one more", post(form_of(4001)), 413},
      {"chunked, at the limit", chunked(form_of(4000)), 200},
      {"chunked, one more", chunked(form_of(4001)), 413},
  };
  for (const auto& c : cases) EXPECT_EQ(webtest::exchange(server.port(), c.request).status, c.status) << c.what;
}

TEST(Limits, BodiesHeld) {
  ServerSettings s = quick();
  s.max_bodies_held = 3000;
  s.max_body_bytes = 10'000;
  s.body_grace = 5s;
  s.read_timeout = 10s;
  Attacked server(s);
  struct Case {
    const char* what;
    std::size_t held;  // body bytes another upload under way has sent
    std::string request;
    int status;
  } cases[] = {
      {"the whole room", 0, post(form_of(3000)), 200},
      {"one more than the whole room", 0, post(form_of(3001)), 503},
      {"the whole room, chunked", 0, chunked(form_of(3000)), 200},
      {"one more than the whole room, chunked", 0, chunked(form_of(3001)), 503},
      {"the rest of the room", 1000, post(form_of(2000)), 200},
      {"one more than the rest", 1000, post(form_of(2001)), 503},
      {"the rest of the room, chunked", 1000, chunked(form_of(2000)), 200},
      {"one more than the rest, chunked", 1000, chunked(form_of(2001)), 503},
  };
  for (const auto& c : cases) {
    int holder = -1;
    if (c.held) {
      // Declares 2,500 bytes and has sent 1,000 of them: those are held, the rest is not.
      holder = connect_to(server.port());
      const std::string request = post(form_of(2500));
      send_all(holder, request.substr(0, request.find("\r\n\r\n") + 4 + c.held));
      std::this_thread::sleep_for(100ms);
    }
    const Answer a = webtest::exchange(server.port(), c.request);
    EXPECT_EQ(a.status, c.status) << c.what;
    if (c.status == 503) {
      EXPECT_EQ(a.headers.at("connection"), "close") << c.what;
      EXPECT_THAT(a.body, HasSubstr("перегружен")) << c.what;
    }
    if (holder >= 0) {
      ::shutdown(holder, SHUT_WR);  // the held bytes are given back once the server drops it
      read_all(holder);
      ::close(holder);
    }
  }
}

// A client that sends a whole upload and half-closes leaves its request abandoned; the connection
// closes once the handler gives up on it, and its share of the bodies budget comes back then: each
// ordinary upload after it fits only beside what came back.
TEST(Limits, BodiesComeBackWhenAbandonedConnectionsClose) {
  ServerSettings s = quick();
  s.max_bodies_held = 3000;
  s.max_body_bytes = 10'000;
  // The handler answers an upload named "wait" only once its client has gone.
  Attacked server(s, [](const Request& r) {
    if (!r.files.empty() && r.files[0].filename == "wait") {
      for (int i = 0; i < 500 && !(r.abandoned && r.abandoned->load()); ++i) std::this_thread::sleep_for(10ms);
    }
    return echo(r);
  });
  const std::string leaving = post(form(std::string(2000, 'x'), "wait"));
  for (int round = 0; round < 3; ++round) {
    const int fd = connect_to(server.port());
    send_all(fd, leaving);
    ::shutdown(fd, SHUT_WR);
    std::string got;
    EXPECT_TRUE(ends_within(fd, 5s, &got)) << round;
    EXPECT_EQ(got, "") << round;  // an abandoned request gets no answer
    ::close(fd);
    const Answer a = webtest::exchange(server.port(), post(form_of(2000)));
    EXPECT_EQ(a.status, 200) << round;
  }
}

TEST(Limits, RequestsPerConnection) {
  for (const std::size_t limit : {std::size_t{1}, std::size_t{3}}) {
    ServerSettings s = quick();
    s.max_requests_per_connection = limit;
    Attacked server(s);
    const int fd = connect_to(server.port());
    std::string pipelined;
    for (std::size_t i = 0; i <= limit; ++i) pipelined += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    send_all(fd, pipelined);
    std::string raw;
    EXPECT_TRUE(ends_within(fd, 5s, &raw)) << limit;
    ::close(fd);
    EXPECT_EQ(count(raw, "HTTP/1.1 200 OK"), limit);
    EXPECT_EQ(count(raw, "Connection: close"), 1u) << limit;  // the last answer says so
    EXPECT_EQ(count(raw, "Connection: keep-alive"), limit - 1);
  }
}

// An idle connection ends after keep_alive_timeout, far sooner than the read time-out that
// applies once a request has begun.
TEST(Limits, IdleConnectionsEndAtTheKeepAliveTimeout) {
  ServerSettings s = quick();
  s.keep_alive_timeout = 300ms;
  s.read_timeout = 20s;
  s.header_deadline = 20s;
  Attacked server(s);
  struct Case {
    const char* what;
    std::string sent;
    int answers;
  } cases[] = {
      {"new and silent", "", 0},
      {"after a request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 1},
      {"after two", "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n", 2},
  };
  for (const auto& c : cases) {
    const int fd = connect_to(server.port());
    send_all(fd, c.sent);
    std::string raw;
    EXPECT_TRUE(ends_within(fd, 5s, &raw)) << c.what;
    ::close(fd);
    EXPECT_EQ(count(raw, "HTTP/1.1 200 OK"), static_cast<std::size_t>(c.answers)) << c.what;
  }
  // Once a request has begun, the read time-out and the header deadline apply instead.
  const int fd = connect_to(server.port());
  send_all(fd, "GET / HT");
  EXPECT_FALSE(ends_within(fd, 1500ms)) << "a request begun";
  ::close(fd);
}

// With the cap reached by connections that have been served and wait for their next request, a
// new client is not taken until one of them goes.
TEST(Limits, ConnectionCap) {
  ServerSettings s = quick();
  s.max_connections = 4;
  s.keep_alive_timeout = 20s;
  Attacked server(s);
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    const int fd = connect_to(server.port());
    send_all(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    char buf[4096];
    EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    idle.push_back(fd);
  }
  const int fifth = connect_to(server.port());
  send_all(fifth, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  pollfd p{fifth, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 700), 0) << "answered beyond the cap";
  ::close(idle.back());
  idle.pop_back();
  const Answer a = parse(read_all(fifth), false);
  ::close(fifth);
  EXPECT_EQ(a.status, 200);
  for (int fd : idle) ::close(fd);
}

// The default cap: every descriptor but a reserve for the rest of the process, within bounds.
TEST(Limits, ConnectionCapFollowsTheOpenFileLimit) {
  struct Case {
    std::size_t open_files;
    std::size_t connections;
  } cases[] = {{1024, 960}, {20'000, 16'384}, {16'448, 16'384}, {16'449, 16'384}, {65, 1}, {64, 1}, {0, 1}};
  for (const auto& c : cases) EXPECT_EQ(connections_for_open_files(c.open_files), c.connections) << c.open_files;

  // Raised as far as the hard limit allows (the test process may keep the raised limit).
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const std::size_t raised = raise_open_file_limit();
  EXPECT_EQ(raised, open_file_limit());
  if (before.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(raised, static_cast<std::size_t>(before.rlim_max));
  }
}

// A server started as the programs start one, every setting at its default, in a process that may
// open only 96 files: its connection cap follows the limit (32), and clients stuck in their request
// line give way to new ones, the longest waiting first.
TEST(Limits, DefaultServerFollowsALowOpenFileLimit) {
  constexpr rlim_t kFiles = 96;
  const std::size_t cap = connections_for_open_files(kFiles);
  ASSERT_EQ(cap, 32u);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string tdiff = (std::filesystem::path(TALMIR_BINARY_DIR) / "tools" / "tdiff").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only what is safe between fork and exec.
    const rlimit files{kFiles, kFiles};
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(tdiff.c_str(), "tdiff", "serve", "127.0.0.1", "0", "1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const auto colon = line.rfind(':');
  ASSERT_NE(colon, std::string::npos) << line;
  const int port = std::stoi(line.substr(colon + 1));

  std::vector<int> stuck;
  for (std::size_t i = 0; i < cap + 3; ++i) {
    stuck.push_back(connect_to(port));
    send_all(stuck.back(), "G");
    std::this_thread::sleep_for(20ms);
  }
  const Answer a = webtest::exchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(a.status, 200);
  // Four came beyond the cap (three stuck ones and the ordinary client): the four oldest have gone.
  for (std::size_t i = 0; i < stuck.size(); ++i) {
    EXPECT_EQ(ends_within(stuck[i], i < 4 ? 2000ms : 100ms), i < 4) << "stuck connection " << i;
    ::close(stuck[i]);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The answer's deadline runs from its start: answer_grace plus its size at min_answer_rate. A
// reader taking 1.6 MB/s steadily keeps the writes moving (the kernel wakes the writer every
// second or so), and is still cut at 3.25 s of a 16 MiB answer that would take it 10 s; one
// reading at full speed gets it all.
TEST(Limits, AnswerDeadlineCountsFromTheStart) {
  ServerSettings s = quick();
  s.answer_grace = 3s;
  s.min_answer_rate = 64 << 20;
  s.write_timeout = 60s;
  Attacked server(s);
  constexpr std::size_t kSize = std::size_t{16} << 20;
  for (const auto pause : {20ms, 0ms}) {
    const int fd = connect_to(server.port());
    send_all(fd, post(form(std::to_string(kSize), "big")));
    const auto start = Clock::now();
    std::size_t got = 0;
    std::vector<char> buf(32 * 1024);
    for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), MSG_WAITALL)) > 0;) {
      got += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(pause);
      if (Clock::now() - start > 30s) break;
    }
    ::close(fd);
    if (pause > 0ms) {
      EXPECT_LT(got, kSize / 2) << "a steady slow reader";
      EXPECT_LT(Clock::now() - start, 7s) << "a steady slow reader";
    } else {
      EXPECT_GT(got, kSize) << "a fast reader";  // the answer and its head
    }
  }
}

// The header deadline runs from a request's first byte: a client that keeps sending a byte now
// and then is cut at it; one that sends its headers in time is served.
TEST(Limits, HeaderDeadline) {
  ServerSettings s = quick();
  s.header_deadline = 1000ms;
  s.read_timeout = 5s;
  Attacked server(s);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(40, 'p') + "\r\n\r\n";
  struct Case {
    const char* what;
    std::size_t piece;
    std::chrono::milliseconds pause;
    int status;
  } cases[] = {
      {"all within the deadline", request.size() / 4 + 1, 150ms, 200},
      {"a byte every 150 ms", 1, 150ms, 408},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    const int fd = connect_to(server.port());
    const Answer a = parse(webtest::trickle(fd, request, c.piece, c.pause), false);
    ::close(fd);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_LT(Clock::now() - start, 4s) << c.what;  // not the stall time-out, nor the whole trickle
  }
}

// After the grace period a body must keep up min_body_rate on what has arrived, whatever it
// declared: a trickle is cut within a second or so of falling behind, long before a deadline
// taken from its declared length (7 s here) or one moved on by each byte.
TEST(Limits, BodyDeadline) {
  ServerSettings s = quick();
  s.body_grace = 1000ms;
  s.min_body_rate = 1000;
  s.read_timeout = 5s;
  Attacked server(s);
  const std::string request = post(form_of(3000));
  const std::size_t body_at = request.find("\r\n\r\n") + 4;
  const std::string slow = post(form_of(6000));
  const std::size_t slow_at = slow.find("\r\n\r\n") + 4;
  struct Case {
    const char* what;
    std::string head;
    std::string body;
    std::size_t piece;
    int status;
  } cases[] = {
      {"keeping up 2,000 B/s", request.substr(0, body_at), request.substr(body_at), 500, 200},
      {"50 bytes every 250 ms", slow.substr(0, slow_at), slow.substr(slow_at), 50, 408},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    const int fd = connect_to(server.port());
    send_all(fd, c.head);
    const Answer a = parse(webtest::trickle(fd, c.body, c.piece, 250ms), false);
    ::close(fd);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_LT(Clock::now() - start, 4s) << c.what;
  }
}

}  // namespace
}  // namespace talmir::wsgitest
