#include "web/detail/jobpool.hpp"

#include <algorithm>
#include <cassert>
#include <deque>
#include <system_error>

namespace talmir::wsgitest {

class JobPool::Group {
 public:
  Group(const JobPool* owner, std::size_t most, std::uint64_t place)
      : pool(owner), in_flight(most), turn(place) {}

  std::size_t under_way() const { return running + aside; }
  // Jobs that could start now, as far as the group's own bound goes.
  std::size_t startable() const {
    return under_way() >= in_flight ? 0 : std::min(queued.size(), in_flight - under_way());
  }
  // Jobs that wait for a worker: standing aside, or ready to start.
  std::size_t wanting() const { return aside + startable(); }

  const JobPool* pool;
  std::size_t in_flight;
  std::deque<std::function<void()>> queued;
  std::size_t running = 0;  // holding a worker
  std::size_t aside = 0;    // started, standing aside for another group
  std::uint64_t turn;       // its place in the rotation (the lowest goes first)
  bool listed = false;      // in the pool's list: it has jobs queued or under way
};

// The job this thread runs, for take_turn.
struct JobPool::Running {
  JobPool* pool = nullptr;
  Group* group = nullptr;
  JobClock::time_point since{};  // when it last took its worker
};

thread_local JobPool::Running JobPool::current_;

namespace {

// A job that throws ends the process here (see the header).
void call(const std::function<void()>& job) noexcept { job(); }

}  // namespace

JobPool::JobPool(std::size_t workers, JobClock::duration quantum, const JobClock& clock)
    : clock_(clock), limit_(std::max<std::size_t>(1, workers)), quantum_(quantum.count()) {}

JobPool::~JobPool() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    contended_.store(false, std::memory_order_relaxed);
    over_share_.store(false, std::memory_order_relaxed);
    for (const auto& g : groups_) {
      for (auto& job : g->queued) dropped.push_back(std::move(job));
      g->queued.clear();
    }
  }
  wake_.notify_all();
  // A job's function may hold what ends its request when it goes: never under the lock.
  dropped.clear();
  for (auto& t : threads_) t.join();
  groups_.clear();
}

void JobPool::set_workers(std::size_t workers) {
  {
    std::lock_guard lock(mutex_);
    limit_ = std::max<std::size_t>(1, workers);
    spawn_if_needed();
    note_contention();
  }
  wake_.notify_all();
}

void JobPool::set_quantum(JobClock::duration quantum) {
  quantum_.store(quantum.count(), std::memory_order_relaxed);
}

std::size_t JobPool::waiting() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& g : groups_) n += g->aside + g->queued.size();
  return n;
}

std::shared_ptr<JobPool::Group> JobPool::group(std::size_t in_flight) {
  std::lock_guard lock(mutex_);
  return std::make_shared<Group>(this, std::max<std::size_t>(1, in_flight), ++turns_);
}

void JobPool::post(const std::shared_ptr<Group>& group, std::function<void()> job) {
  assert(group && group->pool == this);
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return;  // `job` goes with this frame, outside the lock
  }
  group->queued.push_back(std::move(job));
  if (!group->listed) {
    groups_.push_back(group);
    group->listed = true;
  }
  spawn_if_needed();
  if (threads_.empty()) {
    job = std::move(group->queued.back());
    group->queued.pop_back();
    if (group->queued.empty() && group->under_way() == 0) {
      groups_.erase(std::find(groups_.begin(), groups_.end(), group));
      group->listed = false;
    }
    lock.unlock();
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no job thread could be started");
  }
  note_contention();
  lock.unlock();
  wake_.notify_all();
}

std::size_t JobPool::free_workers() const { return limit_ > running_ ? limit_ - running_ : 0; }

std::size_t JobPool::wanting(const Group* but) const {
  std::size_t n = 0;
  for (const auto& g : groups_)
    if (g.get() != but) n += g->wanting();
  return n;
}

JobPool::GroupList::iterator JobPool::pick() {
  auto best = groups_.end();
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    const Group& g = **it;
    if (g.wanting() == 0) continue;
    if (best == groups_.end() || g.running < (*best)->running ||
        (g.running == (*best)->running && g.turn < (*best)->turn))
      best = it;
  }
  return best;
}

JobPool::GroupList::iterator JobPool::startable() {
  if (stopping_ || running_ >= limit_) return groups_.end();
  const auto it = pick();
  // A group with a job standing aside resumes that job first, on the job's own thread.
  if (it == groups_.end() || (*it)->aside > 0) return groups_.end();
  return it;
}

