// The job workers shared by the requests: turns between requests, the half share while another
// request waits, and the whole pool for a request alone. Jobs here are held by latches the test
// opens; a held job reaches its safe point (JobPool::take_turn) again and again, as the engine's
// long loops do.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/detail/jobpool.hpp"

namespace talmir::wsgitest {
namespace {

using namespace std::chrono_literals;

// What the held jobs of one test share: the latch that holds them, how many of each request have
// started, and the order in which jobs started.
struct Board {
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> open = std::vector<bool>(8, false);  // one latch per request
  std::vector<int> started = std::vector<int>(8, 0);
  std::string order;

  // A job of request `r`: noted, then held at its safe points until the request's latch opens.
  void job(int r, char mark) {
    std::unique_lock lock(m);
    ++started[static_cast<std::size_t>(r)];
    order += mark;
    cv.notify_all();
    while (!open[static_cast<std::size_t>(r)]) {
      lock.unlock();
      JobPool::take_turn();
      lock.lock();
      cv.wait_for(lock, 1ms);
    }
  }
  void let_go(int r) {
    std::lock_guard lock(m);
    open[static_cast<std::size_t>(r)] = true;
    cv.notify_all();
  }
  void let_go_all() {
    std::lock_guard lock(m);
    open.assign(open.size(), true);
    cv.notify_all();
  }
  // Waits (20 s at most, a safety bound) until `r` has started n jobs; false when it has not.
  bool wait_started(int r, int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 20s, [&] { return started[static_cast<std::size_t>(r)] >= n; });
  }
  int started_of(int r) {
    std::lock_guard lock(m);
    return started[static_cast<std::size_t>(r)];
  }
};

// The requests' threads, ended however the test ends: every latch opened, every thread joined.
struct Requests {
  Board& board;
  std::vector<std::thread> threads;
  ~Requests() {
    board.let_go_all();
    for (auto& t : threads) t.join();
  }
};

void wait_queued(const JobPool& pool, std::size_t n) {
  for (int i = 0; i < 20'000 && pool.waiting() < n; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pool.waiting(), n);
}

// One worker, two requests of three jobs waiting behind a third request: the worker alternates
// between them, the first to arrive first.
TEST(JobPool, RequestsTakeTurns) {
  JobPool pool(1);
  Board board;
  {
    Requests requests{board, {}};
    requests.threads.emplace_back([&] { pool.run(1, 10, [&](std::size_t) { board.job(0, 'h'); }); });
    ASSERT_TRUE(board.wait_started(0, 1));
    board.let_go(1);
    board.let_go(2);
    requests.threads.emplace_back([&] { pool.run(3, 10, [&](std::size_t) { board.job(1, 'a'); }); });
    wait_queued(pool, 3);
    requests.threads.emplace_back([&] { pool.run(3, 10, [&](std::size_t) { board.job(2, 'b'); }); });
    wait_queued(pool, 6);
  }
  EXPECT_EQ(board.order, "hababab");
}

// A request alone uses every worker; when another arrives, it gives up what is above half the
// workers (rounded up) at its jobs' next safe point, without any of its jobs ending.
TEST(JobPool, ARequestHoldsHalfTheWorkersWhileAnotherWaits) {
  struct Case {
    std::size_t workers;
    int second_gets;  // beside the first, whose jobs are all still held
  } cases[] = {{4, 2}, {3, 1}, {5, 2}, {2, 1}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workers);
    JobPool pool(c.workers);
    Board board;
    Requests requests{board, {}};
    requests.threads.emplace_back([&] { pool.run(8, 100, [&](std::size_t) { board.job(0, 'a'); }); });
    const int all = static_cast<int>(c.workers);
    ASSERT_TRUE(board.wait_started(0, all));
    requests.threads.emplace_back([&] { pool.run(8, 100, [&](std::size_t) { board.job(1, 'b'); }); });
    ASSERT_TRUE(board.wait_started(1, c.second_gets));
    // Nothing more starts while both are held: the first keeps its half.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(board.started_of(1), c.second_gets);
    EXPECT_EQ(board.started_of(0), all);
    EXPECT_EQ(pool.waiting(), 16 - c.workers);  // the jobs not started and those standing aside
    board.let_go_all();
    for (auto& t : requests.threads) t.join();
    requests.threads.clear();
    EXPECT_EQ(board.started_of(0), 8);
    EXPECT_EQ(board.started_of(1), 8);
  }
}

// The run of a request ends while the other's jobs are still held.
TEST(JobPool, ASmallRequestIsNotKeptWaitingForALargeOnesJobs) {
  JobPool pool(4);
  Board board;
  Requests requests{board, {}};
  requests.threads.emplace_back([&] { pool.run(8, 100, [&](std::size_t) { board.job(0, 'a'); }); });
  ASSERT_TRUE(board.wait_started(0, 4));
  board.let_go(1);
  std::promise<void> small_done;
  requests.threads.emplace_back([&] {
    pool.run(1, 100, [&](std::size_t) { board.job(1, 'b'); });
    small_done.set_value();
  });
  // A safety bound only: the small request ends at once, or not until the large one's latch opens.
  ASSERT_EQ(small_done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(board.started_of(0), 4);
}

}  // namespace
}  // namespace talmir::wsgitest
