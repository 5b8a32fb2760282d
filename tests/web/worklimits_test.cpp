// The bounded work of the application: comparison jobs of all requests share the job workers,
// document text in flight stays within its budget, and a comparison past its size or time limit,
// or of a client that has gone, ends early. Most tests use fakes for extraction and the report;
// the empty-paragraph bombs go through the real extractor and engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>

#include "compare/htmldiff.hpp"
#include "compare/interrupt.hpp"
#include "tests/support/zip_builder.hpp"
#include "tests/web/test_support.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "web/detail/comparison.hpp"
#include "web/detail/jobwatch.hpp"
#include "web/detail/textbudget.hpp"
#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

using webtest::part;
using webtest::post;

using std::chrono::milliseconds;

std::optional<std::u32string> content_text(const Upload& u) { return utf8_decode(u.file.content); }

std::string joined(const textdiff::Lines& to) {
  std::string out;
  for (const auto& l : to) out += utf8_encode(l);
  return out;
}

// A document of n lines, all different; documents of different tags have no line alike.
std::string distinct_lines(int n, const std::string& tag) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += tag == "a" ? "a line " + std::to_string(i) + " of many words\n"
                    : tag + "ЮЮЮЮЮЮЮЮЮЮЮЮ" + std::to_string(i) + "\n";
  return s;
}

TEST(JobWorkers, JobsOfConcurrentRequestsNeverExceedTheWorkersAndKeepTheirOrder) {
  std::atomic<int> active{0}, peak{0};
  auto report = [&](const textdiff::Lines&, const textdiff::Lines& to) {
    const int now = ++active;
    for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
    }
    std::this_thread::sleep_for(milliseconds(3));
    --active;
    return joined(to);
  };
  App app(App::Services{content_text, report});
  app.set_job_workers(3);
  std::vector<std::future<Response>> answers;
  for (int r = 0; r < 5; ++r) {
    answers.push_back(std::async(std::launch::async, [&app, r] {
      std::vector<UploadedFile> files{part("original", "a.odt")};
      for (int i = 0; i < 6; ++i)
        files.push_back(part("compare", "d" + std::to_string(i) + ".odt", std::to_string(r * 10 + i)));
      return app.handle(post(files));
    }));
  }
  for (std::size_t r = 0; r < 5; ++r) {
    const Response a = answers[r].get();
    ASSERT_EQ(a.status, 200);
    const auto members = webtest::read_zip(a.body);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*members)[i].data, std::to_string(r * 10 + i) + "\n");
  }
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 1);
}

// A fake report that holds its job until the test lets it go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  void wait_for_entry(int n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered >= n; });
  }
  void let_go() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  std::string pass(const textdiff::Lines& to) {
    std::unique_lock lock(m);
    ++entered;
    cv.notify_all();
    if (to.size() > 1) cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });  // only big ones
    return joined(to);
  }
};

