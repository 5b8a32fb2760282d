#include "web/detail/jobwatch.hpp"

#include "web/detail/jobpool.hpp"
#include "web/messages.hpp"

namespace talmir::wsgitest {

JobWatch::JobWatch(const WorkLimits& limits, std::shared_ptr<const std::atomic<bool>> abandoned,
                   const JobClock& clock)
    : clock_(clock),
      deadline_(clock.now() + limits.max_comparison_time),
      max_rows_(limits.max_report_rows),
      abandoned_(std::move(abandoned)) {}

void JobWatch::stop(Reason r) {
  reason_ = r;
  throw textdiff::Interrupted(r == Reason::TooLarge  ? "report too large"
                              : r == Reason::TooLong ? "comparison too long"
                                                     : "client gone");
}

void JobWatch::check() {
  // The time a job stands aside for another request's is not its own: the deadline moves by all
  // of it, so a job paused past its limit still has the time it had left. One reading of the clock
  // serves both (the checks come often in the engine's tightest loops).
  JobClock::time_point now = clock_.now();
  const JobClock::duration paused = JobPool::take_turn(now);
  deadline_ += paused;
  now += paused;
  if (abandoned_ && abandoned_->load(std::memory_order_relaxed)) stop(Reason::ClientGone);
  if (now >= deadline_) stop(Reason::TooLong);
}

void JobWatch::rows(std::size_t made) {
  if (made > max_rows_) stop(Reason::TooLarge);
  check();
}

void JobWatch::check_here(std::string_view filename) {
  try {
    check();
  } catch (const textdiff::Interrupted&) {
    fail(filename);
  }
}

void JobWatch::check_rows(std::size_t rows, std::string_view filename) const {
  if (rows > max_rows_) throw UserError(msg_report_too_large(filename));
}

void JobWatch::fail(std::string_view filename) const {
  switch (reason_) {
    case Reason::TooLarge:
      throw UserError(msg_report_too_large(filename));
    case Reason::TooLong:
      throw UserError(msg_comparison_too_long(filename));
    case Reason::ClientGone:
      throw ClientGone();
    case Reason::None:
      break;
  }
  throw std::logic_error("no reason to stop");
}

}  // namespace talmir::wsgitest
