#pragma once
// The clock that the job pool's turns and the job watch's time limit read. In the service it is
// the steady clock; a test puts in one it moves itself, so that a quantum or a time limit passes
// when the test says so and not when a sleep happens to end. A read costs one virtual call beside
// the clock's own, at the engine's checks (every few thousand steps) and when a job starts.

#include <chrono>

namespace talmir::wsgitest {

class JobClock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~JobClock() = default;
  virtual time_point now() const = 0;

  // std::chrono::steady_clock, shared by the whole process.
  static const JobClock& steady();
};

namespace detail {

class SteadyJobClock final : public JobClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

inline const SteadyJobClock steady_job_clock;

}  // namespace detail

inline const JobClock& JobClock::steady() { return detail::steady_job_clock; }

}  // namespace talmir::wsgitest