TEST(TextBudget, ARequestOverTheBudgetWaitsThen503sWhileASmallOneIsServed) {
  // While its report is held, the held request holds its original's line and its own lines; at
  // its peak, during the split, its text as well. The budget leaves room beside it for a small
  // request but not for a second one of its size; once its report is made, its page and a second
  // one fit.
  const std::string big = distinct_lines(40, "x");
  const std::uint64_t big_lines = TextBudget::weight(list_of_lines(utf8_decode(big)));
  const auto request = [&](const char* name, const std::string& text) {
    return post({part("original", "a.odt", "o"), part("compare", name, text)});
  };
  std::uint64_t big_peak = 0;
  {
    App alone(App::Services{content_text,
                            [](const textdiff::Lines&, const textdiff::Lines& to) { return joined(to); }});
    ASSERT_EQ(alone.handle(request("b.odt", big)).status, 200);
    big_peak = alone.shared().budget->peak();
  }
  struct Case {
    const char* name;
    milliseconds wait;
    bool let_go_meanwhile;
    int status;
  };
  for (const Case c : {Case{"no room within the wait", milliseconds(200), false, 503},
                       Case{"room made within the wait", milliseconds(20000), true, 200}}) {
    SCOPED_TRACE(c.name);
    Gate gate;
    App app(App::Services{content_text,
                          [&](const textdiff::Lines&, const textdiff::Lines& to) { return gate.pass(to); }});
    app.set_job_workers(4);
    WorkLimits limits;
    limits.text_budget = big_peak + 3 * big_lines / 4;
    limits.text_budget_wait = c.wait;
    app.set_work_limits(limits);
    auto held = std::async(std::launch::async, [&] { return app.handle(request("b.odt", big)); });
    gate.wait_for_entry(1);
    // A small request is served at once beside the held one.
    const Response small = app.handle(request("c.odt", "s"));
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body, "s\n");
    auto waiting = std::async(std::launch::async, [&] { return app.handle(request("d.odt", big)); });
    if (c.let_go_meanwhile) {
      std::this_thread::sleep_for(milliseconds(50));
      gate.let_go();
    }
    const Response w = waiting.get();
    EXPECT_EQ(w.status, c.status);
    if (c.status == 503) {
      EXPECT_EQ(w.body, MSG_SERVER_BUSY);
      gate.let_go();
    }
    EXPECT_EQ(held.get().status, 200);
  }
  // A text larger than the whole budget is refused without waiting.
  App app(
      App::Services{content_text, [](const textdiff::Lines&, const textdiff::Lines& to) { return joined(to); }});
  WorkLimits limits;
  limits.text_budget = 1000;
  limits.text_budget_wait = std::chrono::minutes(10);
  app.set_work_limits(limits);
  const Response r = app.handle(post({part("original", "a.odt", big), part("compare", "b.odt", "s")}));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, MSG_SERVER_BUSY);
}

