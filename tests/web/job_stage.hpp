#pragma once
// Jobs of the job pool that the test moves step by step: a clock only the test moves, and held jobs
// that reach a safe point once each time the test starts a round, as the engine's long loops
// reach their checks. Nothing here sleeps; a wait for what the jobs do is bounded only as a safety
// net, so that a fault shows as a failed test instead of a hung one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "web/detail/jobclock.hpp"
#include "web/detail/jobpool.hpp"

namespace talmir::webtest {

using wsgitest::JobClock;
using wsgitest::JobPool;

// Time that passes only when the test moves it.
class FakeClock final : public JobClock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  void advance(duration by) { ticks_ += by.count(); }

 private:
  std::atomic<duration::rep> ticks_{0};
};

// What the held jobs have done so far.
struct Seen {
  std::string log;         // starts (the job's name), resumptions (in lower case), stops ('!'), notes
  std::size_t checks = 0;  // safe points passed without the job stopping
  std::size_t ended = 0;
  std::size_t most_under_way = 0;             // held jobs started and not ended at the same time, at most
  std::map<char, JobClock::duration> paused;  // time stood aside, by job
};

class Stage {
 public:
  FakeClock clock;

  // The body of a held job called `name`: notes its start, then at each round passes one safe
  // point (`check`, the pool's own by default) until the test lets it go. A safe point that stood
  // aside notes the resumption and the time paused; a check that throws ends the job.
  void held(
      char name, const std::function<JobClock::duration()>& check = [] { return JobPool::take_turn(); }) {
    std::unique_lock lock(m_);
    seen_.log += name;
    ++under_way_;
    seen_.most_under_way = std::max(seen_.most_under_way, under_way_);
    cv_.notify_all();
    while (!released(name)) {
      const std::uint64_t round = round_;
      cv_.wait(lock, [&] { return released(name) || round_ != round; });
      if (released(name)) break;
      lock.unlock();
      JobClock::duration paused{};
      bool stopped = false;
      try {
        paused = check();
      } catch (...) {
        stopped = true;
      }
      lock.lock();
      if (stopped) {
        seen_.log += '!';
        break;
      }
      ++seen_.checks;
      if (paused > JobClock::duration::zero()) {
        seen_.log += static_cast<char>(name - 'A' + 'a');
        seen_.paused[name] += paused;
      }
      cv_.notify_all();
    }
    --under_way_;
    ++seen_.ended;
    cv_.notify_all();
  }

  // Moves the clock, then has every held job that holds a worker pass one safe point.
  void next_round(JobClock::duration advance = {}) {
    std::lock_guard lock(m_);
    clock.advance(advance);
    ++round_;
    cv_.notify_all();
  }

  void let_go(char name) {
    std::lock_guard lock(m_);
    let_go_.insert(name);
    cv_.notify_all();
  }
  void let_go_all() {
    std::lock_guard lock(m_);
    all_go_ = true;
    cv_.notify_all();
  }

  // Something the test's own jobs note in the log (a job that is not held ran, a dropped one went).
  void note(char what) {
    std::lock_guard lock(m_);
    seen_.log += what;
    cv_.notify_all();
  }

  // Waits until `done(seen)` holds; false after the safety bound.
  template <class Pred>
  bool until(Pred done) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return done(static_cast<const Seen&>(seen_)); });
  }
  Seen now() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  bool released(char name) const { return all_go_ || let_go_.count(name) > 0; }

  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t round_ = 0;
  std::set<char> let_go_;
  bool all_go_ = false;
  std::size_t under_way_ = 0;
  Seen seen_;
};

// Lets every held job go when the test ends, however it ends, before the pool (declared before
// it) waits for them.
struct LetGo {
  Stage& stage;
  ~LetGo() { stage.let_go_all(); }
};

}  // namespace talmir::webtest
