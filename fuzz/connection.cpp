// One connection under every order of client events the fuzzer can think of, over a scripted
// stream (tests/support/scripted_stream.hpp): the client's bytes in random pieces, the reads and
// writes held and let go, pipelining, Expect, requests the server refuses, the client's end or a
// reset, and the server closing the connection, all at any point. The host answers requests when
// the input says so. Then everything is let finish, and what must hold whatever happened is
// checked; a breach aborts, which the fuzzer reports:
//   - the requests reach the host in order, none skipped, and from a client that stays to the end
//     all those the script says the connection serves; the answers come in request order, each at
//     most once, and once the client has only ended normally every request it completed has its
//     answer (but a request it left while it was worked on);
//   - at most one request is with the host at a time;
//   - nothing is written after close or after the sending side is shut, and no read or write is
//     started while another is pending;
//   - a refusal is the last thing written; "100 Continue" comes once, for a request that asks for
//     it, before its answer; only a reset or the server's closing cuts an answer short (the
//     client's end cuts only a "100 Continue");
//   - the bodies budget is back to zero, and the connection is gone.
// With FUZZ_SHOW set in the environment, an input prints its script and what was written.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scripted_stream.hpp"
#include "web/detail/connection.hpp"

namespace {

using namespace talmir::wsgitest;
using namespace talmir::wsgitest::detail;
using talmir::test::ScriptedStream;
using namespace std::chrono_literals;

[[noreturn]] void breach(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "breach: %s %s\n", what, detail.c_str());
  std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

ServerSettings small_limits() {
  ServerSettings s;
  // Nothing times out: the events decide what happens, not the clock.
  s.header_deadline = s.read_timeout = s.write_timeout = s.keep_alive_timeout = 1h;
  s.body_grace = s.answer_grace = s.refusal_linger = 1h;
  s.max_header_bytes = 512;
  s.max_header_fields = 8;
  s.max_uri_bytes = 64;
  s.max_body_bytes = 2048;
  s.max_bodies_held = 4096;
  s.max_requests_per_connection = 6;
  s.refusal_linger_bytes = 256;
  return s;
}

class Host final : public ConnectionHost {
 public:
  Host() : settings_(small_limits()), bodies_(settings_.max_bodies_held) {}
  const ServerSettings& settings() const override { return settings_; }
  bool stopping() const override { return false; }
  BodyBudget& bodies() override { return bodies_; }
  void waiting(Peer&, bool) override {}
  void closed(Peer&) override { ++closings; }
  void submit(Work work, std::function<void(Answer)> done) override {
    submitted.push_back(work.target);
    pending.push_back({std::move(work), std::move(done)});
    if (pending.size() > 1) breach("two requests in flight");
  }
  bool answer() {
    if (pending.empty()) return false;
    auto [work, done] = std::move(pending.front());
    pending.pop_front();
    if (work.abandoned && work.abandoned->load()) ++abandoned;
    Response r;
    r.body = work.target;
    done(serialize(std::move(r), work.head, false, work.keep_alive));
    return true;
  }

  struct Pending {
    Work work;
    std::function<void(Answer)> done;
  };
  std::deque<Pending> pending;
  std::vector<std::string> submitted;
  std::size_t abandoned = 0;
  std::size_t closings = 0;

