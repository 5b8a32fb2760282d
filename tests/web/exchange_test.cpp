// The step from a complete request to the bytes of its answer, without a socket: the target, the
// mount point, HEAD, forms that cannot be read, compression and the wire form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/test_support.hpp"
#include "web/detail/bodybudget.hpp"
#include "web/detail/exchange.hpp"
#include "web/pages.hpp"

namespace talmir::wsgitest::detail {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Exchange, TargetPath) {
  struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/", "/"},
      {"/a/b?x=1&y=2", "/a/b"},
      {"/%41%62%2f", "/Ab/"},
      {"/%e2%82%AC", "/\xe2\x82\xac"},
      {"/100%", "/100%"},  // a stray "%" stays
      {"/%4", "/%4"},      // so does a short escape
      {"/%zz1", "/%zz1"},  // and one that is no hex
      {"/%3F?q", "/?"},    // an escaped "?" is no query
      {"http://host/x/y?q=1", "/x/y"},
      {"http://host", "/"},
      {"https://host:8080/", "/"},
      {"/a://b", "/a://b"},  // an origin-form target is never an absolute one
  };
  for (const auto& c : cases) EXPECT_EQ(target_path(c.target), c.path) << c.target;
}

TEST(Exchange, BelowTheMountPoint) {
  struct Case {
    const char* mount;
    const char* path;
    std::optional<std::string> below;
  } cases[] = {
      {"", "/", "/"},
      {"", "/x", "/x"},
      {"/talmir", "/talmir", "/"},
      {"/talmir", "/talmir/", "/"},
      {"/talmir", "/talmir/a/b", "/a/b"},
      {"/talmir", "/talmirx", std::nullopt},
      {"/talmir", "/", std::nullopt},
      {"/talmir", "/tal", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(below_mount(c.mount, c.path), c.below) << c.mount << " " << c.path;
}

// The server states length, connection and encoding itself, whatever the application said.
TEST(Exchange, WireForm) {
  Response r;
  r.status = 415;
  r.content_type = "text/plain; charset=utf-8";
  r.body = "hello";
  r.headers = {{"Content-Length", "99"},
               {"connection", "upgrade"},
               {"Transfer-Encoding", "chunked"},
               {"Content-Type", "image/png"},
               {"X-Kept", "yes"}};
  struct Case {
    bool head, gzipped, keep_alive;
  } cases[] = {{false, false, true}, {true, false, true}, {false, true, false}, {true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.head) + std::to_string(c.gzipped) + std::to_string(c.keep_alive));
    const Answer a = serialize(r, c.head, c.gzipped, c.keep_alive);
    EXPECT_EQ(a.close, !c.keep_alive);
    EXPECT_EQ(a.head.substr(0, a.head.find("\r\n")), "HTTP/1.1 415 Unsupported Media Type");
    EXPECT_EQ(a.head.substr(a.head.size() - 4), "\r\n\r\n");
    const webtest::Answer parsed = webtest::parse(a.head + a.body, c.head);
    EXPECT_EQ(parsed.headers.size(), c.gzipped ? 6u : 5u);
    EXPECT_EQ(parsed.headers.at("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(parsed.headers.at("content-length"), "5");  // HEAD's too
    EXPECT_EQ(parsed.headers.at("connection"), c.keep_alive ? "keep-alive" : "close");
    EXPECT_EQ(parsed.headers.at("x-kept"), "yes");
    EXPECT_EQ(parsed.headers.at("vary"), "Accept-Encoding");
    EXPECT_EQ(parsed.headers.count("content-encoding"), c.gzipped ? 1u : 0u);
    EXPECT_EQ(a.body, c.head ? "" : "hello");
  }
  // Only text varies with the client's encodings.
  Response zip;
  zip.content_type = "application/zip";
  EXPECT_THAT(serialize(zip, false, false, true).head, Not(HasSubstr("Vary")));
}

// A handler that tells what it was given.
struct Seen {
  int calls = 0;
  Request last;
};

Server::Handler recording(Seen& seen, std::string body = "answer") {
  return [&seen, body](const Request& r) {
    ++seen.calls;
    seen.last = r;
    if (r.path == "/throw") throw std::runtime_error("failed");
    Response out;
    out.body = body;
    if (!r.files.empty()) out.body += ":" + std::string(r.files[0].content);
    return out;
  };
}

Work request(std::string method, std::string target, std::string content_type = "", std::string body = "") {
  Work w;
  w.head = method == "HEAD";
  w.method = std::move(method);
  w.target = std::move(target);
  w.content_type = std::move(content_type);
  w.body = std::move(body);
  w.keep_alive = true;
  return w;
}

const std::string kForm =
    "--zz\r\nContent-Disposition: form-data; name=\"original\"; filename=\"a.txt\"\r\n\r\nbytes\r\n"
    "--zz\r\nContent-Disposition: form-data; name=\"compare\"; filename=\"b.txt\"\r\n\r\nmore\r\n"
    "--zz--\r\n";
const std::string kFormType = "multipart/form-data; boundary=zz";

TEST(Exchange, RequestToAnswer) {
  struct Case {
    const char* name;
    Work work;
    int status;
    bool handled;        // the handler saw the request
    const char* method;  // as the handler saw it
    const char* path;    // as the handler saw it
    const char* body;    // the answer's body, or nullptr for the error page of `status`
    bool keep_alive;
  };
  // Mounted at "/m"; the form has two parts.
  Case cases[] = {
      {"get", request("GET", "/m?q=1"), 200, true, "GET", "/", "answer", true},
      {"head answered as get", request("HEAD", "/m/"), 200, true, "GET", "/", "", true},
      {"escaped path", request("GET", "/m/%61"), 200, true, "GET", "/a", "answer", true},
      {"outside the mount point", request("GET", "/x"), 404, false, "", "", nullptr, true},
      {"head outside the mount point", request("HEAD", "/"), 404, false, "", "", "", true},
      {"absolute target", request("GET", "http://host/m/b"), 200, true, "GET", "/b", "answer", true},
      {"post with its form", request("POST", "/m", kFormType, kForm), 200, true, "POST", "/", "answer:bytes",
       true},
      {"post of another type", request("POST", "/m", "text/plain", "x"), 200, true, "POST", "/", "answer", true},
      {"form broken off", request("POST", "/m", kFormType, kForm.substr(0, 60)), 400, false, "", "", nullptr,
       false},
      {"too many parts", request("POST", "/m", kFormType, kForm), 413, false, "", "", nullptr, false},
      {"handler fails", request("GET", "/m/throw"), 500, true, "GET", "/throw", nullptr, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    ServerSettings settings;
    settings.max_form_parts = std::string(c.name) == "too many parts" ? 1 : 10;
    Exchange exchange(replying_at_once(recording(seen)), "/m", settings, "https");
    const Answer a = exchange.answer(c.work);
    const webtest::Answer parsed = webtest::parse(a.head + a.body, c.work.head);
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(seen.calls, c.handled ? 1 : 0);
    if (c.handled && c.status != 500) {
      EXPECT_EQ(seen.last.method, c.method);
      EXPECT_EQ(seen.last.path, c.path);
      EXPECT_EQ(seen.last.script_name, "/m");
      EXPECT_EQ(seen.last.url_scheme, "https");
    }
    EXPECT_EQ(a.body, c.body ? std::string(c.body) : error_page(c.status));
    EXPECT_EQ(a.close, !c.keep_alive || c.status == 500);
  }
}

// Text of at least gzip_min_bytes goes out compressed when the client takes gzip, the same bytes
// every time, and HEAD states the length GET's compressed body has.
TEST(Exchange, Compression) {
  const std::string text(4000, 'a');
  struct Case {
    const char* name;
    int level;
    bool accepted;
    std::string body;
    bool packed;
  } cases[] = {
      {"accepted", 1, true, text, true},
      {"not accepted", 1, false, text, false},
      {"too small to gain", 1, true, text.substr(0, 1023), false},
      {"just large enough", 1, true, text.substr(0, 1024), true},
      {"turned off", 0, true, text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    ServerSettings settings;
    settings.gzip_level = c.level;
    Exchange exchange(replying_at_once(recording(seen, c.body)), "", settings);
    for (const char* method : {"GET", "GET", "HEAD", "POST"}) {
      Work w = request(method, "/");
      w.gzip_accepted = c.accepted;
      const Answer a = exchange.answer(w);
      const webtest::Answer parsed = webtest::parse(a.head + a.body, w.head);
      EXPECT_EQ(parsed.headers.count("content-encoding"), c.packed ? 1u : 0u) << method;
      if (w.head) continue;
      EXPECT_EQ(c.packed ? webtest::inflate_all(a.body, 15 + 16) : a.body, c.body) << method;
    }
  }
  // HEAD agrees with GET on the compressed length.
  Seen seen;
  Exchange exchange(replying_at_once(recording(seen, text)), "", ServerSettings{});
  Work get = request("GET", "/"), head = request("HEAD", "/");
  get.gzip_accepted = head.gzip_accepted = true;
  const auto get_length = webtest::parse(exchange.answer(get).head, true).headers.at("content-length");
  EXPECT_EQ(webtest::parse(exchange.answer(head).head, true).headers.at("content-length"), get_length);
}

TEST(Exchange, TheHandlerSeesTheAbandonedFlag) {
  Seen seen;
  Exchange exchange(replying_at_once(recording(seen)), "", ServerSettings{});
  Work w = request("GET", "/");
  w.abandoned = std::make_shared<std::atomic<bool>>(true);
  exchange.answer(w);
  ASSERT_TRUE(seen.last.abandoned);
  EXPECT_TRUE(seen.last.abandoned->load());
}

// A handler may answer later, from another thread; one that loses its reply unanswered, or throws
// before it replies, is answered the 500 page; one that replies twice is heard once.
TEST(Exchange, AnswersThatComeLaterOrNever) {
  struct Case {
    const char* name;
    Server::AsyncHandler handler;
    int status;
  } cases[] = {
      {"later, from another thread",
       [](Request, Server::Reply reply) {
         std::thread([reply = std::move(reply)] {
           Response r;
           r.body = "later";
           reply(std::move(r));
         }).detach();
       },
       200},
      {"never: the reply dropped", [](Request, Server::Reply) {}, 500},
      {"thrown before replying", [](Request, Server::Reply) { throw std::runtime_error("no"); }, 500},
      {"twice",
       [](Request, Server::Reply reply) {
         Response r;
         r.body = "first";
         reply(r);
         r.body = "second";
         reply(r);
       },
       200},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange(c.handler, "", ServerSettings{});
    std::atomic<int> calls{0};
    std::promise<Answer> got;
    exchange.answer(request("GET", "/"), [&](Answer a) {
      if (calls++ == 0) got.set_value(std::move(a));
    });
    const Answer a = got.get_future().get();
    EXPECT_EQ(webtest::parse(a.head + a.body, false).status, c.status);
    if (c.status == 200) {
      EXPECT_THAT(a.body, ::testing::AnyOf("later", "first"));
    }
    EXPECT_EQ(calls.load(), 1);
  }
}

// What the answer's memory is counted against hears of the compressed copy, and goes with the
// answer.
TEST(Exchange, TheChargeHearsOfTheCompressedCopyAndGoesWithTheAnswer) {
  struct Recorder : MemoryCharge {
    std::vector<std::uint64_t> told;
    void holds(std::uint64_t bytes) noexcept override { told.push_back(bytes); }
  };
  auto charge = std::make_shared<Recorder>();
  const std::string text(8000, 'a');
  Exchange exchange(
      [&](Request, Server::Reply reply) {
        Response r;
        r.body = text;
        r.charge = charge;
        reply(std::move(r));
      },
      "", ServerSettings{});
  Work w = request("POST", "/", "text/plain", "x");
  w.gzip_accepted = true;
  Answer a = exchange.answer(w);
  ASSERT_EQ(charge->told.size(), 2u);
  EXPECT_EQ(charge->told[0], 2 * text.size());
  EXPECT_EQ(charge->told[1], a.body.size());
  EXPECT_LT(a.body.size(), text.size());
  EXPECT_EQ(a.charge, charge);
}

TEST(BodyBudget, SharesFollowWhatArrivedAndComeBackWhole) {
  BodyBudget budget(100);
  std::size_t a = 0, b = 0;
  EXPECT_TRUE(budget.hold(a, 60));
  EXPECT_TRUE(budget.hold(a, 30));  // a share never shrinks while its body grows
  EXPECT_EQ(a, 60u);
  EXPECT_FALSE(budget.hold(b, 41));  // would pass the budget: the share stays as it was
  EXPECT_EQ(b, 0u);
  EXPECT_TRUE(budget.hold(b, 40));  // exactly filling it is allowed
  EXPECT_EQ(budget.held(), 100u);
  budget.release(a);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(budget.held(), 40u);
  EXPECT_TRUE(budget.hold(b, 100));
  budget.release(b);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace talmir::wsgitest::detail
