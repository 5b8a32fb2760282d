#pragma once
// The watch over one comparison job: the time limit, the report's size and the client's presence,
// checked from inside the engine's long loops (textdiff::Interrupt), and the error the job then
// ends with (its messages are in messages.hpp). Its checks are also where a job gives its worker
// to another request's job (JobPool::take_turn: its request holds more than its share, or the job
// has had its quantum); the time limit does not count the time it stands aside.

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "compare/interrupt.hpp"
#include "web/detail/jobclock.hpp"
#include "web/worklimits.hpp"

namespace talmir::wsgitest {

// The client of the request has gone: its jobs stop and nobody reads the answer.
class ClientGone : public std::runtime_error {
 public:
  ClientGone() : std::runtime_error("the client has gone") {}
};

class JobWatch : public textdiff::Interrupt {
 public:
  enum class Reason { None, TooLarge, TooLong, ClientGone };

  // The clock starts now. `abandoned` may be null. The clock must be the one of the pool that runs
  // the job (a test's own for both).
  JobWatch(const WorkLimits& limits, std::shared_ptr<const std::atomic<bool>> abandoned,
           const JobClock& clock = JobClock::steady());

  void check() override;
  void rows(std::size_t made) override;

  // Checks the client and the clock outside the engine (before extraction, between steps);
  // throws like check(), but the job's own error.
  void check_here(std::string_view filename);
  // A report of at least `rows` rows is past the limit: throws its message at once.
  void check_rows(std::size_t rows, std::string_view filename) const;

  // Why the watch stopped the comparison (None when it did not).
  Reason reason() const { return reason_; }
  // The job's error for what the watch stopped: the UserError with its message, or ClientGone.
  [[noreturn]] void fail(std::string_view filename) const;

 private:
  [[noreturn]] void stop(Reason r);
  const JobClock& clock_;
  JobClock::time_point deadline_;
  std::size_t max_rows_;
  std::shared_ptr<const std::atomic<bool>> abandoned_;
  Reason reason_ = Reason::None;
};

}  // namespace talmir::wsgitest
