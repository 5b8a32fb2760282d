// The job workers shared by the requests: groups that post and never wait, turns in time and in
// workers, the order and bound within a group, and the pool's end. The jobs here are held and
// moved round by round on a clock the test moves (job_stage.hpp); one round is one safe point of
// every job holding a worker, as the engine's long loops reach their checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compare/htmldiff.hpp"
#include "compare/interrupt.hpp"
#include "tests/web/job_stage.hpp"
#include "text/utf8.hpp"
#include "web/detail/jobpool.hpp"

namespace talmir::webtest {
namespace {

using namespace std::chrono_literals;

constexpr JobClock::duration quantum = 10ms;

// A thread of the test's own, joined however the test ends once every held job is let go.
struct Join {
  std::thread& thread;
  Stage& stage;
  ~Join() {
    stage.let_go_all();
    if (thread.joinable()) thread.join();
  }
};

// Posts one held job named `name` in a group of its own.
std::shared_ptr<JobPool::Group> post_held(JobPool& pool, Stage& stage, char name) {
  auto g = pool.group(1);
  pool.post(g, [&stage, name] { stage.held(name); });
  return g;
}

// One worker, three long groups taking turns a quantum each, and a small one that arrives while
// they do: it joins the back of the rotation and starts once each of the three has had one
// quantum, not when one of them ends. A job's time standing aside is what the clock moved while it
// waited.
TEST(JobPool, LongGroupsTakeTurnsAQuantumEachAndASmallOneWaitsItsRound) {
  Stage stage;
  JobPool pool(1, quantum, stage.clock);
  LetGo let_go{stage};
  const auto a = post_held(pool, stage, 'A');
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "A"; }));
  const auto b = post_held(pool, stage, 'B');
  const auto c = post_held(pool, stage, 'C');

  // A round within the quantum changes nothing.
  stage.next_round(quantum - 1ms);
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.checks == 1; }));
  stage.next_round(1ms);
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "AB"; }));
  const auto small = post_held(pool, stage, 'S');
  const std::string turns[] = {"ABC", "ABCa", "ABCaS"};
  for (const std::string& log : turns) {
    stage.next_round(quantum);
    ASSERT_TRUE(stage.until([&](const Seen& s) { return s.log == log; })) << stage.now().log;
  }
  // The small group's end gives the worker to the long group that has waited longest.
  stage.let_go('S');
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "ABCaSb" && s.ended == 1; })) << stage.now().log;
  const Seen seen = stage.now();
  EXPECT_EQ(seen.paused.at('A'), 2 * quantum);  // aside from the first turn to the third
  EXPECT_EQ(seen.paused.at('B'), 2 * quantum);
  EXPECT_EQ(pool.waiting(), 2u);  // A and C stand aside
}

// A group alone uses every worker; while another waits, it gives up what is above half the
// workers (rounded up) at its jobs' next safe point, without any of its jobs ending, and keeps
// the rest: a round more changes nothing.
TEST(JobPool, AGroupHoldsHalfTheWorkersWhileAnotherWaits) {
  struct Case {
    std::size_t workers;
    std::size_t second_gets;  // beside the first, whose jobs are all still held
  } cases[] = {{4, 2}, {3, 1}, {5, 2}, {2, 1}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workers);
    Stage stage;
    JobPool pool(c.workers, quantum, stage.clock);
    LetGo let_go{stage};
    const auto first = pool.group(100), second = pool.group(100);
    for (int i = 0; i < 8; ++i) pool.post(first, [&] { stage.held('A'); });
    ASSERT_TRUE(stage.until([&](const Seen& s) { return s.log == std::string(c.workers, 'A'); }));
    for (int i = 0; i < 8; ++i) pool.post(second, [&] { stage.held('B'); });
    const std::string both = std::string(c.workers, 'A') + std::string(c.second_gets, 'B');
    const std::size_t kept = c.workers - c.second_gets;
    stage.next_round();
    ASSERT_TRUE(stage.until([&](const Seen& s) { return s.log == both && s.checks == kept; }))
        << stage.now().log;
    stage.next_round();
    ASSERT_TRUE(stage.until([&](const Seen& s) { return s.checks == kept + c.workers; })) << stage.now().log;
    EXPECT_EQ(stage.now().log, both);
    EXPECT_EQ(pool.waiting(), 16 - c.workers);  // the jobs not started and those standing aside
    stage.let_go_all();
    ASSERT_TRUE(stage.until([](const Seen& s) { return s.ended == 16; }));
  }
}