// The budget at its edge: what exactly fills the room left passes at once, a byte more waits and
// then fails (or fails at once when it is more than the whole budget).
TEST(TextBudget, TheRoomLeftIsTakenExactly) {
  struct Case {
    const char* what;
    std::uint64_t capacity, held, amount;
    bool passes;
  } cases[] = {
      {"exactly the whole budget", 1000, 0, 1000, true},
      {"a byte more than the whole budget", 1000, 0, 1001, false},
      {"exactly the room left", 1000, 600, 400, true},
      {"a byte more than the room left", 1000, 600, 401, false},
      {"nothing in a full budget", 1000, 1000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextBudget budget(c.capacity);
    const TextBudget::Hold before = budget.take(c.held, milliseconds(0));
    if (c.passes) {
      const TextBudget::Hold h = budget.take(c.amount, milliseconds(0));
      EXPECT_EQ(budget.in_use(), c.held + c.amount);
    } else {
      EXPECT_THROW(budget.take(c.amount, milliseconds(0)), BudgetExhausted);
      EXPECT_EQ(budget.in_use(), c.held);
    }
  }
  // More than the whole budget is refused at once, without waiting for room that cannot come.
  TextBudget budget(1000);
  auto refused = std::async(std::launch::async, [&] {
    try {
      budget.take(1001, std::chrono::minutes(10));
    } catch (const BudgetExhausted&) {
      return true;
    }
    return false;
  });
  EXPECT_EQ(refused.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(refused.get());
}

// What a comparison holds is charged as it goes: the texts while they are split, the lines, each
// job's copy of the original's lines, the report page and the packed member; and the page goes on
// counting, with the answer, until the answer is let go. A budget of the peak answers the request
// again; one short of its lines alone is refused.
TEST(TextBudget, WhatAComparisonHoldsIsChargedUntilItsAnswerGoes) {
  const std::string page(10'000, 'p');
  struct Case {
    const char* what;
    int compared;
    std::string (*report)(const textdiff::Lines&, const textdiff::Lines&);
  } cases[] = {
      {"one compared document", 1, [](const textdiff::Lines&, const textdiff::Lines& to) { return joined(to); }},
      {"two compared documents, one at a time", 2,
       [](const textdiff::Lines&, const textdiff::Lines& to) { return joined(to); }},
      {"a page larger than the texts", 1,
       [](const textdiff::Lines&, const textdiff::Lines&) { return std::string(10'000, 'p'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UploadedFile> files{part("original", "a.odt", "o")};
    for (int i = 0; i < c.compared; ++i) files.push_back(part("compare", "b" + std::to_string(i) + ".odt", "s"));
    App app(App::Services{content_text, c.report});
    app.set_job_workers(1);
    TextBudget& budget = *app.shared().budget;
    std::uint64_t peak = 0;
    {
      const Response r = app.handle(post(files));
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_GE(budget.in_use(), r.body.size());  // the answer holds its share while it lives
      peak = budget.peak();
    }
    EXPECT_EQ(budget.in_use(), 0u);
    if (c.report(textdiff::Lines(), textdiff::Lines()).size() == page.size()) {
      EXPECT_GE(peak, page.size());
    }
    // The original's line and one compared document's line, 40 bytes each: less cannot be held.
    for (const std::uint64_t room : {peak, std::uint64_t{79}}) {
      WorkLimits limits;
      limits.text_budget = room;
      limits.text_budget_wait = milliseconds(0);
      app.set_work_limits(limits);
      EXPECT_EQ(app.handle(post(files)).status, room == peak ? 200 : 503) << room;
    }
  }
}

// A share grows and shrinks with what its holder holds; growing waits for room like take(), and a
// forced share is taken whatever the budget says.
TEST(TextBudget, SharesGrowShrinkAndForce) {
  TextBudget budget(1000);
  TextBudget::Hold a = budget.empty(), b = budget.empty();
  a.resize(600, milliseconds(0));
  EXPECT_THROW(b.resize(401, milliseconds(0)), BudgetExhausted);
  EXPECT_EQ(b.amount(), 0u);
  b.resize(400, milliseconds(0));
  EXPECT_THROW(a.resize(1001, std::chrono::minutes(10)), BudgetExhausted);  // never fits: at once
  a.resize(100, milliseconds(0));
  EXPECT_EQ(budget.in_use(), 500u);
  a.force(900);  // past the budget for a moment
  EXPECT_EQ(budget.in_use(), 1300u);
  EXPECT_THROW(b.resize(401, milliseconds(0)), BudgetExhausted);
  auto grows = std::async(std::launch::async, [&] { b.resize(500, std::chrono::seconds(20)); });
  a.force(100);  // room again: the waiting share grows
  grows.get();
  EXPECT_EQ(budget.in_use(), 600u);
  EXPECT_EQ(budget.peak(), 1300u);
  a.release();
  b.release();
  EXPECT_EQ(budget.in_use(), 0u);
}

// Requests that each hold part of the budget and all want more are not all refused together: the
// younger ones give up at the end of their wait and let go, and the oldest, though its own wait
// ends first, waits on and then gets its room.
TEST(TextBudget, TheOldestRequestIsServedFirstWhenRoomIsShort) {
  TextBudget budget(100);
  const std::uint64_t older = budget.ticket(), younger = budget.ticket();
  TextBudget::Hold a = budget.empty(older), b = budget.empty(younger);
  a.resize(50, milliseconds(0));
  b.resize(50, milliseconds(0));
  auto old_grows = std::async(std::launch::async, [&] {
    try {
      a.resize(80, milliseconds(50));
      return true;
    } catch (const BudgetExhausted&) {
      return false;
    }
  });
  bool young_refused = false;
  try {
    b.resize(80, milliseconds(300));
  } catch (const BudgetExhausted&) {
    young_refused = true;
    b.release();  // as a refused job does
  }
  EXPECT_TRUE(young_refused);
  EXPECT_TRUE(old_grows.get());
  EXPECT_EQ(budget.in_use(), 80u);
  // Alone, even the oldest is refused at the end of its wait.
  EXPECT_THROW(a.resize(101, milliseconds(0)), BudgetExhausted);
  TextBudget::Hold c = budget.empty();
  c.resize(20, milliseconds(0));
  EXPECT_THROW(a.resize(90, milliseconds(50)), BudgetExhausted);
}

// Every job of a request with several compared documents works on its own copy of the original's
// lines, and the copy is charged: under a budget that one comparison fits in, the jobs take their
// turns however many workers there are, and the request is answered in full.
TEST(TextBudget, TheJobsCopiesOfTheOriginalAreCharged) {
  const std::string original = distinct_lines(100, "a");  // 100 lines, 4,000 bytes or more of budget
  std::mutex m;
  int active = 0, peak = 0;
  auto report = [&](const textdiff::Lines&, const textdiff::Lines& to) {
    {
      std::lock_guard lock(m);
      peak = std::max(peak, ++active);
    }
    std::this_thread::sleep_for(milliseconds(20));  // long enough for the others to be under way
    std::lock_guard lock(m);
    --active;
    return joined(to);
  };
  App app(App::Services{content_text, report});
  app.set_job_workers(4);
  textdiff::Lines lines = list_of_lines(utf8_decode(original));
  const std::uint64_t weight = TextBudget::weight(lines);
  WorkLimits limits;
  // The original held by the request, one job's copy of it and its one-line document, and less
  // than a second copy.
  limits.text_budget = 2 * weight + 40 + weight / 2;
  limits.text_budget_wait = std::chrono::seconds(20);
  app.set_work_limits(limits);
  const Response r = app.handle(post({part("original", "a.odt", original), part("compare", "b.odt", "1"),
                                      part("compare", "c.odt", "2"), part("compare", "d.odt", "3")}));
  ASSERT_EQ(r.status, 200) << r.body;
  const auto members = webtest::read_zip(r.body);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[2].data, "3\n");
  EXPECT_EQ(peak, 1);
}

std::string real_report(const textdiff::Lines& a, const textdiff::Lines& b) {
  return textdiff::HtmlDiff().make_file_utf8(a, b);
}

TEST(ComparisonLimits, ReportSizeAndTimeEndTheComparisonWithTheirMessage) {
  const std::string name = "отчёт <1> & \"2\".odt";
  const std::string escaped = "отчёт &lt;1&gt; &amp; &quot;2&quot;.odt";
  struct Case {
    const char* name;
    std::string original, compared;
    std::size_t max_rows;
    milliseconds max_time;
    std::string message;  // empty: the page
  };
  const Case cases[] = {
      {"a document longer than the report may be", distinct_lines(10, "a"), distinct_lines(301, "a"), 300,
       milliseconds(60000), msg_report_too_large(name)},
      // Lines deleted before a common one and lines inserted after it stand in rows of their own.
      {"rows past the limit while the report is made", distinct_lines(200, "a") + "common\n",
       "common\n" + distinct_lines(200, "b"), 300, milliseconds(60000), msg_report_too_large(name)},
      {"within the limits", distinct_lines(200, "a"), distinct_lines(200, "a"), 300, milliseconds(60000), ""},
      {"past the time limit", distinct_lines(3000, "a"), distinct_lines(3000, "b"), 100000, milliseconds(1),
       msg_comparison_too_long(name)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app(App::Services{content_text, real_report});
    WorkLimits limits;
    limits.max_report_rows = c.max_rows;
    limits.max_comparison_time = c.max_time;
    app.set_work_limits(limits);
    const Response r =
        app.handle(post({part("original", "a.odt", c.original), part("compare", name, c.compared)}));
    EXPECT_EQ(r.status, 200);
    if (c.message.empty()) {
      EXPECT_THAT(r.body, ::testing::HasSubstr("<table"));
    } else {
      EXPECT_EQ(r.body, c.message);
      EXPECT_THAT(r.body, ::testing::HasSubstr(escaped));
    }
  }
  EXPECT_EQ(msg_report_too_large("b.odt"),
            "Сравнение с файлом «b.odt» прервано: отчёт о сравнении был бы слишком большим "
            "(в документах слишком много строк или различий).");
  EXPECT_EQ(msg_comparison_too_long("b.odt"),
            "Сравнение с файлом «b.odt» прервано: оно заняло слишком много времени.");
}

// The watch at its edges: a report of exactly max_report_rows rows is made, one more row is
// refused, whether the rows are known before the work (a document's lines) or counted by the
// engine while it makes them; a job past its time ends at its next check.
TEST(ComparisonLimits, TheWatchAtItsEdges) {
  struct Case {
    const char* what;
    std::size_t max_rows;
    milliseconds max_time;
    std::size_t rows;  // asked of the watch
    JobWatch::Reason stopped;
  } cases[] = {
      {"exactly the rows allowed", 300, milliseconds(60000), 300, JobWatch::Reason::None},
      {"a row more", 300, milliseconds(60000), 301, JobWatch::Reason::TooLarge},
      {"no rows allowed, none made", 0, milliseconds(60000), 0, JobWatch::Reason::None},
      {"no rows allowed, one made", 0, milliseconds(60000), 1, JobWatch::Reason::TooLarge},
      {"no time at all", 300, milliseconds(0), 1, JobWatch::Reason::TooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkLimits limits;
    limits.max_report_rows = c.max_rows;
    limits.max_comparison_time = c.max_time;
    JobWatch watch(limits, nullptr);
    if (c.stopped == JobWatch::Reason::TooLarge)
      EXPECT_THROW(watch.check_rows(c.rows, "b.odt"), UserError);
    else
      EXPECT_NO_THROW(watch.check_rows(c.rows, "b.odt"));
    if (c.stopped == JobWatch::Reason::None) {
      EXPECT_NO_THROW(watch.rows(c.rows));
    } else {
      EXPECT_THROW(watch.rows(c.rows), textdiff::Interrupted);
    }
    EXPECT_EQ(watch.reason(), c.stopped);
  }
}

// The same edges through the whole application with the real report: a document of exactly as
// many lines as the report may have rows is compared; one line more is refused with the message.
TEST(ComparisonLimits, ADocumentOfExactlyTheRowsAllowedIsCompared) {
  struct Case {
    const char* what;
    std::string original, compared;
    std::size_t max_rows;
    bool refused;
  } cases[] = {
      {"as many lines as rows", distinct_lines(10, "a"), distinct_lines(300, "a"), 300, false},
      {"a line more", distinct_lines(10, "a"), distinct_lines(301, "a"), 300, true},
      // 100 deleted lines, a common one, 100 inserted: 201 rows, counted while they are made.
      {"as many rows as allowed, made by the engine", distinct_lines(100, "a") + "common\n",
       "common\n" + distinct_lines(100, "b"), 201, false},
      {"a row more than allowed, made by the engine", distinct_lines(100, "a") + "common\n",
       "common\n" + distinct_lines(100, "b"), 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app(App::Services{content_text, real_report});
    WorkLimits limits;
    limits.max_report_rows = c.max_rows;
    app.set_work_limits(limits);
    const Response r =
        app.handle(post({part("original", "a.odt", c.original), part("compare", "b.odt", c.compared)}));
    EXPECT_EQ(r.status, 200);
    if (c.refused)
      EXPECT_EQ(r.body, msg_report_too_large("b.odt"));
    else
      EXPECT_THAT(r.body, ::testing::HasSubstr("<table"));
  }
}

TEST(ClientGone, QueuedJobsNeverStartAndARunningOneStopsAtItsNextCheck) {
  auto gone = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> started{0}, stopped{0};
  std::promise<void> running;
  auto report = [&](const textdiff::Lines&, const textdiff::Lines&) -> std::string {
    if (started++ == 0) running.set_value();
    // The engine's loops check every few thousand steps; this one checks every step, for at
    // most a minute (a watch that never stops it fails the test below).
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    try {
      while (std::chrono::steady_clock::now() < until) textdiff::interrupt_check();
    } catch (const textdiff::Interrupted&) {
      ++stopped;
      throw;
    }
    return "not stopped";
  };
  App app(App::Services{content_text, report});
  app.set_job_workers(1);
  Request req = post(
      {part("original", "a.odt"), part("compare", "b.odt"), part("compare", "c.odt"), part("compare", "d.odt")});
  req.abandoned = gone;
  auto answer = std::async(std::launch::async, [&] { return app.handle(req); });
  running.get_future().wait();
  *gone = true;
  EXPECT_NE(answer.get().status, 200);
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(stopped.load(), 1);

  // Gone before any job was taken: none starts, not even the extraction of a compared document.
  std::atomic<int> extracted{0};
  App quiet(App::Services{[&](const Upload& u) {
                            if (u.file.name == "compare") ++extracted;
                            return content_text(u);
                          },
                          report});
  quiet.handle(req);
  EXPECT_EQ(extracted.load(), 0);
}

TEST(PackedMembers, UnpackToTheReportAtEveryLevelWithTheSameHeaders) {
  std::string report;
  for (int i = 0; i < 20000; ++i) report += "<tr><td>строка " + std::to_string(i * 7919 % 1000) + "</td></tr>\n";
  const auto plain = [&] {
    ZipWriter z(std::tm{});
    z.add("a vs b.html", report);
    z.add("a vs Отчёт.html", "");
    return webtest::read_zip(z.finish());
  }();
  ASSERT_TRUE(plain);
  for (const int level : {1, 3, 6, 9}) {
    SCOPED_TRACE(level);
    ZipWriter z(std::tm{});
    z.add("a vs b.html", pack_member(report, level));
    z.add("a vs Отчёт.html", pack_member("", level));
    const auto packed = webtest::read_zip(z.finish());
    ASSERT_TRUE(packed);
    ASSERT_EQ(packed->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ((*packed)[i].name, (*plain)[i].name);
      EXPECT_EQ((*packed)[i].data, (*plain)[i].data);
      EXPECT_EQ((*packed)[i].method, (*plain)[i].method);
      EXPECT_EQ((*packed)[i].flags, (*plain)[i].flags);
    }
  }
}

// A .docx of a few kilobytes whose body is nothing but empty paragraphs.
std::string empty_paragraphs_docx(int count) {
  std::string body;
  body.reserve(static_cast<std::size_t>(count) * 6);
  for (int i = 0; i < count; ++i) body += "<w:p/>";
  return test::ZipBuilder()
      .add("word/document.xml",
           "<?xml version='1.0'?><w:document xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/2006/"
           "main'><w:body>" +
               body + "</w:body></w:document>")
      .bytes();
}

long peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

TEST(ComparisonLimits, EmptyParagraphBombsEndWithTheMessageInBoundedMemory) {
  const std::string bomb = empty_paragraphs_docx(100'000);
  ASSERT_LT(bomb.size(), 32'000u);
  App app;  // the real extractors and report, the default limits
  app.set_job_workers(4);
  const Response one = app.handle(post({part("original", "a.docx", bomb), part("compare", "b.docx", bomb)}));
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body, msg_report_too_large("b.docx"));

  std::vector<UploadedFile> files{part("original", "a.docx", bomb)};
  for (int i = 0; i < 16; ++i) files.push_back(part("compare", "b" + std::to_string(i) + ".docx", bomb));
  const Response many = app.handle(post(files));
  EXPECT_EQ(many.status, 200);
  EXPECT_EQ(many.body, msg_report_too_large("b0.docx"));
  const long rss = peak_rss_mib();
  std::printf("[ bombs    ] 16 empty-paragraph .docx of %zu bytes: peak RSS %ld MiB\n", bomb.size(), rss);
  EXPECT_LT(rss, 1024);
}

}  // namespace
}  // namespace talmir::wsgitest
