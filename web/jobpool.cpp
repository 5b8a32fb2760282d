#include "web/jobpool.hpp"

#include <algorithm>

namespace talmir::wsgitest {

struct JobPool::Batch {
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t count = 0;
  std::size_t in_flight = 1;
  std::size_t next = 0;         // the first job not yet queued
  std::size_t outstanding = 0;  // queued or running
  std::size_t done = 0;
  std::condition_variable ended;  // done reached count
};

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

std::size_t JobPool::workers() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

void JobPool::feed(Batch& b) {
  while (b.next < b.count && b.outstanding < b.in_flight) {
    queue_.push_back({&b, b.next++});
    ++b.outstanding;
  }
}

void JobPool::spawn_if_needed() {
  // Threads are started as the queue first needs them and then stay for the life of the pool.
  while (threads_.size() < limit_ && threads_.size() < running_ + queue_.size()) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      return;  // the threads already there take every job; with none, run() works itself
    }
  }
}

void JobPool::run_item(const Item& item) { (*item.batch->job)(item.index); }

void JobPool::finish_item(const Item& item) {
  Batch& b = *item.batch;
  --b.outstanding;
  ++b.done;
  feed(b);
  // Under the lock: the batch lives on its caller's stack and goes once the caller sees the end.
  if (b.done == b.count) b.ended.notify_all();
}

void JobPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (!queue_.empty() && running_ < limit_); });
    if (queue_.empty() || running_ >= limit_) return;  // stopping, and nothing this thread may take
    const Item item = queue_.front();
    queue_.pop_front();
    ++running_;
    lock.unlock();
    run_item(item);
    lock.lock();
    --running_;
    finish_item(item);
    // This thread takes the next job itself; another is woken only for the jobs beyond that one.
    // Waking every idle worker after each job sent them all back to sleep on this lock.
    if (queue_.size() > 1) wake_.notify_all();
  }
}

void JobPool::run(std::size_t count, std::size_t in_flight, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  Batch b;
  b.job = &job;
  b.count = count;
  b.in_flight = std::max<std::size_t>(1, in_flight);
  std::unique_lock lock(mutex_);
  const std::size_t queued = queue_.size();
  feed(b);
  spawn_if_needed();
  if (queue_.size() == queued + 1)
    wake_.notify_one();
  else
    wake_.notify_all();
  while (b.done < b.count) {
    if (!threads_.empty()) {
      b.ended.wait(lock);
      continue;
    }
    // No worker thread could be started: this request's own jobs run here, in queue order.
    const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Item& i) { return i.batch == &b; });
    if (it == queue_.end()) {
      b.ended.wait(lock);
      continue;
    }
    const Item item = *it;
    queue_.erase(it);
    lock.unlock();
    run_item(item);
    lock.lock();
    finish_item(item);
    wake_.notify_all();
  }
}

}  // namespace talmir::wsgitest