// Nobody waits for a worker: a job keeps its worker however long it has held it. Its own group's
// queued jobs do not count, nor does another group whose jobs all hold workers.
TEST(JobPool, AJobKeepsItsWorkerWhileNoOtherGroupWaits) {
  struct Case {
    const char* what;
    std::size_t workers;
    std::vector<std::size_t> groups;  // jobs in each group, each group allowed all under way
  } cases[] = {
      {"one job alone", 1, {1}},
      {"its own group's jobs queued", 1, {3}},
      {"two groups, a worker each", 2, {1, 1}},
      {"two groups at half the workers each", 4, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stage stage;
    JobPool pool(c.workers, quantum, stage.clock);
    LetGo let_go{stage};
    std::vector<std::shared_ptr<JobPool::Group>> groups;
    std::size_t all = 0;
    for (std::size_t jobs : c.groups) {
      groups.push_back(pool.group(jobs));
      for (std::size_t i = 0; i < jobs; ++i) pool.post(groups.back(), [&] { stage.held('A'); });
      all += jobs;
    }
    const std::size_t holding = std::min(all, c.workers);
    ASSERT_TRUE(stage.until([&](const Seen& s) { return s.log.size() == holding; }));
    stage.next_round(100 * quantum);
    ASSERT_TRUE(stage.until([&](const Seen& s) { return s.checks == holding; }));
    EXPECT_EQ(stage.now().log, std::string(holding, 'A'));  // nothing stood aside, nothing started
    EXPECT_EQ(pool.waiting(), all - holding);
  }
}

// A group's first job posts the rest, as a request's extraction posts one job per compared
// document: they start in the order posted, never more than in_flight under way at once, each as
// the oldest one ends.
TEST(JobPool, AGroupsJobsStartInOrderAtMostInFlightAtOnce) {
  struct Case {
    std::size_t workers, in_flight;
  } cases[] = {{4, 2}, {1, 3}, {4, 1}, {2, 6}};
  const std::string names = "012345";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.in_flight) + " in flight");
    Stage stage;
    JobPool pool(c.workers, quantum, stage.clock);
    LetGo let_go{stage};
    const auto g = pool.group(c.in_flight);
    bool posted = false;  // touched by the first job only
    pool.post(g, [&] {
      stage.held('0', [&] {
        if (!posted)
          for (char name : names.substr(1)) pool.post(g, [&stage, name] { stage.held(name); });
        posted = true;
        return JobPool::take_turn();
      });
    });
    ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "0"; }));
    stage.next_round();  // the first job posts the others at its safe point
    ASSERT_TRUE(stage.until([](const Seen& s) { return s.checks == 1; }));
    const std::size_t at_once = std::min(c.workers, c.in_flight);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::size_t started = std::min(names.size(), i + at_once);
      ASSERT_TRUE(stage.until([&](const Seen& s) { return s.log == names.substr(0, started) && s.ended == i; }))
          << stage.now().log;
      stage.let_go(names[i]);
    }
    ASSERT_TRUE(stage.until([&](const Seen& s) { return s.ended == names.size(); }));
    EXPECT_EQ(stage.now().most_under_way, at_once);
  }
}

// The pool's end: the queued jobs are dropped without running, their functions destroyed (and a
// job posted while it ends too); a job standing aside takes its worker back; the jobs under way
// are waited for. A group that ended earlier and was let go by its owner is not looked at.
TEST(JobPool, DestroyedWithJobsQueuedRunningAndStandingAside) {
  Stage stage;
  // Notes 'x' in the log when the last job function holding it is destroyed.
  struct Token {
    explicit Token(Stage& s) : stage(s) {}
    ~Token() { stage.note('x'); }
    Stage& stage;
  };
  auto pool = std::make_unique<JobPool>(1, quantum, stage.clock);
  JobPool* const jobs = pool.get();  // for the jobs, while `pool` lets it go
  LetGo let_go{stage};
  {
    auto done = jobs->group(1);
    jobs->post(done, [&] { stage.note('E'); });
    ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "E"; }));
  }
  const auto a = post_held(*jobs, stage, 'A');
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "EA"; }));
  const auto b = jobs->group(1);
  jobs->post(b, [&] {
    stage.held('B');
    jobs->post(b, [&stage, token = std::make_shared<Token>(stage)] { stage.note('D'); });
  });
  stage.next_round(quantum);
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "EAB"; }));  // A stands aside
  const auto c = jobs->group(3);
  for (int i = 0; i < 3; ++i)
    jobs->post(c, [&stage, token = std::make_shared<Token>(stage)] { stage.note('C'); });
  stage.clock.advance(5ms);
  std::thread ending([&] { pool.reset(); });
  Join join{ending, stage};
  const auto count = [](const Seen& s, char what) { return std::count(s.log.begin(), s.log.end(), what); };
  // C's three jobs go unrun; A comes back from standing aside while B still holds the worker.
  ASSERT_TRUE(stage.until([&](const Seen& s) { return count(s, 'x') == 3 && count(s, 'a') == 1; }))
      << stage.now().log;
  stage.let_go('B');
  ASSERT_TRUE(stage.until([&](const Seen& s) { return count(s, 'x') == 4 && s.ended == 1; })) << stage.now().log;
  stage.let_go('A');
  ending.join();
  const Seen seen = stage.now();
  EXPECT_EQ(seen.ended, 2u);
  EXPECT_EQ(count(seen, 'C') + count(seen, 'D'), 0);
  EXPECT_EQ(seen.paused.at('A'), 5ms);
}

