#pragma once
// The comparison workers of the process: one pool shared by every request, so that however many
// requests arrive at once, at most `workers` jobs run at the same time.
//
// A request's jobs form a group (group()). The request posts its jobs (post()) and goes on at
// once: it never waits for them, and whoever needs their results hears from the jobs themselves
// (the last one to end hands the answer on). A running job may post more jobs to its own group.
// The jobs of a group start in the order posted, at most `in_flight` of them under way (started
// and not ended) at once.
//
// The groups share the workers by turns. A free worker serves the group with the fewest jobs
// holding a worker, and among equals the one that has waited longest since it last got or gave
// up a worker (a new group joins the back of that rotation). While another group has a job
// waiting for a worker:
// - in workers: one group holds at most half the workers (rounded up); one over it gives the
//   extra workers up at its jobs' next safe point (take_turn, the engine's checks). Alone a group
//   may use them all.
// - in time: a job that has held its worker for a quantum gives it up at its next safe point
//   when the rotation then has another group's turn come first, and waits at the back. A small
//   comparison beside N long ones thus starts after about N quanta instead of when one of them
//   ends. Within a group jobs are never interrupted for one another.
// The time a job stands aside is returned by take_turn, so that its time limit does not count it.
//
// No cycle of waits can form. Request workers never wait for jobs: they post and go on. A job
// waits for the pool only while it stands aside, and then it holds no worker; a job that holds
// one never waits for the pool, so it ends or stands aside in its turn (its other wait, for the
// text budget, ends within the budget's wait, but for the oldest request's, which waits on only
// while younger ones wait and give up at the end of theirs, letting go what they hold; the room
// it waits for is held by jobs that hold workers and end) and its worker goes to the waiting
// group whose turn it is, which the rotation reaches in the end. A job stands aside only when a
// thread is there to take its worker up (the job standing aside that is next, or an idle
// thread). The pool's threads wait only for jobs to start.
//
// Jobs must not throw: a job is called from a noexcept frame, so an exception escaping it ends
// the process (std::terminate), as the pool could not tell anyone that its result is lost. A job
// keeps its own failure as its result.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "web/detail/jobclock.hpp"
#include "web/worklimits.hpp"

namespace talmir::wsgitest {

class JobPool {
 public:
  // The jobs of one request (or whoever posts them) and its place in the rotation. The pool holds
  // a group only while it has jobs queued or under way; its owner holds it for as long as it may
  // post, and the group keeps its place in the rotation as long as it lives.
  class Group;

  // `quantum`: how long a job holds its worker before it gives it up for another group's; a test
  // may give its own clock.
  explicit JobPool(std::size_t workers, JobClock::duration quantum = WorkLimits{}.turn_quantum,
                   const JobClock& clock = JobClock::steady());
  // Queued jobs are dropped without running (their functions destroyed, outside the pool's lock);
  // jobs under way are waited for, those standing aside taking their worker back at once. A job
  // posted while the pool is being destroyed is dropped the same way.
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // How many jobs may run at once (at least 1). Lowering it lets running jobs finish.
  void set_workers(std::size_t workers);
  void set_quantum(JobClock::duration quantum);
  // Jobs waiting for a worker: not yet started, or standing aside.
  std::size_t waiting() const;

  // A new group, at the back of the rotation; at most `in_flight` (at least 1) of its jobs are
  // under way at once.
  std::shared_ptr<Group> group(std::size_t in_flight);
  // Queues `job` in `group` (a group of this pool) and returns at once. Throws std::system_error,
  // the job not queued, when the pool has no thread and none can be started; once one has been
  // started, threads stay for the life of the pool.
  void post(const std::shared_ptr<Group>& group, std::function<void()> job);

  // A safe point of the job running on this thread: while another group waits for a worker, the
  // job gives its worker up here when its group holds more than its share, or when it has held
  // the worker for a quantum and another group's turn comes first; it goes on once its own turn
  // comes again. Returns how long it stood aside (zero when it did not). Does nothing on a thread
  // that runs no job of a pool.
  static JobClock::duration take_turn();
  // The same for a caller that has just read the pool's clock (`now`), which spares the safe point
  // its own reading; the job stood aside until now + the time returned.
  static JobClock::duration take_turn(JobClock::time_point now);

 private:
  struct Running;
  static thread_local Running current_;
  using GroupList = std::vector<std::shared_ptr<Group>>;

  void work();
  JobClock::duration step_aside(Running& job, JobClock::time_point now);
  // The rest hold the lock.
  GroupList::iterator pick();                   // the group the next free worker serves
  GroupList::iterator startable();              // pick(), when a thread may start its next job now
  std::size_t free_workers() const;             // workers no job holds
  std::size_t wanting(const Group* but) const;  // jobs of groups other than `but` that wait for a worker
  bool hand_over(Group& g);                     // stand aside when another group's turn comes first
  void spawn_if_needed();
  void note_contention();
  void end_job(GroupList::iterator g);

  const JobClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // idle threads and jobs standing aside wait here for a worker
  GroupList groups_;              // those with jobs queued or under way, in arrival order
  std::vector<std::thread> threads_;
  std::size_t limit_;
  std::atomic<JobClock::duration::rep> quantum_;  // read without the lock at safe points
  std::size_t running_ = 0;                       // jobs holding a worker
  std::size_t busy_ = 0;                          // threads inside a job, holding a worker or standing aside
  std::uint64_t turns_ = 0;  // the rotation's clock: groups made, workers taken and given up
  bool stopping_ = false;
  // Hints read without the lock at every safe point, so that a safe point that gives nothing up
  // costs a few loads (and a reading of the clock while another group waits), not the lock: some
  // group waits for a worker none is free for; and a group holds more than its share meanwhile.
  std::atomic<bool> contended_{false};
  std::atomic<bool> over_share_{false};
};

}  // namespace talmir::wsgitest