 private:
  ServerSettings settings_;
  BodyBudget bodies_;
};

// The client's requests, each naming itself "/<n>" (HEAD aside, whose answer has no body), the
// method of each, whether it asks for "100 Continue", and how many of them a client that stays
// to the end has worked out by the host: those before the first the server refuses, the first
// that ends the connection, or the last it serves on one connection.
struct Script {
  std::string bytes;
  std::vector<std::string> methods;
  std::vector<bool> expects;
  std::size_t served = 0;
};

Script script(Input& in, std::size_t most_served) {
  Script made;
  std::string& out = made.bytes;
  const int count = 1 + in.byte() % 8;
  bool open = true;  // the connection still takes requests after those so far
  for (int i = 1; i <= count; ++i) {
    const std::string target = "/" + std::to_string(i);
    const std::string host = "Host: h\r\n";
    const std::string body(in.byte() % 200, 'b');
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const int kind = in.byte() % 14;
    made.methods.push_back(kind == 6                             ? "HEAD"
                           : kind == 7                           ? "GARBAGE"
                           : kind < 3 || kind == 8 || kind == 10 ? "GET"
                                                                 : "POST");
    made.expects.push_back(kind == 4 || kind == 9);
    const bool refused = kind == 7 || kind == 8 || kind == 9 || kind >= 11;
    if (open && !refused) ++made.served;
    if (refused || kind == 2 || kind == 10 || made.served == most_served) open = false;
    switch (kind) {
      case 0:
      case 1:
        out += "GET " + target + " HTTP/1.1\r\n" + host + "\r\n";
        break;
      case 2:
        out += "GET " + target + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
        break;
      case 3:
        out += "POST " + target + " HTTP/1.1\r\n" + host + length + "\r\n" + body;
        break;
      case 4:
        out += "POST " + target + " HTTP/1.1\r\n" + host + length + "Expect: 100-continue\r\n\r\n" + body;
        break;
      case 5: {
        out += "POST " + target + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n";
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        if (!body.empty()) out += std::string(size) + "\r\n" + body + "\r\n";
        out += "0\r\n\r\n";
        break;
      }
      case 6:
        out += "HEAD " + target + " HTTP/1.1\r\n" + host + "\r\n";
        break;
      case 7:
        out += "GARBAGE\r\n\r\n";
        break;
      case 8:
        out += "GET " + target + " HTTP/1.1\r\n" + host + "X-Flood: " + std::string(600, 'f') + "\r\n\r\n";
        break;
      case 9:
        out +=
            "POST " + target + " HTTP/1.1\r\n" + host + "Content-Length: 3000\r\nExpect: 100-continue\r\n\r\n";
        break;
      case 10:
        out += "GET " + target + " HTTP/1.0\r\n\r\n";
        break;
      case 11:
        out +=
            "POST " + target + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n";
        break;
      case 12:
        out += "POST " + target + " HTTP/1.1\r\n" + host + "\r\n";
        break;
      case 13:
        out +=
            "POST " + target + " HTTP/1.1\r\n" + host + "Content-Length: 4000\r\n\r\n" + std::string(4000, 'x');
        break;
    }
  }
  return made;
}

struct Answered {
  std::string status;
  std::string body;
  bool whole = true;
  std::string cut;  // the bytes of an answer cut short
};

std::vector<Answered> answers(const std::string& bytes, const std::vector<std::string>& heads) {
  std::vector<Answered> out;
  std::size_t at = 0;
  std::size_t finals = 0;
  while (at < bytes.size()) {
    const auto end = bytes.find("\r\n\r\n", at);
    if (end == std::string::npos || bytes.compare(at, 9, "HTTP/1.1 ") != 0) {
      out.push_back({"", "", false, bytes.substr(at)});
      break;
    }
    const std::string head = bytes.substr(at, end + 4 - at);
    Answered a{head.substr(9, 3), "", true, ""};
    std::size_t length = 0;
    if (const auto cl = head.find("Content-Length: "); cl != std::string::npos)
      length = std::stoul(head.substr(cl + 16));
    // A HEAD's answer states the length of a body it does not carry.
    const bool headless = a.status == "200" && finals < heads.size() && heads[finals] == "HEAD";
    if (a.status != "100") ++finals;
    if (headless) length = 0;
    if (end + 4 + length > bytes.size()) {
      a.whole = false;
      a.cut = bytes.substr(at);
    }
    a.body = bytes.substr(end + 4, length);
    at = end + 4 + length;
    out.push_back(a);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const Script made = script(in, small_limits().max_requests_per_connection);
  const std::string& bytes = made.bytes;
  const std::vector<std::string>& heads = made.methods;
  if (std::getenv("FUZZ_SHOW")) std::fprintf(stderr, "script:\n%s\n", bytes.c_str());

  Host host;
  boost::asio::io_context ctx;
  auto client = std::make_shared<ScriptedStream::Client>(ctx.get_executor());
  std::weak_ptr<Connection<ScriptedStream>> conn;
  {
    auto c = std::make_shared<Connection<ScriptedStream>>(host, ScriptedStream(client));
    conn = c;
    c->start();
  }
  const auto run = [&] {
    ctx.restart();
    ctx.poll();
  };
  std::size_t sent = 0;
  bool ended = false, broken = false, evicted = false;
  while (!in.empty()) {
    switch (in.byte() % 9) {
      case 0: {  // the next bytes of the script
        const std::size_t n = std::min<std::size_t>(1 + in.byte(), bytes.size() - sent);
        if (!ended && !broken) client->send(std::string_view(bytes).substr(sent, n));
        sent += n;
        break;
      }
      case 1: {
        const std::uint8_t p = in.byte();
        client->piece = p == 0 ? std::string::npos : p;
        break;
      }
      case 2:
        client->hold_writes(!client->holding);
        break;
      case 3:
        client->release(in.byte());
        break;
      case 4:
        host.answer();
        break;
      case 5:
        if (!ended) client->half_close();
        ended = true;
        break;
      case 6:
        if (!broken) client->reset();
        broken = true;
        break;
      case 7:
        run();
        break;
      case 8:
        if (auto c = conn.lock()) {
          c->close();
          evicted = true;
        }
        break;
    }
  }

  // Everything is let finish: the rest of the script arrives, writes flow, every request is
  // answered, then the client ends.
  client->piece = std::string::npos;
  client->hold_writes(false);
  if (!ended && !broken && sent < bytes.size()) client->send(std::string_view(bytes).substr(sent));
  for (int round = 0; round < 64; ++round) {
    run();
    if (!host.answer()) break;
  }
  run();
  client->half_close();
  for (int round = 0; round < 64; ++round) {
    run();
    if (!host.answer()) break;
  }
  run();

  if (std::getenv("FUZZ_SHOW"))
    std::fprintf(stderr, "script:\n%s\nwritten:\n%s\n", bytes.c_str(), client->written.c_str());
  if (!client->faults.empty()) breach("stream", client->faults.front());
  if (host.bodies().held() != 0) breach("bodies budget not given back");
  if (!conn.expired()) breach("the connection did not end");
  if (host.closings != 1) breach("closings reported", std::to_string(host.closings));

  // The requests reach the host in the script's order, none skipped.
  for (std::size_t k = 0; k < host.submitted.size(); ++k)
    if (host.submitted[k] != "/" + std::to_string(k + 1)) breach("a request skipped", host.submitted[k]);
  if (!broken && !evicted && !ended && host.submitted.size() != made.served)
    breach("requests not worked out",
           std::to_string(host.submitted.size()) + " of " + std::to_string(made.served));

  // The answers: the host's in the order it got the requests, each once, none skipped.
  const auto got = answers(client->written, heads);
  std::size_t next = 0;    // the next request whose answer may come
  std::size_t finals = 0;  // answers other than "100 Continue" so far
  bool continued = false;  // a "100 Continue" has been written for the request `finals`
  bool refused = false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Answered& a = got[i];
    if (refused) breach("something written after a refusal");
    if (!a.whole) {
      // Cut off: only a reset or the server's closing can cut an answer; the client's end cuts
      // only a "100 Continue" (its request, worked on, is abandoned and the connection closed),
      // since an answer being written when the client ends is finished.
      if (i + 1 != got.size() || !(broken || evicted || ended)) breach("an answer cut short");
      if (!broken && !evicted && std::string_view(kContinue).substr(0, a.cut.size()) != a.cut)
        breach("an answer cut short by the client's end");
      break;
    }
    if (a.status == "100") {
      // Once for a request that asks for it, before its answer.
      if (finals >= made.expects.size() || !made.expects[finals] || continued)
        breach("a Continue no request asked for", std::to_string(finals + 1));
      continued = true;
      if (i + 1 == got.size() && !(broken || evicted || ended)) breach("a Continue with nothing after it");
      continue;
    }
    ++finals;
    continued = false;
    if (a.status != "200") {
      refused = true;
      continue;
    }
    if (next >= host.submitted.size()) breach("an answer to no request");
    const std::string& target = host.submitted[next];
    if (heads.size() > next && !a.body.empty() && a.body != target) breach("an answer out of order", a.body);
    ++next;
  }
  // A client that only ended at the close of the script gets every request it completed
  // answered; one that left while a request was worked on loses that answer alone.
  if (!broken && !evicted && !ended && next + host.abandoned != host.submitted.size())
    breach("a request without an answer");
  return 0;
}
