#pragma once
// The comparison workers of the process: one pool shared by every request, so that however many
// requests arrive at once, at most `workers` jobs run at the same time. Jobs wait in one queue,
// first come first served; a request's thread waits for its own jobs, and jobs never wait for a
// request, so no cycle of waits can form.

#include <condition_variable>
#include <cstddef>
#include <deque>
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
  std::size_t workers() const;

  // Runs job(0) ... job(count - 1) on the pool and returns once every one has ended. At most
  // `in_flight` of them are queued or running at once (the rest join the queue as those end), so
  // one large request cannot fill the queue ahead of the requests that come after it. `job` must
  // not throw (a job keeps its own failure as its result).
  void run(std::size_t count, std::size_t in_flight, const std::function<void(std::size_t)>& job);

 private:
  struct Batch;
  struct Item {
    Batch* batch;
    std::size_t index;
  };
  void feed(Batch& b);  // queues the batch's next jobs up to its in-flight bound (lock held)
  void work();
  void spawn_if_needed();  // lock held
  static void run_item(const Item& item);
  void finish_item(const Item& item);  // lock held

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::vector<std::thread> threads_;
  std::size_t limit_;
  std::size_t running_ = 0;  // jobs being run by workers
  bool stopping_ = false;
};

}  // namespace talmir::wsgitest
