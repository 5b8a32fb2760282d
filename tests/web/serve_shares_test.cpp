// One request's share of the server under attack: long comparisons hold neither the request
// workers nor the job workers from other clients, and large ones are answered or refused within
// the text budget, one request's own comparisons taking turns at it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "compare/interrupt.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/sanitizers.hpp"
#include "tests/support/zip_builder.hpp"
#include "tests/web/test_support.hpp"
#include "text/utf8.hpp"
#include "web/detail/comparison.hpp"
#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

using namespace std::chrono_literals;
using webtest::multipart_request;
using webtest::part;
using webtest::post;

std::string joined(const textdiff::Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += utf8_encode(l);
  return out;
}

// Sends on its own thread; whether the answer came within `patience`, and the answer.
struct Sent {
  std::future<webtest::Answer> answer;
  Sent(int port, std::string request)
      : answer(std::async(std::launch::async, [port, request] { return webtest::exchange(port, request); })) {}
  bool within(std::chrono::seconds patience) { return answer.wait_for(patience) == std::future_status::ready; }
};

// Six requests whose comparisons go on (checking as the engine's loops do) until the test lets
// them end hold every job worker and two more wait; the upload page and an ordinary comparison are
// answered meanwhile: the request workers only start comparisons, and the long jobs give their
// workers up in turns.
TEST(Shares, LongComparisonsLeaveRoomForOthers) {
  std::atomic<bool> let_go{false};
  std::atomic<int> long_running{0};
  App app(
      App::Services{[](const Upload& u) -> std::optional<std::u32string> { return utf8_decode(u.file.content); },
                    [&](textdiff::Lines&&, textdiff::Lines&& to) {
                      if (!to.empty() && to[0] == U"long\n") {
                        ++long_running;
                        while (!let_go.load()) {
                          textdiff::interrupt_check();
                          std::this_thread::sleep_for(1ms);
                        }
                        --long_running;
                      }
                      return joined(to);
                    }});
  test::Running server(app);  // four request workers, four job workers
  std::vector<Sent> attackers;
  for (int i = 0; i < 6; ++i)
    attackers.emplace_back(
        server.port(), multipart_request({part("original", "a.odt", "o"), part("compare", "long.odt", "long")}));
  for (int i = 0; i < 3000 && long_running.load() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(long_running.load(), 4);

  Sent page(server.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  Sent ordinary(server.port(),
                multipart_request({part("original", "a.odt", "o"), part("compare", "b.odt", "ordinary")}));
  const bool page_in_time = page.within(60s), ordinary_in_time = ordinary.within(60s);
  const int still_long = long_running.load();
  let_go = true;
  EXPECT_TRUE(page_in_time);
  EXPECT_TRUE(ordinary_in_time);
  EXPECT_GE(still_long, 3);  // the long ones were still under way (one may stand aside)
  EXPECT_EQ(page.answer.get().status, 200);
  const webtest::Answer a = ordinary.answer.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "ordinary\n");
  for (auto& s : attackers) EXPECT_EQ(s.answer.get().status, 200);
}

// A .docx of n paragraphs of `width` characters, the same text in every copy.
std::string large_docx(int n, int width) {
  std::string body;
  const std::string filler(static_cast<std::size_t>(width) - 6, 'w');
  for (int i = 0; i < n; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d ", i);
    body += "<w:p><w:r><w:t>" + std::string(number) + filler + "</w:t></w:r></w:p>";
  }
  test::ZipBuilder b;
  b.add("word/document.xml",
        "<w:document xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/2006/main'><w:body>" + body +
            "</w:body></w:document>");
  return b.bytes();
}

long peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Comparisons of small uploads whose texts are large, under a budget with room for one at a time:
// a request with four compared copies is answered (its comparisons take their turns), several such
// requests at once are each answered or refused with the Russian message, and what is held never
// passes the budget by more than the copies that cannot be refused (an answer's compressed or
// packed copy for a moment).
TEST(Shares, LargeComparisonsStayWithinTheBudget) {
  const std::string doc = large_docx(5'000, 200);  // a million code points a text
  App app;
  app.set_job_workers(4);
  TextBudget& budget = *app.shared().budget;
  // What one comparison of the two holds at its peak, alone.
  {
    const Response r = app.handle(post({part("original", "a.docx", doc), part("compare", "b.docx", doc)}));
    ASSERT_EQ(r.status, 200);
  }
  const std::uint64_t one = budget.peak();
  std::printf("[ shares   ] one comparison holds %.1f MiB at its peak\n", static_cast<double>(one) / (1 << 20));
  // Room for one at a time, not for two.
  WorkLimits limits;
  limits.text_budget = one + one / 2;
  limits.text_budget_wait = 500ms;
  app.set_work_limits(limits);
  budget.forget_peak();

  std::vector<UploadedFile> four{part("original", "a.docx", doc)};
  for (int i = 0; i < 4; ++i) four.push_back(part("compare", "b" + std::to_string(i) + ".docx", doc));
  {
    const Response r = app.handle(post(four));
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(r.content_type, "application/zip");
  }
  std::vector<std::future<Response>> at_once;
  for (int i = 0; i < 3; ++i)
    at_once.push_back(std::async(std::launch::async, [&] { return app.handle(post(four)); }));
  int answered = 0;
  for (auto& f : at_once) {
    const Response r = f.get();
    if (r.status == 200) {
      ++answered;
    } else {
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.body, MSG_SERVER_BUSY);
    }
  }
  EXPECT_EQ(budget.in_use(), 0u);
  // Past the budget only by the copies taken whatever it says: at most twice what is held then.
  EXPECT_LE(budget.peak(), 2 * limits.text_budget);
  std::printf("[ shares   ] %d of 3 large requests answered at once; budget peak %.1f MiB; peak RSS %ld MiB\n",
              answered, static_cast<double>(budget.peak()) / (1 << 20), peak_rss_mib());
  if (!test::kSanitizerAllocator) {
    EXPECT_LT(peak_rss_mib(), 400);
  }
}

}  // namespace
}  // namespace talmir::wsgitest
