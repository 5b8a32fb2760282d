#include "web/detail/jobpool.hpp"

#include <algorithm>
#include <cstdint>

namespace talmir::wsgitest {

struct JobPool::Batch {
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t count = 0;
  std::size_t in_flight = 1;
  std::size_t next = 0;     // the first job not yet started
  std::size_t running = 0;  // holding a worker
  std::size_t aside = 0;    // started, standing aside for another request
  std::size_t done = 0;
  std::uint64_t served = 0;       // when it last started a job (0: never), so equals take turns
  std::condition_variable ended;  // done reached count
};

namespace {

// The job this thread runs, for take_turn.
struct Current {
  JobPool* pool = nullptr;
  void* batch = nullptr;
};
thread_local Current current;

}  // namespace

JobPool::JobPool(std::size_t workers) : limit_(std::max<std::size_t>(1, workers)) {}

JobPool::~JobPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void JobPool::set_workers(std::size_t workers) {
  {
    std::lock_guard lock(mutex_);
    limit_ = std::max<std::size_t>(1, workers);
    spawn_if_needed();
  }
  wake_.notify_all();
}

std::size_t JobPool::waiting() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Batch* b : batches_) n += b->aside + (b->count - b->next);
  return n;
}

bool JobPool::waits(const Batch& b) const {
  return b.aside > 0 || (b.next < b.count && b.running + b.aside < b.in_flight);
}

JobPool::Batch* JobPool::pick() const {
  Batch* best = nullptr;
  for (Batch* b : batches_)
    if (waits(*b) &&
        (!best || b->running < best->running || (b->running == best->running && b->served < best->served)))
      best = b;
  return best;
}

bool JobPool::over_share(const Batch& b) const {
  if (running_ < limit_ || b.running <= (limit_ + 1) / 2) return false;
  return std::any_of(batches_.begin(), batches_.end(), [&](const Batch* o) { return o != &b && waits(*o); });
}

void JobPool::spawn_if_needed() {
  // Threads are started as the work first needs them and then stay for the life of the pool;
  // a job standing aside keeps its thread, so another one serves the worker it gave up.
  std::size_t ready = 0;
  for (const Batch* b : batches_)
    if (b->next < b->count) ready += std::min(b->count - b->next, b->in_flight);
  const std::size_t wanted = busy_ + std::min(ready, limit_ > running_ ? limit_ - running_ : 0);
  while (threads_.size() < wanted) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      return;  // the threads already there take every job; with none, run() works itself
    }
  }
}

void JobPool::end_job(Batch& b) {
  --running_;
  --b.running;
  ++b.done;
  // Under the lock: the batch lives on its caller's stack and goes once the caller sees the end.
  if (b.done == b.count) b.ended.notify_all();
}

void JobPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Batch* b = nullptr;
    // A job standing aside takes its worker back itself; this thread starts new jobs only.
    wake_.wait(lock, [&] {
      if (running_ >= limit_) return stopping_;
      b = pick();
      return stopping_ || (b && b->aside == 0);
    });
    if (!b || b->aside > 0 || running_ >= limit_) return;  // stopping, and nothing this thread may take
    const std::size_t index = b->next++;
    ++running_;
    ++b->running;
    b->served = ++turns_;
    ++busy_;
    lock.unlock();
    current = {this, b};
    (*b->job)(index);
    current = {};
    lock.lock();
    --busy_;
    end_job(*b);
    wake_.notify_all();
  }
}

std::chrono::steady_clock::duration JobPool::take_turn() {
  if (!current.pool) return {};
  return current.pool->step_aside(*static_cast<Batch*>(current.batch));
}

std::chrono::steady_clock::duration JobPool::step_aside(Batch& b) {
  std::unique_lock lock(mutex_);
  if (!over_share(b)) return {};
  const auto start = std::chrono::steady_clock::now();
  --running_;
  --b.running;
  ++b.aside;
  spawn_if_needed();
  wake_.notify_all();
  wake_.wait(lock, [&] { return running_ < limit_ && pick() == &b; });
  --b.aside;
  ++b.running;
  b.served = ++turns_;
  ++running_;
  wake_.notify_all();  // a worker that left this turn to the job may have another to start
  return std::chrono::steady_clock::now() - start;
}

void JobPool::run(std::size_t count, std::size_t in_flight, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  Batch b;
  b.job = &job;
  b.count = count;
  b.in_flight = std::max<std::size_t>(1, in_flight);
  std::unique_lock lock(mutex_);
  batches_.push_back(&b);
  spawn_if_needed();
  wake_.notify_all();
  while (b.done < b.count) {
    if (!threads_.empty()) {
      b.ended.wait(lock);
      continue;
    }
    // No worker thread could be started: this request's own jobs run here, one after another.
    const std::size_t index = b.next++;
    ++running_;
    ++b.running;
    lock.unlock();
    job(index);
    lock.lock();
    end_job(b);
    wake_.notify_all();
  }
  batches_.erase(std::find(batches_.begin(), batches_.end(), &b));
}

}  // namespace talmir::wsgitest