// The stopping check of an idle thread: the thread last looked at a group while one of its jobs
// stood aside; that group then ended and went (its owner let it go) while the pool, its workers
// lowered, still had every worker busy; then the pool ends. The thread must not look at the group
// it saw before: under AddressSanitizer a thread that kept what its last look found (as the pool
// once did) reads freed memory here.
TEST(JobPool, AnIdleThreadNeverLooksAgainAtAGroupThatHasGone) {
  Stage stage;
  auto pool = std::make_unique<JobPool>(2, quantum, stage.clock);
  LetGo let_go{stage};
  auto x = pool->group(2);
  for (int i = 0; i < 2; ++i) pool->post(x, [&] { stage.held('X'); });
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "XX"; }));
  const auto y = post_held(*pool, stage, 'Y');
  stage.next_round();  // X holds more than half: one of its jobs stands aside for Y
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "XXY"; }));
  stage.clock.advance(1ms);
  stage.let_go('Y');  // Y's thread goes idle, with X's job standing aside in view; X takes it back
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "XXYx" && s.ended == 1; }));
  pool->set_workers(1);
  const auto z = post_held(*pool, stage, 'Z');
  stage.let_go('X');
  x.reset();
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "XXYxZ" && s.ended == 3; }));
  // A job that never runs: its function's end shows that the pool has begun to end.
  struct Token {
    explicit Token(Stage& s) : stage(s) {}
    ~Token() { stage.note('-'); }
    Stage& stage;
  };
  const auto w = pool->group(1);
  pool->post(w, [token = std::make_shared<Token>(stage)] {});
  std::thread ending([&] { pool.reset(); });
  Join join{ending, stage};
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "XXYxZ-"; }));
  stage.let_go('Z');
  ending.join();
  EXPECT_EQ(stage.now().ended, 4u);
}

// Two real comparisons on one worker with a quantum of nothing: each gives the worker to the other
// at every check of the engine, and each report is byte for byte the one made alone (but for the
// anchors' numbers, which count the tables the process has made).
TEST(JobPool, ReportsAreTheSameWhateverTheTurns) {
  const auto lines = [](const char* format, int n, int from) {
    textdiff::Lines l;
    char line[80];
    for (int i = 0; i < n; ++i) {
      std::snprintf(line, sizeof line, format, from + i);
      l.push_back(utf8_decode(line));
    }
    return l;
  };
  const textdiff::Lines pairs[][2] = {
      {lines("the quick brown fox jumps over the lazy dog %05d", 300, 0),
       lines("the quick brown cat jumps over the lazy dog %05d", 300, 30000)},
      {lines("line %d of the first", 2000, 0), lines("line %d of the first", 2000, 7)},
  };
  // The engine's checks, as a job's watch makes them, with the turns counted.
  struct Turns : textdiff::Interrupt {
    std::size_t taken = 0;
    void check() override { taken += JobPool::take_turn() > JobClock::duration::zero(); }
  };
  Stage stage;
  JobPool pool(1, JobClock::duration::zero());
  LetGo let_go{stage};
  const auto gate = post_held(pool, stage, 'G');  // holds the worker until both are queued
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "G"; }));
  std::string reports[2];
  Turns turns[2];
  std::vector<std::shared_ptr<JobPool::Group>> groups;
  for (int k = 0; k < 2; ++k) {
    groups.push_back(pool.group(1));
    pool.post(groups.back(), [&, k] {
      textdiff::Interrupt::Scope scope(turns[k]);
      reports[k] = textdiff::HtmlDiff().make_file_utf8(pairs[k][0], pairs[k][1]);
      stage.note('.');
    });
  }
  stage.let_go('G');
  ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "G.."; }));
  // The anchors are numbered by the order in which the process makes its tables: the numbers go.
  const auto unnumbered = [](const std::string& page) {
    std::string out;
    for (std::size_t i = 0; i < page.size();) {
      std::size_t digits = i;
      while (digits < page.size() && page[digits] >= '0' && page[digits] <= '9') ++digits;
      const bool anchor = digits > i && digits < page.size() && page[digits] == '_' && i >= 2 &&
                          (page.compare(i - 2, 2, "to") == 0 || (i >= 4 && page.compare(i - 4, 4, "from") == 0));
      if (anchor) {
        i = digits;
      } else {
        out += page[i++];
      }
    }
    return out;
  };
  for (int k = 0; k < 2; ++k) {
    EXPECT_GT(turns[k].taken, 0u);  // the two took turns
    EXPECT_EQ(unnumbered(reports[k]), unnumbered(textdiff::HtmlDiff().make_file_utf8(pairs[k][0], pairs[k][1])));
  }
}

}  // namespace
}  // namespace talmir::webtest
