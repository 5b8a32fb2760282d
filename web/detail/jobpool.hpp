#pragma once
// The comparison workers of the process: one pool shared by every request, so that however many
// requests arrive at once, at most `workers` jobs run at the same time. The requests share the
// workers by turns: a free worker takes the next job of the request with the fewest jobs running
// (the earliest of equals), and while another request's jobs wait, one request holds at most half
// the workers (rounded up); alone it may use them all. A request that holds more when another
// arrives gives the extra workers up at its jobs' next safe point (take_turn), so a small request
// is not kept waiting for a large one's long jobs to end. A request's thread waits for its own
// jobs, and jobs never wait for a request, so no cycle of waits can form.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talmir::wsgitest {

class JobPool {
 public:
  explicit JobPool(std::size_t workers);
  // Waits for the jobs already running and ends the workers; batches must have ended before.
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // How many jobs may run at once (at least 1). Lowering it lets running jobs finish.
  void set_workers(std::size_t workers);
  // Jobs waiting for a worker: not yet started, or standing aside.
  std::size_t waiting() const;

  // Runs job(0) ... job(count - 1) on the pool and returns once every one has ended. At most
  // `in_flight` of them are under way at once (started and not ended). `job` must not throw (a
  // job keeps its own failure as its result).
  void run(std::size_t count, std::size_t in_flight, const std::function<void(std::size_t)>& job);

  // A safe point of the job running on this thread: when its request holds more than its share
  // of the workers while another request's jobs wait, the job steps aside here, its worker going
  // to the waiting request, until its own turn comes again. Returns how long it stood aside.
  // Does nothing on a thread that runs no job of a pool.
  static std::chrono::steady_clock::duration take_turn();

 private:
  struct Batch;
  void work();
  void spawn_if_needed();                 // lock held
  Batch* pick() const;                    // the batch a free worker serves next (lock held)
  bool waits(const Batch& b) const;       // has a job ready to start or resume (lock held)
  bool over_share(const Batch& b) const;  // must give a worker up (lock held)
  std::chrono::steady_clock::duration step_aside(Batch& b);
  void end_job(Batch& b);  // lock held

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // workers and jobs standing aside wait here for a free worker
  std::vector<Batch*> batches_;   // those not ended, in arrival order
  std::vector<std::thread> threads_;
  std::size_t limit_;
  std::size_t running_ = 0;  // jobs holding a worker
  std::size_t busy_ = 0;     // threads inside a job, running or standing aside
  std::uint64_t turns_ = 0;  // jobs started or taken back so far
  bool stopping_ = false;
};

}  // namespace talmir::wsgitest
