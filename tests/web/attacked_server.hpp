#pragma once
// The attacked server of the HTTP tests: a small handler that tells what arrived, time-outs scaled
// down so that each attack ends in seconds, and the raw client moves an attacker makes.
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/loopback_server.hpp"
#include "tests/web/test_support.hpp"
#include "web/serve.hpp"
#include "web/wsgitest.hpp"

namespace talmir::webtest {

using namespace std::chrono_literals;

// The handler behind the attacked server: the upload page for GET, for POST a body that tells
// what arrived ("files:N" and the first file's bytes), or `big` bytes when the first file is
// named "big".
inline wsgitest::Response echo(const wsgitest::Request& r) {
  wsgitest::Response out;
  if (r.method != "POST") {
    out.body = "page";
    return out;
  }
  if (!r.files.empty() && r.files[0].filename == "big") {
    out.body.assign(std::stoul(std::string(r.files[0].content)), 'b');
    return out;
  }
  out.body = "files:" + std::to_string(r.files.size());
  if (!r.files.empty()) out.body += ":" + std::string(r.files[0].content);
  return out;
}

// Time-outs a tenth of a second to a few seconds, so attacks end quickly; one worker, so an attack
// that took a worker would show at once.
inline wsgitest::ServerSettings quick() {
  wsgitest::ServerSettings s;
  s.header_deadline = 1500ms;
  s.read_timeout = 1000ms;
  s.write_timeout = 1000ms;
  s.body_grace = 1000ms;
  s.min_body_rate = 2000;
  s.answer_grace = 500ms;
  s.min_answer_rate = 1 << 20;
  s.keep_alive_timeout = 1000ms;
  s.refusal_linger = 300ms;
  return s;
}

class Attacked : public test::Running {
 public:
  explicit Attacked(const wsgitest::ServerSettings& s = quick(), wsgitest::Server::Handler h = echo,
                    std::size_t threads = 1)
      : Running(std::move(h), s, threads) {}
};

inline std::string form(const std::string& content, const std::string& filename = "a.docx") {
  return "--zz\r\nContent-Disposition: form-data; name=\"original\"; filename=\"" + filename + "\"\r\n\r\n" +
         content + "\r\n--zz--\r\n";
}

inline std::string post(const std::string& body, const std::string& extra = "") {
  return "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=zz\r\n" +
         extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An ordinary client, answered while the attack goes on.
inline void expect_served(int port, const char* during) {
  const Answer a = webtest::exchange(port, post(form("ordinary")));
  EXPECT_EQ(a.status, 200) << during;
  EXPECT_EQ(a.body, "files:1:ordinary") << during;
}

// Sends `data` a piece at a time with a pause between, stopping early when the server answers or
// hangs up; then reads what the server has to say to the end.
inline std::string trickle(int fd, const std::string& data, std::size_t piece, std::chrono::milliseconds pause) {
  for (std::size_t at = 0; at < data.size(); at += piece) {
    if (!test::send_all(fd, std::string_view(data).substr(at, piece))) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(pause.count())) > 0) break;
  }
  return test::read_all(fd);
}

inline bool closed_by_server(int fd) {
  char c;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

inline std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

}  // namespace talmir::webtest