void JobPool::spawn_if_needed() {
  // Threads are started as the work first needs them and then stay for the life of the pool; a
  // job standing aside keeps its thread, so another one serves the worker it gave up.
  if (stopping_) return;
  std::size_t ready = 0;
  for (const auto& g : groups_) ready += g->startable();
  const std::size_t wanted = busy_ + std::min(ready, free_workers());
  while (threads_.size() < wanted) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      return;  // the threads already there take every job in time
    }
  }
}

void JobPool::note_contention() {
  // Whether some group's job holding a worker has another group waiting for more workers than
  // are free: only then can a safe point give a worker up; and whether that group holds more
  // than half the workers, when it gives one up before its quantum ends.
  bool asked = false, over = false;
  if (!stopping_) {
    const std::size_t all = wanting(nullptr), free = free_workers();
    for (const auto& g : groups_)
      if (g->running > 0 && all - g->wanting() > free) {
        asked = true;
        over = over || g->running > (limit_ + 1) / 2;
      }
  }
  contended_.store(asked, std::memory_order_relaxed);
  over_share_.store(over, std::memory_order_relaxed);
}

bool JobPool::hand_over(Group& g) {
  --running_;
  --g.running;
  ++g.aside;
  const std::uint64_t place = g.turn;
  g.turn = ++turns_;  // to the back of the rotation
  spawn_if_needed();
  // Worth it only when the worker goes to another group, and someone is there to take it up: a
  // job standing aside takes it back itself, a new job needs an idle thread.
  const auto next = pick();
  if (next != groups_.end() && next->get() != &g && ((*next)->aside > 0 || threads_.size() > busy_)) return true;
  ++running_;
  ++g.running;
  --g.aside;
  g.turn = place;
  return false;
}

void JobPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The group is looked for afresh whenever the thread wakes, in the same hold of the lock in
    // which its job is taken: nothing seen before a wait is trusted after it.
    GroupList::iterator it;
    while ((it = startable()) == groups_.end()) {
      if (stopping_) return;
      wake_.wait(lock);
    }
    const std::shared_ptr<Group> g = *it;  // the group lives at least as long as its job
    std::function<void()> job = std::move(g->queued.front());
    g->queued.pop_front();
    ++running_;
    ++g->running;
    ++busy_;
    g->turn = ++turns_;
    note_contention();
    lock.unlock();
    current_ = {this, g.get(), clock_.now()};
    call(job);
    current_ = {};
    job = nullptr;  // its captures go outside the lock
    lock.lock();
    --busy_;
    --running_;
    --g->running;
    if (g->queued.empty() && g->under_way() == 0) {
      groups_.erase(std::find(groups_.begin(), groups_.end(), g));
      g->listed = false;
    }
    note_contention();
    wake_.notify_all();
  }
}

JobClock::duration JobPool::take_turn() {
  Running& job = current_;
  if (!job.pool || !job.pool->contended_.load(std::memory_order_relaxed)) return {};
  return job.pool->step_aside(job, job.pool->clock_.now());
}

JobClock::duration JobPool::take_turn(JobClock::time_point now) {
  Running& job = current_;
  if (!job.pool || !job.pool->contended_.load(std::memory_order_relaxed)) return {};
  return job.pool->step_aside(job, now);
}

JobClock::duration JobPool::step_aside(Running& job, JobClock::time_point start) {
  // The lock is taken only when the job may have to give its worker up.
  const bool turn_over = start - job.since >= JobClock::duration(quantum_.load(std::memory_order_relaxed));
  if (!turn_over && !over_share_.load(std::memory_order_relaxed)) return {};
  std::unique_lock lock(mutex_);
  Group& g = *job.group;
  const bool over_share = g.running > (limit_ + 1) / 2;
  if (stopping_ || wanting(&g) <= free_workers() || !(over_share || turn_over) || !hand_over(g)) {
    // Nobody's turn comes before this job's: it starts a new quantum, and asks again at its end.
    if (turn_over) job.since = start;
    return {};
  }
  note_contention();
  wake_.notify_all();
  wake_.wait(lock, [&] {
    if (stopping_) return true;
    const auto next = pick();
    return running_ < limit_ && next != groups_.end() && next->get() == &g;
  });
  --g.aside;
  ++g.running;
  ++running_;
  g.turn = ++turns_;
  note_contention();
  lock.unlock();
  wake_.notify_all();  // a thread that left this turn to the job may have another job to start
  job.since = clock_.now();
  return job.since - start;
}

}  // namespace talmir::wsgitest
