// The watch's time limit beside the job pool's turns: the time a job stands aside for another
// request's job is not its own, however long, and the limit still holds on the rest. The job runs
// on a pool with one worker and a clock the test moves (job_stage.hpp).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/web/job_stage.hpp"
#include "web/detail/jobpool.hpp"
#include "web/detail/jobwatch.hpp"

namespace talmir::webtest {
namespace {

using namespace std::chrono_literals;
using wsgitest::JobWatch;

// The job's own time at its last check is `own`: 60 ms before another group's job asks for the
// worker (the quantum is 10 ms), and the rest after it comes back from standing aside for `paused`.
// The limit is 100 ms: a pause of 200 ms (past the limit alone) leaves the job the 40 ms it had.
TEST(JobWatch, APausedJobKeepsTheTimeItHadLeft) {
  struct Case {
    const char* what;
    JobClock::duration paused, own;
    JobWatch::Reason stopped;
  } cases[] = {
      {"never paused, within the limit", 0ms, 99ms, JobWatch::Reason::None},
      {"never paused, at the limit", 0ms, 100ms, JobWatch::Reason::TooLong},
      {"paused past the limit, then within it", 200ms, 99ms, JobWatch::Reason::None},
      {"paused past the limit, then at it", 200ms, 100ms, JobWatch::Reason::TooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stage stage;
    JobPool pool(1, 10ms, stage.clock);
    LetGo let_go{stage};
    wsgitest::WorkLimits limits;
    limits.max_comparison_time = 100ms;
    JobWatch::Reason stopped = JobWatch::Reason::None;
    const auto job = pool.group(1);
    pool.post(job, [&] {
      JobWatch watch(limits, nullptr, stage.clock);
      stage.held('A', [&] {
        watch.check();
        return JobClock::duration{};
      });
      stopped = watch.reason();
      stage.note('.');
    });
    ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "A"; }));
    std::shared_ptr<JobPool::Group> other;
    if (c.paused > 0ms) {
      other = pool.group(1);
      pool.post(other, [&] { stage.held('B'); });
    }
    stage.next_round(60ms);
    if (c.paused > 0ms) {
      ASSERT_TRUE(stage.until([](const Seen& s) { return s.log == "AB"; }));  // A stands aside
      stage.clock.advance(c.paused);
      stage.let_go('B');
    }
    ASSERT_TRUE(stage.until([](const Seen& s) { return s.checks == 1; }));
    stage.next_round(c.own - 60ms);
    ASSERT_TRUE(stage.until([](const Seen& s) { return s.checks == 2 || s.log.back() == '.'; }));
    stage.let_go('A');
    ASSERT_TRUE(stage.until([](const Seen& s) { return s.log.back() == '.'; }));
    EXPECT_EQ(stopped, c.stopped);
  }
}

}  // namespace
}  // namespace talmir::webtest
